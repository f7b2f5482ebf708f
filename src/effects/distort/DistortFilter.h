#pragma once

#include "filters/AreaFilter.h"

// Base of the texture distortions: displaces every pixel by an offset read from a tiled displacement
// texture (red moves it horizontally, green vertically; 0 moves by -amount/2, 255 by about +amount/2)
// and resamples the layer bilinearly on premultiplied colour. The members differ in texture, name and
// controls. Never created by itself.
//
// The texture comes from the texture cache (path: texturePath()); each member acquires it in its
// constructor (and again on a target change should that have failed), sets its wrap mode to tiled and
// gives it back in the destructor. Without a texture the filter copies its input.
//
// Properties:
//   scale   float  default 1.0   texture magnification (controls 0.25..4); the texture is read at
//                                (x / scale, y / scale), directly when scale is exactly 1
//   amount  float  default 20.0  largest displacement in pixels (controls 0..500)
//   The setters store any value; the kernel reads scale below 0.01 as 0.01 (at most 10000), amount
//   clamped to 0..500, NaN as the default.
// Signals: scaleChanged(), amountChanged()
// Controls: "FilterDialogs/DistortControls.qml"
// Passes: 1, in 512 x 512 tiles. inputRect: grown by ceil(amount) on every side.
class DistortFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(float scale READ scale WRITE setScale NOTIFY scaleChanged)
    Q_PROPERTY(float amount READ amount WRITE setAmount NOTIFY amountChanged)

public:
    ~DistortFilter() override;

    float scale() const { return m_scale; }
    void setScale(float value);
    float amount() const { return m_amount; }
    void setAmount(float value);

    QRect inputRect(const QRect& rect) override;
    QString controls() const override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    // Resource path of the member's displacement texture.
    virtual QString texturePath() const = 0;
    const ImageSurface* displacementTexture() const { return m_texture; }

    static float saneScale(float scale);
    static float saneAmount(float amount);

Q_SIGNALS:
    void scaleChanged();
    void amountChanged();

protected:
    explicit DistortFilter(const QString& name);
    // Takes the texture at texturePath() from the cache when none is held; sets it tiled.
    void acquireDisplacementTexture();

    // The displacement of one pass: parameters and the texture, read by the kernel.
    class State : public FilterPassState
    {
    public:
        State(float s, float a, const ImageSurface* t) : scale(s), amount(a), texture(t) {}
        const float scale;
        const float amount;
        const ImageSurface* const texture;
    };
    // The pass state of an item, or one made from the current values for an item without one.
    std::shared_ptr<const State> itemState(const FilterProcess* item);
    // The displacement kernel over the item's region.
    static void displace(ImageSurface* dst, const ImageSurface* src, FilterProcess* item, const State& state);

private:
    float m_scale = 1.0f;
    float m_amount = 20.0f;
    ImageSurface* m_texture = nullptr;
};
