/*
 * Builds the tool bar icons from a theme name and a picture painted in code. makeIcon() looks the
 * name up with themeName() and hands the drawn picture to Qt as the fallback; drawnIcon() wraps
 * the pixmap from draw() alone. Shapes are placed as fractions of the side s, so one set of
 * numbers serves every size. The helpers leave their pen and brush set on the painter, so a case
 * that goes on drawing after one sets its own first.
 */
#include "ui/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qv::ui {

namespace {

// Gives the name to look up in the desktop theme. A kind added to IconKind needs a case both here
// and in draw(); without one in draw() its fallback picture is a blank, transparent pixmap.
const char* themeName(IconKind kind)
{
    switch (kind) {
    case IconKind::Compare:
        return "edit-find-replace";
    case IconKind::GoNext:
        return "go-down";
    case IconKind::GoPrior:
        return "go-up";
    case IconKind::ExecSql:
        return "media-playback-start";
    case IconKind::ResizeCols:
        return "zoom-fit-best";
    case IconKind::Disconnected:
        return "network-offline";
    case IconKind::Connected:
        return "network-transmit-receive";
    case IconKind::GenerateSql:
        return "document-new";
    case IconKind::SaveQuery:
        return "document-save";
    case IconKind::Settings:
        return "preferences-system";
    case IconKind::Connections:
        return "network-server";
    case IconKind::About:
        return "help-about";
    case IconKind::Open:
        return "document-open";
    case IconKind::NewItem:
        return "list-add";
    case IconKind::EditItem:
        return "document-properties";
    case IconKind::DeleteItem:
        return "edit-delete";
    case IconKind::ExportFile:
        return "document-export";
    case IconKind::ImportFile:
        return "document-import";
    case IconKind::CopyItem:
        return "edit-copy";
    case IconKind::ShowPassword:
        return "view-visible";
    case IconKind::Stop:
        return "process-stop";
    case IconKind::DiffsOnly:
        return "view-filter";
    case IconKind::SyncScroll:
        return "object-flip-horizontal";
    case IconKind::Summary:
        return "office-chart-bar";
    case IconKind::Report:
        return "document-save-as";
    case IconKind::StreamCompare:
        return ""; // no theme image says it: always the drawn one
    }
    return "";
}

// Grey body with two pins starting at its right edge, 0.6 s, and a status dot above them. Only the
// dot's colour tells the connected picture from the disconnected one. The pen is s / 16 wide,
// which is one pixel at size 16.
void drawPlug(QPainter& p, double s, const QColor& dot)
{
    p.setPen(QPen(QColor(60, 60, 60), s / 16.0));
    p.setBrush(QColor(150, 150, 150));
    p.drawRoundedRect(QRectF(s * 0.15, s * 0.35, s * 0.45, s * 0.35), s * 0.06, s * 0.06);
    p.drawLine(QPointF(s * 0.6, s * 0.45), QPointF(s * 0.8, s * 0.45));
    p.drawLine(QPointF(s * 0.6, s * 0.6), QPointF(s * 0.8, s * 0.6));
    p.setBrush(dot);
    // Without this the dot would get the dark outline of the plug. The painter keeps the missing
    // pen after the return.
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(s * 0.55, s * 0.02, s * 0.4, s * 0.4));
}

// One outline of seven points serves both directions by swapping the two ends. Painter y grows
// downwards, so down puts the shaft's flat end at 0.1 s and the tip at 0.9 s. For an up arrow
// "top" is 0.9 s, the foot of the shaft, and the tip lies at 0.1 s.
void drawArrow(QPainter& p, double s, bool down)
{
    QPainterPath path;
    const double top = down ? s * 0.1 : s * 0.9;
    const double bottom = down ? s * 0.9 : s * 0.1;
    const double mid = down ? s * 0.5 : s * 0.5;
    path.moveTo(s * 0.38, top);
    path.lineTo(s * 0.62, top);
    path.lineTo(s * 0.62, mid);
    path.lineTo(s * 0.85, mid);
    path.lineTo(s * 0.5, bottom);
    path.lineTo(s * 0.15, mid);
    path.lineTo(s * 0.38, mid);
    path.closeSubpath();
    p.setPen(QPen(QColor(20, 60, 140), s / 20.0));
    p.setBrush(QColor(60, 130, 230));
    p.drawPath(path);
}

// A rectangle with three text lines. The pen width follows the sheet's width rather than the
// icon's side, so a narrower sheet gets finer lines.
void drawSheet(QPainter& p, const QRectF& r, const QColor& fill)
{
    p.setPen(QPen(QColor(70, 70, 70), r.width() / 14.0));
    p.setBrush(fill);
    p.drawRect(r);
    for (int i = 1; i <= 3; ++i) {
        // The lines fall at about 0.22, 0.44 and 0.67 of the height and leave the lower third
        // blank.
        const double y = r.top() + r.height() * i / 4.5;
        p.drawLine(QPointF(r.left() + r.width() * 0.2, y), QPointF(r.right() - r.width() * 0.2, y));
    }
}

// A sheet with a short horizontal arrow over its right edge, pointing out of it or into it.
void drawSheetArrow(QPainter& p, double s, bool out)
{
    drawSheet(p, QRectF(s * 0.08, s * 0.08, s * 0.55, s * 0.84), Qt::white);
    p.setPen(QPen(QColor(0, 120, 0), s / 9.0, Qt::SolidLine, Qt::RoundCap));
    const double y = s * 0.55;
    // The shaft covers 0.4 s to 0.92 s in both cases and crosses the sheet's edge at 0.63 s; only
    // the end with the tip changes. The barbs start 0.14 s behind the tip and 0.14 s above and
    // below it, which makes them 45 degrees: 0.92 - 0.14 = 0.78 outwards, 0.4 + 0.14 = 0.54
    // inwards.
    const double tip = out ? s * 0.92 : s * 0.4;
    const double back = out ? s * 0.78 : s * 0.54;
    p.drawLine(QPointF(out ? s * 0.4 : s * 0.92, y), QPointF(tip, y));
    p.drawLine(QPointF(tip, y), QPointF(back, y - s * 0.14));
    p.drawLine(QPointF(tip, y), QPointF(back, y + s * 0.14));
}

// Paints one kind on a square pixmap with a side of size pixels. The size must be positive,
// because a painter cannot work on a null pixmap. Within a case the order of the shapes matters:
// later ones cover earlier ones.
QPixmap draw(IconKind kind, int size)
{
    QPixmap pm(size, size);
    // A new pixmap has undefined content, so it is cleared before the first stroke.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // As a double the side keeps fractions of a pixel: at size 24, s * 0.08 is 1.92, which
    // antialiasing can show.
    const double s = size;
    switch (kind) {
    case IconKind::Compare:
        drawSheet(p, QRectF(s * 0.08, s * 0.08, s * 0.5, s * 0.65), QColor(255, 255, 160));
        // Covers the lower right part of the first sheet, which reaches to 0.58 s across and 0.73
        // s down.
        drawSheet(p, QRectF(s * 0.42, s * 0.27, s * 0.5, s * 0.65), QColor(160, 230, 255));
        break;
    case IconKind::GoNext:
        drawArrow(p, s, true);
        break;
    case IconKind::GoPrior:
        drawArrow(p, s, false);
        break;
    // The braces give the path its own scope. Without them the later case labels would jump over
    // its initialisation, which C++ does not allow.
    case IconKind::ExecSql: {
        QPainterPath path;
        path.moveTo(s * 0.22, s * 0.12);
        path.lineTo(s * 0.85, s * 0.5);
        path.lineTo(s * 0.22, s * 0.88);
        path.closeSubpath();
        p.setPen(QPen(QColor(0, 100, 0), s / 16.0));
        p.setBrush(QColor(40, 180, 40));
        p.drawPath(path);
        break;
    }
    case IconKind::ResizeCols:
        p.setPen(QPen(QColor(40, 40, 40), s / 10.0));
        p.drawLine(QPointF(s * 0.1, s * 0.15), QPointF(s * 0.1, s * 0.85));
        p.drawLine(QPointF(s * 0.9, s * 0.15), QPointF(s * 0.9, s * 0.85));
        // Blue from here on sets the arrow, 0.25 s to 0.75 s, apart from the dark bars at 0.1 s
        // and 0.9 s.
        p.setPen(QPen(QColor(30, 90, 200), s / 10.0));
        p.drawLine(QPointF(s * 0.25, s * 0.5), QPointF(s * 0.75, s * 0.5));
        p.drawLine(QPointF(s * 0.25, s * 0.5), QPointF(s * 0.4, s * 0.35));
        p.drawLine(QPointF(s * 0.25, s * 0.5), QPointF(s * 0.4, s * 0.65));
        p.drawLine(QPointF(s * 0.75, s * 0.5), QPointF(s * 0.6, s * 0.35));
        p.drawLine(QPointF(s * 0.75, s * 0.5), QPointF(s * 0.6, s * 0.65));
        break;
    case IconKind::Disconnected:
        drawPlug(p, s, QColor(220, 30, 30));
        break;
    case IconKind::Connected:
        drawPlug(p, s, QColor(30, 200, 30));
        break;
    case IconKind::GenerateSql:
        drawSheet(p, QRectF(s * 0.12, s * 0.06, s * 0.6, s * 0.85), Qt::white);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(240, 160, 0));
        // The disc lies over the sheet's lower right corner at 0.72 s by 0.91 s.
        p.drawEllipse(QRectF(s * 0.52, s * 0.52, s * 0.42, s * 0.42));
        break;
    case IconKind::SaveQuery:
        p.setPen(QPen(QColor(20, 20, 80), s / 16.0));
        p.setBrush(QColor(50, 80, 180));
        p.drawRect(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(s * 0.25, s * 0.1, s * 0.5, s * 0.3));
        p.setBrush(QColor(200, 200, 200));
        // Ends at 0.58 + 0.32 = 0.9 s, flush with the lower edge of the body, as the white part is
        // with the upper one.
        p.drawRect(QRectF(s * 0.25, s * 0.58, s * 0.5, s * 0.32));
        break;
    case IconKind::Settings:
        p.setPen(QPen(QColor(70, 70, 70), s / 6.0, Qt::SolidLine, Qt::RoundCap));
        // Four bars through the centre, at 0, 45, 90 and 135 degrees, make eight teeth. Each bar
        // reaches 0.4 s plus half the pen width as its round cap, about 0.48 s, and so stays
        // within the half side of 0.5 s.
        for (int i = 0; i < 4; ++i) {
            // Saving and restoring starts each turn from the plain coordinates; otherwise the
            // shifts and rotations would add up.
            p.save();
            p.translate(s / 2, s / 2);
            p.rotate(45.0 * i);
            p.drawLine(QPointF(-s * 0.4, 0), QPointF(s * 0.4, 0));
            p.restore();
        }
        p.setBrush(QColor(170, 170, 170));
        p.setPen(QPen(QColor(70, 70, 70), s / 14.0));
        // Drawn after the bars to hide where they cross, so that only their outer ends show as
        // teeth.
        p.drawEllipse(QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.5));
        break;
    case IconKind::Connections:
        p.setPen(QPen(QColor(60, 60, 60), s / 16.0));
        p.setBrush(QColor(230, 180, 60));
        // The body comes first, so the two ellipses paint over its straight upper and lower edges
        // and round it into a cylinder.
        p.drawRect(QRectF(s * 0.2, s * 0.22, s * 0.6, s * 0.6));
        p.drawEllipse(QRectF(s * 0.2, s * 0.7, s * 0.6, s * 0.2));
        p.drawEllipse(QRectF(s * 0.2, s * 0.1, s * 0.6, s * 0.2));
        break;
    case IconKind::About:
        p.setPen(QPen(QColor(20, 60, 140), s / 14.0));
        p.setBrush(QColor(60, 130, 230));
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        p.setPen(QPen(Qt::white, s / 8.0));
        p.drawLine(QPointF(s * 0.5, s * 0.45), QPointF(s * 0.5, s * 0.75));
        // A point is as large as the pen, here s / 8, which makes it the dot of the "i".
        p.drawPoint(QPointF(s * 0.5, s * 0.28));
        break;
    case IconKind::Open:
        p.setPen(QPen(QColor(120, 90, 0), s / 16.0));
        p.setBrush(QColor(240, 200, 80));
        p.drawRect(QRectF(s * 0.08, s * 0.3, s * 0.84, s * 0.55));
        // The tab reaches down to 0.32 s and overlaps the body, which starts at 0.3 s, so no gap
        // shows between them.
        p.drawRect(QRectF(s * 0.08, s * 0.2, s * 0.35, s * 0.12));
        break;
    case IconKind::NewItem:
        drawSheet(p, QRectF(s * 0.08, s * 0.06, s * 0.6, s * 0.85), Qt::white);
        p.setPen(QPen(QColor(0, 150, 0), s / 7.0));
        // Both strokes of the plus are 0.44 s long and cross at 0.72 s, just outside the sheet's
        // right edge at 0.68 s.
        p.drawLine(QPointF(s * 0.72, s * 0.5), QPointF(s * 0.72, s * 0.94));
        p.drawLine(QPointF(s * 0.5, s * 0.72), QPointF(s * 0.94, s * 0.72));
        break;
    case IconKind::EditItem:
        drawSheet(p, QRectF(s * 0.08, s * 0.06, s * 0.6, s * 0.85), Qt::white);
        p.setPen(QPen(QColor(200, 120, 0), s / 7.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.45, s * 0.9), QPointF(s * 0.92, s * 0.35));
        break;
    case IconKind::DeleteItem:
        p.setPen(QPen(QColor(200, 30, 30), s / 6.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.2, s * 0.2), QPointF(s * 0.8, s * 0.8));
        p.drawLine(QPointF(s * 0.8, s * 0.2), QPointF(s * 0.2, s * 0.8));
        break;
    case IconKind::ExportFile:
        drawSheetArrow(p, s, true);
        break;
    case IconKind::ImportFile:
        drawSheetArrow(p, s, false);
        break;
    case IconKind::CopyItem:
        drawSheet(p, QRectF(s * 0.08, s * 0.06, s * 0.55, s * 0.7), QColor(220, 220, 220));
        // The white sheet is painted second and so appears in front of the grey one.
        drawSheet(p, QRectF(s * 0.37, s * 0.24, s * 0.55, s * 0.7), Qt::white);
        break;
    case IconKind::ShowPassword:
        p.setPen(QPen(QColor(40, 40, 40), s / 12.0));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(s * 0.06, s * 0.28, s * 0.88, s * 0.44));
        p.setBrush(QColor(40, 90, 170));
        // Both ellipses have their centre at 0.5 s. This one is 0.36 s high and fits inside the
        // outer one's 0.44 s.
        p.drawEllipse(QRectF(s * 0.36, s * 0.32, s * 0.28, s * 0.36));
        break;
    case IconKind::Stop:
        p.setPen(QPen(QColor(120, 0, 0), s / 16.0));
        p.setBrush(QColor(220, 40, 40));
        p.drawRoundedRect(QRectF(s * 0.18, s * 0.18, s * 0.64, s * 0.64), s * 0.08, s * 0.08);
        break;
    case IconKind::DiffsOnly: {
        p.setPen(QPen(QColor(70, 70, 70), s / 16.0));
        p.setBrush(QColor(255, 255, 0));
        p.drawRect(QRectF(s * 0.08, s * 0.62, s * 0.84, s * 0.26));
        QPainterPath funnel;
        funnel.moveTo(s * 0.15, s * 0.08);
        funnel.lineTo(s * 0.85, s * 0.08);
        funnel.lineTo(s * 0.57, s * 0.36);
        // The funnel narrows from 0.7 s to a neck of 0.14 s and ends at 0.55 s, just above the
        // yellow row that starts at 0.62 s.
        funnel.lineTo(s * 0.57, s * 0.55);
        funnel.lineTo(s * 0.43, s * 0.55);
        funnel.lineTo(s * 0.43, s * 0.36);
        funnel.closeSubpath();
        p.setPen(QPen(QColor(20, 60, 140), s / 16.0));
        p.setBrush(QColor(60, 130, 230));
        p.drawPath(funnel);
        break;
    }
    case IconKind::SyncScroll:
        p.setPen(QPen(QColor(70, 70, 70), s / 16.0));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(s * 0.05, s * 0.1, s * 0.32, s * 0.8));
        p.drawRect(QRectF(s * 0.63, s * 0.1, s * 0.32, s * 0.8));
        p.setPen(QPen(QColor(20, 60, 140), s / 10.0));
        // The arrow runs 0.07 s into each pane, whose inner edges are at 0.37 s and 0.63 s. Each
        // end has one barb, above the shaft.
        p.drawLine(QPointF(s * 0.3, s * 0.5), QPointF(s * 0.7, s * 0.5));
        p.drawLine(QPointF(s * 0.3, s * 0.5), QPointF(s * 0.42, s * 0.38));
        p.drawLine(QPointF(s * 0.7, s * 0.5), QPointF(s * 0.58, s * 0.38));
        break;
    case IconKind::Summary:
        p.setPen(QPen(QColor(70, 70, 70), s / 16.0));
        p.setBrush(QColor(60, 130, 230));
        // The bars share the left edge at 0.1 s and shrink from 0.8 s to 0.5 s and 0.3 s.
        p.drawRect(QRectF(s * 0.1, s * 0.12, s * 0.8, s * 0.18));
        p.drawRect(QRectF(s * 0.1, s * 0.41, s * 0.5, s * 0.18));
        p.drawRect(QRectF(s * 0.1, s * 0.7, s * 0.3, s * 0.18));
        break;
    case IconKind::Report:
        p.setPen(QPen(QColor(70, 70, 70), s / 16.0));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(s * 0.18, s * 0.06, s * 0.64, s * 0.88));
        p.setBrush(QColor(255, 255, 0));
        p.drawRect(QRectF(s * 0.26, s * 0.42, s * 0.48, s * 0.14));
        p.drawLine(QPointF(s * 0.26, s * 0.24), QPointF(s * 0.74, s * 0.24));
        p.drawLine(QPointF(s * 0.26, s * 0.74), QPointF(s * 0.74, s * 0.74));
        break;
    case IconKind::StreamCompare:
        drawSheet(p, QRectF(s * 0.08, s * 0.04, s * 0.46, s * 0.56), QColor(255, 255, 160));
        drawSheet(p, QRectF(s * 0.46, s * 0.16, s * 0.46, s * 0.56), QColor(160, 230, 255));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 130, 230));
        // Left edges fall at 0.06, 0.30, 0.54 and 0.78 s; the last block ends at 0.94 s. The row
        // starts at 0.8 s, below the second sheet's end at 0.72 s.
        for (int i = 0; i < 4; ++i)
            p.drawRect(QRectF(s * (0.06 + 0.24 * i), s * 0.8, s * 0.16, s * 0.12));
        break;
    }
    return pm;
}

} // namespace

// The icon holds a single pixmap. QIcon scales it down for smaller requests but does not enlarge
// it, so size should be the largest size needed.
QIcon drawnIcon(IconKind kind, int size)
{
    QIcon icon;
    icon.addPixmap(draw(kind, size));
    return icon;
}

// The size applies to the drawn picture only; a theme icon comes in the theme's own sizes.
QIcon makeIcon(IconKind kind, int size)
{
    const char* name = themeName(kind);
    if (*name == '\0')
        return drawnIcon(kind, size);
    // The fallback is an argument, so it is painted on each call, even when the theme has the
    // icon.
    return QIcon::fromTheme(QString::fromLatin1(name), drawnIcon(kind, size));
}

} // namespace qv::ui
