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
void computeHistogramOfSurface(Histogram* histogram, const ImageSurface* surface);
