#pragma once
// Images of the tool bars: the desktop theme's icon where there is one, otherwise a
// small picture drawn here, so every action shows a recognisable image everywhere.
#include <QIcon>

namespace qv::ui {

enum class IconKind {
    Compare,      // two overlapping sheets
    GoNext,       // arrow down
    GoPrior,      // arrow up
    ExecSql,      // green "play" triangle
    ResizeCols,   // double-headed horizontal arrow between bars
    Disconnected, // grey plug with a red dot
    Connected,    // plug with a green dot
    GenerateSql,  // sheet with lines and a gear-like star
    SaveQuery,    // floppy disk
    Settings,     // gear
    Connections,  // database cylinder
    About,        // "i" in a circle
    Open,         // folder
    NewItem,      // sheet with a green plus
    EditItem,     // sheet with a pencil stroke
    DeleteItem,   // red cross
    ExportFile,   // sheet with an arrow out
    ImportFile,   // sheet with an arrow in
    CopyItem,     // two sheets, one behind the other
    ShowPassword, // eye
    Stop,         // red square
    DiffsOnly,    // funnel over a yellow row
    SyncScroll,   // two sheets joined by a double-headed arrow
    Summary,      // horizontal bars of a chart
    Report,       // sheet with a yellow line
    StreamCompare, // two overlapping sheets over a stream of small rows
};

QIcon makeIcon(IconKind kind, int size);
// The drawn picture alone (no theme); tests and the screenshot use it to be independent
// of the machine's theme.
QIcon drawnIcon(IconKind kind, int size);

} // namespace qv::ui
