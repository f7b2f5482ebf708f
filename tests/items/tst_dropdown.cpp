/*
 * Exercises `DropDownItem`, which shows its entries as a menu through a replaceable static menu
 * runner. The runner receives the menu, the screen position and the action to place at that
 * position, and returns the chosen action or null. `Recorder` logs the item's signals in emission
 * order, and `scripted` builds runners that fill a `Shown` record, fake hovers and pick an entry.
 * The tests pin down the signal sequence (opened, hovers, selected, hovered -1, closed), placement
 * of the selected entry, view mapping and deletion of the item while its menu is open. The last
 * test uses the real menu.
 */
#include "items/DropDownItem.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <QtTest>

namespace {

// Records the item's notifications in order.
struct Recorder
{
    QStringList log;
    explicit Recorder(DropDownItem* item)
    {
        // Each lambda captures `this`, so the `Recorder` must outlive every signal the item emits
        // while it is connected.
        QObject::connect(item, &DropDownItem::dropDownOpened, [this] { log << QStringLiteral("opened"); });
        QObject::connect(item, &DropDownItem::dropDownClosed, [this] { log << QStringLiteral("closed"); });
        // The logged index is read from the item inside the slot, so the log shows the value after
        // the change.
        QObject::connect(item, &DropDownItem::selectedIdxChanged,
                         [this, item] { log << QStringLiteral("selected %1").arg(item->selectedIdx()); });
        QObject::connect(item, &DropDownItem::hoveredIdxChanged,
                         [this, item] { log << QStringLiteral("hovered %1").arg(item->hoveredIdx()); });
    }
};

// What the last menu showed.
struct Shown
{
    int calls = 0;
    QPoint pos;
    QString at; // text of the entry placed at the position, empty for none
    int atIndex = -1;
    QStringList texts;
    QList<bool> separators;
    QList<bool> checked;
    int minimumWidth = 0;
};

// A runner that hovers the given entries, then chooses one (-1: dismisses).
DropDownItem::MenuRunner scripted(Shown& shown, QList<int> hover, int choose)
{
    // `shown` is captured by reference and must outlive the installed runner; `hover` and `choose`
    // are copied in.
    return [&shown, hover, choose](QMenu* menu, const QPoint& pos, QAction* at) -> QAction* {
        ++shown.calls;
        shown.pos = pos;
        const QList<QAction*> actions = menu->actions();
        shown.at = at ? at->text() : QString();
        // -1 means no action was passed, which places the menu's top-left corner at the position.
        shown.atIndex = at ? int(actions.indexOf(at)) : -1;
        shown.texts.clear();
        shown.separators.clear();
        shown.checked.clear();
        for (QAction* a : actions) {
            shown.texts << a->text();
            shown.separators << a->isSeparator();
            shown.checked << a->isChecked();
        }
        shown.minimumWidth = menu->minimumWidth();
        for (int i : hover)
            Q_EMIT menu->hovered(actions.at(i));
        // Returning null plays a dismissal: nothing is chosen.
        return choose >= 0 ? actions.at(choose) : nullptr;
    };
}

} // namespace

class TestDropDown : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Resets the static runner so no test inherits another's. With the runner empty,
    // `showDropdown` opens a real popup menu, which `realMenuPlacesSelectedEntry` relies on.
    void cleanup() { DropDownItem::setMenuRunner({}); }
    void entries();
    void noEntriesNoSignals();
    void showing_data();
    void showing();
    void placement_data();
    void placement();
    void viewMapsPosition();
    void hoverReportsFirstEqualText();
    void clearKeepsIndices();
    void itemDeletedDuringMenu_data();
    void itemDeletedDuringMenu();
    void realMenuPlacesSelectedEntry();
};

void TestDropDown::entries()
{
    DropDownItem item;
    // "---" becomes a separator entry but still takes an index, here 1.
    item.addList(QStringList{QStringLiteral("One"), QStringLiteral("---"), QStringLiteral("Two")});
    item.addItem(QStringLiteral("Tick"), true);
    item.addItem(QStringLiteral("Untick"), false);
    // Non-string values are turned into text: 3 becomes "3" at index 5.
    item.addList(QVariantList{3, QStringLiteral("x")});
    QCOMPARE(item.entries().size(), 7);
    QVERIFY(item.entries().at(1).isSeparator);
    QVERIFY(!item.entries().at(0).isSeparator);
    QVERIFY(item.entries().at(3).checkable && item.entries().at(3).checked);
    QVERIFY(item.entries().at(4).checkable && !item.entries().at(4).checked);
    QVERIFY(!item.entries().at(0).checkable);
    QCOMPARE(item.entries().at(5).text, QStringLiteral("3"));
    // A value that is no list adds nothing.
    item.addList(QVariant());
    QCOMPARE(item.entries().size(), 7);
}

void TestDropDown::noEntriesNoSignals()
{
    DropDownItem item;
    Recorder rec(&item);
    Shown shown;
    DropDownItem::setMenuRunner(scripted(shown, {}, -1));
    // With no entries the runner is never called and neither opened nor closed is emitted.
    item.showDropdown(10, 10);
    QCOMPARE(shown.calls, 0);
    QVERIFY(rec.log.isEmpty());
}

void TestDropDown::showing_data()
{
    QTest::addColumn<int>("selectedBefore");
    QTest::addColumn<QList<int>>("hover");
    QTest::addColumn<int>("choose");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("selectedAfter");
    const QString o = QStringLiteral("opened"), c = QStringLiteral("closed");
    // Hovering reports each index, choosing reports the new selection, and the hover is reset to
    // -1 before closing.
    QTest::newRow("choose after hovering")
        << 0 << QList<int>{1, 3} << 3
        << QStringList{o, "hovered 1", "hovered 3", "selected 3", "hovered -1", c} << 3;
    QTest::newRow("dismiss after hovering")
        << 0 << QList<int>{3} << -1 << QStringList{o, "hovered 3", "hovered -1", c} << 0;
    // Nothing was hovered, so no "hovered -1" is sent.
    QTest::newRow("dismiss without hover") << 2 << QList<int>{} << -1 << QStringList{o, c} << 2;
    // Choosing the entry that is already selected still emits `selectedIdxChanged`.
    QTest::newRow("choose the selected entry again")
        << 3 << QList<int>{} << 3 << QStringList{o, "selected 3", c} << 3;
    // A repeated hover of the same entry is reported only once, and choosing entry 0 while it is
    // selected still reports "selected 0".
    QTest::newRow("the same hover twice reports once")
        << 0 << QList<int>{4, 4} << 0 << QStringList{o, "hovered 4", "selected 0", "hovered -1", c} << 0;
}

void TestDropDown::showing()
{
    QFETCH(int, selectedBefore);
    QFETCH(QList<int>, hover);
    QFETCH(int, choose);
    QFETCH(QStringList, log);
    QFETCH(int, selectedAfter);
    DropDownItem item;
    item.addList(QStringList{"Zero", "One", "---", "Three", "Four"});
    item.setSelectedIdx(selectedBefore);
    Recorder rec(&item);
    Shown shown;
    DropDownItem::setMenuRunner(scripted(shown, hover, choose));
    item.showDropdown(100, 100);
    QCOMPARE(rec.log, log);
    QCOMPARE(item.selectedIdx(), selectedAfter);
    QCOMPARE(item.hoveredIdx(), -1);
    // Every entry is shown in order; the separator counts in the indices.
    QCOMPARE(shown.texts, (QStringList{"Zero", "One", "---", "Three", "Four"}));
    QCOMPARE(shown.separators, (QList<bool>{false, false, true, false, false}));
}

void TestDropDown::placement_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("atIndex");
    // Selecting entry 0 passes no action, because the first entry already sits at the top-left
    // corner.
    QTest::newRow("first entry: top-left at the position") << 0 << -1;
    QTest::newRow("entry 3 at the position") << 3 << 3;
    QTest::newRow("a separator index still counts") << 2 << 2;
    QTest::newRow("last") << 4 << 4;
    // An out-of-range selection, past the end or negative, also passes no action.
    QTest::newRow("past the end") << 5 << -1;
    QTest::newRow("negative") << -1 << -1;
}

void TestDropDown::placement()
{
    QFETCH(int, selected);
    QFETCH(int, atIndex);
    DropDownItem item;
    item.setWidth(87.9);
    item.addList(QStringList{"A", "B", "---", "D", "E"});
    item.addItem(QStringLiteral("F"), true);
    // Removes every entry, including the checkable "F", so index 5 is past the end after the list
    // is re-added.
    item.clear();
    item.addList(QStringList{"A", "B", "---", "D", "E"});
    item.setSelectedIdx(selected);
    Shown shown;
    DropDownItem::setMenuRunner(scripted(shown, {}, -1));
    item.showDropdown(30, 40);
    QCOMPARE(shown.calls, 1);
    QCOMPARE(shown.atIndex, atIndex);
    // Without a view the position is taken as a screen position.
    QCOMPARE(shown.pos, QPoint(30, 40));
    // The width 87.9 is truncated to 87 for the menu's minimum width.
    QCOMPARE(shown.minimumWidth, 87);
}

void TestDropDown::viewMapsPosition()
{
    QWidget view;
    view.move(200, 150);
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    DropDownItem item;
    QSignalSpy changed(&item, &DropDownItem::qmlViewChanged);
    item.setQmlView(&view);
    // Setting the same view again emits nothing.
    item.setQmlView(&view);
    QCOMPARE(changed.count(), 1);
    // An object that is not a `QWidget` clears the view and still counts as a change.
    item.setQmlView(&item); // not a widget: no view
    QCOMPARE(changed.count(), 2);
    QVERIFY(item.qmlView() == nullptr);
    item.setQmlView(&view);
    item.addItem(QStringLiteral("A"));
    Shown shown;
    DropDownItem::setMenuRunner(scripted(shown, {}, -1));
    item.showDropdown(10, 20);
    // With a view, the item position is mapped through the widget to screen coordinates.
    QCOMPARE(shown.pos, view.mapToGlobal(QPoint(10, 20)));
}

void TestDropDown::hoverReportsFirstEqualText()
{
    DropDownItem item;
    item.addList(QStringList{"Same", "Other", "Same"});
    Recorder rec(&item);
    Shown shown;
    // Hovering entry 2 reports index 0, the first entry with the same text, but choosing entry 2
    // selects index 2.
    DropDownItem::setMenuRunner(scripted(shown, {2, 1}, 2));
    item.showDropdown(0, 0);
    QCOMPARE(rec.log,
             (QStringList{"opened", "hovered 0", "hovered 1", "selected 2", "hovered -1", "closed"}));
}

void TestDropDown::clearKeepsIndices()
{
    DropDownItem item;
    item.addList(QStringList{"A", "B", "C"});
    Shown shown;
    DropDownItem::setMenuRunner(scripted(shown, {}, 2));
    item.showDropdown(0, 0);
    QCOMPARE(item.selectedIdx(), 2);
    Recorder rec(&item);
    // `clear` keeps `selectedIdx` at 2 and emits no signal.
    item.clear();
    QCOMPARE(item.selectedIdx(), 2);
    QVERIFY(rec.log.isEmpty());
    // The entries are now empty, so the runner is not called and `calls` stays 1.
    item.showDropdown(0, 0);
    QCOMPARE(shown.calls, 1);
    // The checkable entries keep their state in the menu.
    item.addItem(QStringLiteral("On"), true);
    item.addItem(QStringLiteral("Off"), false);
    // The new runner refills the same `Shown` record.
    DropDownItem::setMenuRunner(scripted(shown, {}, -1));
    item.showDropdown(0, 0);
    QCOMPARE(shown.checked, (QList<bool>{true, false}));
}

void TestDropDown::itemDeletedDuringMenu_data()
{
    QTest::addColumn<int>("choose");
    QTest::newRow("then chosen") << 1;
    QTest::newRow("then dismissed") << -1;
}

void TestDropDown::itemDeletedDuringMenu()
{
    QFETCH(int, choose);
    QPointer<DropDownItem> item = new DropDownItem;
    item->addList(QStringList{"A", "B"});
    QStringList log;
    // Passing `this` as context ties each lambda's connection to the test object as well as to the
    // item.
    connect(item, &DropDownItem::dropDownClosed, this, [&log] { log << QStringLiteral("closed"); });
    connect(item, &DropDownItem::selectedIdxChanged, this, [&log] { log << QStringLiteral("selected"); });
    // `item` is captured by reference, so deleting through it nulls the `QPointer` that the test
    // checks afterwards.
    DropDownItem::setMenuRunner([&item, choose](QMenu* menu, const QPoint&, QAction*) -> QAction* {
        Q_EMIT menu->hovered(menu->actions().at(0));
        // The item is deleted while its menu runs. After the runner returns, the item must not
        // emit closed or selected, whichever way the menu ends.
        delete item.data();
        return choose >= 0 ? menu->actions().at(choose) : nullptr;
    });
    item->showDropdown(0, 0);
    QVERIFY(item.isNull());
    QVERIFY(log.isEmpty());
}

void TestDropDown::realMenuPlacesSelectedEntry()
{
    DropDownItem item;
    item.addList(QStringList{"A", "B", "C", "D", "E"});
    item.setSelectedIdx(3);
    QPoint entryPos;
    QString entryText;
    // The zero-delay timer fires only once the real menu's own event loop is running. It reads
    // where entry 3 lies, then picks entry 1 with Return to close the menu.
    QTimer::singleShot(0, this, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        QAction* d = menu->actions().at(3);
        entryPos = menu->mapToGlobal(menu->actionGeometry(d).topLeft());
        entryText = d->text();
        menu->setActiveAction(menu->actions().at(1));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QSignalSpy selected(&item, &DropDownItem::selectedIdxChanged);
    QSignalSpy closed(&item, &DropDownItem::dropDownClosed);
    item.showDropdown(300, 250);
    // Confirms that the callback found the popup and measured the selected entry "D".
    QCOMPARE(entryText, QStringLiteral("D"));
    // The selected entry lies at the position (the menu frame may add a pixel or two).
    QVERIFY2((entryPos - QPoint(300, 250)).manhattanLength() <= 8,
             qPrintable(QStringLiteral("%1,%2").arg(entryPos.x()).arg(entryPos.y())));
    QCOMPARE(selected.count(), 1);
    QCOMPARE(item.selectedIdx(), 1);
    QCOMPARE(closed.count(), 1);
}

QTEST_MAIN(TestDropDown)
#include "tst_dropdown.moc"
