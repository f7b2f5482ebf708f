#include "document/Histogram.h"

#include <algorithm>
#include <array>
#include <cstring>

Histogram::Histogram() : red(new int[256]), green(new int[256]), blue(new int[256]), luma(new int[256])
{
    // Counts are meaningless before the first computation; zero keeps them well defined.
    std::memset(red, 0, 256 * sizeof(int));
    std::memset(green, 0, 256 * sizeof(int));
    std::memset(blue, 0, 256 * sizeof(int));
    std::memset(luma, 0, 256 * sizeof(int));
}

Histogram::~Histogram()
{
    delete[] red;
    delete[] green;
    delete[] blue;
    delete[] luma;
}

int histogramCeiling(const int* table)
{
    std::array<int, 256> sorted;
    std::copy(table, table + 256, sorted.begin());
    std::sort(sorted.begin(), sorted.end());
    qint64 sum = 0;
    for (int i = 200; i <= 234; ++i) sum += sorted[i];
    return int(sum / 35);
}

void computeHistogram(Histogram* histogram, const ImageSurface* surface, const StepRect& region)
{
    if (!histogram || !surface) return;
    int r[256] = {}, g[256] = {}, b[256] = {}, l[256] = {};
    const int step = region.effectiveStep();
    const QRect rc = StepRect::alignToStep(region.rect & surface->rect(), step);
    if (!rc.isEmpty()) {
        for (int y = rc.top(); y <= rc.bottom(); y += step) {
            const unsigned int* row = surface->scanLine(y);
            for (int x = rc.left(); x <= rc.right(); x += step) {
                const unsigned int p = row[x - surface->x];
                if ((p >> 24) == 0) continue;
                const unsigned R = (p >> 16) & 0xff, G = (p >> 8) & 0xff, B = p & 0xff;
                ++r[R];
                ++g[G];
                ++b[B];
                ++l[(77 * R + 150 * G + 29 * B + 128) >> 8];
            }
        }
    }
    const int rCeil = histogramCeiling(r), gCeil = histogramCeiling(g), bCeil = histogramCeiling(b),
              lCeil = histogramCeiling(l);
    {
        QMutexLocker locker(&histogram->lock());
        std::memcpy(histogram->red, r, sizeof r);
        std::memcpy(histogram->green, g, sizeof g);
        std::memcpy(histogram->blue, b, sizeof b);
        std::memcpy(histogram->luma, l, sizeof l);
        histogram->redCeiling = rCeil;
        histogram->greenCeiling = gCeil;
        histogram->blueCeiling = bCeil;
        histogram->lumaCeiling = lCeil;
    }
    Q_EMIT histogram->histogramChanged();
}

void computeHistogramOfSurface(Histogram* histogram, const ImageSurface* surface)
{
    if (!surface) return;
    computeHistogram(histogram, surface, StepRect(surface->rect(), 1));
}
