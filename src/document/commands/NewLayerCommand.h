#pragma once

#include "document/commands/HistoryCommand.h"
#include "document/layers/Layer.h"

// Inserts a new layer above the layer that was current when the command was prepared and makes it
// current. The subclasses make other kinds of new layer and share redo, undo and ownership: the
// command owns its layer while the layer is not in the document.
class NewLayerCommand : public HistoryCommand
{
    Q_OBJECT
    Q_PROPERTY(int layerType READ layerType WRITE setLayerType)
public:
    NewLayerCommand();
    ~NewLayerCommand() override;

    int layerType() const { return m_layerType; }
    void setLayerType(int type) { m_layerType = type; }
    Layer* layer() const { return m_layer; }

    void prepare(Project* project) override;
    void undo() override;
    void redo() override;

protected:
    explicit NewLayerCommand(const QString& name);
    // Remembers the project and the reference layer; subclasses then set m_layer.
    void prepareInsertion(Project* project);

    Project* m_project = nullptr;
    Layer* m_reference = nullptr;
    Layer* m_layer = nullptr;
    bool m_applied = false;

private:
    int m_layerType = Layer::LayerType_Paint;
};
