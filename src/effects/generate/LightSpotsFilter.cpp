/*
 * Draws soft round dabs whose colour mixes the image's pixel near each dab with a random tint, to
 * be screened over the image by the splat base class. makeState snapshots the size, variation and
 * softness with the base settings, so a pass uses the values from preparePass. drawSplat reads
 * them from that state, or from the members when the state is not a SpotState.
 */
#include "effects/generate/LightSpotsFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"
#include "imaging/BlendOp.h"
#include "imaging/KissRandom.h"
#include "imaging/PaintDab.h"

#include <cmath>

LightSpotsFilter::LightSpotsFilter() : TextureSplatFilter(tr("Light Spots"))
{
    setOpacity(0.5f);
}

MORVANTA_PARAM_SETTER_FLOAT(LightSpotsFilter, setSize, m_size, sizeChanged)
MORVANTA_PARAM_SETTER_FLOAT(LightSpotsFilter, setSizeVariation, m_sizeVariation, sizeVariationChanged)
MORVANTA_PARAM_SETTER_FLOAT(LightSpotsFilter, setSoftness, m_softness, softnessChanged)

QString LightSpotsFilter::controls() const
{
    return QStringLiteral("FilterDialogs/LightSpotsControls.qml");
}

std::shared_ptr<TextureSplatFilter::SplatState> LightSpotsFilter::makeState() const
{
    auto state = std::make_shared<SpotState>();
    fillBase(*state);
    state->size = m_size;
    state->sizeVariation = m_sizeVariation;
    state->softness = m_softness;
    return state;
}

double LightSpotsFilter::splatCount(const SplatState& state, int width, int height) const
{
    const double d = double(state.density);
    // Density 2 on a 1000 × 1000 canvas gives 8 × 0.25 × 2000 = 4000 splats.
    return d * d * d * 0.25 * (double(width) + double(height));
}

const BlendOp* LightSpotsFilter::blendOp() const
{
    return createBlendOp(BlendIndex_Screen);
}

void LightSpotsFilter::drawSplat(const SplatState& base, KissRandom& random, PaintDab& dab, const QSize& canvas,
                                 const ImageSurface* input) const
{
    const auto* spot = dynamic_cast<const SpotState*>(&base);
    // A plain SplatState, such as one built by the base makeState, falls back to the current
    // members.
    const float size = spot ? spot->size : m_size;
    const float variation = spot ? spot->sizeVariation : m_sizeVariation;
    const float softness = spot ? spot->softness : m_softness;
    auto u = [&random] { return double(random.next()) * 2.3283064359965952e-10; };
    auto s = [&random] { return double(random.next()) * 4.6566128719931904e-10 - 1.0; };
    const double cy = u() * canvas.height();
    const double cx = u() * canvas.width();
    // The sample point; far-off values (huge or NaN sizes) read outside the image.
    auto toInt = [](double v) { return v > -1e9 && v < 1e9 ? int(v) : INT_MIN / 2; };
    // The colour is sampled at a point jittered around the centre by up to about twice the size.
    const int sx = toInt(cx + s() * 2.0 * double(size));
    const int sy = toInt(cy + s() * 2.0 * double(size));
    const quint32 p = input ? input->pixel(sx, sy) : 0u;
    double oa = 1, orr = 1, og = 1, ob = 1;
    // A fully transparent or missing pixel keeps the white defaults, so the dab takes only the
    // tint.
    if (p >> 24) {
        oa = double(p >> 24) / 255.0;
        orr = double((p >> 16) & 255) / 255.0;
        og = double((p >> 8) & 255) / 255.0;
        ob = double(p & 255) / 255.0;
    }
    // This draw is not used. Removing it would shift every later value in the stream.
    random.next();
    const double t6 = u(), t7 = u(), t8 = u();
    const double opacity = double(base.opacity);
    // At opacity 0.5 this is 0.375 + 0.625 × u(), so higher opacity raises the floor of the alpha.
    const double f = 0.75 * opacity + (1.0 - 0.75 * opacity) * u();
    // Softness widens the dab: softness 0.5 multiplies the size by 1.25.
    const double sz = (s() * 0.8 * double(variation) + 1.0) * double(size) * (double(softness) * softness + 1.0);
    const double angle = double(random.next()) * 1.4629180789265475e-9;
    auto channel = [](double v) {
        // NaN and non-positive values give 0. Others are rounded and capped at 255.
        if (!(v > 0.0)) return 0;
        return int(std::nearbyint(std::min(v, 255.0)));
    };
    // With no image, stampSplats draws a round dab.
    dab.image = nullptr;
    dab.hardness = 1.0f - softness;
    dab.x = float(cx);
    dab.y = float(cy);
    dab.size = float(sz);
    dab.angle = float(angle);
    // Each colour channel is 75% sampled pixel and 25% tint. Note that t8 tints red and t6 tints
    // blue. Alpha is the pixel's alpha times f.
    dab.colour = QColor(channel(255.0 * (0.75 * orr + 0.25 * t8)), channel(255.0 * (0.75 * og + 0.25 * t7)),
                        channel(255.0 * (0.75 * ob + 0.25 * t6)), channel(255.0 * oa * f));
}
