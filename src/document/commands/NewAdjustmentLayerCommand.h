#pragma once

#include "document/commands/NewLayerCommand.h"

class CreateLayerMaskCommand;
class SelectNoneCommand;

// Adds an adjustment layer with a new filter of the given class and makes it current. Discarded for
// a class the registry does not know or that cannot serve as an adjustment (not a point filter).
// While a selection exists the new layer also gets a mask made from it and the selection is cleared,
// all in the same step.
class NewAdjustmentLayerCommand : public NewLayerCommand
{
    Q_OBJECT
    Q_PROPERTY(QString filterName READ filterName WRITE setFilterName)
public:
    explicit NewAdjustmentLayerCommand(const QString& filterName = QString());
    ~NewAdjustmentLayerCommand() override;

    QString filterName() const { return m_filterName; }
    void setFilterName(const QString& name) { m_filterName = name; }

    void prepare(Project* project) override;
    void apply(Project* project) override;
    void undo() override;
    void redo() override;

private:
    QString m_filterName;
    CreateLayerMaskCommand* m_maskCommand = nullptr;
    SelectNoneCommand* m_selectNone = nullptr;
};
