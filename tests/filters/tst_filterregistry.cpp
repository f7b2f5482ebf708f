/*
 * Checks the filter registry: the fixed table of class names and its order, and creation by name
 * that yields an object of exactly that class or null. It also checks the list of live filters,
 * which creation adds to and destruction removes from, and re-registering a name, which replaces
 * its factory without adding an entry. initTestCase registers the built-in filters once.
 * liveFilterList and replacingKeepsOneEntry register extra factories and delete every live filter,
 * and the latter re-registers the built-ins to restore the table for later tests.
 */
#include "filters/FilterRegistry.h"

#include "support/TestFilters.h"

#include <QPointer>
#include <QTest>

#include <algorithm>

class TestFilterRegistry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void namesAndOrder();
    void everyKeyIsItsClass();
    void unknownNamesGiveNull_data();
    void unknownNamesGiveNull();
    void liveFilterList();
    void replacingKeepsOneEntry();
};

void TestFilterRegistry::initTestCase()
{
    registerFilters();
}

void TestFilterRegistry::namesAndOrder()
{
    const QStringList table = filterClassNames();
    // The length and the spot checks below pin the table's order, not only its contents.
    QCOMPARE(table.size(), 73);
    QCOMPARE(table.first(), QStringLiteral("BlurFilter"));
    QCOMPARE(table.at(1), QStringLiteral("GaussianBlurFilter"));
    QCOMPARE(table.at(11), QStringLiteral("InvertFilter"));
    QCOMPARE(table.at(17), QStringLiteral("HistogramFilter"));
    QCOMPARE(table.at(34), QStringLiteral("GenerateFractalNoise"));
    QCOMPARE(table.at(67), QStringLiteral("TextureOverlayFilter"));
    QCOMPARE(table.at(69), QStringLiteral("InvertSelectionFilter"));
    QCOMPARE(table.last(), QStringLiteral("ExpandSelectionFilter"));

    QStringList sorted = table;
    std::sort(sorted.begin(), sorted.end());
    QVERIFY(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
    // The sorted copy has no duplicates, and registeredFilterNames must equal it, so the
    // registered names are exactly the table's names, sorted, each once.
    QCOMPARE(registeredFilterNames(), sorted);
}

void TestFilterRegistry::everyKeyIsItsClass()
{
    // A name whose class has not joined yet gives null and leaves the live list alone; one that has
    // gives a new object of exactly that class.
    for (const QString& name : filterClassNames()) {
        const qsizetype before = liveFilters().size();
        Filter* filter = createFilter(name);
        // A null result must leave the live list unchanged; the loop then moves on to the next
        // name.
        if (!filter) {
            QCOMPARE(liveFilters().size(), before);
            continue;
        }
        QCOMPARE(QString::fromLatin1(filter->metaObject()->className()), name);
        QVERIFY(liveFilters().contains(filter));
        destroyFilter(filter);
        // destroyFilter removes the entry again, so the count returns to its value before
        // creation.
        QCOMPARE(liveFilters().size(), before);
    }
}

void TestFilterRegistry::unknownNamesGiveNull_data()
{
    QTest::addColumn<QString>("name");
    // Base classes and a filter used outside the table are not creatable by name, so they give
    // null just like an empty or unknown name.
    QTest::newRow("base") << "Filter";
    QTest::newRow("family base") << "DirectionalBlurFilter";
    QTest::newRow("tool filter") << "SimpleSharpenFilter";
    QTest::newRow("empty") << "";
    QTest::newRow("unknown") << "NoSuchFilter";
}

void TestFilterRegistry::unknownNamesGiveNull()
{
    QFETCH(QString, name);
    const QList<Filter*> before = liveFilters();
    QCOMPARE(createFilter(name), nullptr);
    // A failed create must not add anything to the live list.
    QCOMPARE(liveFilters(), before);
}

void TestFilterRegistry::liveFilterList()
{
    registerFilter("TestOffsetFilter", &createFilterOf<TestOffsetFilter>);
    Filter* a = createFilter("TestOffsetFilter");
    Filter* b = createFilter("TestOffsetFilter");
    QVERIFY(a && b && a != b);
    QCOMPARE(a->name(), QStringLiteral("Test Offset"));
    QCOMPARE(QString::fromLatin1(a->metaObject()->className()), QStringLiteral("TestOffsetFilter"));
    // Live filters are listed in creation order.
    QCOMPARE(liveFilters(), (QList<Filter*>{a, b}));

    QPointer<Filter> watchA(a), watchB(b);
    destroyFilter(a);
    QVERIFY(watchA.isNull());
    QCOMPARE(liveFilters(), QList<Filter*>{b});
    // destroyFilter on null changes nothing.
    destroyFilter(nullptr);
    QCOMPARE(liveFilters(), QList<Filter*>{b});

    // deleteLiveFilters destroys every remaining filter; the QPointer going null confirms that the
    // object itself was deleted, not only unlisted.
    deleteLiveFilters();
    QVERIFY(watchB.isNull());
    QVERIFY(liveFilters().isEmpty());
}

void TestFilterRegistry::replacingKeepsOneEntry()
{
    const qsizetype count = registeredFilterNames().size();
    // Registering an existing name replaces its factory: the count stays the same, and BlurFilter
    // now builds a TestBoxFilter.
    registerFilter("BlurFilter", &createFilterOf<TestBoxFilter>);
    QCOMPARE(registeredFilterNames().size(), count);
    Filter* replaced = createFilter("BlurFilter");
    QVERIFY(replaced);
    QCOMPARE(replaced->name(), QStringLiteral("Test Box"));
    deleteLiveFilters();

    // Re-registering the built-ins restores the original BlurFilter factory, again without adding
    // entries.
    registerFilters();
    QCOMPARE(registeredFilterNames().size(), count);
}

QTEST_GUILESS_MAIN(TestFilterRegistry)
#include "tst_filterregistry.moc"
