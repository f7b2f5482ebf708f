#pragma once

#include "document/NewLayerCommand.h"

// Adds an adjustment layer with a new filter of the given class and makes it current. Discarded for
// a class the registry does not know or that cannot serve as an adjustment (not a point filter).
class NewAdjustmentLayerCommand : public NewLayerCommand
{
    Q_OBJECT
    Q_PROPERTY(QString filterName READ filterName WRITE setFilterName)
public:
    explicit NewAdjustmentLayerCommand(const QString& filterName = QString());

    QString filterName() const { return m_filterName; }
    void setFilterName(const QString& name) { m_filterName = name; }

    void prepare(Project* project) override;

private:
    QString m_filterName;
};
