#include "effects/generate/LensFlareFilter.h"

#include "effects/generate/LensFlareRows.h"
#include "effects/generate/SteppedBlend.h"

#include "document/Project.h"
#include "filters/AreaFilter.h"
#include "filters/FilterPreviewProvider.h"
#include "filters/FilterProcess.h"
#include "filters/adjustments/ColourKernelSupport.h"
#include "imaging/BlendOp.h"
#include "imaging/KissRandom.h"
#include "imaging/ObjectModel.h"
#include "imaging/PaintDab.h"
#include "imaging/TextureCache.h"
#include "imaging/blocks/ThreadScratch.h"

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

constexpr double twoPi = 6.283185307179586;

// A float channel value truncated into 0..255 (NaN gives 0).
inline quint32 toByte(float v)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return quint32(v);
}

// A finite coordinate within int range for a truncated pixel position.
inline int toPixel(float v)
{
    if (!(v == v)) return 0;
    return int(std::clamp(v, -1.0e9f, 1.0e9f));
}

// noise(t) of the sparkle table: smooth interpolation between neighbouring table entries, the entry
// index taken modulo 256 as a byte (so negative indices wrap too).
float smoothNoise(const std::array<float, 256>& table, double t)
{
    const double k = std::floor(t);
    const float f = float(t - k);
    const auto kb = quint8(std::int64_t(k) & 255);
    const float p = table[kb];
    const float q = table[quint8(kb + 1)];
    return p + (q - p) * f * f * (3.0f - 2.0f * f);
}

// The values of pass 1's dither stream, float(signedUniform()) of KissRandom(ditherSeed) one after
// another. Every work item starts the stream afresh, so its first values are one process-wide table,
// made once (grown on demand up to a bound) and then only read; an item reading past the table goes
// on with a generator of its own from the table's end.
class DitherStream
{
public:
    explicit DitherStream(size_t count) : m_table(tableOf(count)), m_tail(m_table->end), m_tailAt(m_table->size) {}

    // Values first .. first + count - 1; calls ask for consecutive ranges in order.
    const float* values(size_t first, size_t count)
    {
        if (first + count <= m_table->size) return m_table->values.get() + first;
        m_buffer.resize(count);
        for (size_t k = 0; k < count; ++k) {
            const size_t at = first + k;
            if (at < m_table->size) {
                m_buffer[k] = m_table->values[at];
            } else {
                Q_ASSERT(at == m_tailAt);
                m_buffer[k] = float(m_tail.signedUniform());
                ++m_tailAt;
            }
        }
        return m_buffer.data();
    }

    // The values of samples first .. first + count - 1 (perSample values each, 3, 6 or 9) as perSample
    // planes: planes[j][k] is value j of sample first + k. From the table's planes when it holds them,
    // else from rowValues (those samples' values in stream order, as values() gave them) turned around.
    void planes(size_t first, size_t count, int perSample, const float* rowValues, const float** planes)
    {
        const int terms = perSample / 3;
        if (const float* all = planesOf(m_table, terms); all && first + count <= m_table->size / size_t(perSample)) {
            const size_t samples = m_table->size / size_t(perSample);
            for (int j = 0; j < perSample; ++j)
                planes[j] = all + size_t(j) * samples + first;
            return;
        }
        m_planeBuffer.resize(count * size_t(perSample));
        for (int j = 0; j < perSample; ++j) {
            float* plane = m_planeBuffer.data() + size_t(j) * count;
            for (size_t k = 0; k < count; ++k)
                plane[k] = rowValues[k * size_t(perSample) + size_t(j)];
            planes[j] = plane;
        }
    }

private:
    struct Table
    {
        size_t size = 0;
        std::unique_ptr<float[]> values;
        KissRandom end; // the generator after the table's last value
        // The values as planes for 1, 2 and 3 terms (3, 6 or 9 values a sample), made when first asked
        // for: plane j of size / perSample samples, one after the other.
        mutable std::atomic<const float*> planes[3] = {nullptr, nullptr, nullptr};
        mutable std::unique_ptr<float[]> planeData[3];
    };

    static std::mutex& tableMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    static const float* planesOf(const Table* t, int terms)
    {
        if (terms < 1 || terms > 3) return nullptr;
        const float* made = t->planes[terms - 1].load(std::memory_order_acquire);
        if (made) return made;
        std::lock_guard<std::mutex> lock(tableMutex());
        made = t->planes[terms - 1].load(std::memory_order_relaxed);
        if (made) return made;
        const size_t perSample = size_t(3 * terms), samples = t->size / perSample;
        std::unique_ptr<float[]> data(new float[samples * perSample]);
        for (size_t j = 0; j < perSample; ++j)
            for (size_t k = 0; k < samples; ++k)
                data[j * samples + k] = t->values[k * perSample + j];
        made = data.get();
        t->planeData[terms - 1] = std::move(data);
        t->planes[terms - 1].store(made, std::memory_order_release);
        return made;
    }
    // 8 MiB: a preview block or an applied tile of the glow at full size reads from the table.
    static constexpr size_t maxTableSize = size_t(1) << 21;

    static const Table* tableOf(size_t count)
    {
        static std::atomic<const Table*> current{nullptr};
        static std::vector<std::unique_ptr<Table>> tables; // older tables stay for readers holding them
        const size_t wanted = std::min(count, maxTableSize);
        const Table* t = current.load(std::memory_order_acquire);
        if (t && t->size >= wanted) return t;
        std::lock_guard<std::mutex> lock(tableMutex());
        t = current.load(std::memory_order_relaxed);
        if (t && t->size >= wanted) return t;
        auto grown = std::make_unique<Table>();
        grown->size = std::min(maxTableSize, std::max({wanted, size_t(1) << 16, t ? 2 * t->size : 0}));
        grown->values.reset(new float[grown->size]);
        size_t k = 0;
        KissRandom random(LensFlareFilter::ditherSeed);
        if (t) {
            std::copy(t->values.get(), t->values.get() + t->size, grown->values.get());
            k = t->size;
            random = t->end;
        }
        for (; k < grown->size; ++k)
            grown->values[k] = float(random.signedUniform());
        grown->end = random;
        t = grown.get();
        tables.push_back(std::move(grown));
        current.store(t, std::memory_order_release);
        return t;
    }

    const Table* m_table;
    KissRandom m_tail;
    size_t m_tailAt;
    std::vector<float> m_buffer;
    std::vector<float> m_planeBuffer;
};

// An item's element layer over memory it does not own.
class IrisLayer : public ImageSurface
{
public:
    IrisLayer(quint32* pixels, const QRect& r) : ImageSurface(ViewTag{}, pixels, r) {}
};

// The canvas bounds of the run's first pass, whose input is the run's source: the project's canvas
// (every pass has it), else that source's rectangle.
QRect firstPassCanvas(const FilterProcess& item)
{
    if (item.project) return item.canvasBounds;
    return item.source ? item.source->rect() : QRect();
}

} // namespace

int flareRowScalar(const FlareRowParams& p, const quint32* source, int n, int x0, int step, int y,
                   const float* dither, quint32* out)
{
    const float dy = p.ly - float(y);
    for (int i = 0; i < n; ++i) {
        const quint32 px = source[i];
        float c[3] = {float((px >> 16) & 255), float((px >> 8) & 255), float(px & 255)};
        float a = float(px >> 24) * 0.003921568859368563f;
        const float dx = p.lx - float(x0 + i * step);
        const float d2 = dx * dx + dy * dy;
        auto add = [&](const float* col, float g) {
            for (int k = 0; k < 3; ++k)
                c[k] = c[k] + col[k] * g + *dither++;
            a = a + g - a * g;
        };
        if (p.glow) add(p.glowC, p.glowAmount / (d2 * p.kGlow + 1.0f));
        if (p.sparkle) {
            const float s1 = p.sparkleAmount / (d2 * p.kS1 + 1.0f);
            const float s2 = 1.0f / (d2 * p.kS2 + 1.0f);
            double theta = std::atan2(double(dx), double(dy));
            if (theta < 0.0) theta += twoPi;
            const float f = float(theta * 0.15915494309189535) * 1024.0f;
            const int j = int(f);
            const float t0 = p.table[j & 1023], t1 = p.table[(j + 1) & 1023];
            const float v = t0 + (t1 - t0) * (f - float(j));
            add(p.sparkleC, s1 * (v + (1.0f - v) * s2));
        }
        if (p.streak) {
            const float ex = dx / p.streakX, ey = dy / p.streakY;
            add(p.streakC, p.streakAmount / ((ex * ex + ey * ey) * p.kStreak + 1.0f));
        }
        out[i] = toByte(a * 255.0f) << 24 | toByte(c[0]) << 16 | toByte(c[1]) << 8 | toByte(c[2]);
    }
    return n;
}

LensFlareFilter::LensFlareFilter() : GeneratorFilter(tr("Light Effects")), m_presets(new ObjectModel)
{
    m_noiseTable = makeNoiseTable();
    // Only the soft circle is stamped; the other element shapes are not used by any look.
    m_elementTextures.append(TextureCache::acquire(QStringLiteral(":/Textures/Images/Filters/CircleSoft.png")));
    if (m_elementTextures.front()) m_packedCircle = std::make_shared<const PackedDabTip>(m_elementTextures.front());
}

LensFlareFilter::~LensFlareFilter()
{
    for (ImageSurface* t : m_elementTextures)
        TextureCache::release(t);
    delete m_presets;
    qDeleteAll(m_previews);
    delete m_thumbnailSource;
}

std::array<float, 256> LensFlareFilter::makeNoiseTable()
{
    KissRandom random;
    random.z = random.jsr = 0xb610de45u;
    random.w = random.jcong = 0xf4cd7653u;
    std::array<float, 256> table{};
    for (float& v : table)
        v = float(random.uniform());
    return table;
}

std::array<float, 1024> LensFlareFilter::sparkleTable(const std::array<float, 256>& noise, float density)
{
    std::array<float, 1024> table{};
    const double d = double(density);
    const float B = float((d * d * 70.0 + 1.0) * twoPi);
    // A density without a usable period (NaN, infinite, or past the reach of the table index) gives a
    // flat table.
    if (!(B > 0.0f) || !(B < 1.0e9f)) return table;
    const float step = B * 0.0009765625f;
    for (int i = 0; i < 1024; ++i) {
        double x = double(float(i) * step);
        x = x - std::floor(x / double(B)) * double(B);
        table[size_t(i)] = float((double(smoothNoise(noise, x - double(B))) * x +
                                  double(smoothNoise(noise, x)) * (double(B) - x)) /
                                 double(B));
    }
    return table;
}

int LensFlareFilter::irisCount(float density)
{
    const double n = double(density) * double(density) * 100.0 + 1.0;
    if (!(n >= 1.0)) return 1;
    if (n >= double(maxIrisElements)) return maxIrisElements;
    return int(float(n));
}

QStringList LensFlareFilter::builtInPresets()
{
    QStringList files;
    for (const char* name : {"Basic", "StarBurst", "HeadLight", "SciFi", "Sunny", "Alien", "Fat", "Beam", "Cool"})
        files << QStringLiteral(":/Presets/LensFlare/%1.mlf").arg(QLatin1String(name));
    return files;
}

void LensFlareFilter::setLightPos(const QPoint& p)
{
    if (p == m_lightPos) return;
    m_lightPos = p;
    Q_EMIT lightPosChanged();
    Q_EMIT parameterChanged();
}

MORVANTA_PARAM_SETTER_FLOAT(LensFlareFilter, setGlowStrength, m_glowStrength, glowStrengthChanged)
MORVANTA_PARAM_SETTER_FLOAT(LensFlareFilter, setGlowSize, m_glowSize, glowSizeChanged)
MORVANTA_PARAM_SETTER(LensFlareFilter, setGlowCol, const QColor&, m_glowCol, glowColChanged)
MORVANTA_PARAM_SETTER_FLOAT(LensFlareFilter, setSparkleStrength, m_sparkleStrength, sparkleStrengthChanged)
MORVANTA_PARAM_SETTER_FLOAT(LensFlareFilter, setSparkleSize, m_sparkleSize, sparkleSizeChanged)
MORVANTA_PARAM_SETTER_FLOAT(LensFlareFilter, setSparkleDensity, m_sparkleDensity, sparkleDensityChanged)
MORVANTA_PARAM_SETTER(LensFlareFilter, setSparkleCol, const QColor&, m_sparkleCol, sparkleColChanged)
MORVANTA_PARAM_SETTER_FLOAT(LensFlareFilter, setStreakStrength, m_streakStrength, streakStrengthChanged)
MORVANTA_PARAM_SETTER_FLOAT(LensFlareFilter, setStreakSize, m_streakSize, streakSizeChanged)
MORVANTA_PARAM_SETTER_FLOAT(LensFlareFilter, setStreakHeight, m_streakHeight, streakHeightChanged)
MORVANTA_PARAM_SETTER(LensFlareFilter, setStreakCol, const QColor&, m_streakCol, streakColChanged)
MORVANTA_PARAM_SETTER_FLOAT(LensFlareFilter, setIrisStrength, m_irisStrength, irisStrengthChanged)
MORVANTA_PARAM_SETTER_FLOAT(LensFlareFilter, setIrisSize, m_irisSize, irisSizeChanged)
MORVANTA_PARAM_SETTER_FLOAT(LensFlareFilter, setIrisDensity, m_irisDensity, irisDensityChanged)
MORVANTA_PARAM_SETTER_FLOAT(LensFlareFilter, setIrisSizeVariation, m_irisSizeVariation, irisSizeVariationChanged)
MORVANTA_PARAM_SETTER_FLOAT(LensFlareFilter, setIrisColVariation, m_irisColVariation, irisColVariationChanged)
MORVANTA_PARAM_SETTER(LensFlareFilter, setIrisCol, const QColor&, m_irisCol, irisColChanged)
MORVANTA_PARAM_SETTER(LensFlareFilter, setIrisSeed, int, m_irisSeed, irisSeedChanged)
MORVANTA_PARAM_SETTER_FLOAT(LensFlareFilter, setGlobalOpacity, m_globalOpacity, globalOpacityChanged)

void LensFlareFilter::setPresetIdx(int idx)
{
    if (idx == m_presetIdx) return;
    m_presetIdx = idx;
    if (idx >= 0 && idx < m_presetFiles.size()) {
        loadPreset(m_presetFiles.at(idx));
        ++m_presetLoads;
    }
    Q_EMIT presetIdxChanged();
    Q_EMIT parameterChanged();
}

QObject* LensFlareFilter::presets() const
{
    return m_presets;
}

int LensFlareFilter::passCount(int)
{
    return 2;
}

QString LensFlareFilter::controls() const
{
    return QStringLiteral("FilterDialogs/LensFlareControls.qml");
}

void LensFlareFilter::onMousePressed(ImageCanvas*, Project*, const float position[2], float)
{
    setLightPos(QPoint(toPixel(position[0]), toPixel(position[1])));
}

void LensFlareFilter::onMouseMoved(ImageCanvas* canvas, Project* project, const float position[2], float pressure)
{
    if (pressure > 0.0f) onMousePressed(canvas, project, position, pressure);
}

bool LensFlareFilter::isParamProperty(const char* name)
{
    if (qstrcmp(name, "presetIdx") == 0 || qstrcmp(name, "lightPos") == 0) return false;
    return GeneratorFilter::isParamProperty(name);
}

void LensFlareFilter::adoptCanvas(Project* project, ImageSurface* target)
{
    int w = 0, h = 0;
    if (project) {
        w = project->width();
        h = project->height();
    } else if (target) {
        w = target->width();
        h = target->height();
    }
    if (w == m_canvasWidth) return;
    m_canvasWidth = w;
    m_lightPos = QPoint(int(float(w) * 0.25f), int(float(h) * 0.25f));
}

void LensFlareFilter::onTargetChanged(Project* project, ImageSurface* target)
{
    adoptCanvas(project, target);
    if (!m_presetsBuilt) {
        m_presetsBuilt = true;
        buildPresets();
    }
    m_presetIdx = -1;
    setPresetIdx(0);
}

void LensFlareFilter::buildPresets()
{
    m_presetFiles = builtInPresets();
    QImage black(128, 80, QImage::Format_ARGB32);
    black.fill(0xff000000u);
    m_thumbnailSource = new ImageSurface(black);
    for (const QString& file : m_presetFiles) {
        // A temporary filter of our own: never in the live-filter list.
        LensFlareFilter look;
        look.loadPreset(file);
        look.m_canvasWidth = 128;
        look.m_lightPos = QPoint(20, 20);
        auto* provider = new FilterPreviewProvider;
        provider->render(&look, m_thumbnailSource);
        m_previews.append(provider);
        m_presets->append(provider);
    }
}

FilterPassStatePtr LensFlareFilter::preparePass(int)
{
    auto state = std::make_shared<FlareState>();
    state->lightPos = m_lightPos;
    state->canvasWidth = m_canvasWidth;
    state->hasGlow = m_hasGlow;
    state->hasSparkle = m_hasSparkle;
    state->hasStreak = m_hasStreak;
    state->hasIris = m_hasIris;
    state->glowStrength = m_glowStrength;
    state->glowSize = m_glowSize;
    state->sparkleStrength = m_sparkleStrength;
    state->sparkleSize = m_sparkleSize;
    state->streakStrength = m_streakStrength;
    state->streakSize = m_streakSize;
    state->streakHeight = m_streakHeight;
    state->irisStrength = m_irisStrength;
    state->irisSize = m_irisSize;
    state->irisDensity = m_irisDensity;
    state->irisSizeVariation = m_irisSizeVariation;
    state->globalOpacity = m_globalOpacity;
    state->glowCol = m_glowCol;
    state->sparkleCol = m_sparkleCol;
    state->streakCol = m_streakCol;
    state->irisCol = m_irisCol;
    state->irisSeed = m_irisSeed;
    state->sparkleTable = sparkleTable(m_noiseTable, m_sparkleDensity);
    return state;
}

void LensFlareFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    std::shared_ptr<const FilterPassState> own;
    const auto* state = dynamic_cast<const FlareState*>(item->passState.get());
    if (!state) {
        own = preparePass(item->pass);
        state = static_cast<const FlareState*>(own.get());
    }
    if (item->pass == 0)
        processIris(dst, *state, item);
    else
        processLight(dst, src, *state, item);
}

bool LensFlareFilter::irisDab(const FlareState& state, const QRect& canvas, int i, int count, KissRandom& random,
                              PaintDab& dab)
{
    const double W = double(state.canvasWidth);
    const int R0 = int(0.3 * W);
    // Sizes far beyond the canvas are bounded (the dab would cover everything anyway).
    const double limit = 4.0 * W + 16.0;
    const double rmaxRaw = double(R0) * double(state.irisSize);
    const double Rmax = std::trunc(std::clamp(rmaxRaw == rmaxRaw ? rmaxRaw : 0.0, -limit, limit));
    const double rminRaw = std::max((1.0 - double(state.irisSizeVariation)) * Rmax, 0.01 * W);
    const double Rmin = std::trunc(std::clamp(rminRaw == rminRaw ? rminRaw : 0.0, -limit, limit));
    const int cx = (canvas.left() + canvas.right()) / 2, cy = (canvas.top() + canvas.bottom()) / 2;
    const double lx = state.lightPos.x(), ly = state.lightPos.y();

    const double u1 = random.uniform();
    const double u2 = random.uniform();
    const quint32 v3 = random.next();
    const quint32 v4 = random.next();
    if (R0 <= 0) return false;
    const double t = std::clamp((double(i) + u1) / double(count), -0.2, 1.2);
    const double k = 3.0 * t;
    const double size = (1.0 - u2) * Rmin + u2 * Rmax;
    double alpha = (1.0 - size * size / (double(R0) * double(R0))) * (0.25 + double(v3) * 1.1641532179982976e-10);
    alpha = std::clamp(alpha, 0.0, 1.0);
    QColor colour = state.irisCol;
    colour.setAlpha(int(alpha * 255.0 + 0.5));
    dab.colour = colour;
    dab.x = float((double(cx) - lx) * k + lx);
    dab.y = float((double(cy) - ly) * k + ly);
    dab.size = float(size);
    dab.angle = float(double(v4) * 1.4629180789265475e-9);
    dab.hardness = 0.0f;
    dab.textureDepth = 0.0f;
    dab.texture = nullptr;
    dab.bounds = QRect();
    return true;
}

void LensFlareFilter::processIris(ImageSurface*, const FlareState&, FilterProcess* item)
{
    // The elements are stamped by the light pass, into a work item's own memory (see stampIris).
    item->beginRows(0);
}

std::vector<PaintDab> LensFlareFilter::irisDabs(const FlareState& state, FilterProcess* item) const
{
    // The elements are strung through the centre of the canvas of the run's first pass.
    const QRect canvas = firstPassCanvas(*item);
    const int count = irisCount(state.irisDensity);
    const ImageSurface* circle = m_elementTextures.isEmpty() ? nullptr : m_elementTextures.front();
    std::vector<PaintDab> dabs;
    dabs.reserve(size_t(std::max(count, 0)));
    KissRandom random(state.irisSeed);
    for (int i = 0; i < count; ++i) {
        PaintDab dab;
        if (!irisDab(state, canvas, i, count, random, dab)) continue;
        dab.image = circle;
        dabs.push_back(dab);
    }
    return dabs;
}

QRect LensFlareFilter::dabReach(const PaintDab& dab, const QRect& within)
{
    // The tip is a square of side size turned about the centre: every pixel it paints lies within half
    // its diagonal (0.7072 size) of the centre, the bilinear sample's reach a pixel more. Sizes or
    // positions too large for that to be worked out reach everywhere.
    const double radius = double(dab.size) * 0.7072 + 3.0;
    const double x = double(dab.x), y = double(dab.y);
    if (!(radius < 1.0e8) || !(std::fabs(x) < 1.0e8) || !(std::fabs(y) < 1.0e8)) return within;
    if (!(dab.size > 0.0f)) return QRect();
    const QRect reach(QPoint(int(std::floor(x - radius)), int(std::floor(y - radius))),
                      QPoint(int(std::ceil(x + radius)), int(std::ceil(y + radius))));
    return reach & within;
}

bool LensFlareFilter::stampIris(ImageSurface* target, const std::vector<PaintDab>& dabs, FilterProcess* item,
                                const QRect& r, int step) const
{
    // Only the samples are read: at steps 1 and 2 the whole row span is filled (whole cache lines).
    for (int y = r.top(); y <= r.bottom(); y += step) {
        quint32* row = target->pixelAddress(r.left(), y);
        if (step <= 2) {
            std::fill(row, row + r.width(), 0xff000000u);
        } else {
            for (int x = 0; x <= r.right() - r.left(); x += step)
                row[x] = 0xff000000u;
        }
    }
    for (const PaintDab& dab : dabs) {
        if (item->stopRequested()) return false;
        if (dab.image)
            stampImageDab(target, dab, StepRect(r, step), nullptr, m_packedCircle.get());
        else
            stampRoundDab(target, dab, StepRect(r, step), nullptr);
    }
    return true;
}

void LensFlareFilter::processLight(ImageSurface* dst, const ImageSurface* src, const FlareState& s,
                                   FilterProcess* item)
{
    const int step = item->region.effectiveStep();
    const QRect r = StepRect::alignToStep(item->region.rect & dst->rect(), step);
    item->beginRows(r.isEmpty() ? 0 : (r.height() + step - 1) / step);
    if (r.isEmpty()) return;
    const ImageSurface* source = item->source ? item->source : src;
    const int cw = item->canvasBounds.width(), ch = item->canvasBounds.height();

    const float W = float(s.canvasWidth);
    const float gw = 0.5f * s.glowSize * W;
    const float sw = 0.5f * s.sparkleSize * W;
    const float h = 0.05f * s.streakHeight * s.streakHeight;
    FlareRowParams p{};
    p.lx = float(s.lightPos.x());
    p.ly = float(s.lightPos.y());
    p.kGlow = 1.0f / (gw * gw + 1.0f);
    p.kS1 = 1.0f / (sw * sw + 1.0f);
    p.kS2 = 1.0f / (0.1f * sw * sw + 1.0f);
    p.kStreak = 1.0f / (W * W + 1.0f);
    p.streakX = s.streakSize + 0.001f + h;
    p.streakY = h + 0.001f;
    p.glowAmount = s.glowStrength * s.globalOpacity;
    p.sparkleAmount = s.sparkleStrength * s.globalOpacity;
    p.streakAmount = s.streakStrength * s.globalOpacity;
    const QColor* colours[3] = {&s.glowCol, &s.sparkleCol, &s.streakCol};
    float* targets[3] = {p.glowC, p.sparkleC, p.streakC};
    for (int t = 0; t < 3; ++t) {
        targets[t][0] = float(colours[t]->red());
        targets[t][1] = float(colours[t]->green());
        targets[t][2] = float(colours[t]->blue());
    }
    p.glow = s.hasGlow;
    p.sparkle = s.hasSparkle;
    p.streak = s.hasStreak;
    p.table = s.sparkleTable.data();

    // The dither is one stream per work item in sample order, a fixed number of values per sample.
    const int cols = (r.width() + step - 1) / step, rows = (r.height() + step - 1) / step;
    const size_t perRow = size_t(3 * (int(p.glow) + int(p.sparkle) + int(p.streak))) * size_t(cols);
    DitherStream dither(perRow * size_t(rows));
    // Sixteen samples at a time with the dither in planes, reading the source and writing the layer at
    // the step; the rest of a row goes eight at a time, then one at a time.
    static const FlarePlaneRowFn planeRow = flarePlaneRowAvx512();
    static const FlareRowFn wideRow = flareRowAvx512();
    static const FlareRowFn vectorRow = flareRowAvx2();
    std::vector<quint32> sourceRow(static_cast<size_t>(cols)), outRow(static_cast<size_t>(cols));
    // Samples inside a plain surface are read straight from its rows (the edge rules give the same).
    const bool plain = source->wrapMode() != 1 && r.left() >= source->x && r.right() < source->x + source->width();
    const size_t perSample = perRow / size_t(cols);
    const float* planes[9] = {};
    for (int y = r.top(), i = 0; y <= r.bottom(); y += step, ++i) {
        if (!item->nextRow()) return;
        const quint32* in = nullptr;
        if (plain && y >= source->y && y < source->y + source->height())
            in = source->constBits() + qsizetype(y - source->y) * source->width() + (r.left() - source->x);
        // Every row's values are asked for in order (a row past the table goes on with the generator).
        const float* d = dither.values(size_t(i) * perRow, perRow);
        quint32* const row = dst->pixelAddress(r.left(), y);
        int done = 0, written = 0;
        if (planeRow && perSample > 0 && cols >= 16) {
            dither.planes(size_t(i) * size_t(cols), size_t(cols), int(perSample), d, planes);
            if (!in) {
                for (int k = 0; k < cols; ++k)
                    sourceRow[size_t(k)] = AreaFilter::samplePixel(source, r.left() + k * step, y, cw, ch);
            }
            done = in ? planeRow(p, in, step, cols, r.left(), step, y, planes, row, step)
                      : planeRow(p, sourceRow.data(), 1, cols, r.left(), step, y, planes, row, step);
            written = done;
            if (done == cols) continue;
        }
        if (in) {
            for (int k = done; k < cols; ++k)
                sourceRow[size_t(k)] = in[qsizetype(k) * step];
        } else if (done == 0) {
            for (int k = 0; k < cols; ++k)
                sourceRow[size_t(k)] = AreaFilter::samplePixel(source, r.left() + k * step, y, cw, ch);
        }
        if (wideRow)
            done += wideRow(p, sourceRow.data() + done, cols - done, r.left() + done * step, step, y,
                            d + size_t(done) * perSample, outRow.data() + done);
        if (vectorRow)
            done += vectorRow(p, sourceRow.data() + done, cols - done, r.left() + done * step, step, y,
                              d + size_t(done) * perSample, outRow.data() + done);
        flareRowScalar(p, sourceRow.data() + done, cols - done, r.left() + done * step, step, y,
                       d + size_t(done) * perSample, outRow.data() + done);
        for (int k = written; k < cols; ++k)
            row[qsizetype(k) * step] = outRow[size_t(k)];
    }
    if (!s.hasIris) return;
    float opacity = s.irisStrength * s.globalOpacity;
    opacity = opacity > 0.0f ? std::min(opacity, 1.0f) : 0.0f;
    if (opacity <= 0.0f) return;
    // The element layer (opaque black under the elements) of the item's samples that an element may
    // reach, in memory kept by the thread; beyond them it reads as opaque black, its outside colour. A
    // layer the size of the canvas would be written and read back through memory for every sample.
    // Every sample is stamped on its own, so the item's layer holds the canvas layer's samples.
    const std::vector<PaintDab> dabs = irisDabs(s, item);
    QRect reach;
    for (const PaintDab& dab : dabs)
        reach |= dabReach(dab, r);
    // The reach's samples on the item's grid.
    if (!reach.isEmpty())
        reach.setTopLeft(QPoint(r.left() + (reach.left() - r.left()) / step * step,
                                r.top() + (reach.top() - r.top()) / step * step));
    const size_t bytes = size_t(std::max(reach.width(), 0)) * size_t(std::max(reach.height(), 0)) * sizeof(quint32);
    ThreadScratch memory(reach.isEmpty() ? 0 : bytes);
    std::unique_ptr<ImageSurface> own;
    std::optional<IrisLayer> kept;
    ImageSurface* iris = nullptr;
    if (reach.isEmpty()) {
        kept.emplace(nullptr, QRect());
        iris = &*kept;
    } else if (memory.data()) {
        kept.emplace(reinterpret_cast<quint32*>(memory.data()), reach);
        iris = &*kept;
    } else {
        own = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, reach);
        if (own->isEmpty()) return;
        iris = own.get();
    }
    iris->setOutsideColour(0xff000000u);
    if (!reach.isEmpty() && !stampIris(iris, dabs, item, reach, step)) return;
    // The element layer screened over the light, sample by sample (what blendPixel gives for each).
    if (!blendStep2Rows(BlendIndex_Screen, dst, dst, iris, StepRect(r, step), opacity))
        createBlendOp(BlendIndex_Screen)->composite(dst, dst, iris, StepRect(r, step), opacity);
}

LightGlowFilter::LightGlowFilter()
{
    setName(tr("Light Glow"));
    m_hasStreak = false;
    m_hasIris = false;
    connect(this, &LensFlareFilter::glowColChanged, this, &LightGlowFilter::lightColChanged);
}

void LightGlowFilter::setLightCol(const QColor& c)
{
    setGlowCol(c);
    setSparkleCol(c);
}

QString LightGlowFilter::controls() const
{
    return QStringLiteral("FilterDialogs/LightGlowControls.qml");
}

void LightGlowFilter::onTargetChanged(Project* project, ImageSurface* target)
{
    adoptCanvas(project, target);
}
