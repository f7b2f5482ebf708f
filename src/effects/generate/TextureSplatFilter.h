#pragma once

#include "filters/GeneratorFilter.h"

#include <QSize>

#include <memory>
#include <vector>

class BlendOp;
struct KissRandom;
struct PackedDabTip;
struct PaintDab;

// Two-pass splat generator: a seeded random number of dabs stamped onto a transparent layer, blended
// over the image with the member's blend operator at `opacity`. Pass 0 writes nothing; every work item
// of pass 1 draws the same splats from `seed`, stamps what falls on its samples into a layer of its own
// and blends that, so tiles agree. After int(n) counted splats one more is stamped with its alpha
// scaled by the fraction of n.
//
// Properties: density float 0.5; opacity float 1; seed int (fresh at construction, every target change
// and randomiseSeed()). Members supply splatCount, drawSplat and blendOp.
class TextureSplatFilter : public GeneratorFilter
{
    Q_OBJECT
    Q_PROPERTY(float density READ density WRITE setDensity NOTIFY densityChanged)
    Q_PROPERTY(float opacity READ opacity WRITE setOpacity NOTIFY opacityChanged)
    Q_PROPERTY(int seed READ seed WRITE setSeed NOTIFY seedChanged)

public:
    // The parameters one pass reads, copied when it begins; members extend it with their own.
    class SplatState : public FilterPassState
    {
    public:
        float density = 0.5f;
        float opacity = 1.0f;
        int seed = 0;
        // The members' tip images packed for the stamper (the same pixels, one gather a sample).
        std::vector<std::shared_ptr<const PackedDabTip>> packedTips;
    };

    // Most counted splats one run stamps (every tile stamps every splat).
    static constexpr int maxSplats = 20000;

    explicit TextureSplatFilter(const QString& name);

    float density() const { return m_density; }
    void setDensity(float v);
    float opacity() const { return m_opacity; }
    void setOpacity(float v);
    int seed() const { return m_seed; }
    void setSeed(int v);
    Q_INVOKABLE void randomiseSeed();

    int passCount(int runMode) override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    // The number of splats on a canvas, fraction included.
    virtual double splatCount(const SplatState& state, int width, int height) const = 0;
    // Draws one splat's randomness from the generator into the dab; input is pass 0's input (the image).
    virtual void drawSplat(const SplatState& state, KissRandom& random, PaintDab& dab, const QSize& canvas,
                           const ImageSurface* input) const = 0;
    virtual const BlendOp* blendOp() const = 0;

    // The counted splats and the fraction of the last one for a count, kept within maxSplats.
    static void splitCount(double n, int* count, double* fraction);

Q_SIGNALS:
    void densityChanged();
    void opacityChanged();
    void seedChanged();

protected:
    // A new state of the member's type with the base parameters filled in.
    virtual std::shared_ptr<SplatState> makeState() const;
    void fillBase(SplatState& state) const;
    // Packs the tip images the member's splats stamp, once; a dab with another image is stamped unpacked.
    void packTips(const std::vector<const ImageSurface*>& tips);

private:
    // Stamps the splats over the samples of r in layer (which covers r), on transparent; false on a stop.
    bool stampSplats(ImageSurface* layer, const SplatState& state, FilterProcess* item, const QRect& r, int step) const;

private:
    float m_density = 0.5f;
    float m_opacity = 1.0f;
    int m_seed = 0;
    std::vector<std::shared_ptr<const PackedDabTip>> m_packedTips;
};
