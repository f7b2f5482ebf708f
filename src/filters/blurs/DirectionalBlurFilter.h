#pragma once

#include "filters/AreaFilter.h"

#include <QImage>
#include <QPoint>

// Base of the blurs along a path through each pixel that depends on a centre (radial and zoom blur):
// averages samples along the path, 15 in one pass for the live preview, then 11 and 7 over shorter
// stretches in two more passes of a background run. The centre is set on the canvas (press or drag
// with the pen down) and drawn as a handle.
class DirectionalBlurFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(QPoint centre READ centre WRITE setCentre NOTIFY centreChanged)

public:
    explicit DirectionalBlurFilter(const QString& name);

    QPoint centre() const { return m_centre; }
    void setCentre(const QPoint& c);

    // The length in pixels of the path through a position.
    virtual float blurLength(const float position[2]) = 0;
    // The point at parameter t of the path through a position (t = 0: the position itself).
    virtual void pathPoint(const float position[2], float t, float out[2]) = 0;

    QRect inputRect(const QRect& rect) override;
    int passCount(int runMode) override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    void onMousePressed(ImageCanvas* canvas, Project* project, const float position[2], float pressure) override;
    void onMouseMoved(ImageCanvas* canvas, Project* project, const float position[2], float pressure) override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    // The path as a value, so work items never read the filter: kind 0 rotates about the centre by
    // t x amount radians, kind 1 moves along position - centre by t x amount x 0.1.
    struct Path
    {
        int kind = 0;
        float cx = 0.0f, cy = 0.0f;
        float amount = 0.0f;
        float length(const float position[2]) const;
        void point(const float position[2], float t, float out[2]) const;
    };
    virtual Path path() const = 0;

Q_SIGNALS:
    void centreChanged();

private:
    QPoint m_centre;
    QImage m_handle;
};

// One pass (0, 1 or 2) of the path blur over the region; canvas for the edge reads.
void directionalBlurKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                           const DirectionalBlurFilter::Path& path, int pass, const QSize& canvas,
                           FilterProcess* item = nullptr);
