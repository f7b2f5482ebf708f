#pragma once

#include "effects/paintdrops/PaintDropFilter.h"

// "Brush Strokes": two layers of paint drops. Pass 0 repaints the layer with broad strokes
// (":/Textures/Images/Filters/StrokeBroad.png", twice the size, any angle); pass 1 paints finer detail
// strokes (":/Textures/Images/Filters/StrokeDetail.png") from the original layer on a transparent
// background and composites them over the broad strokes.
//
// Properties:
//   size         float  default 80   detail stroke size; the broad strokes get twice it (controls 10..100)
//   rotVariation float  default 0.5  angle spread of the detail strokes (the broad ones keep 1)
// Signals: sizeChanged(), rotVariationChanged()
// Controls: "FilterDialogs/BrushStrokeControls.qml"
// Passes: 2, in 512 x 512 tiles. inputRect: the union of both layers' input rects.
class BrushStrokesFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(float size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(float rotVariation READ rotVariation WRITE setRotVariation NOTIFY rotVariationChanged)

public:
    BrushStrokesFilter();

    float size() const { return m_size; }
    void setSize(float value);
    float rotVariation() const { return m_rotVariation; }
    void setRotVariation(float value);

    QRect inputRect(const QRect& rect) override;
    int passCount(int runMode) override;
    QString controls() const override;
    // Attaches both layers to the target, so both draw new seeds.
    void onTargetChanged(Project* project, ImageSurface* target) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    PaintDropFilter broadStrokes;
    PaintDropFilter detailStrokes;

Q_SIGNALS:
    void sizeChanged();
    void rotVariationChanged();

private:
    float m_size = 0.0f;
    float m_rotVariation = 0.0f;
};
