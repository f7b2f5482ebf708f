/*
 * Checks the parameter map that a filter's getParams returns and setParams accepts, using
 * TestOffsetFilter. The tests cover which properties the map holds, how enum values travel as
 * plain ints, and that applying a map reproduces the source's values with one change signal per
 * changed parameter and none on a repeat. They also check that keys naming no writable parameter
 * are ignored. Each test builds fresh filters, so no state carries from one test to the next.
 */
#include "support/FakeCanvas.h"
#include "support/FakeMainWindow.h"
#include "support/TestFilters.h"

#include <QSignalSpy>
#include <QTest>

class TestFilterParams : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mapHoldsWritableParameters();
    void enumComesBackAsInt();
    void roundTrip();
    void excludedKeysAreSkipped_data();
    void excludedKeysAreSkipped();
};

void TestFilterParams::mapHoldsWritableParameters()
{
    TestOffsetFilter filter;
    const QVariantMap map = filter.getParams().toMap();
    const QStringList expected = {"amount", "colour", "mode", "offset", "showPreview", "showSelectionMask"};
    // QVariantMap keeps its keys sorted, so the expected list is alphabetical; keys such as
    // isAdjustmentLayer and objectName must not appear.
    QCOMPARE(map.keys(), expected);
}

void TestFilterParams::enumComesBackAsInt()
{
    TestOffsetFilter filter;
    filter.setMode(TestOffsetFilter::Mode_Third);
    const QVariant mode = filter.getParams().toMap().value("mode");
    QCOMPARE(mode.typeId(), int(QMetaType::Int));
    // Mode_Third comes back as the int 2, so enum values travel as their underlying integers; the
    // reverse direction below turns 0 back into Mode_First.
    QCOMPARE(mode.toInt(), 2);

    TestOffsetFilter other;
    other.setParams(QVariantMap{{"mode", 0}});
    QCOMPARE(other.mode(), TestOffsetFilter::Mode_First);
}

void TestFilterParams::roundTrip()
{
    TestOffsetFilter source;
    source.setOffset(42);
    source.setAmount(0.125f);
    source.setColour(QColor(1, 2, 3, 4));
    source.setMode(TestOffsetFilter::Mode_First);
    source.setShowPreview(false);
    source.setShowSelectionMask(true);
    const QVariant params = source.getParams();

    TestOffsetFilter target;
    QSignalSpy changed(&target, &Filter::parameterChanged);
    QSignalSpy offsetChanged(&target, &TestOffsetFilter::offsetChanged);
    target.setParams(params);
    // Comparing whole maps catches any key that setParams drops or getParams adds, on top of the
    // single-field checks that follow.
    QCOMPARE(target.getParams(), params);
    QCOMPARE(target.offset(), 42);
    QCOMPARE(target.mode(), TestOffsetFilter::Mode_First);
    // The offset's own signal fires once because the value goes from the target's default to 42.
    QCOMPARE(offsetChanged.count(), 1);
    // offset, amount, colour and mode each emit once; the preview flags have no parameterChanged.
    QCOMPARE(changed.count(), 4);

    // Applying the same map again changes nothing and emits nothing.
    changed.clear();
    target.setParams(params);
    // Zero here requires that setting a value equal to the current one emits no parameterChanged.
    QCOMPARE(changed.count(), 0);
}

void TestFilterParams::excludedKeysAreSkipped_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("isAdjustmentLayer") << "isAdjustmentLayer" << QVariant(true);
    QTest::newRow("objectName") << "objectName" << QVariant("crafted");
    QTest::newRow("no such property") << "noSuchProperty" << QVariant(5);
    QTest::newRow("read-only") << "readOnlyValue" << QVariant(99);
    QTest::newRow("name (read-only)") << "name" << QVariant("Renamed");
}

void TestFilterParams::excludedKeysAreSkipped()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    TestOffsetFilter filter;
    const QVariant before = filter.getParams();
    // The row's key is paired with a valid offset, so the test can tell that setParams went on
    // after skipping the excluded key: offset must still become 9.
    filter.setParams(QVariantMap{{key, value}, {"offset", 9}});
    QCOMPARE(filter.offset(), 9);
    QVERIFY(!filter.isAdjustmentLayer());
    QVERIFY(filter.objectName().isEmpty());
    QCOMPARE(filter.readOnlyValue(), 7);
    QCOMPARE(filter.name(), QStringLiteral("Test Offset"));
    // An unknown key such as noSuchProperty must not turn into a dynamic property on the object.
    QVERIFY(filter.dynamicPropertyNames().isEmpty());
    QVERIFY(!filter.getParams().toMap().contains("isAdjustmentLayer"));

    // Even when the flag is set directly, getParams must not export it, so the key stays out in
    // both directions.
    filter.setIsAdjustmentLayer(true);
    QVERIFY(!filter.getParams().toMap().contains("isAdjustmentLayer"));
    QVERIFY(!filter.getParams().toMap().contains("objectName"));
}

QTEST_GUILESS_MAIN(TestFilterParams)
#include "tst_filterparams.moc"
