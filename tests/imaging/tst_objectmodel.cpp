/*
 * Checks ObjectModel through its public calls: the one item role, the bounds of get and data, and
 * the exact order of the count, isEmpty, highlighted and selected signals that each call emits.
 * SignalLog records those signals by name, and take() empties the record, so each check sees only
 * what the last call emitted. CountingModel overrides the onItemSelected hook to count its calls
 * and note what selected() returns inside it.
 */
#include "imaging/ObjectModel.h"

#include <QPointer>
#include <QQmlEngine>
#include <QTest>

// Records the model's own signals in emission order.
class SignalLog : public QObject
{
public:
    explicit SignalLog(ObjectModel* model)
    {
        // Using the log as the context object ties the connections to its lifetime.
        connect(model, &ObjectModel::highlightedChanged, this, [this] { log << "highlighted"; });
        connect(model, &ObjectModel::selectedChanged, this, [this] { log << "selected"; });
        connect(model, &ObjectModel::countChanged, this, [this] { log << "count"; });
        connect(model, &ObjectModel::isEmptyChanged, this, [this] { log << "isEmpty"; });
    }
    QStringList take() { return std::exchange(log, {}); }
    QStringList log;
};

class CountingModel : public ObjectModel
{
public:
    int selections = 0;
    // -2 is neither an index nor the -1 of no selection, so any other value shows the hook ran.
    int selectedSeen = -2;

protected:
    void onItemSelected() override
    {
        ++selections;
        selectedSeen = selected();
    }
};

class TestObjectModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roles();
    void getOutOfRange_data();
    void getOutOfRange();
    void insertSignals();
    void removeAndClearSignals();
    void triggerSelected();
    void selectObject();
    void deleteAll();
};

void TestObjectModel::roles()
{
    ObjectModel model;
    QObject a;
    model.append(&a);
    QCOMPARE(ObjectModel::ItemRole, 33);
    // Role 33 is the only named role, and rows 0 and Qt::UserRole + 1 give invalid variants.
    QCOMPARE(model.roleNames(), (QHash<int, QByteArray>{{33, "item"}}));
    QCOMPARE(model.rowCount(), 1);
    // A valid parent index still yields the full row count.
    QCOMPARE(model.rowCount(model.index(0)), 1);
    const QVariant item = model.data(model.index(0), 33);
    QCOMPARE(item.typeId(), int(QMetaType::QObjectStar));
    QCOMPARE(item.value<QObject*>(), &a);
    QVERIFY(!model.data(model.index(0), 0).isValid());
    QVERIFY(!model.data(model.index(0), Qt::UserRole + 1).isValid());
    // After data() hands the object out, it keeps C++ ownership, so a QML engine would not delete
    // it.
    QCOMPARE(QQmlEngine::objectOwnership(&a), QQmlEngine::CppOwnership);
}

void TestObjectModel::getOutOfRange_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("valid");
    // Negative indexes and indexes at or past the count give null, with no clamping.
    QTest::newRow("-1") << -1 << false;
    QTest::newRow("0") << 0 << true;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("count") << 2 << false;
    QTest::newRow("large") << 1000 << false;
}

void TestObjectModel::getOutOfRange()
{
    QFETCH(int, index);
    QFETCH(bool, valid);
    ObjectModel model;
    QObject a, b;
    model.append(&a);
    model.append(&b);
    QObject* got = model.get(index);
    QCOMPARE(got != nullptr, valid);
    if (valid) {
        QCOMPARE(got, index == 0 ? &a : &b);
        QCOMPARE(QQmlEngine::objectOwnership(got), QQmlEngine::CppOwnership);
    }
    QCOMPARE(model.data(model.index(index), 33).isValid(), valid);
}

void TestObjectModel::insertSignals()
{
    ObjectModel model;
    SignalLog log(&model);
    QObject a, b, c;
    model.append(&a);
    // The first item emits count before isEmpty. Later appends leave isEmpty unchanged and emit
    // only count.
    QCOMPARE(log.take(), (QStringList{"count", "isEmpty"}));
    model.append(&b);
    QCOMPARE(log.take(), QStringList{"count"});
    model.prepend(&c);
    QCOMPARE(log.take(), QStringList{"count"});
    QCOMPARE(model.get(0), &c);
    QCOMPARE(model.count(), 3);

    ObjectModel other;
    SignalLog otherLog(&other);
    other.prepend(&a);
    QCOMPARE(otherLog.take(), (QStringList{"count", "isEmpty"}));
}

void TestObjectModel::removeAndClearSignals()
{
    ObjectModel model;
    QObject a, b, absent;
    model.append(&a);
    model.append(&b);
    model.setHighlighted(1);
    // The log is attached after setHighlighted, so that call's signal is not recorded.
    SignalLog log(&model);

    model.remove(&absent);
    QCOMPARE(log.take(), QStringList{});
    QCOMPARE(model.count(), 2);

    model.remove(&b);
    QCOMPARE(log.take(), QStringList{"count"});
    // Removing the highlighted last row leaves highlighted at 1, with no signal.
    QCOMPARE(model.highlighted(), 1);
    model.remove(&a);
    QCOMPARE(log.take(), (QStringList{"count", "isEmpty"}));
    QVERIFY(model.isEmpty());

    // Clearing an empty model emits nothing.
    model.clear();
    QCOMPARE(log.take(), QStringList{});
    model.append(&a);
    log.take();
    model.clear();
    QCOMPARE(log.take(), (QStringList{"count", "isEmpty"}));
}

void TestObjectModel::triggerSelected()
{
    CountingModel model;
    QObject a, b;
    model.append(&a);
    model.append(&b);
    SignalLog log(&model);

    model.triggerSelected();
    QCOMPARE(log.take(), QStringList{});
    QCOMPARE(model.selected(), -1);

    model.setHighlighted(1);
    QCOMPARE(log.take(), QStringList{"highlighted"});
    // Setting the same highlight again emits nothing.
    model.setHighlighted(1);
    QCOMPARE(log.take(), QStringList{});
    model.triggerSelected();
    QCOMPARE(log.take(), QStringList{"selected"});
    QCOMPARE(model.selected(), 1);
    QCOMPARE(model.selectedSeen, 1);
    // Selecting the same row again still emits selected and runs the hook, which makes two calls
    // in all.
    model.triggerSelected();
    QCOMPARE(log.take(), QStringList{"selected"});
    QCOMPARE(model.selections, 2);

    // With two items, 2 is past the end, so triggerSelected does nothing and 1 stays selected.
    model.setHighlighted(2);
    log.take();
    model.triggerSelected();
    QCOMPARE(log.take(), QStringList{});
    QCOMPARE(model.selected(), 1);
}

void TestObjectModel::selectObject()
{
    CountingModel model;
    QObject a, b, absent;
    model.append(&a);
    model.append(&b);
    SignalLog log(&model);
    model.selectObject(&absent);
    QCOMPARE(log.take(), QStringList{});
    model.selectObject(&b);
    // An object not yet highlighted gets highlighted first, then selected. Repeating the call
    // emits only selected.
    QCOMPARE(log.take(), (QStringList{"highlighted", "selected"}));
    QCOMPARE(model.selected(), 1);
    model.selectObject(&b);
    QCOMPARE(log.take(), QStringList{"selected"});
}

void TestObjectModel::deleteAll()
{
    ObjectModel model;
    // The QPointers become null once deleteAll has deleted the objects.
    QPointer<QObject> a = new QObject, b = new QObject;
    model.append(a);
    model.append(b);
    SignalLog log(&model);
    model.deleteAll();
    QVERIFY(a.isNull() && b.isNull());
    QVERIFY(model.isEmpty());
    QCOMPARE(log.take(), (QStringList{"count", "isEmpty"}));
}

QTEST_GUILESS_MAIN(TestObjectModel)
#include "tst_objectmodel.moc"
