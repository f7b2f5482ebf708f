/*
 * Defines the global mainWindow pointer, null until set, and the destructor.
 */
#include "filters/MainWindow.h"

MainWindow* mainWindow = nullptr;

MainWindow::~MainWindow() = default;
