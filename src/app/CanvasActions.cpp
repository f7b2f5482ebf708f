// The main window's Transform entries (Edit menu), the Image menu's canvas turns, flips and crop, and
// their slots.
#include "app/Morvanta.h"

#include "document/Project.h"
#include "document/Selection.h"
#include "document/Layer.h"
#include "document/commands/CanvasCommands.h"
#include "document/commands/TransformCommands.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

void Morvanta::createCanvasMenus(QMenu* edit)
{
    auto add = [this](QMenu* menu, const QString& text, const char* name, const QString& tip,
                      void (Morvanta::*slot)()) {
        QAction* a = menu->addAction(text, this, slot);
        a->setObjectName(QLatin1String(name));
        if (!tip.isEmpty()) a->setStatusTip(tip);
        m_projectOnlyActions << a;
        return a;
    };

    edit->addSeparator();
    QMenu* transform = edit->addMenu(tr("Transform"));
    transform->setObjectName(QStringLiteral("menuTransform"));
    transform->setStatusTip(tr("Apply a transform to the current layer"));
    add(transform, tr("Rotate 90° CW"), "actionRotate_90", tr("Rotate the current layer by 90° clockwise"),
        &Morvanta::onRotateSelection90);
    add(transform, tr("Rotate 180°"), "actionRotate_180", tr("Rotate the current layer by 180°"),
        &Morvanta::onRotateSelection180);
    add(transform, tr("Rotate 90° CCW"), "actionRotate_270", tr("Rotate the current layer by 90° counter-clockwise"),
        &Morvanta::onRotateSelection270);
    transform->addSeparator();
    add(transform, tr("Flip Horizontal"), "actionFlip_Horizontal", tr("Flip the current layer horizontally"),
        &Morvanta::onFlipSelectionHorizontal);
    add(transform, tr("Flip Vertical"), "actionFlip_Vertical", tr("Flip the current layer vertically"),
        &Morvanta::onFlipSelectionVertical);

    QMenu* image = menuBar()->addMenu(tr("&Image"));
    image->setObjectName(QStringLiteral("menuImage"));
    add(image, tr("Crop to Selection"), "actionCrop_to_Selection", QString(), &Morvanta::onCropToSelection);
    image->addSeparator();
    add(image, tr("Rotate Canvas 90° CW"), "actionRotate_Canvas_90", tr("Rotate the entire canvas by 90° clockwise"),
        &Morvanta::onRotateCanvas90);
    add(image, tr("Rotate Canvas 180°"), "actionRotate_Canvas_180", tr("Rotate the entire canvas by 180°"),
        &Morvanta::onRotateCanvas180);
    add(image, tr("Rotate Canvas 90° CCW"), "actionRotate_Canvas_270",
        tr("Rotate the entire canvas by 90° counter-clockwise"), &Morvanta::onRotateCanvas270);
    image->addSeparator();
    add(image, tr("Flip Canvas Horizontal"), "actionFlip_Canvas_Horizontal", tr("Flip the entire canvas horizontally"),
        &Morvanta::onFlipCanvasHorizontal);
    add(image, tr("Flip Canvas Vertical"), "actionFlip_Canvas_Vertical", tr("Flip the entire canvas vertically"),
        &Morvanta::onFlipCanvasVertical);
}

namespace {

// Hands the command to the window's runner with no requesting tool; nothing without a project.
void runCanvas(Morvanta* window, Command* command)
{
    if (!window->project()) {
        delete command;
        return;
    }
    window->runCommand(command, nullptr);
}

} // namespace

void Morvanta::onRotateCanvas90()
{
    runCanvas(this, new Rotate90Command(true));
}

void Morvanta::onRotateCanvas180()
{
    runCanvas(this, new Rotate180Command(true));
}

void Morvanta::onRotateCanvas270()
{
    runCanvas(this, new Rotate270Command(true));
}

void Morvanta::onFlipCanvasHorizontal()
{
    runCanvas(this, new FlipHorizontalCommand(true));
}

void Morvanta::onFlipCanvasVertical()
{
    runCanvas(this, new FlipVerticalCommand(true));
}

void Morvanta::onCropToSelection()
{
    if (!m_project || m_project->selection()->isClear()) return;
    runCanvas(this, new ResizeCanvasCommand(m_project->selection()->bounds(), true));
}

// The whole current layer turns or flips; turning only the selected pixels comes with the transform
// command.
// The Transform entries turn or flip the selected pixels when there is a selection and the current
// layer has a paint surface, otherwise the whole current layer.
namespace {

Command* selectionOrLayerCommand(Project* project, bool rotate90, bool flipX, bool flipY,
                                 HistoryCommand* (*layerCommand)())
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    if (project && !project->selection()->isClear() && layer && layer->paintSurface())
        return new RotateFlipSelectionCommand(rotate90, flipX, flipY);
    return layerCommand();
}

} // namespace

void Morvanta::onRotateSelection90()
{
    runCanvas(this, selectionOrLayerCommand(m_project, true, false, false,
                                            []() -> HistoryCommand* { return new Rotate90Command(false); }));
}

void Morvanta::onRotateSelection180()
{
    runCanvas(this, selectionOrLayerCommand(m_project, false, true, true,
                                            []() -> HistoryCommand* { return new Rotate180Command(false); }));
}

void Morvanta::onRotateSelection270()
{
    runCanvas(this, selectionOrLayerCommand(m_project, true, true, true,
                                            []() -> HistoryCommand* { return new Rotate270Command(false); }));
}

void Morvanta::onFlipSelectionHorizontal()
{
    runCanvas(this, selectionOrLayerCommand(m_project, false, true, false,
                                            []() -> HistoryCommand* { return new FlipHorizontalCommand(false); }));
}

void Morvanta::onFlipSelectionVertical()
{
    runCanvas(this, selectionOrLayerCommand(m_project, false, false, true,
                                            []() -> HistoryCommand* { return new FlipVerticalCommand(false); }));
}
