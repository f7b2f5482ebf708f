/*
 * Chooses curve preset looks and runs them with a blend and a vignette. Choosing an index calls
 * loadPreset on that file. preparePass copies the curves snapshot and the blend and vignette
 * values into one pass state. processTile reads that state and runs the curves over each row; when
 * the vignette is above 0 or the blend below 1, it mixes the curves result with the source and
 * scales the colour channels by a falloff centred on half the canvas. A vector row does curves and
 * blend together where one exists and vector rows are on; otherwise the scalar curves rows are
 * followed by blendVignetteRowWith.
 */
#include "filters/adjustments/ColourPresetFilter.h"

#include "filters/FilterPreviewProvider.h"
#include "filters/adjustments/ColourRows.h"
#include "filters/adjustments/PointKernel.h"
#include "imaging/ObjectModel.h"

#include <QFileInfo>
#include <QImage>

#include <emmintrin.h>

#include <limits>
#include <vector>

ColourPresetFilter::ColourPresetFilter() : m_presets(new ObjectModel) {}

// renderThumbnails appends each provider both to m_previews and to the model; qDeleteAll over
// m_previews is what deletes them.
ColourPresetFilter::~ColourPresetFilter()
{
    delete m_presets;
    qDeleteAll(m_previews);
    delete m_previewSource;
}

// With no preset files this does nothing, and an index equal to the current one loads nothing and
// emits nothing; unlike the other setters it emits no parameterChanged() itself.
void ColourPresetFilter::setPresetIdx(int idx)
{
    if (m_presetFiles.isEmpty()) return;
    // Out-of-range indexes are clamped: 40 with 27 files becomes 26, and -5 becomes 0.
    idx = std::clamp(idx, 0, int(m_presetFiles.size()) - 1);
    if (idx == m_presetIdx) return;
    m_presetIdx = idx;
    // The preset is loaded before the signal, so a handler of presetIdxChanged runs after
    // loadPreset returns.
    loadPreset(m_presetFiles.at(idx));
    Q_EMIT presetIdxChanged();
}

void ColourPresetFilter::setBlendAmount(float v)
{
    // An unchanged value emits nothing; a NaN argument compares neither less nor greater, so it
    // returns without storing.
    if (!(v < m_blendAmount || v > m_blendAmount)) return;
    m_blendAmount = v;
    Q_EMIT blendAmountChanged();
    Q_EMIT parameterChanged();
}

void ColourPresetFilter::setVignette(float v)
{
    if (!(v < m_vignette || v > m_vignette)) return;
    m_vignette = v;
    Q_EMIT vignetteChanged();
    Q_EMIT parameterChanged();
}

// A const getter that fills the mutable preview members and the model on its first call.
QObject* ColourPresetFilter::presets() const
{
    renderThumbnails();
    return m_presets;
}

QStringList ColourPresetFilter::presetNames() const
{
    QStringList names;
    // baseName stops at the first dot, so ":/Presets/Curves/BW-3.mcp" gives "BW-3".
    for (const QString& file : m_presetFiles)
        names << QFileInfo(file).baseName();
    return names;
}

QString ColourPresetFilter::controls() const
{
    return QStringLiteral("FilterDialogs/ColourPresetControls.qml");
}

bool ColourPresetFilter::supportsMonochrome() const
{
    return false;
}

void ColourPresetFilter::onTargetChanged(Project* project, ImageSurface* target)
{
    // Resetting the index to -1 after the base handling makes setPresetIdx(0) differ from the
    // stored value, so the first preset is loaded again on every new target.
    CurvesFilter::onTargetChanged(project, target);
    renderThumbnails();
    m_presetIdx = -1;
    setPresetIdx(0);
}

// Only stores the list and path; nothing is rendered or loaded until renderThumbnails or
// onTargetChanged runs.
void ColourPresetFilter::buildPresets(const QString& preview, const QStringList& files)
{
    m_presetFiles = files;
    m_previewImage = preview;
}

void ColourPresetFilter::renderThumbnails() const
{
    // m_previewSource marks the thumbnails as done; with no preset files it stays null and nothing
    // is made.
    if (m_previewSource || m_presetFiles.isEmpty()) return;
    m_previewSource = new ImageSurface(QImage(m_previewImage).convertToFormat(QImage::Format_ARGB32));
    for (const QString& file : m_presetFiles) {
        auto* provider = new FilterPreviewProvider;
        // A fresh filter per file, with the default blend 1 and vignette 0.5, loads the preset; it
        // is destroyed at the end of each iteration.
        ColourPresetFilter look;
        look.loadPreset(file);
        provider->render(&look, m_previewSource);
        m_previews.append(provider);
        m_presets->append(provider);
    }
}

FilterPassStatePtr ColourPresetFilter::preparePass(int pass)
{
    auto state = std::make_shared<ColourPresetPassState>();
    // static_pointer_cast does no check: the base preparePass must return a CurvesPassState.
    const auto curves = std::static_pointer_cast<const CurvesPassState>(CurvesFilter::preparePass(pass));
    // Assigns through the base-class reference, copying only the curves part into the derived
    // state.
    static_cast<CurvesPassState&>(*state) = *curves;
    state->blendAmount = PointKernel::finiteOr0(m_blendAmount);
    state->vignette = PointKernel::finiteOr0(m_vignette);
    return state;
}

namespace {

// The vignette's horizontal term dx^2 for each sample x0 + i x step of a row (0 where cx is 0).
void vignetteColumns(int cx, int count, int step, int x0, double* dx2)
{
    // The float 0.3 widened to double, so the edge matches the float value rather than the double
    // 0.3.
    const double edge = double(0.3f);
    for (int i = 0; i < count; ++i) {
        const int x = x0 + i * step;
        // The distance from the centre as a fraction of cx, less the edge and floored at 0: with
        // cx 100 and x 20, 0.8 - 0.3 gives about 0.5, squared about 0.25; x from 70 to 130 gives
        // 0.
        const double dx = cx != 0 ? std::max(0.0, std::abs(double(cx - x) / double(cx)) - edge) : 0.0;
        dx2[i] = dx * dx;
    }
}

// blendVignetteRow with the row's horizontal terms given. The channels of a pixel go through the
// same float operations side by side in four lanes; converting with the default rounding mode rounds
// to nearest with ties to even, as nearbyint does.
void blendVignetteRowWith(float blendAmount, float vignette, const double* dx2, int cy, const quint32* source,
                          quint32* d, int count, int step, int y)
{
    const double edge = double(0.3f);
    const double dy = cy != 0 ? std::max(0.0, std::abs(double(cy - y) / double(cy)) - edge) : 0.0;
    const double dy2 = dy * dy;
    const double half = 0.5 * double(vignette);
    const __m128i zero = _mm_setzero_si128();
    const __m128 unit = _mm_set1_ps(0.003921568859368563f);
    const __m128 blend = _mm_set1_ps(blendAmount), keep = _mm_set1_ps(1.0f - blendAmount);
    const __m128 scale = _mm_set1_ps(255.0f), top = _mm_set1_ps(255.0f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const auto lanes = [&](quint32 p) {
        const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), zero), zero);
        return _mm_mul_ps(_mm_cvtepi32_ps(v), unit);
    };
    for (int i = 0; i < count; ++i) {
        const ptrdiff_t k = ptrdiff_t(i) * step;
        // With vignette 0.5 and dx2 + dy2 of 0.25, f = 1 - 0.25 x 0.25 = 0.9375; where f is
        // negative the product is negative and the clamp gives 0.
        const float f = float(1.0 - half * (dx2[i] + dy2));
        const quint32 op = source[k];
        // d still holds the curves result and is read before being overwritten: with blend 0.75, a
        // red of 200 in d and 100 in the source gives 0.75 x 200 + 0.25 x 100 = 175.
        const __m128 mixed = _mm_add_ps(_mm_mul_ps(lanes(d[k]), blend), _mm_mul_ps(lanes(op), keep));
        const __m128 c = _mm_mul_ps(_mm_mul_ps(mixed, _mm_set1_ps(f)), scale);
        // Non-finite values give 0; finite ones are clamped to 0..255.
        const __m128 finite = _mm_cmplt_ps(_mm_and_ps(c, magnitude), infinity);
        const __m128 clamped = _mm_and_ps(_mm_min_ps(_mm_max_ps(c, _mm_setzero_ps()), top), finite);
        __m128i bytes = _mm_cvtps_epi32(clamped);
        // The saturating packs narrow the four values, already 0..255, to the low four bytes in B,
        // G, R, A order.
        bytes = _mm_packs_epi32(bytes, bytes);
        bytes = _mm_packus_epi16(bytes, bytes);
        // Alpha always comes from the source pixel; the alpha lane's result is dropped.
        d[k] = (op & 0xff000000u) | (quint32(_mm_cvtsi128_si32(bytes)) & 0x00ffffffu);
    }
}

} // namespace

// Computes the horizontal terms for this row alone; a count of 0 or below gives an empty vector
// and writes no pixels.
void blendVignetteRow(float blendAmount, float vignette, int cx, int cy, const quint32* source, quint32* d,
                      int count, int step, int x0, int y)
{
    std::vector<double> dx2(size_t(std::max(count, 0)));
    vignetteColumns(cx, count, step, x0, dx2.data());
    blendVignetteRowWith(blendAmount, vignette, dx2.data(), cy, source, d, count, step, y);
}

void ColourPresetFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    // item must be non-null here; without a colour-preset state the tile is left unwritten.
    const auto* state = dynamic_cast<const ColourPresetPassState*>(item->passState.get());
    if (!state) return;
    // Both steps are skipped only when the vignette is 0 or below and the blend is 1 or above.
    const bool blend = state->vignette > 0.0f || state->blendAmount < 1.0f;
    // Integer halves: 1001 wide gives 500; a canvas 1 pixel wide gives 0, where vignetteColumns
    // makes every term 0.
    const int cx = item->canvasBounds.width() / 2;
    const int cy = item->canvasBounds.height() / 2;
    // Every row of the tile visits the same columns: their vignette terms are worked out once.
    std::vector<double> dx2;
    // Resolved once per process, while colourVectorRows() is checked on every tile, so turning
    // vector rows off takes effect at once.
    static const PresetRowFn presetRowVector = presetRowAvx512();
    const PresetRowFn presetRow = colourVectorRows() ? presetRowVector : nullptr;
    // The vector path is taken only when blending; otherwise the scalar curves rows run alone even
    // where a vector row exists.
    if (blend && presetRow) {
        // Repacks the curves as alpha, red, green, blue, 256 entries each, the k x 256 + v layout
        // of the row's tables.
        qint32 tables[1024];
        for (int i = 0; i < 256; ++i) {
            tables[i] = state->tables.alpha[size_t(i)];
            tables[256 + i] = state->tables.red[size_t(i)];
            tables[512 + i] = state->tables.green[size_t(i)];
            tables[768 + i] = state->tables.blue[size_t(i)];
        }
        PointKernel::forEachRow(dst, src, item, [&](const quint32* in, quint32* out, int count, int step, int x, int y) {
            if (dx2.empty()) {
                // Room for a whole last vector of terms.
                dx2.resize(size_t(std::max(count, 0)) + 16);
                vignetteColumns(cx, count, step, x, dx2.data());
            }
            // The row function works out dy from y and cy itself, as blendVignetteRowWith does.
            const PresetBlendParams p{state->blendAmount, state->vignette, cy, dx2.data()};
            presetRow(*state, tables, p, in, out, count, step, y);
        });
        return;
    }
    const CurvesRows rows(*state);
    PointKernel::forEachRow(
        dst, src, item, [state, blend, cx, cy, &dx2, &rows](const quint32* in, quint32* out, int count, int step, int x, int y) {
            // Curves go first because the blend then reads out as the curves result and in as the
            // source.
            rows(in, out, count, step);
            if (!blend) return;
            if (dx2.empty()) {
                // No padding here: the scalar blend reads exactly count terms.
                dx2.resize(size_t(std::max(count, 0)));
                vignetteColumns(cx, count, step, x, dx2.data());
            }
            blendVignetteRowWith(state->blendAmount, state->vignette, dx2.data(), cy, in, out, count, step, y);
        });
}

QuickColourFilter::QuickColourFilter()
{
    setName(tr("Quick Color"));
    QStringList files;
    for (const QString& n : lookNames())
        files << QStringLiteral(":/Presets/Curves/%1.mcp").arg(n);
    buildPresets(QStringLiteral(":/Textures/Images/Filters/QuickColourPreview.png"), files);
}

QStringList QuickColourFilter::lookNames()
{
    // This order is the preset index order, so the first name is the look selected on attach.
    return {QStringLiteral("Miami"),      QStringLiteral("Helsinki"),  QStringLiteral("Torquay"),
            QStringLiteral("Bern"),       QStringLiteral("Dakar"),     QStringLiteral("London"),
            QStringLiteral("Madrid"),     QStringLiteral("Riga"),      QStringLiteral("Palma"),
            QStringLiteral("Panama"),     QStringLiteral("Bucharest"), QStringLiteral("Oban"),
            QStringLiteral("Bristol"),    QStringLiteral("Casablanca"), QStringLiteral("Minsk"),
            QStringLiteral("SanJose"),    QStringLiteral("Gaborone"),  QStringLiteral("Sofia"),
            QStringLiteral("Dublin"),     QStringLiteral("Kampala"),   QStringLiteral("Freetown"),
            QStringLiteral("Scarborough"), QStringLiteral("Warsaw"),   QStringLiteral("Abuja"),
            QStringLiteral("Kiev"),       QStringLiteral("Lisbon"),    QStringLiteral("Prague")};
}

MonochromeFilter::MonochromeFilter()
{
    setName(tr("Monochrome"));
    QStringList files;
    // Files BW-1 to BW-9 in index order.
    for (int i = 1; i <= 9; ++i)
        files << QStringLiteral(":/Presets/Curves/BW-%1.mcp").arg(i);
    buildPresets(QStringLiteral(":/Textures/Images/Filters/MonochromePreview.png"), files);
}
