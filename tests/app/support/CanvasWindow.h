#pragma once

// The set-up of window tests that paint on the canvas of a shared editor window: the window shown and
// active with no chooser over the canvas, a tool made current afresh, a photo opened and shown.

#include "app/Morvanta.h"
#include "support/ProjectChooserItem.h"
#include "tools/ToolRegistry.h"

#include <QString>
#include <QtTest>

namespace {

// The window shown and active, with no chooser over the canvas (a row that failed may have left one).
inline bool shownAndActive(Morvanta& window)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) return false;
    if (!isShown(chooser(window))) return true;
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    return QTest::qWaitFor([&] { return !isShown(chooser(window)); });
}

// The tool made current as from the tool panel, starting afresh (no mode of an earlier row).
inline void chosenAfresh(Morvanta& window, Tool* tool)
{
    window.setTool(window.toolRegistry()->tool("MoveTool"));
    window.setTool(tool);
}

// The image file opened in the window and shown, or null.
inline Project* openedAndShown(Morvanta& window, const QString& path)
{
    Project* project = window.openProjectFile(path);
    return project && QTest::qWaitFor([&] { return window.project() == project; }) ? project : nullptr;
}

} // namespace
