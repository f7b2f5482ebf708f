#pragma once

#include <QAbstractListModel>
#include <QList>

// A list model of QObject pointers with a highlighted and a selected row, for the declarative
// interface. The model does not own its objects (except through deleteAll). highlighted and selected
// are plain row numbers: inserting or removing rows does not move them. GUI thread only.
//
// Objects handed out (data, get) are given C++ ownership so the JavaScript collector never deletes
// them.
class ObjectModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int highlighted READ highlighted WRITE setHighlighted NOTIFY highlightedChanged)
    Q_PROPERTY(int selected READ selected NOTIFY selectedChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)

public:
    // The role of the row's object; a literal, since Qt::UserRole + 1 is 257 in Qt 6.
    static constexpr int ItemRole = 33;

    explicit ObjectModel(QObject* parent = nullptr);
    ~ObjectModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int highlighted() const { return m_highlighted; }
    void setHighlighted(int row);
    int selected() const { return m_selected; }
    int count() const { return int(m_items.size()); }
    bool isEmpty() const { return m_items.isEmpty(); }
    const QList<QObject*>& objects() const { return m_items; }

    // The object of row idx, or null out of range.
    Q_INVOKABLE QObject* get(int idx) const;
    // Selects the highlighted row (when valid): selected = highlighted, onItemSelected, selectedChanged.
    Q_INVOKABLE void triggerSelected();

    // Highlights the object's first row and triggers it; nothing when absent.
    void selectObject(QObject* object);
    void append(QObject* object);
    void prepend(QObject* object);
    // Removes the object's first row; the object is not deleted.
    void remove(QObject* object);
    // Removes every row; the objects are not deleted.
    void clear();
    // Clears the model, then deletes every object it held.
    void deleteAll();

Q_SIGNALS:
    void highlightedChanged();
    void selectedChanged();
    void countChanged();
    void isEmptyChanged();

protected:
    // Called when a row is selected; empty here.
    virtual void onItemSelected();

private:
    QList<QObject*> m_items;
    int m_highlighted = -1;
    int m_selected = -1;
};
