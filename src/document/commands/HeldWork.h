#pragma once

#include <QString>

#include <functional>

// Runs the work a command needs before it is applied, undone or redone (the new images of its camera-raw
// layers) off the GUI thread while the window answers: through the main window, which holds the user's
// input meanwhile and names the work (label) in a busy window should it last (MainWindow::runHeld). At
// once on the calling thread when there is no window. The work must not throw.
void runHeldWork(const QString& label, const std::function<void()>& work);
