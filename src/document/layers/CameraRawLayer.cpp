#include "document/layers/CameraRawLayer.h"

#include "document/Project.h"
#include "document/layers/ToneEQLevels.h"
#include "filters/MainWindow.h"
#include "imaging/ColourTables.h"
#include "imaging/IconProvider.h"
#include "imaging/QuadTransform.h"
#include "imaging/RawImageWork.h"
#include "imaging/Spline1D.h"
#include "imaging/blocks/ThreadBlocks.h"
#include "imaging/pyramid/RawTransform.h"
#include "imaging/WorkerPool.h"
#include "imaging/transform/QuadSampling.h"
#include "imaging/transform/StepBands.h"

#include <FreeImage.h>

#include <QBuffer>
#include <QDataStream>
#include <QMutexLocker>
#include <QPainter>
#include <QThreadPool>

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

// Conversions that stay defined for NaN and values beyond the int range.
inline int clampIndex(float v, int last)
{
    if (!(v > 0.0f)) return 0;
    if (v >= float(last)) return last;
    return int(v);
}

inline int clampByte(float v)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return int(v);
}

inline FIRGB16* rawRow(FIBITMAP* bmp, int row)
{
    return reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(bmp, row));
}

inline const FIRGB16* rawRowConst(FIBITMAP* bmp, int row)
{
    return reinterpret_cast<const FIRGB16*>(FreeImage_GetScanLine(bmp, row));
}

int bitmapWidth(FIBITMAP* bmp)
{
    return bmp ? int(FreeImage_GetWidth(bmp)) : 0;
}

int bitmapHeight(FIBITMAP* bmp)
{
    return bmp ? int(FreeImage_GetHeight(bmp)) : 0;
}

// Bicubic resampling to at least one pixel a side.
FIBITMAP* resampled(FIBITMAP* src, int w, int h)
{
    if (!src) return nullptr;
    return FreeImage_Rescale(src, std::max(1, w), std::max(1, h), FILTER_BICUBIC);
}

float metadataNumber(FIBITMAP* bmp, const char* key)
{
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_EXIF, bmp, key, &tag) || !tag) return 0.0f;
    const void* v = FreeImage_GetTagValue(tag);
    if (!v || FreeImage_GetTagCount(tag) < 1) return 0.0f;
    switch (FreeImage_GetTagType(tag)) {
    case FIDT_SHORT:
        return float(*static_cast<const quint16*>(v));
    case FIDT_LONG:
        return float(*static_cast<const quint32*>(v));
    case FIDT_FLOAT:
        return *static_cast<const float*>(v);
    case FIDT_DOUBLE:
        return float(*static_cast<const double*>(v));
    case FIDT_RATIONAL: {
        const quint32* r = static_cast<const quint32*>(v);
        return r[1] ? float(double(r[0]) / double(r[1])) : 0.0f;
    }
    case FIDT_SRATIONAL: {
        const qint32* r = static_cast<const qint32*>(v);
        return r[1] ? float(double(r[0]) / double(r[1])) : 0.0f;
    }
    default:
        return 0.0f;
    }
}

void setCurve(Spline1D& curve, std::initializer_list<std::pair<float, float>> points)
{
    for (const auto& p : points)
        curve.addPoint(p.first, p.second);
}

// The four equaliser curves of one set of levels, in the order they apply.
struct EqualiserCurves
{
    Spline1D shadows, lights, darks, highlights;
    explicit EqualiserCurves(const ToneEQLevels* l)
    {
        const float h = l->highlights(), li = l->lights(), d = l->darks(), s = l->shadows();
        setCurve(shadows, {{0.0f, 0.0f},
                           {0.125f - 0.1f * s, 0.125f + 0.1f * s},
                           {0.5f, 0.5f},
                           {0.75f, 0.75f},
                           {1.0f, 1.0f}});
        setCurve(lights,
                 {{0.0f, 0.0f}, {0.25f, 0.25f + 0.1f * li}, {0.75f, 0.75f + 0.2f * li}, {1.0f, 1.0f}});
        setCurve(darks, {{0.0f, 0.0f}, {0.25f, 0.25f + 0.2f * d}, {0.75f, 0.75f + 0.1f * d}, {1.0f, 1.0f}});
        setCurve(highlights, {{0.0f, 0.0f},
                              {0.25f, 0.25f},
                              {0.5f, 0.5f},
                              {0.875f - 0.1f * h, 0.875f + 0.1f * h},
                              {1.0f, 1.0f}});
    }
    float apply(float y) const
    {
        y = shadows.evaluate(y);
        y = lights.evaluate(y);
        y = darks.evaluate(y);
        return highlights.evaluate(y);
    }
};

struct ProjectLocker
{
    explicit ProjectLocker(Project* p) : mutex(p ? &p->mutex() : nullptr)
    {
        if (mutex) mutex->lock();
    }
    ~ProjectLocker()
    {
        if (mutex) mutex->unlock();
    }
    QRecursiveMutex* mutex;
};

struct FactoryRegistration
{
    FactoryRegistration() { Project::setCameraRawLayerFactory(&CameraRawLayer::createForBitmap); }
} factoryRegistration;

} // namespace

RawImageState::RawImageState(RawImageState&& other) noexcept
    : raw(std::exchange(other.raw, nullptr)), copies(std::move(other.copies)), rect(other.rect),
      source(other.source), change(other.change)
{
}

RawImageState& RawImageState::operator=(RawImageState&& other) noexcept
{
    if (this == &other) return *this;
    reset();
    raw = std::exchange(other.raw, nullptr);
    copies = std::move(other.copies);
    rect = other.rect;
    source = other.source;
    change = other.change;
    return *this;
}

RawImageState::~RawImageState()
{
    reset();
}

void RawImageState::reset()
{
    if (raw || copies.level[0]) {
        // Giving back a large image's pages takes a while (hundreds of milliseconds under the
        // sanitizers): the image and its copies are freed on the pool, off the thread that lets them go.
        struct Parts
        {
            FIBITMAP* raw;
            RawReducedCopies copies;
            ~Parts()
            {
                copies.reset();
                if (raw) FreeImage_Unload(raw);
            }
        };
        auto* parts = new Parts{std::exchange(raw, nullptr), std::move(copies)};
        QThreadPool* pool = existingWorkerPool();
        if (pool)
            pool->start([parts] { delete parts; });
        else
            delete parts;
    }
    raw = nullptr;
    rect = QRect();
    source = nullptr;
    change = -1;
}

namespace {

// A new image with its reduced copies, both made on the pool; null when the image is.
RawImageState madeState(FIBITMAP* image, const FIBITMAP* source, int change)
{
    RawImageState state;
    if (!image) return state;
    state.raw = image;
    state.copies = makeRawReducedCopies(image);
    state.rect = QRect(0, 0, bitmapWidth(image), bitmapHeight(image));
    state.source = source;
    state.change = change;
    return state;
}

} // namespace

CameraRawLayer::CameraRawLayer(Project* project, FIBITMAP* raw, QObject* parent)
    : Layer(LayerType_CameraRaw, project, parent)
{
    for (auto& l : m_levels) {
        l = new ToneEQLevels;
        connect(l, &ToneEQLevels::valueChanged, this, &CameraRawLayer::levelsChanged);
        connect(l, &ToneEQLevels::valueChanged, this, &Layer::layerParamChanged);
    }
    if (raw) {
        attachRawImage(raw);
        // Not in the project's list yet: no pass reads the copies.
        replaceReducedCopies(makeRawReducedCopies(raw), false);
        ensureThumbnail();
        readShotData(raw);
    }
}

CameraRawLayer::CameraRawLayer(Project* project, FIBITMAP* raw, RawReducedCopies&& copies, QObject* parent)
    : CameraRawLayer(project, nullptr, parent)
{
    if (!raw) return;
    attachRawImage(raw);
    // Copies of another size are not this image's: the layer does without, reading the raw image at
    // every scale, rather than making them here (this may be the GUI thread).
    RawReducedCopies taken(std::move(copies));
    if (taken.fit(m_width, m_height)) replaceReducedCopies(std::move(taken), false);
    ensureThumbnail();
    readShotData(raw);
}

CameraRawLayer::~CameraRawLayer()
{
    m_reduced.reset();
    if (m_raw) FreeImage_Unload(m_raw);
    delete m_thumbnail;
    for (ToneEQLevels* l : m_levels)
        delete l;
}

Layer* CameraRawLayer::createForBitmap(Project* project, FIBITMAP* bitmap, RawReducedCopies* copies)
{
    if (!bitmap || FreeImage_GetImageType(bitmap) != FIT_RGB16) return nullptr;
    RawReducedCopies none;
    return new CameraRawLayer(project, bitmap, std::move(copies ? *copies : none));
}

void CameraRawLayer::readShotData(FIBITMAP* raw)
{
    m_iso = metadataNumber(raw, "ISOSpeedRatings");
    m_shutterSpeed = metadataNumber(raw, "ExposureTime");
    m_aperture = metadataNumber(raw, "FNumber");
    m_focalLength = metadataNumber(raw, "FocalLength");
}

void CameraRawLayer::setShotData(float aperture, float focalLength, float shutterSpeed, float iso)
{
    m_aperture = aperture;
    m_focalLength = focalLength;
    m_shutterSpeed = shutterSpeed;
    m_iso = iso;
}

bool CameraRawLayer::storeSetting(float& field, float value)
{
    if (std::isnan(value) || value == field) return false;
    field = value;
    return true;
}

#define MORVANTA_RAW_SETTER(Name, field, signal)                                                             \
    void CameraRawLayer::Name(float v)                                                                       \
    {                                                                                                        \
        if (!storeSetting(m_dev.field, v)) return;                                                           \
        Q_EMIT signal();                                                                                     \
        Q_EMIT layerParamChanged();                                                                          \
    }
MORVANTA_RAW_SETTER(setExposure, exposure, exposureChanged)
MORVANTA_RAW_SETTER(setBlackLevel, blackLevel, blackLevelChanged)
MORVANTA_RAW_SETTER(setFillLight, fillLight, fillLightChanged)
MORVANTA_RAW_SETTER(setRecovery, recovery, recoveryChanged)
MORVANTA_RAW_SETTER(setTemperatureAdjust, temperatureAdjust, temperatureAdjustChanged)
MORVANTA_RAW_SETTER(setVibrance, vibrance, vibranceChanged)
MORVANTA_RAW_SETTER(setContrast, contrast, contrastChanged)
MORVANTA_RAW_SETTER(setClarity, clarity, clarityChanged)
MORVANTA_RAW_SETTER(setCrossProcess, crossProcess, crossProcessChanged)
#undef MORVANTA_RAW_SETTER

FIBITMAP* CameraRawLayer::reducedCopy(int level) const
{
    if (level <= 0) return m_raw;
    if (level > ReducedLevels) return nullptr;
    return m_reduced.level[size_t(level - 1)];
}

void CameraRawLayer::attachRawImage(FIBITMAP* raw)
{
    if (m_raw && m_raw != raw) FreeImage_Unload(m_raw);
    m_raw = raw;
    m_width = bitmapWidth(raw);
    m_height = bitmapHeight(raw);
    m_x = 0;
    m_y = 0;
}

void CameraRawLayer::replaceReducedCopies(RawReducedCopies&& copies, bool lock)
{
    // The old copies are released after the lock: a pass never sees them go.
    RawReducedCopies old;
    {
        ProjectLocker locker(lock ? m_project : nullptr);
        old = std::move(m_reduced);
        m_reduced = std::move(copies);
    }
}

void CameraRawLayer::buildReducedCopies(const std::atomic_bool* cancel)
{
    // Made outside the project lock (passes read the raw image as well, and may go on meanwhile); only
    // the exchange takes it. The raw image changes only under that lock, by the thread that calls this.
    replaceReducedCopies(makeRawReducedCopies(m_raw, 0, cancel), true);
}

FIBITMAP* CameraRawLayer::levelImage(int level, int* shift) const
{
    int l = std::clamp(level, 0, ReducedLevels);
    FIBITMAP* img = reducedCopy(l);
    // A copy that could not be made: fall back to the nearest larger one.
    while (!img && l > 0)
        img = reducedCopy(--l);
    *shift = l;
    return img;
}

int CameraRawLayer::levelForScale(int step)
{
    if (step < 2) return 0;
    int level = 0;
    while ((2 << level) <= step && level < ReducedLevels)
        ++level;
    return level;
}

void RawRecoveryIndex::build(float value)
{
    const double rec = double(value);
    if (rec == 0.0) {
        mode = Identity;
        recovery = 0.0;
        return;
    }
    if (!(rec > 0.0 && rec <= 1.0)) {
        mode = Direct;
        recovery = rec;
        return;
    }
    if (mode == Cells && recovery == rec) return;
    recovery = rec;
    base.clear();
    step.clear();
    // R reaches 4095/4096 before c = ln 4096 (about 8.32) for every recovery in (0, 1].
    constexpr int maxCells = 1 << 17;
    constexpr float inf = std::numeric_limits<float>::infinity();
    int at = direct(0.0f, rec);
    for (int k = 0;; ++k) {
        if (at >= 4095) {
            limit = float(k) / 4096.0f;
            break;
        }
        if (k == maxCells) {
            mode = Direct;
            return;
        }
        const float next = float(k + 1) / 4096.0f;
        const int atNext = direct(next, rec);
        base.push_back((unsigned short)at);
        if (atNext == at) {
            step.push_back(inf);
        } else {
            // The first float of the cell with a higher index: positive floats order as their bits.
            const float a = float(k) / 4096.0f, last = std::nextafter(next, 0.0f);
            const int atLast = direct(last, rec);
            if (atLast == at) {
                step.push_back(inf);
            } else if (atLast == at + 1) {
                quint32 lo, hi;
                std::memcpy(&lo, &a, 4);
                std::memcpy(&hi, &last, 4);
                while (lo < hi) {
                    const quint32 mid = lo + (hi - lo) / 2;
                    float c;
                    std::memcpy(&c, &mid, 4);
                    if (direct(c, rec) > at)
                        hi = mid;
                    else
                        lo = mid + 1;
                }
                float first;
                std::memcpy(&first, &lo, 4);
                step.push_back(first);
            } else {
                // Two steps in one cell: not possible for these values; the formula then serves.
                mode = Direct;
                return;
            }
        }
        at = atNext;
    }
    base.push_back(0);
    mode = Cells;
}

void CameraRawLayer::prepareRender()
{
    RawDevelopment& d = m_dev;
    // Every pass calls this; the tables are built again only when a setting they derive from changed.
    std::array<float, 24> key{d.exposure,    d.blackLevel, d.fillLight,    d.recovery,
                              d.temperatureAdjust, d.referenceTemperature, d.contrast, d.crossProcess};
    for (size_t i = 0; i < m_levels.size(); ++i) {
        const ToneEQLevels* l = m_levels[i];
        key[8 + 4 * i] = l->shadows();
        key[9 + 4 * i] = l->darks();
        key[10 + 4 * i] = l->lights();
        key[11 + 4 * i] = l->highlights();
    }
    if (d.tablesBuilt && std::memcmp(key.data(), d.tablesKey.data(), sizeof key) == 0) return;
    d.tablesKey = key;
    d.tablesBuilt = true;
    d.recoveryIndex.build(d.recovery);
    float r0, g0, b0, r1, g1, b1;
    const float t0 = d.referenceTemperature;
    kelvinToRgb(t0, r0, g0, b0);
    const float c = std::clamp((d.temperatureAdjust + 1.0f) * 0.5f, 0.0f, 1.0f);
    const float u = (t0 - 2400.0f) * (1.0f / 37600.0f);
    const float t = float(double(c) / ((1.0 - double(c)) * (1.0 / double(u) - 2.0) + 1.0));
    const float t1 = t * 37600.0f + 2400.0f;
    kelvinToRgb(t1, r1, g1, b1);
    d.redGain = r0 / r1;
    d.greenGain = g0 / g1;
    d.blueGain = b0 / b1;

    d.blackPoint = std::min(std::exp2(-d.exposure) * 0.95f, 0.1f * d.blackLevel * d.blackLevel);

    const float gain = std::exp2(d.exposure);
    for (int i = 0; i < 4096; ++i) {
        const float x = float(i) / 4096.0f;
        float g = gain;
        if (d.exposure < 0.0f && x > 0.9f) {
            const float q = (x - 0.9f) * 9.999998f;
            g = g + q * q * (1.0f - g);
        }
        d.toneGain[size_t(i)] = g;
    }

    Spline1D fill, black, contrast;
    setCurve(fill, {{0.0f, 0.0f},
                    {0.25f, 0.25f + 0.35f * d.fillLight},
                    {0.75f, 0.75f + 0.175f * d.fillLight},
                    {1.0f, 1.0f}});
    setCurve(black, {{d.blackPoint, 0.0f}, {1.0f, 1.0f}});
    setCurve(contrast, {{0.0f, 0.0f},
                        {0.25f, 0.25f - 0.125f * d.contrast},
                        {0.75f, 0.75f + 0.125f * d.contrast},
                        {1.0f, 1.0f}});
    Spline1D crossRG, crossB;
    setCurve(crossRG, {{0.0f, 0.0f},
                       {0.25f, 0.25f - 0.125f * d.crossProcess},
                       {0.75f, 0.75f + 0.125f * d.crossProcess},
                       {1.0f, 1.0f}});
    setCurve(crossB, {{0.0f, 0.1f * d.crossProcess}, {0.5f, 0.5f - 0.1f * d.crossProcess}, {1.0f, 1.0f}});
    const EqualiserCurves rgb(m_levels[0]);
    const EqualiserCurves channel[3] = {EqualiserCurves(m_levels[1]), EqualiserCurves(m_levels[2]),
                                        EqualiserCurves(m_levels[3])};
    // The fill light, black point and display encoding are the same for the three channels.
    std::array<float, 4096> encoded;
    for (int i = 0; i < 4096; ++i) {
        float y = fill.evaluate(float(i) / 4096.0f);
        y = black.evaluate(y);
        encoded[size_t(i)] =
            y <= 0.0031308f ? 12.92f * y : float(1.055 * std::pow(double(y), 1.0 / 2.4) - 0.055);
    }
    for (int ch = 0; ch < 3; ++ch) {
        const Spline1D& cross = ch == 2 ? crossB : crossRG;
        unsigned char* out = d.output[size_t(ch)].data();
        for (int i = 0; i < 4096; ++i) {
            float y = encoded[size_t(i)];
            y = channel[ch].apply(y);
            y = rgb.apply(y);
            y = cross.evaluate(y);
            y = contrast.evaluate(y);
            out[i] = (unsigned char)clampByte(255.0f * y);
        }
    }

    d.toneRampStart = 4096;
    for (int i = 0; i < 4096; ++i)
        if (d.toneGain[size_t(i)] != gain) {
            d.toneRampStart = i;
            break;
        }
    const RawRecoveryIndex& rec = d.recoveryIndex;
    if (rec.mode == RawRecoveryIndex::Cells) {
        const size_t cells = rec.step.size();
        for (int ch = 0; ch < 3; ++ch) {
            const unsigned char* out = d.output[size_t(ch)].data();
            std::vector<unsigned short>& packed = d.cellOutput[size_t(ch)];
            packed.resize(cells + 1);
            for (size_t k = 0; k < cells; ++k) {
                const int i = rec.base[k];
                packed[k] = (unsigned short)(out[i] | out[std::min(i + 1, 4095)] << 8);
            }
            packed[cells] = 0;
        }
    }
}

namespace {

// The vector development below is built for AVX2 (and nothing more: no fused multiply-adds, so that
// every lane rounds as the scalar code does) and runs only where the processor has it.
#pragma GCC push_options
#pragma GCC target("avx2")
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif

// clamp(trunc(v), 0, last) with NaN giving 0, as clampIndex.
inline __m256i clampIndexAvx2(__m256 v, float last)
{
    const __m256 positive = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 high = _mm256_cmp_ps(v, _mm256_set1_ps(last), _CMP_GE_OQ);
    __m256i i = _mm256_cvttps_epi32(_mm256_and_ps(v, positive));
    i = _mm256_blendv_epi8(i, _mm256_set1_epi32(int(last)), _mm256_castps_si256(high));
    return _mm256_and_si256(i, _mm256_castps_si256(positive));
}

// Eight pixels of red, green, blue triples (48 bytes) as three vectors of floats: each plane is picked
// from the three 16-byte pieces by byte shuffles.
inline void loadSamplesAvx2(const unsigned short* p, __m256& r, __m256& g, __m256& b)
{
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    constexpr char z = char(0x80);
    auto plane = [&](__m128i m0, __m128i m1, __m128i m2) {
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(c0, m0), _mm_shuffle_epi8(c1, m1)),
                                       _mm_shuffle_epi8(c2, m2));
        return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(v));
    };
    r = plane(_mm_setr_epi8(0, 1, 6, 7, 12, 13, z, z, z, z, z, z, z, z, z, z),
              _mm_setr_epi8(z, z, z, z, z, z, 2, 3, 8, 9, 14, 15, z, z, z, z),
              _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, 4, 5, 10, 11));
    g = plane(_mm_setr_epi8(2, 3, 8, 9, 14, 15, z, z, z, z, z, z, z, z, z, z),
              _mm_setr_epi8(z, z, z, z, z, z, 4, 5, 10, 11, z, z, z, z, z, z),
              _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 0, 1, 6, 7, 12, 13));
    b = plane(_mm_setr_epi8(4, 5, 10, 11, z, z, z, z, z, z, z, z, z, z, z, z),
              _mm_setr_epi8(z, z, z, z, 0, 1, 6, 7, 12, 13, z, z, z, z, z, z),
              _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 2, 3, 8, 9, 14, 15));
}

// One channel's output bytes (in the low byte of each lane) after recovery, modes Identity and Cells
// (RawRecoveryIndex::index, then the output table).
struct RecoveredOutputAvx2
{
    bool cells;
    const int* output;   // the channel's output table, as 32-bit loads of bytes
    const int* packed;   // cells: the channel's cell outputs, as 32-bit loads of 16-bit entries
    const float* step;
    __m256 limit;
    __m256i first, last; // cells: the outputs at or below 0 and from the limit on

    inline __m256i operator()(__m256 c) const
    {
        const __m256i byte = _mm256_set1_epi32(0xff);
        if (!cells)
            return _mm256_and_si256(
                _mm256_i32gather_epi32(output, clampIndexAvx2(_mm256_mul_ps(c, _mm256_set1_ps(4096.0f)), 4095.0f), 1), byte);
        const __m256 positive = _mm256_cmp_ps(c, _mm256_setzero_ps(), _CMP_GT_OQ);
        const __m256 beyond = _mm256_cmp_ps(c, limit, _CMP_GE_OQ);
        const __m256 inCells = _mm256_andnot_ps(beyond, positive);
        const __m256i cell = _mm256_cvttps_epi32(_mm256_and_ps(_mm256_mul_ps(c, _mm256_set1_ps(4096.0f)), inCells));
        const __m256i both = _mm256_i32gather_epi32(packed, cell, 2);
        const __m256 s = _mm256_i32gather_ps(step, cell, 4);
        // The high byte where c reached the cell's step, else the low one.
        const __m256i shift = _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(c, s, _CMP_GE_OQ)), _mm256_set1_epi32(8));
        __m256i value = _mm256_and_si256(_mm256_srlv_epi32(both, shift), byte);
        value = _mm256_blendv_epi8(first, value, _mm256_castps_si256(positive));
        return _mm256_blendv_epi8(value, last, _mm256_castps_si256(beyond));
    }
};

// Develops the samples eight at a time; the number developed (a multiple of eight).
int developSamplesAvx2(const RawDevelopment& d, const unsigned short* rgb, int n, unsigned int* out)
{
    const __m256 unit = _mm256_set1_ps(1.0f / 65536.0f);
    const __m256 gainR = _mm256_set1_ps(d.redGain), gainG = _mm256_set1_ps(d.greenGain), gainB = _mm256_set1_ps(d.blueGain);
    const __m256 wR = _mm256_set1_ps(0.299f), wG = _mm256_set1_ps(0.587f), wB = _mm256_set1_ps(0.114f);
    const __m256 one = _mm256_set1_ps(1.0f), v = _mm256_set1_ps(d.vibrance), signBit = _mm256_set1_ps(-0.0f);
    const bool boost = d.vibrance >= 0.0f;
    const __m256 flatFactor = _mm256_set1_ps(1.0f + d.vibrance);
    const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
    // Below the ramp every tone-gain entry is the plain gain: no table read unless a lane reaches it.
    const __m256 plainGain = _mm256_set1_ps(d.toneGain[0]);
    const __m256i rampStart = _mm256_set1_epi32(d.toneRampStart - 1);
    const float* toneGain = d.toneGain.data();
    const RawRecoveryIndex& rec = d.recoveryIndex;
    const bool cells = rec.mode == RawRecoveryIndex::Cells;
    RecoveredOutputAvx2 channel[3];
    for (int ch = 0; ch < 3; ++ch) {
        const unsigned char* table = d.output[size_t(ch)].data();
        channel[ch] = {cells,
                       reinterpret_cast<const int*>(table),
                       cells ? reinterpret_cast<const int*>(d.cellOutput[size_t(ch)].data()) : nullptr,
                       cells ? rec.step.data() : nullptr,
                       _mm256_set1_ps(rec.limit),
                       _mm256_set1_epi32(table[0]),
                       _mm256_set1_epi32(table[4095])};
    }
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 R, G, B;
        loadSamplesAvx2(rgb + qsizetype(i) * 3, R, G, B);
        R = _mm256_mul_ps(_mm256_mul_ps(R, gainR), unit);
        G = _mm256_mul_ps(_mm256_mul_ps(G, gainG), unit);
        B = _mm256_mul_ps(_mm256_mul_ps(B, gainB), unit);
        __m256 Y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wR, R), _mm256_mul_ps(wG, G)), _mm256_mul_ps(wB, B));
        const __m256i toneIndex = clampIndexAvx2(_mm256_mul_ps(_mm256_set1_ps(4096.0f), Y), 4095.0f);
        __m256 k = plainGain;
        if (!_mm256_testz_si256(_mm256_cmpgt_epi32(toneIndex, rampStart), _mm256_cmpgt_epi32(toneIndex, rampStart)))
            k = _mm256_i32gather_ps(toneGain, toneIndex, 4);
        R = _mm256_mul_ps(R, k), G = _mm256_mul_ps(G, k), B = _mm256_mul_ps(B, k), Y = _mm256_mul_ps(Y, k);
        __m256 f = flatFactor;
        if (boost) {
            const __m256 a = _mm256_andnot_ps(signBit, _mm256_sub_ps(R, G));
            const __m256 b = _mm256_andnot_ps(signBit, _mm256_sub_ps(R, B));
            // std::max(a, b): b where a < b, else a.
            const __m256 m = _mm256_blendv_ps(a, b, _mm256_cmp_ps(a, b, _CMP_LT_OQ));
            f = _mm256_add_ps(one, _mm256_mul_ps(v, _mm256_sub_ps(one, m)));
        }
        R = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(R, Y), f), Y);
        G = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(G, Y), f), Y);
        B = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(B, Y), f), Y);
        const __m256i r = channel[0](R), g = channel[1](G), b = channel[2](B);
        const __m256i pixel = _mm256_or_si256(_mm256_or_si256(alpha, _mm256_slli_epi32(r, 16)),
                                              _mm256_or_si256(_mm256_slli_epi32(g, 8), b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixel);
    }
    return i;
}

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options

} // namespace

void CameraRawLayer::developSamples(const unsigned short* rgb, int n, unsigned int* out) const
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    int done = 0;
    if (avx2 && m_dev.recoveryIndex.mode != RawRecoveryIndex::Direct) done = developSamplesAvx2(m_dev, rgb, n, out);
    for (int i = done; i < n; ++i) {
        const unsigned short* p = rgb + qsizetype(i) * 3;
        out[i] = developSample(p[0], p[1], p[2]);
    }
}

unsigned int CameraRawLayer::developSample(unsigned r, unsigned g, unsigned b) const
{
    const RawDevelopment& d = m_dev;
    float R = float(r) * d.redGain / 65536.0f;
    float G = float(g) * d.greenGain / 65536.0f;
    float B = float(b) * d.blueGain / 65536.0f;
    float Y = 0.299f * R + 0.587f * G + 0.114f * B;
    const float k = d.toneGain[size_t(clampIndex(4096.0f * Y, 4095))];
    R *= k, G *= k, B *= k, Y *= k;
    const float v = d.vibrance;
    const float f = v >= 0.0f ? 1.0f + v * (1.0f - std::max(std::fabs(R - G), std::fabs(R - B))) : 1.0f + v;
    R = (R - Y) * f + Y;
    G = (G - Y) * f + Y;
    B = (B - Y) * f + Y;
    const RawRecoveryIndex& recovered = d.recoveryIndex;
    const unsigned red = d.output[0][size_t(recovered.index(R))];
    const unsigned green = d.output[1][size_t(recovered.index(G))];
    const unsigned blue = d.output[2][size_t(recovered.index(B))];
    return 0xFF000000u | red << 16 | green << 8 | blue;
}

unsigned int CameraRawLayer::developPixel(int x, int y, int level) const
{
    int shift = 0;
    FIBITMAP* src = levelImage(level, &shift);
    if (!src) return 0;
    const int sw = bitmapWidth(src), sh = bitmapHeight(src);
    const int sx = std::clamp((x - m_x) >> shift, 0, sw - 1);
    const int sy = std::clamp((y - m_y) >> shift, 0, sh - 1);
    const FIRGB16& p = rawRowConst(src, sy)[sx];
    return developSample(p.red, p.green, p.blue);
}

ImageSurface* CameraRawLayer::renderContent(ImageSurface* scratch, ImageSurface*, const StepRect& region)
{
    if (!scratch) return nullptr;
    const int step = region.effectiveStep();
    int shift = 0;
    FIBITMAP* src = levelImage(levelForScale(step), &shift);
    const QRect r = src ? StepRect::alignToStep(region.rect & bounds() & scratch->rect(), step) : QRect();
    if (r.isEmpty()) {
        scratch->clearRect(region);
        return scratch;
    }
    // Developing the whole image (all of it the canvas shows) at full size in one go is whole-image
    // work, as rasterise's is: Merge Down's blend on the GUI thread when nothing was developed
    // beforehand, a flattening. A composite pass's blocks and rasterise's bands are parts.
    if (step == 1 && shift == 0) {
        const QRect whole = m_project ? bounds() & m_project->canvasRect() : bounds();
        if (!whole.isEmpty() && r.contains(whole)) rawImageWork();
    }
    // Only what the development leaves is cleared: the region's cells beside r.
    const QRect& a = region.rect;
    for (const QRect& strip : {QRect(QPoint(a.left(), a.top()), QPoint(a.right(), r.top() - 1)),
                               QRect(QPoint(a.left(), r.bottom() + 1), QPoint(a.right(), a.bottom())),
                               QRect(QPoint(a.left(), r.top()), QPoint(r.left() - 1, r.bottom())),
                               QRect(QPoint(r.right() + 1, r.top()), QPoint(a.right(), r.bottom()))})
        if (!strip.isEmpty()) scratch->clearRect(StepRect(strip, step));
    const int sw = bitmapWidth(src), sh = bitmapHeight(src);
    const int count = (r.right() - r.left()) / step + 1;
    // A power-of-two step reads consecutive samples of its level (clamped only past the last one);
    // other steps pick theirs into a buffer first. Developed samples go to every step-th pixel.
    const bool consecutive = step == (1 << shift);
    const int firstColumn = (r.left() - m_x) >> shift;
    constexpr int chunk = 256;
    alignas(32) FIRGB16 picked[chunk];
    alignas(32) unsigned int developed[chunk];
    for (int y = r.top(); y <= r.bottom(); y += step) {
        const FIRGB16* row = rawRowConst(src, std::clamp((y - m_y) >> shift, 0, sh - 1));
        unsigned int* out = scratch->scanLine(y) + (r.left() - scratch->x);
        for (int i0 = 0; i0 < count; i0 += chunk) {
            const int n = std::min(chunk, count - i0);
            const FIRGB16* samples = picked;
            if (consecutive && firstColumn + i0 + n <= sw) {
                samples = row + firstColumn + i0;
            } else {
                for (int i = 0; i < n; ++i)
                    picked[i] = row[std::clamp((r.left() + (i0 + i) * step - m_x) >> shift, 0, sw - 1)];
            }
            const auto* rgb = reinterpret_cast<const unsigned short*>(samples);
            if (step == 1) {
                developSamples(rgb, n, out + i0);
            } else {
                developSamples(rgb, n, developed);
                for (int i = 0; i < n; ++i) out[qsizetype(i0 + i) * step] = developed[i];
            }
        }
    }
    return scratch;
}

ImageSurface* CameraRawLayer::rasterise()
{
    return rasterise(bounds());
}

ImageSurface* CameraRawLayer::rasterise(const QRect& area)
{
    rawImageWork();
    // Every pixel is written (developed, or cleared outside the layer).
    std::unique_ptr<ImageSurface> made;
    try {
        made = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, area);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!area.isEmpty() && made->isEmpty()) return nullptr;
    ImageSurface* surface = made.release();
    // The tables are shared with composite passes: rebuilt and used under the project lock.
    ProjectLocker lock(m_project);
    prepareRender();
    // Bands of rows on the worker pool: each develops its own rows from the shared tables.
    if (!area.isEmpty())
        forEachStepBand(StepRect(area, 1), true, [&](const StepRect& band) { renderContent(surface, nullptr, band); });
    surface->invalidatePng();
    surface->markChanged();
    return surface;
}

void CameraRawLayer::ensureThumbnail()
{
    if (!m_thumbnail) refreshThumbnail();
}

void CameraRawLayer::refreshThumbnail()
{
    // The copies (which a command may put others in place of) and the tables shared with composite
    // passes are read under the project lock.
    ProjectLocker lock(m_project);
    int shift = 0;
    FIBITMAP* src = levelImage(ReducedLevels, &shift);
    if (!src) return;
    // Without the reduced copies the rescale reads the whole image.
    if (shift == 0) rawImageWork();
    const int sw = bitmapWidth(src), sh = bitmapHeight(src);
    const float aspect = float(sw) / float(std::max(1, sh));
    int tw = 160, th = 160;
    if (sw >= sh)
        th = std::max(1, int(160.0f / aspect));
    else
        tw = std::max(1, int(160.0f * aspect));
    FIBITMAP* small = resampled(src, tw, th);
    if (!small) return;
    prepareRender();
    QImage image(tw, th, QImage::Format_ARGB32);
    for (int y = 0; y < th; ++y) {
        const FIRGB16* row = rawRowConst(small, y);
        auto* out = reinterpret_cast<unsigned int*>(image.scanLine(y));
        for (int x = 0; x < tw; ++x)
            out[x] = developSample(row[x].red, row[x].green, row[x].blue);
    }
    FreeImage_Unload(small);
    const QImage badge(QStringLiteral(":/Qml/Images/Icons/RawIcon.png"));
    if (!badge.isNull()) {
        QPainter painter(&image);
        painter.drawImage(0, 0, badge);
    }
    if (m_thumbnail) {
        m_thumbnail->setImage(image);
        return;
    }
    m_thumbnail = new IconProvider(image);
    // Made on an open's or a command's thread: the provider lives where the layer does.
    if (m_thumbnail->thread() != thread()) m_thumbnail->moveToThread(thread());
    Q_EMIT thumbnailChanged();
}

ImageProvider* CameraRawLayer::layerThumbnail()
{
    return m_thumbnail;
}

QRect CameraRawLayer::bounds() const
{
    return QRect(m_x, m_y, m_width, m_height);
}

FIBITMAP* CameraRawLayer::rawImageCopy() const
{
    return m_raw ? copyRgb16(m_raw) : nullptr;
}

RawImageState CameraRawLayer::preparedTurn(int op) const
{
    if (!m_raw || op < RotateCW90 || op > FlipVertical) return {};
    return madeState(turnedRgb16(m_raw, op), m_raw, op);
}

QSize CameraRawLayer::resizedSize(const QRect& oldRect, const QRect& newRect) const
{
    const float sx = float(newRect.width()) / float(std::max(1, oldRect.width()));
    const float sy = float(newRect.height()) / float(std::max(1, oldRect.height()));
    return QSize(std::max(1, int(float(m_width) * sx)), std::max(1, int(float(m_height) * sy)));
}

RawImageState CameraRawLayer::preparedResize(const QRect& oldRect, const QRect& newRect) const
{
    if (!m_raw) return {};
    const QSize size = resizedSize(oldRect, newRect);
    return madeState(resampledRgb16(m_raw, size.width(), size.height()), m_raw, RawImageState::Resized);
}

RawImageState CameraRawLayer::preparedCopy() const
{
    RawImageState state;
    if (!m_raw) return state;
    state.raw = copyRgb16(m_raw);
    if (!state.raw) return state;
    // The copies are copied too (a third of the image), not made again; a level that cannot be copied
    // ends them, as a level that could not be made does.
    for (int i = 0; i < ReducedLevels; ++i) {
        FIBITMAP* level = m_reduced.level[size_t(i)];
        if (!level) break;
        state.copies.level[size_t(i)] = copyRgb16(level);
        if (!state.copies.level[size_t(i)]) break;
    }
    state.rect = bounds();
    state.source = m_raw;
    state.change = RawImageState::Copied;
    return state;
}

RawImageState CameraRawLayer::preparedStraighten(float angle) const
{
    if (!m_raw || !std::isfinite(angle)) return {};
    rawImageWork();
    const double degrees = double(angle) * 180.0 / 3.14159265358979323846;
    RawImageState state = madeState(FreeImage_Rotate(m_raw, float(degrees), nullptr), m_raw, -1);
    if (state.isNull()) return state;
    const QRect b = bounds();
    const int w = state.rect.width(), h = state.rect.height();
    state.rect.moveTo(int(std::trunc((b.width() - w) * 0.5 + b.left())), int(std::trunc((b.height() - h) * 0.5 + b.top())));
    return state;
}

void CameraRawLayer::offerPrepared(RawImageState&& state)
{
    m_offered = std::move(state);
}

RawImageState CameraRawLayer::takeReplaced()
{
    return std::move(m_replaced);
}

void CameraRawLayer::replaceImage(FIBITMAP* image, RawReducedCopies&& copies, RawImageState* replaced)
{
    const int w = bitmapWidth(image), h = bitmapHeight(image);
    RawReducedCopies made = copies.fit(w, h) ? std::move(copies) : makeRawReducedCopies(image);
    // The old image goes after the lock (a pass never sees it go) unless it is handed back.
    RawImageState old;
    {
        ProjectLocker lock(m_project);
        old.raw = m_raw;
        old.copies = std::move(m_reduced);
        old.rect = bounds();
        m_raw = image;
        m_reduced = std::move(made);
        m_width = w;
        m_height = h;
    }
    if (replaced) *replaced = std::move(old);
}

void CameraRawLayer::exchangeImage(RawImageState& state)
{
    if (!state.raw) return;
    {
        ProjectLocker lock(m_project);
        std::swap(m_raw, state.raw);
        RawReducedCopies copies = std::move(m_reduced);
        m_reduced = std::move(state.copies);
        state.copies = std::move(copies);
        const QRect old = bounds();
        m_x = state.rect.x();
        m_y = state.rect.y();
        m_width = state.rect.width();
        m_height = state.rect.height();
        state.rect = old;
        state.source = m_raw;
        state.change = -1;
    }
    refreshThumbnail();
}

void CameraRawLayer::moveBy(const QPoint& delta)
{
    Layer::moveBy(delta);
    m_x += delta.x();
    m_y += delta.y();
}

void CameraRawLayer::resizeCanvas(const QRect& rect, bool clip)
{
    Layer::resizeCanvas(rect, clip);
    m_x -= rect.left();
    m_y -= rect.top();
}

void CameraRawLayer::resizeImage(const QRect& oldRect, const QRect& newRect)
{
    Layer::resizeImage(oldRect, newRect);
    const float sx = float(newRect.width()) / float(std::max(1, oldRect.width()));
    const float sy = float(newRect.height()) / float(std::max(1, oldRect.height()));
    RawImageState offered = std::move(m_offered);
    if (m_raw) {
        const QSize size = resizedSize(oldRect, newRect);
        if (offered.raw && offered.source == m_raw && offered.change == RawImageState::Resized &&
            offered.rect.size() == size) {
            // Made beforehand: the old image is kept for the command that offered it.
            replaceImage(std::exchange(offered.raw, nullptr), std::move(offered.copies), &m_replaced);
        } else if (FIBITMAP* scaled = resampledRgb16(m_raw, size.width(), size.height())) {
            replaceImage(scaled, RawReducedCopies(), nullptr);
        }
    }
    m_x = int(float(m_x) * sx);
    m_y = int(float(m_y) * sy);
    refreshThumbnail();
}

void CameraRawLayer::rotateFlip(int op)
{
    Layer::rotateFlip(op);
    const int W = m_project ? m_project->width() : 0, H = m_project ? m_project->height() : 0;
    const int hw = W / 2, hh = H / 2;
    const int x = m_x, y = m_y, w = m_width, h = m_height;
    RawImageState offered = std::move(m_offered);
    if (m_raw && op >= RotateCW90 && op <= FlipVertical) {
        // A rotation without memory leaves the image as it was; the clamped reads stay inside it.
        if (offered.raw && offered.source == m_raw && offered.change == op)
            replaceImage(std::exchange(offered.raw, nullptr), std::move(offered.copies), nullptr);
        else if (FIBITMAP* turned = turnedRgb16(m_raw, op))
            replaceImage(turned, RawReducedCopies(), nullptr);
    }
    switch (op) {
    case RotateCW90:
        m_x = (H - y - h) + (hw - hh);
        m_y = x + (hh - hw);
        std::swap(m_width, m_height);
        break;
    case Rotate180:
        m_x = W - x - w;
        m_y = H - y - h;
        break;
    case RotateCCW90:
        m_x = y + (hw - hh);
        m_y = (W - x - w) + (hh - hw);
        std::swap(m_width, m_height);
        break;
    case FlipHorizontal:
        m_x = W - x - w;
        break;
    case FlipVertical:
        m_y = H - y - h;
        break;
    default:
        break;
    }
    // The turned image's size (the swap above keeps the sides of an image that could not turn).
    if (m_raw) {
        m_width = bitmapWidth(m_raw);
        m_height = bitmapHeight(m_raw);
    }
    refreshThumbnail();
}

Layer* CameraRawLayer::clone()
{
    return cloneWith(preparedCopy());
}

Layer* CameraRawLayer::cloneWith(RawImageState&& copy)
{
    if (m_raw && !copy.raw) return nullptr;
    auto* layer = new CameraRawLayer(m_project, std::exchange(copy.raw, nullptr), std::move(copy.copies));
    layer->setShotData(m_aperture, m_focalLength, m_shutterSpeed, m_iso);
    layer->setExposure(exposure());
    layer->setBlackLevel(blackLevel());
    layer->setFillLight(fillLight());
    layer->setRecovery(recovery());
    layer->setTemperatureAdjust(temperatureAdjust());
    layer->setVibrance(vibrance());
    layer->setContrast(contrast());
    layer->setClarity(clarity());
    layer->setCrossProcess(crossProcess());
    for (size_t i = 0; i < m_levels.size(); ++i)
        layer->m_levels[i]->fromVariant(m_levels[i]->toVariant());
    layer->m_x = m_x;
    layer->m_y = m_y;
    layer->m_width = m_width;
    layer->m_height = m_height;
    layer->copyPropertiesFrom(this);
    return layer;
}

QByteArray CameraRawLayer::rawTileData(int x, int y, int w, int h, int channel) const
{
    if (!m_raw || channel < 0 || channel > 2 || w <= 0 || h <= 0 || x < 0 || y < 0 ||
        qint64(x) + w > bitmapWidth(m_raw) || qint64(y) + h > bitmapHeight(m_raw))
        return QByteArray();
    // Big-endian 16-bit words written directly: the same bytes as a QDataStream of qint16.
    QByteArray out(qsizetype(w) * h * 2, Qt::Uninitialized);
    auto* o = reinterpret_cast<uchar*>(out.data());
    for (int r = y; r < y + h; ++r) {
        const FIRGB16* row = rawRowConst(m_raw, r);
        for (int c = x; c < x + w; ++c) {
            const FIRGB16& p = row[c];
            const unsigned v = (channel == 0 ? p.red : channel == 1 ? p.green : p.blue) & 0xFFFAu;
            *o++ = uchar(v >> 8);
            *o++ = uchar(v);
        }
    }
    return out;
}

bool CameraRawLayer::setRawTileData(int x, int y, int w, int h, int channel, const QByteArray& data)
{
    if (!m_raw || channel < 0 || channel > 2 || w <= 0 || h <= 0 || x < 0 || y < 0 ||
        qint64(x) + w > bitmapWidth(m_raw) || qint64(y) + h > bitmapHeight(m_raw) ||
        data.size() != qsizetype(w) * h * 2)
        return false;
    const auto* in = reinterpret_cast<const uchar*>(data.constData());
    static_assert(sizeof(FIRGB16) == 3 * sizeof(WORD), "red, green, blue samples side by side");
    for (int r = y; r < y + h; ++r) {
        // The channel's samples of the row, three words apart (red, green, blue in that order).
        WORD* out = reinterpret_cast<WORD*>(rawRow(m_raw, r) + x) + channel;
        for (int c = 0; c < w; ++c, in += 2)
            out[3 * c] = WORD((unsigned(in[0]) << 8) | in[1]);
    }
    return true;
}

RawAutoExposure CameraRawLayer::computeAutoExposure(FIBITMAP* image)
{
    RawAutoExposure result;
    const int w = bitmapWidth(image), h = bitmapHeight(image);
    if (!image || w <= 0 || h <= 0) return result;
    double bins[64] = {};
    double total = 0.0;
    for (int i = 0; i < 128; ++i) {
        const int row = std::min(h - 1, int((0.25 + i / 256.0) * h));
        const FIRGB16* line = rawRowConst(image, row);
        for (int j = 0; j < 128; ++j) {
            const int col = std::min(w - 1, int((0.25 + j / 256.0) * w));
            const FIRGB16& p = line[col];
            const int lum = int(0.2126 * p.red + 0.7152 * p.green + 0.0722 * p.blue);
            bins[std::clamp(lum >> 10, 0, 63)] += 1.0;
            total += 1.0;
        }
    }
    auto percentile = [&](double f) {
        const double target = f * total;
        double running = 0.0;
        for (int i = 0; i < 64; ++i) {
            if (bins[i] > 0.0 && running + bins[i] >= target)
                return ((target - running) / bins[i] + i) / 64.0;
            running += bins[i];
        }
        return 1.0;
    };
    const double m = std::max((percentile(0.1) + percentile(0.9)) * 0.5, 0.001);
    result.exposure = float(std::clamp(std::log2((m + 0.75 * (0.25 - m)) / m), -4.0, 4.0));
    result.blackLevel = float(std::clamp(std::sqrt(10.0 * percentile(0.02)), 0.0, 0.18));
    result.recovery = std::clamp(0.1f * result.exposure, 0.0f, 0.35f);
    result.fillLight = result.exposure > 0.0f ? 0.05f * result.exposure : 0.03f * -result.exposure;
    result.temperatureAdjust = 0.0f;
    return result;
}

void CameraRawLayer::autoExpose()
{
    RawAutoExposure a;
    {
        // A command may put another image and copies in place: they are read under the project lock.
        ProjectLocker lock(m_project);
        int shift = 0;
        FIBITMAP* src = levelImage(ReducedLevels, &shift);
        if (!src) return;
        a = computeAutoExposure(src);
    }
    const std::pair<const char*, float> values[] = {{"exposure", a.exposure},
                                                    {"blackLevel", a.blackLevel},
                                                    {"recovery", a.recovery},
                                                    {"fillLight", a.fillLight},
                                                    {"temperatureAdjust", a.temperatureAdjust}};
    if (!mainWindow) {
        for (const auto& v : values)
            setProperty(v.first, QVariant::fromValue(v.second));
        return;
    }
    mainWindow->startCompositeCommand(tr("Auto Expose"));
    for (const auto& v : values)
        mainWindow->setUndoCommand(this, QString::fromLatin1(v.first), QVariant::fromValue(v.second));
    mainWindow->endCommand();
}

void drawRawLayerTransformed(ImageSurface* dest, CameraRawLayer* layer, const Quad& quad, const StepRect& region,
                             qint64* developedSamples)
{
    if (developedSamples) *developedSamples = 0;
    if (!dest || dest->isEmpty() || !layer) return;
    const QRect b = layer->bounds();
    const int step = region.effectiveStep();
    QuadSampling q;
    QRect vis;
    if (!prepareQuadSampling(q, vis, region.rect & dest->rect(), step, b, quad)) return;
    int shift = 0;
    FIBITMAP* src = layer->levelImage(CameraRawLayer::levelForScale(step), &shift);
    if (!src) return;

    // The layer pixels the block samples: the visited pixel centres map into the convex image of the
    // visited rectangle (w keeps one sign over it), whose box holds every sample and its right and
    // lower neighbours. Two pixels of margin absorb the sampler's single-precision rounding. A mapping
    // whose w changes sign over the block (no straighten turn does that) samples the whole layer.
    QRect window = b;
    {
        double minX = 0, maxX = 0, minY = 0, maxY = 0;
        int sign = 0;
        bool bounded = true;
        const double xs[2] = {vis.left() + 0.5, vis.right() + 0.5}, ys[2] = {vis.top() + 0.5, vis.bottom() + 0.5};
        for (int k = 0; k < 4 && bounded; ++k) {
            const double x = xs[k & 1], y = ys[k >> 1];
            const double w = double(q.m13) * x + double(q.m23) * y + double(q.m33);
            const int s = w > 0 ? 1 : w < 0 ? -1 : 0;
            if (s == 0 || (sign != 0 && s != sign) || !std::isfinite(w)) bounded = false;
            sign = s;
            const double sx = (double(q.m11) * x + double(q.m21) * y + double(q.m31)) / w - 0.5;
            const double sy = (double(q.m12) * x + double(q.m22) * y + double(q.m32)) / w - 0.5;
            if (!std::isfinite(sx) || !std::isfinite(sy)) bounded = false;
            if (k == 0) minX = maxX = sx, minY = maxY = sy;
            minX = std::min(minX, sx), maxX = std::max(maxX, sx);
            minY = std::min(minY, sy), maxY = std::max(maxY, sy);
        }
        if (bounded) {
            static constexpr double limit = double(1 << 30);
            auto edge = [](double v, int add) { return int(std::floor(std::clamp(v, -limit, limit))) + add; };
            window = QRect(QPoint(edge(minX, -2), edge(minY, -2)), QPoint(edge(maxX, 3), edge(maxY, 3))) & b;
        }
    }
    if (window.isEmpty()) return;

    // Those pixels are the samples of the level image under them, each developed once (into a buffer of
    // this thread, kept for the next block).
    const int sw = bitmapWidth(src), sh = bitmapHeight(src);
    const int x0 = b.left(), y0 = b.top();
    const int lx0 = std::clamp((window.left() - x0) >> shift, 0, sw - 1);
    const int lx1 = std::clamp((window.right() - x0) >> shift, 0, sw - 1);
    const int ly0 = std::clamp((window.top() - y0) >> shift, 0, sh - 1);
    const int ly1 = std::clamp((window.bottom() - y0) >> shift, 0, sh - 1);
    const int cols = lx1 - lx0 + 1, rows = ly1 - ly0 + 1;
    thread_local std::vector<unsigned int> levelSamples;
    levelSamples.resize(size_t(cols) * size_t(rows));
    for (int ly = ly0; ly <= ly1; ++ly)
        layer->developSamples(reinterpret_cast<const unsigned short*>(rawRowConst(src, ly) + lx0), cols,
                              levelSamples.data() + qsizetype(ly - ly0) * cols);
    if (developedSamples) *developedSamples = qint64(cols) * rows;

    // The canvas pixel (x, y) of the layer at this level, as developPixel reads it.
    auto levelColumn = [&](int x) { return std::clamp(std::clamp((x - x0) >> shift, 0, sw - 1), lx0, lx1) - lx0; };
    auto levelRow = [&](int y) { return std::clamp(std::clamp((y - y0) >> shift, 0, sh - 1), ly0, ly1) - ly0; };

    // Where the window's pixels at canvas resolution fit a block (this thread's kept one, or else one
    // of its own), they are laid out there and drawn by the surfaces' own row kernel, with the window as the source (its margin keeps
    // every sample the drawing takes inside it, so its edges inside the layer are never reached);
    // otherwise (large windows at coarse steps, few samples) each sample reads the level samples.
    const bool laidOut = qint64(window.width()) * window.height() <= ThreadBlockMaxPixels;
    ImageSurface* canvasWindow = laidOut ? threadBlock(window, ToolResultBlock) : nullptr;
    std::unique_ptr<ImageSurface> ownWindow;
    if (laidOut && !canvasWindow) {
        // Past the kept blocks' budget: a buffer of its own (the C library's, reused from block to block).
        ownWindow = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, window);
        canvasWindow = ownWindow.get();
    }
    if (canvasWindow && !canvasWindow->isEmpty()) {
        thread_local std::vector<int> columnOf;
        columnOf.resize(size_t(window.width()));
        for (int x = window.left(); x <= window.right(); ++x) columnOf[size_t(x - window.left())] = levelColumn(x);
        // Rows of one level row are copies of the first.
        int laidRow = -1;
        const unsigned int* laid = nullptr;
        for (int y = window.top(); y <= window.bottom(); ++y) {
            const int lr = levelRow(y);
            unsigned int* to = canvasWindow->scanLine(y);
            if (lr == laidRow) {
                std::memcpy(to, laid, size_t(window.width()) * 4);
                continue;
            }
            const unsigned int* from = levelSamples.data() + qsizetype(lr) * cols;
            if (shift == 0)
                std::memcpy(to, from + columnOf[0], size_t(window.width()) * 4);
            else
                for (int i = 0; i < window.width(); ++i) to[i] = from[columnOf[size_t(i)]];
            laidRow = lr;
            laid = to;
        }
        q.source = canvasWindow;
        q.sx1 = window.left(), q.sy1 = window.top();
        q.sx2 = window.right(), q.sy2 = window.bottom();
        q.loX = float(q.sx1) - 1.0f, q.hiX = float(q.sx2) + 1.0f;
        q.loY = float(q.sy1) - 1.0f, q.hiY = float(q.sy2) + 1.0f;
        // Where the window meets a layer edge the bounds and the window agree; elsewhere the margin
        // holds every sample away from the window's edge.
        const int count = (vis.right() - vis.left()) / step + 1;
        for (int py = vis.top(); py <= vis.bottom(); py += step)
            q.drawRow(dest->scanLine(py) + (vis.left() - dest->x), vis.left(), py, count, step, step);
        return;
    }
    const unsigned int* base = levelSamples.data();
    auto fetch = [&](int x, int y) { return base[qsizetype(levelRow(y)) * cols + levelColumn(x)]; };
    for (int py = vis.top(); py <= vis.bottom(); py += step) {
        unsigned int* row = dest->scanLine(py) + (vis.left() - dest->x);
        for (int px = vis.left(); px <= vis.right(); px += step)
            q.drawPixelFrom(row[px - vis.left()], px, py, fetch);
    }
}
