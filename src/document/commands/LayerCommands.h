#pragma once

#include "document/commands/BitmapCommand.h"
#include "document/commands/HistoryCommand.h"
#include "document/commands/NewLayerCommand.h"

#include <QList>
#include <QPoint>

#include <memory>

class ApplyLayerMaskCommand;
class BitmapLayer;
class Layer;

// A bitmap layer of the canvas size holding the full-resolution composite, above the current layer.
class NewLayerFromMergedCommand : public NewLayerCommand
{
    Q_OBJECT
public:
    NewLayerFromMergedCommand();
    void prepare(Project* project) override;
};

// A copy of the current layer (name followed by "(Copy)") above it; discarded without one.
class DuplicateLayerCommand : public NewLayerCommand
{
    Q_OBJECT
public:
    DuplicateLayerCommand();
    void prepare(Project* project) override;
};

// Removes the current layer; discarded without one or when it is the only layer. Owns the layer while
// it is deleted.
class DeleteLayerCommand : public HistoryCommand
{
    Q_OBJECT
public:
    DeleteLayerCommand();
    ~DeleteLayerCommand() override;

    Layer* layer() const { return m_layer; }

    void prepare(Project* project) override;
    void undo() override;
    void redo() override;

private:
    Project* m_project = nullptr;
    Layer* m_layer = nullptr;
    Layer* m_reference = nullptr;
    bool m_applied = false;
};

// Moves the layer at layerIdx directly above the layer at targetIdx (to the bottom for a target at or
// beyond the end, or equal to layerIdx). Discarded for a layerIdx outside the list or a negative target.
class ReorderLayerCommand : public HistoryCommand
{
    Q_OBJECT
    Q_PROPERTY(int layerIdx READ layerIdx WRITE setLayerIdx)
    Q_PROPERTY(int targetIdx READ targetIdx WRITE setTargetIdx)
public:
    ReorderLayerCommand(int layerIdx = -1, int targetIdx = -1);

    int layerIdx() const { return m_layerIdx; }
    void setLayerIdx(int index) { m_layerIdx = index; }
    int targetIdx() const { return m_targetIdx; }
    void setTargetIdx(int index) { m_targetIdx = index; }

    void prepare(Project* project) override;
    void undo() override;
    void redo() override;

private:
    Project* m_project = nullptr;
    Layer* m_layer = nullptr;
    int m_layerIdx;
    int m_targetIdx;
};

// Moves the current layer by a whole-pixel offset; consecutive moves of the same layers merge into one
// step.
class MoveLayerCommand : public HistoryCommand
{
    Q_OBJECT
    Q_PROPERTY(QPoint offset READ offset WRITE setOffset)
public:
    explicit MoveLayerCommand(const QPoint& offset = QPoint());

    // Offsets (and merged sums) are limited to this many pixels on each axis.
    static constexpr int MaxOffset = 1 << 24;

    QPoint offset() const { return m_offset; }
    void setOffset(const QPoint& offset);
    const QList<Layer*>& layers() const { return m_layers; }

    void prepare(Project* project) override;
    void undo() override;
    void redo() override;
    bool mergeWith(HistoryCommand* newer) override;

private:
    void moveAll(const QPoint& delta);

    QList<Layer*> m_layers;
    QPoint m_offset;
};

// Merges the current layer onto the bitmap layer below it: the upper layer (through its enabled mask,
// with its blend mode and opacity, visible or not) is composited into the lower layer's pixels and
// removed.
class MergeDownCommand : public BitmapCommand
{
    Q_OBJECT
public:
    MergeDownCommand();
    ~MergeDownCommand() override;

    void prepare(Project* project) override;
    void apply(Project* project) override;
    void undo() override;
    void redo() override;

private:
    bool hasMaskStep() const;

    // A camera-raw upper layer developed by prepare over the merge's region (off the GUI thread).
    std::unique_ptr<ImageSurface> m_rendered;
    Layer* m_upper = nullptr;
    Layer* m_lower = nullptr;
    DeleteLayerCommand* m_delete = nullptr;
    ApplyLayerMaskCommand* m_applyMask = nullptr;
};

// Replaces every layer with one bitmap layer "Background" holding the visible layers flattened.
class FlattenImageCommand : public HistoryCommand
{
    Q_OBJECT
public:
    FlattenImageCommand();
    ~FlattenImageCommand() override;

    void prepare(Project* project) override;
    void apply(Project* project) override;
    void undo() override;
    void redo() override;

private:
    Project* m_project = nullptr;
    BitmapLayer* m_layer = nullptr;
    // The flattened image, made by prepare off the GUI thread when a camera-raw layer takes part.
    std::unique_ptr<ImageSurface> m_flattened;
    QList<Layer*> m_saved;
    bool m_applied = false;
};

// Replaces the current text or camera-raw layer with a bitmap layer of its rendered pixels, keeping
// its name, opacity, blend mode, visibility and mask.
class RasteriseLayerCommand : public HistoryCommand
{
    Q_OBJECT
public:
    RasteriseLayerCommand();
    ~RasteriseLayerCommand() override;

    void prepare(Project* project) override;
    void apply(Project* project) override;
    void undo() override;
    void redo() override;

private:
    Project* m_project = nullptr;
    Layer* m_layer = nullptr;
    Layer* m_bitmap = nullptr;
    // A camera-raw layer developed by prepare.
    std::unique_ptr<ImageSurface> m_rendered;
    bool m_applied = false;
};

// Makes the layer at index the current and only selected layer (none for an index outside the list);
// no history step.
class SelectLayerCommand : public Command
{
    Q_OBJECT
    Q_PROPERTY(int index READ index WRITE setIndex)
    Q_PROPERTY(bool addToSelected READ addToSelected WRITE setAddToSelected)
public:
    SelectLayerCommand(int index = -1, bool addToSelected = false);

    int index() const { return m_index; }
    void setIndex(int index) { m_index = index; }
    bool addToSelected() const { return m_addToSelected; }
    void setAddToSelected(bool value) { m_addToSelected = value; }

    void run(Project* project) override;

private:
    int m_index;
    bool m_addToSelected;
};
