/*
 * Checks that registering the effects library keeps the registry's names equal to the sorted fixed
 * table of filter class names, and that calling registerEffects again leaves those names
 * unchanged.
 */
#include "effects/EffectsRegistry.h"
#include "filters/Filter.h"
#include "filters/FilterRegistry.h"

#include <QtTest>

class TestEffectsRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        registerFilters();
        registerEffects();
    }

    void cleanupTestCase() { deleteLiveFilters(); }

    // The effect library only fills in creators of names the fixed table already holds.
    void namesStayTheFixedTable()
    {
        QStringList expected = filterClassNames();
        expected.sort();
        QCOMPARE(registeredFilterNames(), expected);
    }

    void registeringTwiceChangesNothing()
    {
        const QStringList before = registeredFilterNames();
        // This is the second call; initTestCase already made the first.
        registerEffects();
        QCOMPARE(registeredFilterNames(), before);
    }
};

QTEST_MAIN(TestEffectsRegistry)
#include "tst_effectsregistry.moc"
