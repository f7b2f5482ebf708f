#pragma once

#include "effects/VariableGaussian.h"

#include <QImage>
#include <QPoint>

// "Vignette Blur": a Gaussian whose sigma grows with the square of the distance from `centre`,
// reaching `radius` at the half diagonal of the canvas. The centre is set by clicking or dragging on
// the canvas and drawn as a target image. Properties: radius float 20.0 (inherited), centre QPoint
// (the canvas centre once the filter gets a target). Controls: "FilterDialogs/VignetteBlurControls.qml".
class VignetteBlurFilter : public GaussianBlurFilter
{
    Q_OBJECT
    Q_PROPERTY(QPoint centre READ centre WRITE setCentre NOTIFY centreChanged)

public:
    VignetteBlurFilter();

    QPoint centre() const { return m_centre; }
    void setCentre(const QPoint& centre);

    QString controls() const override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    void onMousePressed(ImageCanvas* canvas, Project* project, const float position[2], float pressure) override;
    void onMouseMoved(ImageCanvas* canvas, Project* project, const float position[2], float pressure) override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void centreChanged();

private:
    QImage m_handle;
    GaussianTablePtr m_table;
    QPoint m_centre;
};

// The table index of sample (x, y) for a centre on a canvas of w x h at a step (capped at 4095 / step).
int vignetteIndex(int x, int y, int cx, int cy, int w, int h, int step);
