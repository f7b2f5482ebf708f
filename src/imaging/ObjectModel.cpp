/*
 * Keeps a flat list of object pointers shown to QML under one role, wrapping every insert and
 * removal in the model's begin/end calls and then emitting the count and emptiness signals.
 * highlighted can be set freely, while selected changes only through triggerSelected, which copies
 * a valid highlighted row, runs the onItemSelected hook and then signals. Each object handed out
 * through data or get is first marked as owned by C++.
 */
#include "imaging/ObjectModel.h"

#include <QQmlEngine>

namespace {
// Called each time an object is handed out rather than on insertion, so the object is marked
// whenever QML may receive it; a null pointer passes through unmarked.
QObject* keepCppOwned(QObject* object)
{
    if (object) QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}
} // namespace

ObjectModel::ObjectModel(QObject* parent) : QAbstractListModel(parent) {}

ObjectModel::~ObjectModel() = default;

int ObjectModel::rowCount(const QModelIndex&) const
{
    return count();
}

QVariant ObjectModel::data(const QModelIndex& index, int role) const
{
    // Only ItemRole answers; any other role, or a row outside 0..count-1, gives an empty QVariant.
    if (role != ItemRole || !index.isValid() || index.row() < 0 || index.row() >= count()) return QVariant();
    return QVariant::fromValue(keepCppOwned(m_items.at(index.row())));
}

QHash<int, QByteArray> ObjectModel::roleNames() const
{
    return {{ItemRole, QByteArrayLiteral("item")}};
}

void ObjectModel::setHighlighted(int row)
{
    if (row == m_highlighted) return;
    m_highlighted = row;
    Q_EMIT highlightedChanged();
}

QObject* ObjectModel::get(int idx) const
{
    if (idx < 0 || idx >= count()) return nullptr;
    return keepCppOwned(m_items.at(idx));
}

void ObjectModel::triggerSelected()
{
    if (m_highlighted < 0 || m_highlighted >= count()) return;
    m_selected = m_highlighted;
    // The hook runs before selectedChanged, so a subclass sees the new selected row and finishes
    // its work before any listener reacts.
    onItemSelected();
    Q_EMIT selectedChanged();
}

void ObjectModel::selectObject(QObject* object)
{
    const qsizetype row = m_items.indexOf(object);
    if (row < 0) return;
    setHighlighted(int(row));
    triggerSelected();
}

void ObjectModel::append(QObject* object)
{
    // Taken before the insert so that isEmptyChanged fires only when the list goes from 0 rows to
    // 1.
    const bool wasEmpty = m_items.isEmpty();
    beginInsertRows(QModelIndex(), count(), count());
    m_items.append(object);
    endInsertRows();
    Q_EMIT countChanged();
    if (wasEmpty) Q_EMIT isEmptyChanged();
}

void ObjectModel::prepend(QObject* object)
{
    const bool wasEmpty = m_items.isEmpty();
    beginInsertRows(QModelIndex(), 0, 0);
    m_items.prepend(object);
    endInsertRows();
    Q_EMIT countChanged();
    if (wasEmpty) Q_EMIT isEmptyChanged();
}

void ObjectModel::remove(QObject* object)
{
    const qsizetype row = m_items.indexOf(object);
    if (row < 0) return;
    beginRemoveRows(QModelIndex(), int(row), int(row));
    m_items.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
    // Checked after the removal, so isEmptyChanged fires only when the last row goes.
    if (m_items.isEmpty()) Q_EMIT isEmptyChanged();
}

void ObjectModel::clear()
{
    // Returning early avoids the removal range 0..-1 that count() - 1 would give on an empty list.
    if (m_items.isEmpty()) return;
    beginRemoveRows(QModelIndex(), 0, count() - 1);
    m_items.clear();
    endRemoveRows();
    Q_EMIT countChanged();
    Q_EMIT isEmptyChanged();
}

void ObjectModel::deleteAll()
{
    // The pointers are copied first because clear empties m_items, and deleting only after clear
    // means views never hold rows whose objects are already gone.
    const QList<QObject*> objects = m_items;
    clear();
    qDeleteAll(objects);
}

void ObjectModel::onItemSelected() {}
