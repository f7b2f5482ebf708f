#pragma once

#include "effects/VariableGaussian.h"

#include <QPointer>
#include <QRect>

// "Tilt Shift": a Gaussian whose sigma is 0 on a horizontal focus line (at focusHeight x the canvas
// height) and grows with the square of the distance from it, reaching `radius` at half the band
// (falloff x canvas height) and beyond. The line is set by clicking or dragging on the canvas; the
// overlay shows it, the band's edges and a row of small circles.
// Properties: radius float 20.0 (inherited), focusHeight float 0.5, falloff float 0.75.
// Controls: "FilterDialogs/TiltShiftControls.qml".
class TiltShiftFilter : public GaussianBlurFilter
{
    Q_OBJECT
    Q_PROPERTY(float focusHeight READ focusHeight WRITE setFocusHeight NOTIFY focusHeightChanged)
    Q_PROPERTY(float falloff READ falloff WRITE setFalloff NOTIFY falloffChanged)

public:
    TiltShiftFilter();

    float focusHeight() const { return m_focusHeight; }
    void setFocusHeight(float value);
    float falloff() const { return m_falloff; }
    void setFalloff(float value);

    QString controls() const override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    void onMousePressed(ImageCanvas* canvas, Project* project, const float position[2], float pressure) override;
    void onMouseMoved(ImageCanvas* canvas, Project* project, const float position[2], float pressure) override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    // The canvas a property change repaints: the last one that painted the overlay, while it lives.
    ImageCanvas* rememberedCanvas() const;

Q_SIGNALS:
    void focusHeightChanged();
    void falloffChanged();

private:
    void redrawRememberedCanvas();

    GaussianTablePtr m_table;
    float m_focusHeight = 0.5f;
    float m_falloff = 0.75f;
    QRect m_canvasRect = QRect(QPoint(0, 0), QPoint(-1, -1));
    // A canvas that is a QObject is guarded; one that is not is kept only until the next target.
    ImageCanvas* m_canvas = nullptr;
    QPointer<QObject> m_canvasObject;
    bool m_canvasIsObject = false;
};

// The table index of canvas row y for a canvas of height h at a step (capped at 4095 / step).
int tiltShiftIndex(int y, int h, float focusHeight, float falloff, int step);
