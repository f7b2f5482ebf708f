#pragma once

#include "imaging/ImageSurface.h"

#include <QMutex>
#include <QObject>

// 256-bin counts of red, green, blue and luma of the non-transparent pixels of a surface, with a
// robust upper level per table for scaling a display.
class Histogram : public QObject
{
    Q_OBJECT
public:
    Histogram();
    ~Histogram() override;

    int* red;
    int* green;
    int* blue;
    int* luma;
    int redCeiling = 0;
    int greenCeiling = 0;
    int blueCeiling = 0;
    int lumaCeiling = 0;

    // Held while the tables and ceilings are written (render threads) and while a display copies
    // them (GUI thread). A leaf lock: nothing else is taken under it.
    QMutex& lock() const { return m_lock; }

Q_SIGNALS:
    void histogramChanged();

private:
    mutable QMutex m_lock;
};

// The mean of the counts at sorted ranks 200 to 234: the 21 largest counts are left out so a flat
// background does not flatten the display.
int histogramCeiling(const int* table);
void computeHistogram(Histogram* histogram, const ImageSurface* surface, const StepRect& region);
// computeHistogram in two halves, for a region composited in bands: the counts of each band's
// non-transparent samples added up, then published (tables, ceilings and the signal) once.
struct HistogramCounts
{
    int red[256] = {};
    int green[256] = {};
    int blue[256] = {};
    int luma[256] = {};
    bool counted = false; // countHistogram has been called (over any region)
    void add(const HistogramCounts& other);
};
void countHistogram(HistogramCounts& counts, const ImageSurface* surface, const StepRect& region);
void publishHistogram(Histogram* histogram, const HistogramCounts& counts);
void computeHistogramOfSurface(Histogram* histogram, const ImageSurface* surface);
