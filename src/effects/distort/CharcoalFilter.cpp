/*
 * Turns the displaced image into grey charcoal tones. preparePass builds, once per pass, a 256 ×
 * 256 grey table keyed by luminance and paper level from the band that lightness, softness and
 * amount give. processTile first runs the inherited displacement, then replaces each stepped
 * pixel's colour with its table grey, keeping alpha. The paper level is the overlay's low byte: it
 * is walked with a wrapping index when the texture tiles, read through pixel() otherwise, and set
 * to 128 without a texture.
 */
#include "effects/distort/CharcoalFilter.h"

#include "effects/EffectMath.h"
#include "filters/FilterProcess.h"
#include "imaging/TextureCache.h"

#include <algorithm>
#include <vector>

namespace {
class CharcoalState : public FilterPassState
{
public:
    CharcoalState(std::shared_ptr<const FilterPassState> d, float l, float s, const ImageSurface* o,
                  std::vector<quint8> g)
        : displacement(std::move(d)), lightness(l), softness(s), overlay(o), greys(std::move(g))
    {
    }
    const std::shared_ptr<const FilterPassState> displacement;
    const float lightness;
    const float softness;
    const ImageSurface* const overlay;
    // The grey of every luminance (high byte) on every paper level (low byte).
    const std::vector<quint8> greys;
};

std::vector<quint8> greyTable(const CharcoalFilter::Band& b);
} // namespace

CharcoalFilter::CharcoalFilter() : DistortFilter(tr("Charcoal"))
{
    acquireDisplacementTexture();
    m_overlay = TextureCache::acquire(QStringLiteral(":/Textures/Images/Filters/CharcoalOverlay.png"));
    // Wrap mode 1 is what processTile tests before walking the paper as tiles.
    if (m_overlay) m_overlay->setWrap(1);
    setAmount(80.0f);
}

CharcoalFilter::~CharcoalFilter()
{
    TextureCache::release(m_overlay);
}

void CharcoalFilter::setLightness(float value)
{
    // An unchanged value emits no signals.
    if (!EffectMath::storeChanged(m_lightness, value)) return;
    Q_EMIT lightnessChanged();
    Q_EMIT parameterChanged();
}

void CharcoalFilter::setSoftness(float value)
{
    if (!EffectMath::storeChanged(m_softness, value)) return;
    Q_EMIT softnessChanged();
    Q_EMIT parameterChanged();
}

QString CharcoalFilter::texturePath() const
{
    return QStringLiteral(":/Textures/Images/Filters/Distort_Sketch.png");
}

QString CharcoalFilter::controls() const
{
    return QStringLiteral("FilterDialogs/CharcoalControls.qml");
}

FilterPassStatePtr CharcoalFilter::preparePass(int pass)
{
    FilterPassStatePtr displacement = DistortFilter::preparePass(pass);
    const float lightness = EffectMath::sane(m_lightness, 0.4f, 0.0f, 1.0f);
    const float softness = EffectMath::sane(m_softness, 0.3f, 0.0f, 1.0f);
    std::vector<quint8> greys =
        greyTable(band(lightness, softness, static_cast<const State*>(displacement.get())->amount));
    return std::make_shared<CharcoalState>(std::move(displacement), lightness, softness, m_overlay, std::move(greys));
}

CharcoalFilter::Band CharcoalFilter::band(float lightness, float softness, float amount)
{
    // Lightness 0.4, softness 0.3 and amount 80 give t 38 and r 120, so lo 82, hi 159 and k 1; k
    // reaches 1 at amount 75. For softness ≥ 0 the clamps keep hi above lo, so tone never divides
    // by zero.
    const int t = int(128.0f * softness);
    const int r = int((1.0f - lightness) * 200.0f);
    return {std::clamp(r - t, 0, 254), std::clamp(r + t + 1, 1, 255),
            std::clamp(0.013333333656191826f * amount, 0.0f, 1.0f)};
}

namespace {
// The tone g of a luminance and its share h of the result, before the paper.
struct Tone
{
    int g;
    float h;
};

inline Tone tone(int L, int lo, int hi, float k)
{
    if (L <= lo) return {0, 0.0f};
    if (L >= hi) return {255, (1.0f - k) * 255.0f};
    const double s = double(L - lo) / double(hi - lo);
    // Smoothstep s²(3 - 2s) in double, then truncated; s 0.5 gives g 127.
    const int g = int(float(s * s * (3.0 - 2.0 * s)) * 255.0f);
    return {g, float(g) * (1.0f - k)};
}

inline int onPaper(const Tone& t, int p, float k)
{
    const int g = t.g;
    // The tone is overlaid on the paper: above 127 as a screen and below as a multiply, each
    // scaled by >>7 with +127 rounding. k mixes that with the plain tone share h; g 0 gives 0 and
    // g 255 gives 255 on any paper.
    const int o = g >= 128 ? 255 - (((255 - p) * (255 - g) + 127) >> 7) : (g * p + 127) >> 7;
    return std::clamp(int(float(o) * k + t.h), 0, 255);
}
} // namespace

namespace {
std::vector<quint8> greyTable(const CharcoalFilter::Band& b)
{
    // Entry L * 256 + p, 65536 in all.
    std::vector<quint8> greys(size_t(256 * 256));
    for (int L = 0; L < 256; ++L) {
        const Tone t = tone(L, b.lo, b.hi, b.k);
        for (int p = 0; p < 256; ++p)
            greys[size_t(L * 256 + p)] = quint8(onPaper(t, p, b.k));
    }
    return greys;
}
} // namespace

int CharcoalFilter::charcoalValue(int L, int p, int lo, int hi, float k)
{
    return onPaper(tone(L, lo, hi, k), p, k);
}

void CharcoalFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    std::shared_ptr<const CharcoalState> state = std::dynamic_pointer_cast<const CharcoalState>(item->passState);
    // Without a prepared CharcoalState the tile builds its own, table included.
    if (!state) state = std::static_pointer_cast<const CharcoalState>(preparePass(item->pass));
    const auto* displacement = static_cast<const State*>(state->displacement.get());
    displace(dst, src, item, *displacement);
    if (item->stopRequested()) return;

    const ImageSurface* overlay = state->overlay;
    const int step = item->region.effectiveStep();
    const QRect a = StepRect::alignToStep(item->region.alignToStep() & dst->rect(), step);
    item->beginRows(item->rowSteps());
    if (a.isEmpty()) return;
    // The grey of every luminance on every paper level, worked out once for the pass.
    const quint8* greys = state->greys.data();
    // The tiled paper walks its columns with a wrapping index (overlay->pixel's remainders, once per row).
    const bool walk = overlay && overlay->wrapMode() == 1 && overlay->width() > 0 && overlay->height() > 0;
    // Sizes of 1 when not walking keep the remainders below from dividing by zero.
    const int ow = walk ? overlay->width() : 1, oh = walk ? overlay->height() : 1;
    // C++ remainders keep the dividend's sign, so -3 in 5 becomes 2.
    auto wrapped = [](int v, int n) {
        v %= n;
        return v < 0 ? v + n : v;
    };
    for (int y = a.top(); y <= a.bottom(); y += step) {
        if (!item->nextRow()) return;
        quint32* line = dst->scanLine(y);
        const quint32* paperRow = walk ? overlay->constBits() + qsizetype(wrapped(y - overlay->y, oh)) * ow : nullptr;
        int px = walk ? wrapped(a.left() - overlay->x, ow) : 0;
        // px and pxStep both stay below ow, so one subtraction wraps; ow 100, step 3 takes px 99
        // to 2.
        const int pxStep = step % ow;
        for (int x = a.left(); x <= a.right(); x += step) {
            const quint32 p = line[x - dst->x];
            int paper = 128;
            if (walk) {
                paper = int(paperRow[px] & 0xffu);
                px += pxStep;
                if (px >= ow) px -= ow;
            } else if (overlay) {
                paper = int(overlay->pixel(x, y) & 0xffu);
            }
            const unsigned v = greys[size_t(EffectMath::luminance(p) * 256 + paper)];
            // Multiplying by 0x010101 copies the grey into red, green and blue.
            line[x - dst->x] = (p & 0xff000000u) | (v * 0x010101u);
        }
    }
}
