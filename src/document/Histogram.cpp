/*
 * Counts the red, green, blue and luma values of a surface's pixels with non-zero alpha into
 * 256-bin tables, and publishes them, with one ceiling per table, into a Histogram that the GUI
 * thread reads. countHistogram fills a plain HistogramCounts without locking, so bands can be
 * counted separately and summed with add. publishHistogram then works out the ceilings outside the
 * lock, copies the tables and ceilings under the Histogram's lock, and emits histogramChanged.
 * computeHistogram runs both halves over one region, and computeHistogramOfSurface does so over
 * the whole surface at step 1.
 */
#include "document/Histogram.h"

#include <algorithm>
#include <array>
#include <cstring>

// The four heap tables belong to the histogram and are freed with delete[] in the destructor;
// publishing copies into them and never replaces the pointers.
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
    // Sorting a copy leaves the caller's table untouched. Ranks 200 to 234 are 35 entries, so
    // dividing by 35 gives their mean, truncated. If 21 bins hold a huge background count and
    // every other bin holds 100, the ceiling is 100. The 64-bit sum keeps 35 large counts from
    // overflowing.
    std::array<int, 256> sorted;
    std::copy(table, table + 256, sorted.begin());
    std::sort(sorted.begin(), sorted.end());
    qint64 sum = 0;
    for (int i = 200; i <= 234; ++i) sum += sorted[i];
    return int(sum / 35);
}

void HistogramCounts::add(const HistogramCounts& other)
{
    // The result is counted if either side was counted; adding an uncounted set changes nothing
    // but the sums.
    counted = counted || other.counted;
    for (int i = 0; i < 256; ++i) {
        red[i] += other.red[i];
        green[i] += other.green[i];
        blue[i] += other.blue[i];
        luma[i] += other.luma[i];
    }
}

void countHistogram(HistogramCounts& counts, const ImageSurface* surface, const StepRect& region)
{
    if (!surface) return;
    counts.counted = true;
    int* const r = counts.red;
    int* const g = counts.green;
    int* const b = counts.blue;
    int* const l = counts.luma;
    const int step = region.effectiveStep();
    // The region is clipped to the surface and aligned to its step, so only every step-th row and
    // column is sampled.
    const QRect rc = StepRect::alignToStep(region.rect & surface->rect(), step);
    if (rc.isEmpty()) return;
    for (int y = rc.top(); y <= rc.bottom(); y += step) {
        const unsigned int* row = surface->scanLine(y);
        for (int x = rc.left(); x <= rc.right(); x += step) {
            // x is a canvas column, and the row starts at the surface's own x.
            const unsigned int p = row[x - surface->x];
            if ((p >> 24) == 0) continue;
            const unsigned R = (p >> 16) & 0xff, G = (p >> 8) & 0xff, B = p & 0xff;
            ++r[R];
            ++g[G];
            ++b[B];
            // The weights add up to 256, and the +128 rounds the result. White gives (65280 + 128)
            // >> 8 = 255, so the index stays in 0..255. Pure red 255 gives 19763 >> 8 = 77.
            ++l[(77 * R + 150 * G + 29 * B + 128) >> 8];
        }
    }
}

void publishHistogram(Histogram* histogram, const HistogramCounts& counts)
{
    if (!histogram) return;
    // The ceilings are computed before locking, so the lock covers only the copies.
    const int rCeil = histogramCeiling(counts.red), gCeil = histogramCeiling(counts.green),
              bCeil = histogramCeiling(counts.blue), lCeil = histogramCeiling(counts.luma);
    {
        QMutexLocker locker(&histogram->lock());
        // counts.red is an array member, so sizeof gives all 256 ints, which is the size of the
        // histogram's heap table.
        std::memcpy(histogram->red, counts.red, sizeof counts.red);
        std::memcpy(histogram->green, counts.green, sizeof counts.green);
        std::memcpy(histogram->blue, counts.blue, sizeof counts.blue);
        std::memcpy(histogram->luma, counts.luma, sizeof counts.luma);
        histogram->redCeiling = rCeil;
        histogram->greenCeiling = gCeil;
        histogram->blueCeiling = bCeil;
        histogram->lumaCeiling = lCeil;
    }
    // The signal is sent after the lock is released.
    Q_EMIT histogram->histogramChanged();
}

void computeHistogram(Histogram* histogram, const ImageSurface* surface, const StepRect& region)
{
    // Checking both pointers here skips the counting when there is nowhere to publish.
    if (!histogram || !surface) return;
    HistogramCounts counts;
    countHistogram(counts, surface, region);
    publishHistogram(histogram, counts);
}

void computeHistogramOfSurface(Histogram* histogram, const ImageSurface* surface)
{
    if (!surface) return;
    // Step 1 samples every pixel of the surface.
    computeHistogram(histogram, surface, StepRect(surface->rect(), 1));
}
