#include "filters/FilterProcess.h"
#include "filters/PointFilter.h"
#include "imaging/WorkerPool.h"

#include "support/TestFilters.h"

#include <QtConcurrent>
#include <QTest>

#include <cstdint>

// The work items of a pass: the row counters each running thread writes share no cache line with
// another item, and the rows counted on the pool are every row of every item.
class TestFilterProcess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void countersOwnTheirLine_data();
    void countersOwnTheirLine();
};

namespace {
// Counts its rows, one nextRow per row of the region at its step.
class RowCounter : public PointFilter
{
    Q_OBJECT
public:
    RowCounter() : PointFilter(QStringLiteral("RowCounter")) {}
    void processTile(ImageSurface*, const ImageSurface*, FilterProcess* item) override
    {
        const int rows = item->rowSteps();
        item->beginRows(rows);
        for (int y = 0; y < rows; ++y)
            if (!item->nextRow()) return;
    }
};
} // namespace

void TestFilterProcess::countersOwnTheirLine_data()
{
    QTest::addColumn<QRect>("work");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("splitMode");
    QTest::newRow("tiles") << QRect(0, 0, 2100, 1700) << 1 << 0;
    QTest::newRow("row strips, step 2") << QRect(3, 5, 901, 1999) << 2 << 1;
    QTest::newRow("column strips, step 4") << QRect(0, 0, 1500, 300) << 4 << 2;
}

void TestFilterProcess::countersOwnTheirLine()
{
    QFETCH(QRect, work);
    QFETCH(int, step);
    QFETCH(int, splitMode);
    RowCounter filter;
    std::vector<FilterProcess> items =
        splitWork(nullptr, &filter, nullptr, nullptr, nullptr, StepRect(work, step), splitMode, 0, 0);
    QVERIFY(items.size() > 2);
    constexpr std::uintptr_t Line = 64;
    for (size_t k = 0; k < items.size(); ++k) {
        const auto line = reinterpret_cast<std::uintptr_t>(&items[k].rowsDone) / Line;
        QCOMPARE(reinterpret_cast<std::uintptr_t>(&items[k].rowsTotal) / Line, line);
        // Nothing of the neighbouring items lies on the counters' line.
        if (k > 0) {
            const auto prevEnd = reinterpret_cast<std::uintptr_t>(&items[k - 1] + 1) - 1;
            QVERIFY(prevEnd / Line < line);
        }
        if (k + 1 < items.size()) QVERIFY(reinterpret_cast<std::uintptr_t>(&items[k + 1]) / Line > line);
        // Nor of the item's own fields that other threads read.
        QVERIFY(reinterpret_cast<std::uintptr_t>(&items[k].runMode) / Line != line);
    }
    QtConcurrent::blockingMap(workerPool(), items, runFilterProcess);
    for (const FilterProcess& item : items) {
        QCOMPARE(item.rowsDone.load(), item.rowSteps());
        QCOMPARE(item.rowsTotal.load(), item.rowSteps());
    }
}

QTEST_MAIN(TestFilterProcess)
#include "tst_filterprocess.moc"
