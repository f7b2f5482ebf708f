#pragma once

#include "document/commands/StrokeCommand.h"
#include "tools/BrushTool.h"

#include <QPoint>

class SpotHealTool;

// The "Spot Heal Tool" (H): the user paints over a blemish (shown inverted over the layer); at the
// release a SpotHealCommand replaces the painted area with matching texture from nearby.
class SpotHealTool : public BrushTool
{
    Q_OBJECT
public:
    explicit SpotHealTool(QObject* parent = nullptr);

    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) override;
    QString toolName() const override;
    QString basicControls() const override { return QStringLiteral("ToolControls/SpotHeal.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/SpotHeal"); }
    StrokeCommand* createStrokeCommand() override;
    // The heal matches texture from the layer around the painted area.
    bool readsLayers() const override { return true; }
};

// Heals the stroke's region of the current layer on the GUI thread under the project lock, with the
// process-wide heal generator; undo and redo swap the saved pixels like every bitmap command. A stroke outside the canvas, or
// one with no partly covered pixel to match (or of a single pixel), leaves no undo step.
class SpotHealCommand : public StrokeCommand
{
    Q_OBJECT
public:
    explicit SpotHealCommand(SpotHealTool* tool);

    void apply(Project* project) override;
    bool runsOnCommandThread() const override { return false; }
    bool mergeWith(HistoryCommand*) override { return false; }

    // The offset of the area the last apply copied from; (0, 0) when none was found.
    QPoint sourceOffset() const { return m_offset; }

private:
    SpotHealTool* m_tool;
    QPoint m_offset;
};
