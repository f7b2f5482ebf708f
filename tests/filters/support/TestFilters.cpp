/*
 * Implements the test filters declared alongside. The TestOffsetFilter setters skip unchanged
 * values and otherwise emit the property's own signal, then parameterChanged. preparePass logs the
 * pass and builds the per-pass State that processTile reads back through the work item;
 * processTile also records each call under a mutex, since tiles may run on several pool threads.
 * TestGateFilter lets a test hold work items at a semaphore gate and count passes prepared and
 * items returned.
 */
#include "TestFilters.h"

#include <QMutexLocker>

#include <thread>

void TestOffsetFilter::setOffset(int v)
{
    if (v == m_offset) return;
    m_offset = v;
    Q_EMIT offsetChanged();
    Q_EMIT parameterChanged();
}

void TestOffsetFilter::setAmount(float v)
{
    // Written so that a NaN on either side counts as no change and is ignored.
    if (!(v < m_amount || v > m_amount)) return;
    m_amount = v;
    Q_EMIT amountChanged();
    Q_EMIT parameterChanged();
}

void TestOffsetFilter::setColour(const QColor& c)
{
    if (c == m_colour) return;
    m_colour = c;
    Q_EMIT colourChanged();
    Q_EMIT parameterChanged();
}

void TestOffsetFilter::setMode(Mode m)
{
    if (m == m_mode) return;
    m_mode = m;
    Q_EMIT modeChanged();
    Q_EMIT parameterChanged();
}

FilterPassStatePtr TestOffsetFilter::preparePass(int pass)
{
    preparedPasses.push_back(pass);
    auto state = std::make_shared<State>();
    // Wraps to a byte: offset 1 in pass 2 adds 3, while offset -1 in pass 0 gives 255, which
    // subtracts one modulo 256 per channel.
    state->add = unsigned(m_offset + pass) & 0xff;
    return state;
}

std::vector<TestOffsetFilter::Call> TestOffsetFilter::calls() const
{
    QMutexLocker lock(&m_callsLock);
    return m_calls;
}

void TestOffsetFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    {
        QMutexLocker lock(&m_callsLock);
        m_calls.push_back({item->pass, src, dst});
    }
    const unsigned int add = item->state<State>()->add;
    const int s = item->region.effectiveStep();
    const QRect r = item->region.rect;
    item->beginRows(item->rowSteps());
    // Only whole step blocks are visited: with top 0, bottom 4 and step 2, rows 0 and 2 run, and
    // row 4 is skipped since 5 > 4.
    for (int y = r.top(); y + s - 1 <= r.bottom(); y += s) {
        if (!item->nextRow()) return;
        for (int x = r.left(); x + s - 1 <= r.right(); x += s) {
            const unsigned int p = src->pixel(x, y);
            unsigned int out = p & 0xff000000u;
            for (int shift = 0; shift < 24; shift += 8)
                out |= ((((p >> shift) & 0xff) + add) & 0xff) << shift;
            dst->setPixel(x, y, out);
        }
    }
}

void TestBoxFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const int s = item->region.effectiveStep();
    const QRect r = item->region.rect;
    const int cw = item->canvasBounds.right() + 1, ch = item->canvasBounds.bottom() + 1;
    item->beginRows(item->rowSteps());
    for (int y = r.top(); y + s - 1 <= r.bottom(); y += s) {
        if (!item->nextRow()) return;
        for (int x = r.left(); x + s - 1 <= r.right(); x += s) {
            unsigned int sum[4] = {0, 0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const unsigned int p = AreaFilter::samplePixel(src, x + dx * s, y + dy * s, cw, ch);
                    for (int c = 0; c < 4; ++c)
                        sum[c] += (p >> (8 * c)) & 0xff;
                }
            unsigned int out = 0;
            // Rounded mean of nine samples: a sum of 13 gives 17 / 9 = 1, and a sum of 14 gives 18
            // / 9 = 2.
            for (int c = 0; c < 4; ++c)
                out |= ((sum[c] + 4) / 9) << (8 * c);
            dst->setPixel(x, y, out);
        }
    }
}

FilterPassStatePtr TestGateFilter::preparePass(int)
{
    prepared.fetch_add(1);
    return nullptr;
}

void TestGateFilter::processTile(ImageSurface*, const ImageSurface*, FilterProcess* item)
{
    item->beginRows(rows > 0 ? rows : 1 << 30);
    for (int row = 0; rows <= 0 || row < rows; ++row) {
        // `arrived` tells the test that this item reached the gate; the item then blocks until the
        // test releases `gate`. The default of -1 never matches.
        if (row == rowsBeforeGate) {
            arrived.release();
            gate.acquire();
        }
        if (!item->nextRow()) break;
        if (rows <= 0) std::this_thread::yield();
    }
    itemsReturned.fetch_add(1);
}
