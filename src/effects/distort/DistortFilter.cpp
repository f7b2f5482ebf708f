/*
 * Texture distortion shared by its members: the setters store raw values, preparePass snapshots
 * them sanitised, together with the texture, into an immutable State, and processTile runs
 * displace with the item's State. displace walks the step-aligned region row by row, turns each
 * texel's red and green bytes into an offset and resamples the source bilinearly. When a vector
 * row kernel is available and the source qualifies, whole rows go through it and only the samples
 * it flags are recomputed by the scalar path.
 */
#include "effects/distort/DistortFilter.h"

#include "effects/distort/DisplaceRows.h"

#include "effects/EffectMath.h"
#include "filters/FilterProcess.h"
#include "imaging/TextureCache.h"

#include <algorithm>
#include <cmath>
#include <vector>

DistortFilter::DistortFilter(const QString& name) : AreaFilter(name) {}

DistortFilter::~DistortFilter()
{
    TextureCache::release(m_texture);
}

void DistortFilter::setScale(float value)
{
    // Signals fire only when storeChanged reports a new value, so setting the same value twice
    // emits nothing.
    if (!EffectMath::storeChanged(m_scale, value)) return;
    Q_EMIT scaleChanged();
    Q_EMIT parameterChanged();
}

void DistortFilter::setAmount(float value)
{
    if (!EffectMath::storeChanged(m_amount, value)) return;
    Q_EMIT amountChanged();
    Q_EMIT parameterChanged();
}

float DistortFilter::saneScale(float scale)
{
    return EffectMath::sane(scale, 1.0f, 0.01f, 10000.0f);
}

float DistortFilter::saneAmount(float amount)
{
    return EffectMath::sane(amount, 20.0f, 0.0f, 500.0f);
}

QRect DistortFilter::inputRect(const QRect& rect)
{
    // Offsets reach at most amount / 2 plus the bilinear neighbour, so ceil(amount) covers them:
    // amount 20 grows the rect by 20 per side while samples reach about 11 pixels.
    const int a = int(std::ceil(saneAmount(m_amount)));
    return rect.adjusted(-a, -a, a, a);
}

QString DistortFilter::controls() const
{
    return QStringLiteral("FilterDialogs/DistortControls.qml");
}

void DistortFilter::acquireDisplacementTexture()
{
    // A held texture is kept; a failed acquire leaves null, so the next target change tries again.
    if (m_texture) return;
    m_texture = TextureCache::acquire(texturePath());
    if (m_texture) m_texture->setWrap(1);
}

void DistortFilter::onTargetChanged(Project*, ImageSurface*)
{
    acquireDisplacementTexture();
}

FilterPassStatePtr DistortFilter::preparePass(int)
{
    // The State only borrows the texture; the filter releases it in its destructor.
    return std::make_shared<State>(saneScale(m_scale), saneAmount(m_amount), m_texture);
}

std::shared_ptr<const DistortFilter::State> DistortFilter::itemState(const FilterProcess* item)
{
    auto state = std::dynamic_pointer_cast<const State>(item->passState);
    // A pass state that is null or not a State is replaced by one built from the current values.
    if (!state) state = std::static_pointer_cast<const State>(DistortFilter::preparePass(item->pass));
    return state;
}

void DistortFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    displace(dst, src, item, *itemState(item));
}

namespace {

// EffectMath::bilinear with the four corners read straight from the buffer when they all lie inside it
// (where AreaFilter::samplePixel reads the same pixels): the same operations in the same order.
inline EffectMath::PremulF bilinearSample(const ImageSurface* s, float x, float y, int W, int H)
{
    float cx = x, cy = y;
    // x == x is false only for NaN, which reads as 0.
    if (!(cx == cx)) cx = 0.0f;
    if (!(cy == cy)) cy = 0.0f;
    cx = std::clamp(cx, -1e8f, 1e8f);
    cy = std::clamp(cy, -1e8f, 1e8f);
    const float fx = std::floor(cx), fy = std::floor(cy);
    const int lx = int(fx) - s->x, ly = int(fy) - s->y;
    const int w = s->width(), h = s->height();
    // The unsigned casts turn negative offsets into huge values, so one test keeps lx in 0..w-2. w
    // < 2 is still needed, since w = 0 makes w - 1 wrap to the largest unsigned and pass every lx.
    // Tiled sources and outside corners take EffectMath::bilinear with the raw x and y.
    if (s->wrapMode() == 1 || unsigned(lx) >= unsigned(w - 1) || unsigned(ly) >= unsigned(h - 1) || w < 2 || h < 2)
        return EffectMath::bilinear(s, x, y, W, H);
    const float u = cx - fx, v = cy - fy;
    const quint32* p = s->constBits() + qsizetype(ly) * w + lx;
    using EffectMath::lerp;
    using EffectMath::premultiply;
    return lerp(lerp(premultiply(p[0]), premultiply(p[1]), u), lerp(premultiply(p[w]), premultiply(p[w + 1]), u), v);
}

} // namespace

void DistortFilter::displace(ImageSurface* dst, const ImageSurface* src, FilterProcess* item, const State& state)
{
    const int step = item->region.effectiveStep();
    const QRect a = StepRect::alignToStep(item->region.alignToStep() & dst->rect(), step);
    // The row count is announced before the empty-rect return.
    item->beginRows(item->rowSteps());
    if (a.isEmpty()) return;
    const QSize canvas = EffectMath::canvasSize(item);
    const int W = canvas.width(), H = canvas.height();
    const ImageSurface* texture = state.texture;
    const float amount = state.amount;
    const bool direct = state.scale == 1.0f;
    const float inverse = 1.0f / state.scale;
    // A tiled texture read at every pixel walks its columns with a wrapping index (texture->pixel's
    // remainders, taken once per row).
    const bool walk = texture && direct && texture->wrapMode() == 1 && texture->width() > 0 && texture->height() > 0;
    // Without a walk, tw and th are 1, so step % tw below never divides by zero.
    const int tw = walk ? texture->width() : 1, th = walk ? texture->height() : 1;
    // C++ % keeps the sign: v = -3, n = 512 gives -3, then 509.
    auto wrapped = [](int v, int n) {
        v %= n;
        return v < 0 ? v + n : v;
    };
    // The vector rows take every sample whose source corners lie inside the buffer.
    static const DisplaceRowKernel vectorRow = avx2DisplaceRow();
    const bool vectors = vectorRow && texture && src->wrapMode() != 1 && src->width() >= 2 && src->height() >= 2 &&
                         qint64(src->width()) * (src->height() + 1) < qint64(1) << 31;
    const int columns = (a.right() - a.left()) / step + 1;
    std::vector<quint32> texels(vectors ? size_t(columns) : 0), values(texels.size());
    std::vector<unsigned char> fallback(texels.size());
    for (int y = a.top(); y <= a.bottom(); y += step) {
        // A false nextRow ends the tile, leaving later rows unwritten.
        if (!item->nextRow()) return;
        quint32* line = dst->scanLine(y);
        if (!texture) {
            for (int x = a.left(); x <= a.right(); x += step)
                line[x - dst->x] = src->pixel(x, y);
            continue;
        }
        const quint32* texRow = walk ? texture->constBits() + qsizetype(wrapped(y - texture->y, th)) * tw : nullptr;
        int tx = walk ? wrapped(a.left() - texture->x, tw) : 0;
        // tx < tw and txStep < tw, so one subtraction keeps tx in range.
        const int txStep = step % tw;
        // In walk mode each call advances tx, so texel must be called once per column, left to
        // right.
        auto texel = [&](int x) {
            if (walk) {
                const quint32 t = texRow[tx];
                tx += txStep;
                if (tx >= tw) tx -= tw;
                return t;
            }
            return direct ? texture->pixel(x, y)
                          : EffectMath::unpremultiply(
                                EffectMath::bilinear(texture, float(x) * inverse, float(y) * inverse, W, H));
        };
        auto displaced = [&](int x, quint32 t) {
            // The factor is the float nearest 1/255: byte 0 gives -amount/2; amount 20 with red
            // 191 gives 20 x (0.749 - 0.5), about 4.98.
            const float dx = amount * (float((t >> 16) & 0xffu) * 0.003921568859368563f - 0.5f);
            const float dy = amount * (float((t >> 8) & 0xffu) * 0.003921568859368563f - 0.5f);
            return EffectMath::unpremultiply(bilinearSample(src, float(x) + dx, float(y) + dy, W, H));
        };
        if (!vectors) {
            for (int x = a.left(); x <= a.right(); x += step)
                line[x - dst->x] = displaced(x, texel(x));
            continue;
        }
        if (walk) {
            quint32* t = texels.data();
            for (int k = 0; k < columns; ++k) {
                t[k] = texRow[tx];
                tx += txStep;
                if (tx >= tw) tx -= tw;
            }
        } else {
            for (int k = 0, x = a.left(); k < columns; ++k, x += step)
                texels[size_t(k)] = texel(x);
        }
        // Samples whose corners lie outside come back with their fallback byte set.
        vectorRow(DisplaceRow{texels.data(), columns, a.left(), step, y, amount, src->constBits(), src->width(),
                              src->height(), src->x, src->y},
                  values.data(), fallback.data());
        quint32* out = line + (a.left() - dst->x);
        // Flagged samples are recomputed by the scalar path from the same texel; the rest take the
        // kernel's value.
        for (int k = 0; k < columns; ++k)
            out[ptrdiff_t(k) * step] =
                fallback[size_t(k)] ? displaced(a.left() + k * step, texels[size_t(k)]) : values[size_t(k)];
    }
}
