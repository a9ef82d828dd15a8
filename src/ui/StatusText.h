#pragma once
// StatusText: a one-line label for texts of any length in a strip or status bar. A text
// wider than the room the layout gives is drawn cut with "…" at its end (the whole text then
// in the tooltip, unless the label has a tooltip of its own); the label never asks its
// layout for more than a few characters, so a long text never pushes its neighbours aside
// or widens the window. text() is the whole text; it is always plain text.
//
// Thread rules: user-interface thread only.

#include <QLabel>

namespace qv::ui {

class StatusText : public QLabel {
    Q_OBJECT

public:
    explicit StatusText(QWidget* parent = nullptr);

    // A tooltip of the label's own, shown whatever the text; without one (the default) an
    // elided text shows its whole text as the tooltip.
    void setOwnToolTip(const QString& tip);

    QSize minimumSizeHint() const override;

    // The text as drawn now: cut with "…" when the label is narrower than the text.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* e) override;

private:
    QString ownToolTip_;
};

} // namespace qv::ui
