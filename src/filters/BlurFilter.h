#pragma once

#include "filters/AreaFilter.h"

#include <QSize>

// "Blur": a tent (triangle) blur with separate horizontal and vertical radii, computed per work item in
// one pass with two cascaded running sums along the rows and then along the columns, on colour
// premultiplied by alpha. A radius r weights the samples at distance d < r by (r - d) / r^2, so it
// reaches r - 1 pixels on each side: a radius below 2 leaves the image unchanged, 2 weights 1, 2, 1.
//
// Properties (parameters):
//   blurX  float  default 4.0  horizontal radius in canvas pixels
//   blurY  float  default 4.0  vertical radius in canvas pixels
//   The controls offer 0..1000 (slider range up to 250); the setters store any value so parameter
//   maps round-trip, and the kernel clamps negative, non-finite and larger radii to 0..maxBlurRadius.
// Signals: blurSizeChanged() for both properties
// Controls: "FilterDialogs/BlurControls.qml"
// Passes: 1, in 512 x 512 tiles; each tile recomputes a margin of its radius.
// inputRect: rect grown by ceil(blurX) left and right and by ceil(blurY) above and below.
//
// The kernel reads every source pixel a destination row needs before writing that row, so a caller
// of Filter::runTile may blur a surface in place (dst == src).
class BlurFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(float blurX READ blurX WRITE setBlurX NOTIFY blurSizeChanged)
    Q_PROPERTY(float blurY READ blurY WRITE setBlurY NOTIFY blurSizeChanged)

public:
    BlurFilter();

    float blurX() const { return m_blurX; }
    float blurY() const { return m_blurY; }
    // Stores a changed horizontal radius in both blurX and blurY.
    void setBlurX(float value);
    // Stores a changed vertical radius in blurY alone.
    void setBlurY(float value);
    // Sets both radii unless both already hold value; the setter code uses.
    void setBlurSize(float value);

    QRect inputRect(const QRect& rect) override;
    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void blurSizeChanged();

protected:
    struct Radii
    {
        float x;
        float y;
    };
    // The radii a work item uses: its pass state's snapshot, or the current values for an item run
    // without a prepared pass (selection feathering).
    Radii passRadii(const FilterProcess* item) const;

private:
    float m_blurX = 4.0f;
    float m_blurY = 4.0f;
};

// The snapshot a tent-blur pass reads.
class BlurPassState : public FilterPassState
{
public:
    BlurPassState(float x, float y) : blurX(x), blurY(y) {}
    const float blurX;
    const float blurY;
};

// Largest radius the kernel uses (the controls' maximum); bounds the scratch memory of a work item.
constexpr float maxBlurRadius = 1000.0f;

// The radius in pixels the kernel uses at a step: trunc of the clamped float; at step >= 2 a positive
// radius becomes a multiple of the step and at least two steps, anything else 0.
int tentBlurRadius(float radius, int step);

// The kernel: writes into dst, for every step-th pixel of region, the tent blur of src with the
// horizontal and vertical radii, reading src with AreaFilter::samplePixel's edge rule for a canvas of
// canvasSize. The sums are exact integers, so a pixel's result does not depend on the tile it is
// computed in. dst may be src. With an item, follows its row-loop contract (rows-total = the source
// rows filtered plus the rows written). useVectors false keeps to the scalar rows where the vector
// ones would serve (the same pixels), so each can be checked on its own.
// With a sink, each output row whose y lies inside dst goes to sink->row instead of into dst: count
// pixels of the region's row y from x0 at the region's step, the sink free to change them (and to write
// the ones inside dst itself).
class TentRowSink
{
public:
    virtual ~TentRowSink() = default;
    virtual void row(int y, int x0, int step, quint32* pixels, int count) = 0;
};
void tentBlur(ImageSurface* dst, const ImageSurface* src, const StepRect& region, float blurX, float blurY,
              const QSize& canvasSize, FilterProcess* item = nullptr, bool useVectors = true,
              TentRowSink* sink = nullptr);
