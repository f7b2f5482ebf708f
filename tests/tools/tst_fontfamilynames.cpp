// Font family names as the text tool offers them: one entry per family whatever the foundries that
// provide it, and a starting family that is installed.
#include "tools/FontFamilyNames.h"
#include "tools/TextTool.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QtTest>

class TestFontFamilyNames : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void withoutFoundry_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "DejaVu Sans" << "DejaVu Sans";
        QTest::newRow("foundry") << "C059 [urw]" << "C059";
        QTest::newRow("foundry with a space") << "Nimbus Sans [URW ]" << "Nimbus Sans";
        QTest::newRow("brackets inside the name stay") << "Font [A] Pro" << "Font [A] Pro";
        QTest::newRow("empty") << "" << "";
    }
    void withoutFoundry()
    {
        QFETCH(QString, family);
        QFETCH(QString, name);
        QCOMPARE(familyWithoutFoundry(family), name);
    }

    void oneEntryPerFamily_data()
    {
        QTest::addColumn<QStringList>("database");
        QTest::addColumn<QStringList>("list");
        QTest::newRow("foundries") << QStringList{"C059 [UKWN]", "C059 [urw]", "DejaVu Sans", "P052 [UKWN]", "P052 [urw]"}
                                   << QStringList{"C059", "DejaVu Sans", "P052"};
        QTest::newRow("a family also listed bare") << QStringList{"Nimbus Sans", "Nimbus Sans [URW ]", "Nimbus Sans [urw]"}
                                                   << QStringList{"Nimbus Sans"};
        QTest::newRow("order kept") << QStringList{"B", "A [x]", "A"} << QStringList{"B", "A"};
        QTest::newRow("none") << QStringList{} << QStringList{};
    }
    void oneEntryPerFamily()
    {
        QFETCH(QStringList, database);
        QFETCH(QStringList, list);
        QCOMPARE(userFontFamilies(database), list);
    }

    // On this machine: no foundry shows, and the text tool starts with a family of the list that the
    // font system really draws for it (never an "Arial" that is not installed).
    void installedStartingFamily()
    {
        const QStringList families = userFontFamilies(QFontDatabase::families());
        QVERIFY(!families.isEmpty());
        for (const QString& f : families)
            QVERIFY2(!f.contains(QLatin1Char('[')), qPrintable(f));
        TextTool tool;
        const QString family = tool.fontFamily();
        QVERIFY2(families.contains(family), qPrintable(family));
        QCOMPARE(familyWithoutFoundry(QFontInfo(QFont(family)).family()), family);
    }
};

QTEST_MAIN(TestFontFamilyNames)
#include "tst_fontfamilynames.moc"
