#pragma once

#include <QAbstractListModel>
#include <QList>

class Layer;
class Project;

// The list model of the layer panel: rows are the project's layers, row 0 the top layer.
class LayerModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    static constexpr int LayerRole = Qt::UserRole + 1;

    LayerModel(Project* project, QList<Layer*>* layers);

    int count() const;
    Q_INVOKABLE QVariant get(int idx) const;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Above the reference; a null or absent reference puts the layer on top, the layer itself as
    // reference appends it at the bottom.
    void insert(Layer* layer, Layer* reference);
    void remove(Layer* layer);

Q_SIGNALS:
    void countChanged();

private:
    Project* m_project;
    QList<Layer*>* m_layers;
};
