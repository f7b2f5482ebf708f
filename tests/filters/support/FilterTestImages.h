#pragma once

// Images and runners shared by the colour and area filter tests.

#include "filters/Filter.h"
#include "filters/FilterProcess.h"
#include "imaging/WorkerPool.h"

#include <QString>
#include <QThreadPool>

#include <cmath>
#include <memory>

namespace FilterTest {

using SurfacePtr = std::unique_ptr<ImageSurface>;

inline quint32 nextRandom(quint32& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Random pixels; alphaMode 0 opaque, 1 any alpha with some fully transparent pixels. Grey and
// saturated pixels are mixed in so the clamps and the limits are reached.
inline SurfacePtr randomSurface(const QRect& rect, quint32 seed, int alphaMode)
{
    auto s = std::make_unique<ImageSurface>(rect);
    quint32 state = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < s->pixelCount(); ++i) {
        quint32 p = nextRandom(state);
        switch (p % 11) {
        case 0: p = (p & 0xff000000u) | ((p >> 8) & 0xff) * 0x010101u; break; // grey
        case 1: p = (p & 0xff000000u) | 0x00ff0000u; break;                   // pure red
        case 2: p = (p & 0xff000000u) | 0x00ffffffu; break;
        case 3: p &= 0xff000000u; break;
        default: break;
        }
        if (alphaMode == 0)
            p |= 0xff000000u;
        else if ((p >> 24) < 40)
            p &= 0x00ffffffu;
        s->bits()[i] = p;
    }
    return s;
}

// A smooth opaque image: gradients and a few soft discs (for filters that interpolate).
inline SurfacePtr smoothSurface(const QRect& rect)
{
    auto s = std::make_unique<ImageSurface>(rect);
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const double r = 127.5 + 127.5 * std::sin(x * 0.05) * std::cos(y * 0.031);
            const double g = 127.5 + 127.5 * std::sin((x + y) * 0.021);
            const double b = 127.5 + 127.5 * std::sin(x * 0.037 - y * 0.023);
            s->setPixel(x, y, 0xff000000u | quint32(r) << 16 | quint32(g) << 8 | quint32(b));
        }
    return s;
}

inline int channelDistance(quint32 a, quint32 b)
{
    int d = 0;
    for (int shift = 0; shift < 32; shift += 8)
        d = std::max(d, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return d;
}

// Compares the visited pixels; on failure describes the first difference above the tolerance.
inline bool sameRegion(const ImageSurface* a, const ImageSurface* b, const StepRect& region, int tolerance,
                       QString* where)
{
    const QRect al = StepRect::alignToStep(region.rect & a->rect() & b->rect(), region.effectiveStep());
    const int s = region.effectiveStep();
    for (int y = al.top(); y <= al.bottom(); y += s)
        for (int x = al.left(); x <= al.right(); x += s)
            if (channelDistance(a->pixel(x, y), b->pixel(x, y)) > tolerance) {
                *where = QStringLiteral("(%1, %2): %3 vs %4")
                             .arg(x)
                             .arg(y)
                             .arg(a->pixel(x, y), 8, 16, QLatin1Char('0'))
                             .arg(b->pixel(x, y), 8, 16, QLatin1Char('0'));
                return false;
            }
    return true;
}

// One work item over the whole region (no tiles), its pass prepared first.
inline void runOneItem(Filter* filter, ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                       int pass, const QRect& canvas)
{
    FilterProcess item(nullptr, filter, src, src, dst, region, 1, pass, region.rect);
    item.canvasBounds = canvas;
    item.passState = filter->beginPass(pass);
    filter->runTile(dst, src, &item);
}

// The engine's synchronous run (tiles or strips on the pool), with at most `threads` pool threads
// (0: the pool's default).
inline void runEngine(Filter* filter, ImageSurface* dst, const ImageSurface* src, const StepRect& work,
                      int runMode, int threads)
{
    // The pool the filters' work items run on (not Qt's global one).
    QThreadPool* pool = workerPool();
    const int before = pool->maxThreadCount();
    if (threads > 0) pool->setMaxThreadCount(threads);
    ImageSurface scratch(dst->rect());
    filter->run(nullptr, dst, &scratch, src, work, runMode, nullptr);
    pool->setMaxThreadCount(before);
}

} // namespace FilterTest
