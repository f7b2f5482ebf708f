#pragma once

#include "filters/Filter.h"
#include "filters/FilterProcess.h"
#include "imaging/ImageSurface.h"

#include <QRect>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <span>

// Shared fixtures of the effect tests.
namespace EffectTesting {

using SurfacePtr = std::unique_ptr<ImageSurface>;

// Pseudo-random pixels; alphaMode 0 opaque, 1 any alpha with some fully transparent pixels, 2 smooth
// gradients (so resampling filters see structure) with opaque pixels.
SurfacePtr randomSurface(const QRect& rect, quint32 seed, int alphaMode);
SurfacePtr filledSurface(const QRect& rect, quint32 colour);

// Every pass of the filter as one work item over the whole work rectangle, on the calling thread (the
// passes alternate between dst and a scratch surface the way Filter::run does). The canvas is the
// source's rectangle unless canvas is given.
void runUntiled(Filter* filter, ImageSurface* dst, const ImageSurface* src, const StepRect& work,
                const QRect& canvas = QRect(), int runMode = 1);
// Filter::run: 512 x 512 tiles (or the filter's split) on the thread pool.
void runTiled(Filter* filter, ImageSurface* dst, const ImageSurface* src, const StepRect& work);
// The same run with the worker pool limited to one thread.
void runSingleThreaded(Filter* filter, ImageSurface* dst, const ImageSurface* src, const StepRect& work);

// Compares the step-th pixels of r; describes the first difference in where.
bool sameRegion(const ImageSurface* a, const ImageSurface* b, const QRect& r, int step, QString* where);
// The largest channel difference over the step-th pixels of r.
int largestDifference(const ImageSurface* a, const ImageSurface* b, const QRect& r, int step);
int channelDistance(quint32 a, quint32 b);

// FNV-1a over every byte of the surface's pixels, row by row.
quint64 surfaceHash(const ImageSurface& s);
// A run pinned to earlier output: the filter over work on the worker pool, with one thread and as one
// work item, each into a destination of the source's rectangle filled with 0x5a3c1e0f first (so writes
// outside the work count too). Empty when the three agree and the pool's output hashes to expected;
// otherwise what differed.
QString pinnedRunMismatch(Filter* filter, const ImageSurface* src, const StepRect& work, quint64 expected);

// A row of a table of runs pinned to earlier output: a filter class with parameters over a random layer
// (alphaMode as randomSurface takes it), run over region at step; hash is the earlier output's.
struct PinnedRun
{
    const char* name;
    const char* className;
    QVariantMap parameters;
    QRect layer;
    int alphaMode;
    QRect region;
    int step;
    quint64 hash;
};
// Adds the columns className, parameters, layer, alphaMode, region, step and hash and a row per run.
void addPinnedRuns(std::span<const PinnedRun> runs);
// The current row of such a table, in the columns' order (call from the test function).
struct PinnedRunRow
{
    QString className;
    QVariantMap parameters;
    QRect layer;
    int alphaMode;
    QRect region;
    int step;
    quint64 hash;
};
PinnedRunRow currentPinnedRun();

} // namespace EffectTesting
