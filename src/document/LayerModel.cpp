/*
 * Presents the project's layer list as a list model with a single "layer" role. The list is held
 * by pointer and not owned. insert and remove change that list directly between the begin/end row
 * notifications, so attached views stay in step, and then emit countChanged. data and get both
 * resolve a row to the layer object.
 */
#include "document/LayerModel.h"

#include "document/layers/Layer.h"

#include <QQmlEngine>

LayerModel::LayerModel(Project* project, QList<Layer*>* layers) : m_project(project), m_layers(layers) {}

int LayerModel::count() const
{
    return m_layers->size();
}

QVariant LayerModel::get(int idx) const
{
    // An out-of-range index yields an empty QVariant.
    if (idx < 0 || idx >= m_layers->size()) return QVariant();
    // Layers belong to their project: the script engine must never collect one it was handed.
    Layer* layer = m_layers->at(idx);
    QQmlEngine::setObjectOwnership(layer, QQmlEngine::CppOwnership);
    return QVariant::fromValue<QObject*>(layer);
}

int LayerModel::rowCount(const QModelIndex&) const
{
    return m_layers->size();
}

QVariant LayerModel::data(const QModelIndex& index, int role) const
{
    if (role != LayerRole || !index.isValid()) return QVariant();
    return get(index.row());
}

QHash<int, QByteArray> LayerModel::roleNames() const
{
    return {{LayerRole, "layer"}};
}

void LayerModel::insert(Layer* layer, Layer* reference)
{
    int position;
    // Row 0 is the top. With [A, B, C], inserting D with reference B gives [A, D, B, C]; using D
    // itself as reference gives [A, B, C, D].
    if (reference == layer)
        position = m_layers->size();
    else if (!reference || !m_layers->contains(reference))
        position = 0;
    else
        position = m_layers->indexOf(reference);
    beginInsertRows(QModelIndex(), position, position);
    m_layers->insert(position, layer);
    endInsertRows();
    Q_EMIT countChanged();
}

void LayerModel::remove(Layer* layer)
{
    const int i = m_layers->indexOf(layer);
    // A layer not in the list is ignored, and no signal is sent.
    if (i < 0) return;
    beginRemoveRows(QModelIndex(), i, i);
    m_layers->removeAt(i);
    endRemoveRows();
    Q_EMIT countChanged();
}
