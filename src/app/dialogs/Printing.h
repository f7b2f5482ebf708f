#pragma once

#include <QRect>
#include <QSize>

#include <functional>

class Project;
class QPrinter;
class QWidget;

// The standard print dialog, answerable by tests like the file dialogs: the hook gets the printer
// and the parent and returns true when printing should go ahead (after setting up the printer).
using PrintDialogHook = std::function<bool(QPrinter* printer, QWidget* parent)>;
// Replaces the standard dialog (QPrintDialog); an empty function restores it.
void setPrintDialogHook(PrintDialogHook hook);
bool runPrintDialog(QPrinter* printer, QWidget* parent);

// Where an image of this size goes on a page whose painter viewport is the given rectangle: as large
// as fits keeping its proportions, at the viewport's top-left corner. Empty for an empty image or
// viewport.
QRect printTargetRect(const QSize& image, const QRect& viewport);

// Paints the project's full-resolution composite on one page of the printer (already set up), placed
// by printTargetRect. False when nothing could be painted (no composite, or the printer refused). Runs
// on any thread; File > Print runs it on a thread of its own (writeDocumentHeld).
bool printProject(Project* project, QPrinter* printer);
