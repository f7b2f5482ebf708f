#pragma once

#include "imaging/ImageSurface.h"
#include "imaging/fill/ToleranceMap.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>

class ImageCanvas;
class Paint16Surface;
class Project;
class QPainter;

// The live preview of a fill or magic-wand region while the user drags out the tolerance. A compute
// thread finds, once, for every pixel the smallest colour distance at which it joins the region (for
// a contiguous region: the smallest, over all 4-connected paths from the seed, of the largest
// distance along the path), so that any tolerance shows by a threshold test while compositing. A
// coarse pass covers the visible part of the image at the view's step first, then a fine pass the
// whole image. A 100 ms timer recomposites the project while the preview runs.
//
// The map (the stroke buffer's low plane while in the editor) is a ToleranceMap. The compute thread
// writes words while render threads read them without a lock: every word and the tolerance are relaxed
// atomic 32-bit accesses.
// When the preview stops, the stroke buffer is cleared (both planes), so no later fill, stroke or
// preview finds the preview's pixels in it.
class InteractiveFloodFillPreview : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 Unvisited = ToleranceMap::Unvisited;
    static constexpr int MaxValue = ToleranceMap::MaxValue;

    class FloodComputeThread : public QThread
    {
    public:
        std::atomic<bool> stopRequested{false};
        const ImageSurface* sample = nullptr;
        ImageSurface* map = nullptr;
        QPoint seed;
        StepRect coarse;
        bool contiguous = true;
        bool lumaOnly = false;
        // Shared by the passes of one preview (and a restart before its stop); released by stop.
        ToleranceMap::Workspace workspace;

    protected:
        void run() override;
    };

    explicit InteractiveFloodFillPreview(QObject* parent = nullptr);
    ~InteractiveFloodFillPreview() override;

    // Starts a preview around the seed (image pixels): a running computation stops first, the map is
    // reset and the thread and timer start. The map must be the canvas's size at the image origin; the
    // sample must stay unchanged until stop.
    void start(ImageCanvas* canvas, Project* project, const QPointF& seed, ImageSurface* map,
               const ImageSurface* sample, float opacity, quint32 colour, int blendMode, bool contiguous,
               bool lumaOnly);
    // Stops the timer and the thread, then clears the project's stroke buffer and gives the
    // computation's working memory back.
    void stop();
    // Waits for the computation to finish; false when it did not within ms.
    bool waitForCompute(unsigned long ms);
    bool isComputing() const { return m_thread.isRunning(); }

    float tolerance() const { return m_tolerance.load(std::memory_order_relaxed); }
    void setTolerance(float t) { m_tolerance.store(t, std::memory_order_relaxed); }
    QPoint seedViewPoint() const { return m_seedView; }
    const ImageSurface* map() const { return m_map.load(); }

    // The map word's value: the fine half, else the coarse half; 0xFFFF when neither pass reached it.
    static quint32 wordValue(quint32 word) { return ToleranceMap::wordValue(word); }
    // The largest value inside at a tolerance: trunc(t * t * 65535).
    static quint32 thresholdFor(float tolerance);
    static QString toleranceText(float tolerance);

    // Writes the preview colour (inside at the current tolerance) or transparent into the work surface
    // over the region, then composites it over the layer pixels into out through the mask. Returns
    // the surface holding the result (the layer pixels when no preview runs). Render threads.
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, ImageSurface* work,
                               const ImageSurface* mask, const StepRect& region) const;
    // The tolerance handle from the seed towards the pointer and its label.
    void paintOverlay(QPainter* painter, int maxLength, const QPoint& current) const;

private Q_SLOTS:
    void onRepaint();

private:
    void stopThread();

    QPoint m_seedView;
    std::atomic<float> m_tolerance{0.0f};
    std::atomic<quint32> m_colour{0};
    std::atomic<int> m_blendMode{0};
    std::atomic<float> m_opacity{1.0f};
    std::atomic<ImageSurface*> m_map{nullptr};
    QPointer<Project> m_project;
    FloodComputeThread m_thread;
    QTimer m_repaintTimer;
};
