/*
 * Builds deterministic test surfaces from a seeded xorshift generator and runs a filter in two
 * ways for comparison. runTiled goes through Filter::run; runUntiled builds one FilterProcess per
 * pass on the calling thread. Both write into a fresh destination of the source's rectangle,
 * prefilled with the same value, so pixels a filter leaves alone match between the two runs.
 * compareGrid and channelDistance then compare two outputs on the step grid within a tolerance.
 */
#include "EffectRuns.h"

#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace EffectRuns {

namespace {
quint32 nextRandom(quint32& state)
{
    // A xorshift step with shifts 13, 17 and 5. A zero state would stay zero forever.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}
} // namespace

SurfacePtr photoSurface(const QRect& rect, quint32 seed, int alphaMode)
{
    auto s = std::make_unique<ImageSurface>(rect);
    // The offset differs from noiseSurface's (+7 against +1), so the same seed starts the two
    // surfaces from different states.
    quint32 state = seed * 2654435761u + 7;
    // Clamped to at least 1, so the ramps below never divide by zero.
    const int w = std::max(1, rect.width()), h = std::max(1, rect.height());
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x) {
            const quint32 n = nextRandom(state);
            // Red ramps across the width from 40 towards 200, plus 0 to 15 of noise. At x = w / 2,
            // for example, it is 120 plus noise.
            int r = 40 + 160 * x / w + int(n & 15);
            int g = 60 + 120 * y / h + int((n >> 4) & 15);
            int b = 128 + int(60 * std::sin(double(x + y) / 9.0)) + int((n >> 8) & 7);
            // Cells 13 pixels wide and 17 tall, with every third diagonal band of them having red
            // and green inverted.
            if ((x / 13 + y / 17) % 3 == 0) r = 255 - r, g = 255 - g; // hard edges
            int a = 255;
            if (alphaMode == 1) {
                a = int((n >> 16) & 255);
                // About 40 alpha values in 256 become 0, so the mixed mode has some fully
                // transparent pixels.
                if (a < 40) a = 0;
            }
            s->setPixel(rect.left() + x, rect.top() + y,
                        (quint32(a) << 24) | (quint32(std::clamp(r, 0, 255)) << 16) |
                            (quint32(std::clamp(g, 0, 255)) << 8) | quint32(std::clamp(b, 0, 255)));
        }
    return s;
}

SurfacePtr noiseSurface(const QRect& rect, quint32 seed, int alphaMode)
{
    auto s = std::make_unique<ImageSurface>(rect);
    quint32 state = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < s->pixelCount(); ++i) {
        quint32 p = nextRandom(state);
        if (alphaMode == 0)
            p |= 0xff000000u;
        else if ((p >> 24) < 40)
            p &= 0x00ffffffu;
        s->bits()[i] = p;
    }
    return s;
}

SurfacePtr filledSurface(const QRect& rect, quint32 colour)
{
    auto s = std::make_unique<ImageSurface>(rect);
    s->fill(colour);
    return s;
}

SurfacePtr runTiled(Filter* filter, const ImageSurface* src, int step, int runMode)
{
    auto dst = std::make_unique<ImageSurface>(src->rect());
    ImageSurface scratch(src->rect());
    // The same fill in both run helpers means pixels outside what a filter writes compare equal
    // rather than showing as differences.
    dst->fill(0x12345678u);
    filter->run(nullptr, dst.get(), &scratch, src, StepRect(src->rect(), step), runMode, nullptr);
    return dst;
}

SurfacePtr runUntiled(Filter* filter, const ImageSurface* src, int step, int runMode)
{
    auto dst = std::make_unique<ImageSurface>(src->rect());
    ImageSurface scratch(src->rect());
    dst->fill(0x12345678u);
    const int n = filter->passCount(runMode);
    const ImageSurface* input = src;
    for (int k = 0; k < n; ++k) {
        // Outputs alternate so that the last pass (k = n - 1) always writes dst. With n = 3, pass
        // 0 writes dst, pass 1 writes scratch and pass 2 writes dst. Each pass then reads what the
        // pass before it wrote.
        ImageSurface* output = ((n - 1 - k) % 2 == 0) ? dst.get() : &scratch;
        FilterProcess item(nullptr, filter, src, input, output, StepRect(src->rect(), step), runMode, k,
                           src->rect());
        // The canvas is taken to start at (0, 0), with the source's size.
        item.canvasBounds = QRect(0, 0, src->width(), src->height());
        item.passState = filter->beginPass(k);
        filter->runTile(output, input, &item);
        input = output;
    }
    return dst;
}

int channelDistance(quint32 a, quint32 b)
{
    int d = 0;
    for (int shift = 0; shift < 32; shift += 8)
        d = std::max(d, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return d;
}

QString compareGrid(const ImageSurface* a, const ImageSurface* b, int step, int tolerance)
{
    // Only the overlap of the two surfaces, aligned to the step grid, is compared. The values are
    // reported as eight hex digits, zero padded.
    const QRect al = StepRect::alignToStep(a->rect() & b->rect(), step);
    for (int y = al.top(); y <= al.bottom(); y += step)
        for (int x = al.left(); x <= al.right(); x += step)
            if (channelDistance(a->pixel(x, y), b->pixel(x, y)) > tolerance)
                return QStringLiteral("(%1, %2): %3 vs %4")
                    .arg(x)
                    .arg(y)
                    .arg(a->pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(b->pixel(x, y), 8, 16, QLatin1Char('0'));
    return QString();
}

} // namespace EffectRuns
