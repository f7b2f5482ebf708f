/*
 * Checks the application cursor table by index, before and after it is built for a screen dpi.
 * Before `initCursors` every lookup yields the arrow. After it, some entries map to standard Qt
 * shapes and the rest become bitmap cursors whose pixmap size and hot spot depend on the dpi.
 * `cleanup` frees the table after every test, so each test builds its own table and starts from an
 * unbuilt one.
 */
#include "items/CursorTable.h"
#include "items/Resources.h"

#include <QPixmap>
#include <QtTest>

class TestCursorTable : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once, before the first test and ahead of every `initCursors` call.
    void initTestCase() { initMorvantaResources(); }
    // Leaves the table unbuilt for the next test, whose `initCursors` call then starts fresh.
    void cleanup() { freeCursors(); }

    void beforeInitEveryEntryIsTheArrow()
    {
        QCOMPARE(appCursor(Lasso).shape(), Qt::ArrowCursor);
        // An index below the table also falls back to the arrow instead of failing.
        QCOMPARE(appCursor(-1).shape(), Qt::ArrowCursor);
    }

    void indices()
    {
        QCOMPARE(int(Blank), 0);
        QCOMPARE(int(Arrow), 1);
        QCOMPARE(int(SizeH), 5);
        QCOMPARE(int(SizeAll), 9);
        QCOMPARE(int(IBeam), 12);
        QCOMPARE(int(CrossHair), 15);
        QCOMPARE(int(Lasso), 18);
        QCOMPARE(int(MoveArrow), 21);
        QCOMPARE(int(Rotate), 22);
        QCOMPARE(int(ColourDropper), 23);
        QCOMPARE(int(ToolCursorCount), 24);
    }

    void standardShapes()
    {
        initCursors(96);
        const QList<QPair<int, Qt::CursorShape>> shapes = {
            {Arrow, Qt::ArrowCursor},           {Cross, Qt::CrossCursor},   {OpenHand, Qt::OpenHandCursor},
            {ClosedHand, Qt::ClosedHandCursor}, {SplitV, Qt::SplitVCursor}, {SplitH, Qt::SplitHCursor},
            {IBeam, Qt::IBeamCursor},           {Wait, Qt::WaitCursor},     {Forbidden, Qt::ForbiddenCursor}};
        for (const auto& s : shapes)
            QCOMPARE(appCursor(s.first).shape(), s.second);
        // Index 24 equals `ToolCursorCount`, one past the last entry, and still yields the arrow.
        QCOMPARE(appCursor(24).shape(), Qt::ArrowCursor);
    }

    void imageCursors_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("size");
        QTest::addColumn<QPoint>("hotSpot");
        QTest::newRow("lasso 96") << 96 << int(Lasso) << 32 << QPoint(5, 29);
        QTest::newRow("lasso 120") << 120 << int(Lasso) << 64 << QPoint(10, 58);
        // 97 dpi already selects the 64-pixel pictures, and the hot spot scales with them: (5, 29)
        // at 96 dpi becomes (10, 58).
        QTest::newRow("lasso 97") << 97 << int(Lasso) << 64 << QPoint(10, 58);
        QTest::newRow("dropper 96") << 96 << int(ColourDropper) << 32 << QPoint(7, 24);
        QTest::newRow("dropper 144") << 144 << int(ColourDropper) << 64 << QPoint(14, 48);
        QTest::newRow("move 72") << 72 << int(MoveArrow) << 32 << QPoint(6, 4);
        QTest::newRow("move 120") << 120 << int(MoveArrow) << 64 << QPoint(12, 8);
        QTest::newRow("size h 120") << 120 << int(SizeH) << 64 << QPoint(32, 32);
        // Blank keeps its 16-pixel picture and its (16, 16) hot spot at both dpis.
        QTest::newRow("blank 96") << 96 << int(Blank) << 16 << QPoint(16, 16);
        QTest::newRow("blank 120") << 120 << int(Blank) << 16 << QPoint(16, 16);
    }
    void imageCursors()
    {
        QFETCH(int, dpi);
        QFETCH(int, index);
        QFETCH(int, size);
        QFETCH(QPoint, hotSpot);
        initCursors(dpi);
        const QCursor c = appCursor(index);
        QCOMPARE(c.shape(), Qt::BitmapCursor);
        QCOMPARE(c.pixmap().size(), QSize(size, size));
        QCOMPARE(c.hotSpot(), hotSpot);
    }

    void everyImageEntryHasItsPicture()
    {
        for (int dpi : {96, 120}) {
            initCursors(dpi);
            for (int i = 0; i < ToolCursorCount; ++i) {
                const QCursor c = appCursor(i);
                // Entries with a standard shape carry no pixmap, so only bitmap entries are
                // checked.
                if (c.shape() == Qt::BitmapCursor)
                    QVERIFY2(!c.pixmap().isNull(), qPrintable(QString::number(i)));
            }
        }
    }
};

QTEST_MAIN(TestCursorTable)
#include "tst_cursortable.moc"
