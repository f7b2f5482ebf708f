/*
 * Generates opaque grey fractal noise from seeded simplex noise. preparePass freezes a copy of the
 * noise, size and detail. processTile turns detail into whole octaves, a partial-octave weight and
 * a normaliser once per tile. It then hands each output row to the AVX-512 row function when the
 * processor has one and the hook allows it, otherwise to scalarRow. fractalSum and greyOf are the
 * per-pixel forms the row functions repeat, and every target change draws a new seed.
 */
#include "effects/generate/GenerateFractalNoise.h"

#include "filters/adjustments/ColourKernelSupport.h"
#include "effects/generate/FractalNoiseRows.h"
#include "imaging/SeedSource.h"

#include <atomic>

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
    // NaN fails the comparison and acts as 1, as does 0.5; 50 stays 50, and anything above 1e9 is
    // capped there.
    return size >= 1.0f ? std::min(size, 1e9f) : 1.0f;
}

float GenerateFractalNoise::effectiveDetail(float detail)
{
    // NaN and negatives give 0, values above 1 give 1, so c below runs from 1 to 6.
    return detail > 0.0f ? std::min(detail, 1.0f) : 0.0f;
}

FilterPassStatePtr GenerateFractalNoise::preparePass(int)
{
    return std::make_shared<FractalNoiseState>(m_noise, m_size, m_detail);
}

float GenerateFractalNoise::fractalSum(const SimplexNoise& noise, float inverseSize, float detail, float x,
                                       float y)
{
    // For example, detail 0.5 gives c = 3.5, n = 3 and f = 0.5: octaves with weights 1, 0.5 and
    // 0.25, then a fourth at 0.125 * 0.5.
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

namespace {
float normOf(float c)
{
    // Computed as 2(1 - 2^-c) in double, then rounded to float; c = 3.5 gives about 1.823.
    return float((1.0 - std::pow(2.0, -double(c))) * 2.0);
}

int greyOfNormalised(float sum, float norm)
{
    // Maps sum / norm from -1..1 onto 0..255; a sum of 0 gives 127.5, which truncates to 127.
    const float g = (sum / norm + 1.0f) * 127.5f;
    // NaN also fails this test, so it gives 0.
    if (!(g > 0.0f)) return 0;
    return g >= 255.0f ? 255 : int(g);
}

// The plain row: fractalSum and greyOf with the octave count and normaliser worked out once.
void scalarRow(const FractalNoiseRow& row, int x0, int y, int step, int count, uint32_t* out)
{
    for (int i = 0; i < count; ++i) {
        const float x = float(x0 + i * step);
        float u = x * row.inverseSize, v = float(y) * row.inverseSize, w = 1.0f, sum = 0.0f;
        for (int o = 0; o < row.octaves; ++o) {
            sum += row.noise->sample(u, v) * w;
            u *= 2.0f;
            v *= 2.0f;
            w *= 0.5f;
        }
        if (row.fraction > 0.0f) sum += row.noise->sample(u, v) * (w * row.fraction);
        const quint32 g = quint32(greyOfNormalised(sum, row.norm));
        // The same level goes into red, green and blue, under an opaque alpha.
        out[ptrdiff_t(i) * step] = 0xff000000u | g << 16 | g << 8 | g;
    }
}

// Read with a relaxed load per tile, because it only selects which of two functions with identical
// output runs.
std::atomic<bool> vectorRows{true};
} // namespace

void setFractalNoiseVectorRows(bool on)
{
    vectorRows.store(on);
}

int GenerateFractalNoise::greyOf(float sum, float detail)
{
    return greyOfNormalised(sum, normOf(5.0f * effectiveDetail(detail) + 1.0f));
}

void GenerateFractalNoise::processTile(ImageSurface* dst, const ImageSurface*, FilterProcess* item)
{
    // Without a FractalNoiseState, the tile falls back to the filter's live noise, size and
    // detail.
    const auto* state = dynamic_cast<const FractalNoiseState*>(item->passState.get());
    const SimplexNoise& noise = state ? state->noise : m_noise;
    const float inverseSize = 1.0f / effectiveSize(state ? state->size : m_size);
    const float detail = state ? state->detail : m_detail;
    const float c = 5.0f * effectiveDetail(detail) + 1.0f;
    const int octaves = int(c);
    const FractalNoiseRow row{&noise, inverseSize, octaves, c - float(octaves), normOf(c)};
    // The static makes the processor check run once per process.
    static const FractalNoiseRowFn vector = fractalNoiseRowAvx512();
    const FractalNoiseRowFn rowFn = vector && vectorRows.load(std::memory_order_relaxed) ? vector : scalarRow;

    const int s = item->region.effectiveStep();
    const QRect r = ColourKernel::pointRegion(dst, dst, item->region);
    // Progress counts one unit per output row; a height of 512 with s = 2 gives 256.
    item->beginRows(r.isEmpty() ? 0 : r.height() / s);
    if (r.isEmpty()) return;
    const int count = r.width() / s;
    for (int y = r.top(); y <= r.bottom(); y += s) {
        // When nextRow returns false, the tile stops and the remaining rows are left unwritten.
        if (!item->nextRow()) return;
        rowFn(row, r.left(), y, s, count, dst->pixelAddress(r.left(), y));
    }
}
