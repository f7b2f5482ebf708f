#pragma once

#include "filters/PointFilter.h"

// "Reduce Noise": hard thresholding of overlapping 8 x 8 cosine transforms (every pixel covered by 32
// blocks), averaged. Zoomed-out previews (step > 1) copy the image unchanged.
// Properties: strength float 0.35 (threshold 0.4 x strength); isViewZoomedIn bool, read-only, true
// while the canvas shows the image at 100 % or more (not a parameter).
// Controls: "FilterDialogs/DenoiseControls.qml".
class DenoiseFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(float strength READ strength WRITE setStrength NOTIFY strengthChanged)
    Q_PROPERTY(bool isViewZoomedIn READ isViewZoomedIn NOTIFY isViewZoomedInChanged)

public:
    DenoiseFilter();

    float strength() const { return m_strength; }
    void setStrength(float v);
    bool isViewZoomedIn() const { return m_isViewZoomedIn; }

    QString controls() const override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void strengthChanged();
    void isViewZoomedInChanged();

protected:
    explicit DenoiseFilter(const QString& name);

private:
    float m_strength = 0.35f;
    bool m_isViewZoomedIn = true;
};

// The block pattern: whether the 8 x 8 block with top-left (bx, by) is processed.
bool denoiseBlockSelected(int bx, int by);
// Reads src clamped to its edges around the region. A strength that is not finite counts as 0.
void denoiseKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region, float strength,
                   FilterProcess* item = nullptr);
