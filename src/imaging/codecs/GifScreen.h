#pragma once

#include <QRect>

class QIODevice;

// A GIF file's logical screen and what it says about its first frame, read with every length
// checked: the codec library decodes the first frame at the frame's own size and place, and we put
// it on the logical screen, as players show it.

namespace gif_screen {

struct Screen
{
    int width = 0;
    int height = 0;
    // The first frame's place on the screen (it may reach past the screen's edges).
    QRect frame;
    // The screen's background colour (0xFFRRGGBB) from the global colour table; whether there is one.
    quint32 background = 0;
    bool hasBackground = false;
    // The first frame has a transparent colour (its graphic control extension says so).
    bool transparent = false;
};

// Reads the header, the global colour table and the blocks before the first image descriptor; false
// when the file ends or breaks its format before the first frame's descriptor. The device is left at
// an unknown position.
bool read(QIODevice& device, Screen* screen);

} // namespace gif_screen
