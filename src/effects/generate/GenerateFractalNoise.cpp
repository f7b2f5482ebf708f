#include "effects/generate/GenerateFractalNoise.h"

#include "filters/adjustments/ColourKernelSupport.h"
#include "imaging/SeedSource.h"

#include <cmath>

namespace {
// Everything a tile reads, copied when the pass begins, so a reseed never races a running tile.
class FractalNoiseState : public FilterPassState
{
public:
    FractalNoiseState(const SimplexNoise& n, float s, float d) : noise(n), size(s), detail(d) {}
    const SimplexNoise noise;
    const float size;
    const float detail;
};
} // namespace

GenerateFractalNoise::GenerateFractalNoise() : GeneratorFilter(tr("Fractal Noise"))
{
    setSize(50.0f);
}

void GenerateFractalNoise::setSize(float v)
{
    // NaN is stored too (it acts as 1).
    if (v == m_size || (std::isnan(v) && std::isnan(m_size))) return;
    m_size = v;
    Q_EMIT sizeChanged();
    Q_EMIT parameterChanged();
}

MORVANTA_PARAM_SETTER_FLOAT(GenerateFractalNoise, setDetail, m_detail, detailChanged)

void GenerateFractalNoise::setSeed(int v)
{
    if (v == m_seed) return;
    m_seed = v;
    m_noise.seed(v);
    Q_EMIT seedChanged();
    Q_EMIT parameterChanged();
}

QString GenerateFractalNoise::controls() const
{
    return QStringLiteral("FilterDialogs/FractalNoiseControls.qml");
}

void GenerateFractalNoise::onTargetChanged(Project*, ImageSurface*)
{
    setSeed(nextRandomSeed());
}

float GenerateFractalNoise::effectiveSize(float size)
{
    return size >= 1.0f ? std::min(size, 1e9f) : 1.0f;
}

float GenerateFractalNoise::effectiveDetail(float detail)
{
    return detail > 0.0f ? std::min(detail, 1.0f) : 0.0f;
}

FilterPassStatePtr GenerateFractalNoise::preparePass(int)
{
    return std::make_shared<FractalNoiseState>(m_noise, m_size, m_detail);
}

float GenerateFractalNoise::fractalSum(const SimplexNoise& noise, float inverseSize, float detail, float x,
                                       float y)
{
    const float c = 5.0f * effectiveDetail(detail) + 1.0f;
    const int n = int(c);
    const float f = c - float(n);
    float u = x * inverseSize, v = y * inverseSize, w = 1.0f, sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        sum += noise.sample(u, v) * w;
        u *= 2.0f;
        v *= 2.0f;
        w *= 0.5f;
    }
    if (f > 0.0f) sum += noise.sample(u, v) * (w * f);
    return sum;
}

int GenerateFractalNoise::greyOf(float sum, float detail)
{
    const float c = 5.0f * effectiveDetail(detail) + 1.0f;
    const float norm = float((1.0 - std::pow(2.0, -double(c))) * 2.0);
    const float g = (sum / norm + 1.0f) * 127.5f;
    if (!(g > 0.0f)) return 0;
    return g >= 255.0f ? 255 : int(g);
}

void GenerateFractalNoise::processTile(ImageSurface* dst, const ImageSurface*, FilterProcess* item)
{
    const auto* state = dynamic_cast<const FractalNoiseState*>(item->passState.get());
    const SimplexNoise& noise = state ? state->noise : m_noise;
    const float inverseSize = 1.0f / effectiveSize(state ? state->size : m_size);
    const float detail = state ? state->detail : m_detail;
    ColourKernel::pointWalk(dst, dst, item->region, item, [&](quint32, int x, int y) {
        const int g = greyOf(fractalSum(noise, inverseSize, detail, float(x), float(y)), detail);
        return 0xff000000u | quint32(g) << 16 | quint32(g) << 8 | quint32(g);
    });
}
