/*
 * Stores the entries and, on each showDropdown, builds a fresh menu with one action per entry,
 * runs it modally and maps the chosen action back to its index. Because the document may destroy
 * the item from any signal or during the menu's loop, a guard pointer to this is checked after
 * each of these and the method stops at once if the item is gone.
 */
#include "items/DropDownItem.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

#include <memory>

namespace {

// A function-local static shared by all items; while it is empty showDropdown uses QMenu::exec.
DropDownItem::MenuRunner& menuRunner()
{
    static DropDownItem::MenuRunner runner;
    return runner;
}

// Only an exact match of this text makes a separator.
const QString kSeparator = QStringLiteral("---");

} // namespace

DropDownItem::DropDownItem(QQuickItem* parent) : QQuickItem(parent) {}

DropDownItem::~DropDownItem() = default;

void DropDownItem::setMenuRunner(MenuRunner runner)
{
    menuRunner() = std::move(runner);
}

QObject* DropDownItem::qmlView() const
{
    return m_view.data();
}

void DropDownItem::setQmlView(QObject* view)
{
    // A view that is not a widget is stored as null, and positions are then used as screen
    // positions.
    QWidget* widget = qobject_cast<QWidget*>(view);
    if (widget == m_view) return;
    m_view = widget;
    Q_EMIT qmlViewChanged();
}

void DropDownItem::setSelectedIdx(int idx)
{
    if (idx == m_selectedIdx) return;
    m_selectedIdx = idx;
    Q_EMIT selectedIdxChanged();
}

// A variant that is not a list gives an empty list and adds nothing.
void DropDownItem::addList(const QVariant& list)
{
    const QVariantList values = list.toList();
    for (const QVariant& v : values)
        addItem(v.toString());
}

void DropDownItem::addItem(const QString& name)
{
    // Field order is text, isSeparator, checkable, checked; enabled keeps its default of true.
    m_items.append(Entry{name, name == kSeparator, false, false});
}

void DropDownItem::addItem(const QString& name, bool isChecked)
{
    m_items.append(Entry{name, name == kSeparator, true, isChecked});
}

void DropDownItem::setItemEnabled(int idx, bool enabled)
{
    // An index outside the list is ignored.
    if (idx >= 0 && idx < m_items.size()) m_items[idx].enabled = enabled;
}

void DropDownItem::clear()
{
    // selectedIdx and hoveredIdx keep their values.
    m_items.clear();
}

void DropDownItem::showDropdown(int x, int y)
{
    if (m_items.isEmpty()) return;
    // The actions belong to the menu, so an item destroyed while the menu is open leaves nothing
    // behind that refers to it.
    auto menu = std::make_unique<QMenu>();
    // The menu is at least as wide as the item.
    menu->setMinimumWidth(int(width()));
    menu->setStyleSheet(
        QStringLiteral("QMenu { background: #303030; color: #d0d0d0; }"
                       "QMenu::item { padding: 2px 25px 2px 20px; border: 2px solid transparent; }"
                       "QMenu::item::selected::enabled { background: #606060; border-width: 2px; }"
                       "QMenu::item::disabled { color: #808080; }"));
    QList<QAction*> actions;
    actions.reserve(m_items.size());
    for (const Entry& e : std::as_const(m_items)) {
        auto* action = new QAction(e.text, menu.get());
        action->setSeparator(e.isSeparator);
        action->setCheckable(e.checkable);
        action->setChecked(e.checked);
        action->setEnabled(e.enabled);
        menu->addAction(action);
        actions.append(action);
    }
    connect(menu.get(), &QMenu::hovered, this, &DropDownItem::itemHovered);
    // x and y are in the view's coordinates and are mapped to the screen.
    const QPoint pos = m_view ? m_view->mapToGlobal(QPoint(x, y)) : QPoint(x, y);
    // The selected entry's action is placed at the position only for an index from 1 to the entry
    // count minus one; otherwise none is.
    QAction* at = m_selectedIdx > 0 && m_selectedIdx < actions.size() ? actions.at(m_selectedIdx) : nullptr;

    QPointer<DropDownItem> self(this);
    Q_EMIT dropDownOpened();
    if (!self) return;
    QAction* chosen = menuRunner() ? menuRunner()(menu.get(), pos, at) : menu->exec(pos, at);
    // The document may have destroyed the item during the menu's event loop.
    if (!self) return;
    // Stops hover updates from the closed menu before the closing signals go out.
    disconnect(menu.get(), nullptr, this, nullptr);
    // Indices count separators, since there is one action per entry; choosing a disabled entry
    // leaves the selection unchanged.
    if (chosen && chosen->isEnabled()) {
        const int idx = int(actions.indexOf(chosen));
        m_selectedIdx = idx;
        Q_EMIT selectedIdxChanged();
        if (!self) return;
    }
    if (m_hoveredIdx != -1) {
        m_hoveredIdx = -1;
        Q_EMIT hoveredIdxChanged();
        if (!self) return;
    }
    Q_EMIT dropDownClosed();
}

// Matches by text, so when names repeat the hover index is that of the first entry with that name.
void DropDownItem::itemHovered(QAction* action)
{
    if (!action) return;
    const QString text = action->text();
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i).text == text) {
            if (i != m_hoveredIdx) {
                m_hoveredIdx = i;
                Q_EMIT hoveredIdxChanged();
            }
            return;
        }
    }
}
