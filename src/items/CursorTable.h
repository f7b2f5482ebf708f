#pragma once

#include <QCursor>

// The pointer shapes tools and filters choose by index. The table is filled once at start-up by
// initCursors and read on the GUI thread only.
enum ToolCursor : int
{
    Blank = 0,
    Arrow,
    Cross,
    OpenHand,
    ClosedHand,
    SizeH,
    SizeV,
    SizeNeSw,
    SizeNwSe,
    SizeAll,
    SplitV,
    SplitH,
    IBeam,
    Wait,
    Forbidden,
    CrossHair,
    CrossHairAdd,
    CrossHairSub,
    Lasso,
    LassoAdd,
    LassoSub,
    MoveArrow,
    Rotate,
    ColourDropper,
    ToolCursorCount
};

// Fills the table from the screen's logical horizontal resolution: the large images at 97 dpi and
// above. Needs a GUI application and the embedded resources.
void initCursors();
void initCursors(int logicalDpiX);
// Releases the table; called at shutdown while the application object still exists.
void freeCursors();
// The entry at index; the arrow for an index outside the table or before initCursors.
QCursor appCursor(int index);
