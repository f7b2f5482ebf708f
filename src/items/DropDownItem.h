#pragma once

#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QVariant>

#include <functional>

class QAction;
class QMenu;
class QWidget;

// The pop-up list of combo boxes, context menus and menu buttons: keeps a list of entries and shows
// them as a native menu at a position, blocking until the menu closes. An entry "---" is a separator
// and counts in the indices; an entry set off is greyed and a choice of it counts as none. Per showing the notifications come in the order dropDownOpened, any
// hoveredIdxChanged, selectedIdxChanged (when an entry was chosen, even the selected one again),
// hoveredIdxChanged back to -1 when needed, dropDownClosed. Declared to documents as "DropDown".
// GUI thread only; the item may be destroyed while its menu is open.
class DropDownItem : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QObject* qmlView READ qmlView WRITE setQmlView NOTIFY qmlViewChanged)
    Q_PROPERTY(int selectedIdx READ selectedIdx WRITE setSelectedIdx NOTIFY selectedIdxChanged)
    Q_PROPERTY(int hoveredIdx READ hoveredIdx NOTIFY hoveredIdxChanged)
public:
    struct Entry
    {
        QString text;
        bool isSeparator = false;
        bool checkable = false;
        bool checked = false;
        bool enabled = true;
    };

    explicit DropDownItem(QQuickItem* parent = nullptr);
    ~DropDownItem() override;

    QObject* qmlView() const;
    void setQmlView(QObject* view);
    int selectedIdx() const { return m_selectedIdx; }
    void setSelectedIdx(int idx);
    int hoveredIdx() const { return m_hoveredIdx; }
    const QList<Entry>& entries() const { return m_items; }

    Q_INVOKABLE void addList(const QVariant& list);
    Q_INVOKABLE void addItem(const QString& name);
    Q_INVOKABLE void addItem(const QString& name, bool isChecked);
    // An entry that is off is shown greyed and cannot be chosen.
    Q_INVOKABLE void setItemEnabled(int idx, bool enabled);
    Q_INVOKABLE void clear();
    Q_INVOKABLE void showDropdown(int x, int y);

    // Runs an open menu modally at a screen position with an entry placed there (or none) and returns
    // the chosen action or null. The default is QMenu::exec; tests drive the menu with their own.
    using MenuRunner = std::function<QAction*(QMenu* menu, const QPoint& pos, QAction* at)>;
    static void setMenuRunner(MenuRunner runner);

Q_SIGNALS:
    void qmlViewChanged();
    void selectedIdxChanged();
    void hoveredIdxChanged();
    void dropDownOpened();
    void dropDownClosed();

private Q_SLOTS:
    void itemHovered(QAction* action);

private:
    QPointer<QWidget> m_view;
    QList<Entry> m_items;
    int m_selectedIdx = 0;
    int m_hoveredIdx = -1;
};
