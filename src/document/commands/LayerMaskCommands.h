#pragma once

#include "document/commands/HistoryCommand.h"
#include "imaging/ImageSurface.h"

class Layer;

// Adds a mono mask to a layer (the one given, else the current one): from the selection's mask, or
// empty with an outside colour that shows (or, inverted, hides) everything. Discarded without a layer
// or when it has a mask already.
class CreateLayerMaskCommand : public HistoryCommand
{
    Q_OBJECT
    Q_PROPERTY(bool createFromSelection READ createFromSelection WRITE setCreateFromSelection)
    Q_PROPERTY(bool invert READ invert WRITE setInvert)
public:
    CreateLayerMaskCommand(bool createFromSelection = false, bool invert = false, Layer* layer = nullptr);
    ~CreateLayerMaskCommand() override;

    bool createFromSelection() const { return m_fromSelection; }
    void setCreateFromSelection(bool value) { m_fromSelection = value; }
    bool invert() const { return m_invert; }
    void setInvert(bool value) { m_invert = value; }
    ImageSurface* mask() const { return m_mask; }

    void prepare(Project* project) override;
    void undo() override;
    void redo() override;

private:
    bool m_fromSelection;
    bool m_invert;
    bool m_applied = false;
    Layer* m_layer;
    ImageSurface* m_mask = nullptr;
};

// Removes the current layer's mask without applying it; undo gives it back with its flags.
class DeleteLayerMaskCommand : public HistoryCommand
{
    Q_OBJECT
public:
    DeleteLayerMaskCommand();
    ~DeleteLayerMaskCommand() override;

    void prepare(Project* project) override;
    void undo() override;
    void redo() override;

private:
    Layer* m_layer = nullptr;
    ImageSurface* m_mask = nullptr;
    bool m_wasEnabled = true;
    bool m_wasSelected = false;
    bool m_applied = false;
};

// Multiplies a bitmap layer's alpha by its mask and removes the mask. Discarded unless the layer has
// a mask and pixels.
class ApplyLayerMaskCommand : public HistoryCommand
{
    Q_OBJECT
public:
    explicit ApplyLayerMaskCommand(Layer* layer = nullptr);
    ~ApplyLayerMaskCommand() override;

    void prepare(Project* project) override;
    void apply(Project* project) override;
    void undo() override;
    void redo() override;

private:
    void swapPixels();

    Layer* m_layer;
    ImageSurface* m_mask = nullptr;
    ImageSurface* m_saved = nullptr;
    bool m_wasEnabled = true;
    bool m_wasSelected = false;
    bool m_applied = false;
};

// Enables or disables a layer's mask; discarded when the layer has none or it is already as wanted.
class EnableLayerMaskCommand : public HistoryCommand
{
    Q_OBJECT
public:
    explicit EnableLayerMaskCommand(bool enable = true, Layer* layer = nullptr);

    void prepare(Project* project) override;
    void undo() override;
    void redo() override;

private:
    bool m_enable;
    Layer* m_layer;
};
