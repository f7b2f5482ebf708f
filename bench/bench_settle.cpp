// The settled zoomed-out view's extra work: level 1 area-averaged from each block as the full-resolution
// pass finishes it, then every higher level from the one below (2 x 2, alpha-weighted, on the editor's
// pool). Measured as the full-quality pass with the settled view on minus the same pass with it off
// (same project, same pool, interleaved), against the pass with it off. Aim: at most 0.4 x. The
// separate settling of all levels from level 0 (what a pass that could not average in its blocks
// costs) and a copy of level 0 are printed beside.
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "imaging/ImageSurface.h"
#include "imaging/WorkerPool.h"
#include "imaging/pyramid/AreaAverage.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::unique_ptr<Project> makeProject(int layers)
{
    auto p = std::make_unique<Project>(kWidth, kHeight);
    for (int l = 0; l < layers; ++l) {
        auto* layer = new BitmapLayer(p.get(), kWidth, kHeight);
        unsigned int* px = layer->pixels()->bits();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                px[size_t(y) * kWidth + x] = (l == 0 ? 0xff000000u : 0x80000000u) |
                                             ((((x >> 1) ^ (y >> 1)) * (l + 3)) & 0xffffffu);
        if (l > 0) layer->setBlendMode(l % 3);
        p->insertLayer(layer, p->currentLayer());
    }
    p->setIsActive(true);
    return p;
}

void settleAll(const QList<ImageSurface*>& pyramid)
{
    for (qsizetype k = 1; k < pyramid.size(); ++k) {
        const ImageSurface* below = pyramid.at(k - 1);
        ImageSurface* level = pyramid.at(k);
        std::vector<QRect> bands;
        for (int y = 0; y < level->height(); y += 32)
            bands.push_back(QRect(0, y, level->width(), std::min(32, level->height() - y)));
        QtConcurrent::blockingMap(workerPool(), bands,
                                  [below, level](const QRect& band) { halveAreaAverage(below, level, band); });
    }
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    std::printf("6000 x 4000, pool of %d threads; medians of 7 interleaved runs. The machine is shared and\n"
                "loaded: the ratios are the figures to read.\n",
                workerPool()->maxThreadCount());
    for (int layers : {1, 4}) {
        auto p = makeProject(layers);
        std::vector<double> settle, copy;
        ImageSurface copyTarget(kWidth, kHeight);
        std::vector<double> off, on;
        for (int run = 0; run < 8; ++run) {
            QElapsedTimer t;
            p->setSettledView(false);
            p->setTilesDirty(p->canvasRect(), true);
            t.start();
            p->compositeProject(false);
            const double withoutSettling = t.nsecsElapsed() / 1e6;
            p->setSettledView(true);
            p->setTilesDirty(p->canvasRect(), true);
            t.restart();
            p->compositeProject(false);
            const double withSettling = t.nsecsElapsed() / 1e6;
            t.restart();
            {
                Project::PyramidDisplayLock lock(p.get());
                settleAll(p->pyramid());
            }
            const double s = t.nsecsElapsed() / 1e6;
            t.restart();
            {
                Project::PyramidDisplayLock lock(p.get());
                const ImageSurface* level0 = p->pyramid().at(0);
                std::vector<int> rows;
                for (int y = 0; y < kHeight; y += 32) rows.push_back(y);
                QtConcurrent::blockingMap(workerPool(), rows, [&](int y) {
                    const int n = std::min(32, kHeight - y);
                    std::memcpy(copyTarget.bits() + size_t(y) * kWidth, level0->constBits() + size_t(y) * kWidth,
                                size_t(n) * kWidth * 4);
                });
            }
            const double c = t.nsecsElapsed() / 1e6;
            if (run == 0) continue; // warm-up
            off.push_back(withoutSettling);
            on.push_back(withSettling);
            settle.push_back(s);
            copy.push_back(c);
        }
        const double mOff = median(off), mOn = median(on), ms = median(settle), mcp = median(copy);
        std::printf("%d layer%s: full-quality pass %7.1f ms, with the settled view %7.1f ms: extra %.2f x (aim <= 0.40)"
                    "   all levels from level 0 alone %6.1f ms (%.2f x)   copy of level 0 %5.1f ms (%.0f Mpx/s)\n",
                    layers, layers > 1 ? "s" : " ", mOff, mOn, (mOn - mOff) / mOff, ms, ms / mOff, mcp,
                    kWidth * double(kHeight) / mcp / 1e3);
    }
    return 0;
}
