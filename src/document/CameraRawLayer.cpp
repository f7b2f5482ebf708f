/*
 * Holds a 48-bit camera raw image as a layer and develops it on demand into opaque ARGB pixels.
 * prepareRender turns the development settings and the tone-equaliser levels into white-balance
 * gains, a luminance gain table and three per-channel byte tables. developSample maps each 16-bit
 * sample through them, so prepareRender must run before any render reads them, and every render of
 * the layer shares them. A chain of halved copies serves zoomed-out renders; canvas offsets are
 * shifted right by the level to address them. Geometry edits rebuild that chain, and tile access
 * reads and writes single channels as big-endian words.
 */
#include "document/CameraRawLayer.h"

#include "document/Project.h"
#include "document/ToneEQLevels.h"
#include "filters/MainWindow.h"
#include "imaging/ColourTables.h"
#include "imaging/IconProvider.h"
#include "imaging/QuadTransform.h"
#include "imaging/Spline1D.h"
#include "imaging/blocks/ThreadBlocks.h"
#include "imaging/transform/QuadSampling.h"
#include "imaging/transform/StepBands.h"

#include <FreeImage.h>

#include <QBuffer>
#include <QDataStream>
#include <QMutexLocker>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Conversions that stay defined for NaN and values beyond the int range.
inline int clampIndex(float v, int last)
{
    // The negated test sends NaN as well as negatives to 0; anything at or past last, +infinity
    // included, gives last. E.g. clampIndex(4096 × 1.3, 4095) is 4095.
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

// A null bitmap counts as 0 by 0, so callers can pass a failed allocation straight through.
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
    // A halved size of 0, from a one-pixel side, becomes 1 here.
    return FreeImage_Rescale(src, std::max(1, w), std::max(1, h), FILTER_BICUBIC);
}

// Quarter turns and mirrors of a 48-bit image by hand (FreeImage's rotation does not take every
// type on every version). Null when the new image cannot be allocated.
FIBITMAP* rotatedFlipped(FIBITMAP* src, int op)
{
    // For a quarter turn the new image swaps width and height; every destination pixel is read
    // from the source position the switch computes.
    const int w = bitmapWidth(src), h = bitmapHeight(src);
    const bool swap = op == RotateCW90 || op == RotateCCW90;
    const int nw = swap ? h : w, nh = swap ? w : h;
    FIBITMAP* dst = FreeImage_AllocateT(FIT_RGB16, nw, nh);
    if (!dst) return nullptr;
    for (int y = 0; y < nh; ++y) {
        FIRGB16* out = rawRow(dst, y);
        for (int x = 0; x < nw; ++x) {
            int sx = x, sy = y;
            switch (op) {
            case RotateCW90:
                // Destination (x, y) reads source (y, h-1-x). For a 3×2 source, destination (0,0)
                // reads source (0,1), its lower-left corner, which a clockwise turn brings to the
                // top left.
                sx = y, sy = h - 1 - x;
                break;
            case Rotate180:
                sx = w - 1 - x, sy = h - 1 - y;
                break;
            case RotateCCW90:
                sx = w - 1 - y, sy = x;
                break;
            case FlipHorizontal:
                sx = w - 1 - x;
                break;
            case FlipVertical:
                sy = h - 1 - y;
                break;
            // Any other op copies the image unchanged, as nw and nh then equal w and h.
            default:
                break;
            }
            out[x] = rawRowConst(src, sy)[sx];
        }
    }
    return dst;
}

// Reads the first value of an EXIF tag as a float. A missing tag, an empty value, a zero
// denominator or an unhandled type gives 0.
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

// Adds each point to the curve in the order given.
void setCurve(Spline1D& curve, std::initializer_list<std::pair<float, float>> points)
{
    for (const auto& p : points)
        curve.addPoint(p.first, p.second);
}

// The four equaliser curves of one set of levels, in the order they apply.
struct EqualiserCurves
{
    Spline1D shadows, lights, darks, highlights;
    // Each curve bends the identity at one or two points by its level's value times a fixed
    // factor. For shadows at s = 1 the point near 0.125 moves to (0.025, 0.225), lifting the
    // deepest tones; s = -1 moves it to (0.225, 0.025).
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
    // Each curve's output is the next one's input: shadows, lights, darks, then highlights.
    float apply(float y) const
    {
        y = shadows.evaluate(y);
        y = lights.evaluate(y);
        y = darks.evaluate(y);
        return highlights.evaluate(y);
    }
};

// Holds the project's recursive mutex for its scope, so a thread already holding it can take it
// again; with no project nothing is locked.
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
    // A namespace-scope object whose constructor runs during static initialisation and gives
    // Project the factory that builds raw layers from bitmaps.
    FactoryRegistration() { Project::setCameraRawLayerFactory(&CameraRawLayer::createForBitmap); }
} factoryRegistration;

} // namespace

CameraRawLayer::CameraRawLayer(Project* project, FIBITMAP* raw, QObject* parent)
    : Layer(LayerType_CameraRaw, project, parent)
{
    // A change to any level emits both levelsChanged and layerParamChanged.
    for (auto& l : m_levels) {
        l = new ToneEQLevels;
        connect(l, &ToneEQLevels::valueChanged, this, &CameraRawLayer::levelsChanged);
        connect(l, &ToneEQLevels::valueChanged, this, &Layer::layerParamChanged);
    }
    // The layer owns the bitmap it is given. The reduced copies must exist before ensureThumbnail,
    // which reads the smallest one.
    if (raw) {
        attachRawImage(raw);
        buildReducedCopies();
        ensureThumbnail();
        readShotData(raw);
    }
}

// Frees the reduced copies, the full image, the thumbnail and every level.
CameraRawLayer::~CameraRawLayer()
{
    releaseReducedCopies();
    if (m_raw) FreeImage_Unload(m_raw);
    delete m_thumbnail;
    for (ToneEQLevels* l : m_levels)
        delete l;
}

// Only a 16-bit-per-channel RGB bitmap is taken. The new layer then owns it; on a null result the
// caller keeps it.
Layer* CameraRawLayer::createForBitmap(Project* project, FIBITMAP* bitmap)
{
    if (!bitmap || FreeImage_GetImageType(bitmap) != FIT_RGB16) return nullptr;
    return new CameraRawLayer(project, bitmap);
}

void CameraRawLayer::readShotData(FIBITMAP* raw)
{
    // A tag that is missing or of an unhandled type leaves 0.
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
    // Returns whether the value changed. NaN and an equal value are refused, so the setters emit
    // nothing for them.
    if (std::isnan(value) || value == field) return false;
    field = value;
    return true;
}

// Each setter stores the value, then emits its own signal and layerParamChanged; it does not call
// prepareRender.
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
    // Level 0 is the full image; level n is m_reduced[n-1], halved n times; past ReducedLevels
    // there is none.
    if (level <= 0) return m_raw;
    if (level > ReducedLevels) return nullptr;
    return m_reduced[size_t(level - 1)];
}

void CameraRawLayer::attachRawImage(FIBITMAP* raw)
{
    // Setting the same bitmap again keeps it, while a different one frees the old. The origin
    // resets to (0, 0). Reduced copies are not rebuilt here; callers follow with
    // buildReducedCopies.
    if (m_raw && m_raw != raw) FreeImage_Unload(m_raw);
    m_raw = raw;
    m_width = bitmapWidth(raw);
    m_height = bitmapHeight(raw);
    m_x = 0;
    m_y = 0;
}

void CameraRawLayer::releaseReducedCopies()
{
    for (FIBITMAP*& r : m_reduced) {
        if (r) FreeImage_Unload(r);
        r = nullptr;
    }
}

void CameraRawLayer::buildReducedCopies()
{
    // Each copy halves the previous one: a 5×3 image gives 2×1, then 1×1 for every further level.
    // A failed resample leaves that level and every later one null, and levelImage falls back past
    // them.
    releaseReducedCopies();
    FIBITMAP* prev = m_raw;
    for (FIBITMAP*& r : m_reduced) {
        if (!prev) break;
        // Halving stops at one pixel a side: the codec refuses a zero size.
        r = resampled(prev, bitmapWidth(prev) / 2, bitmapHeight(prev) / 2);
        prev = r;
    }
}

FIBITMAP* CameraRawLayer::levelImage(int level, int* shift) const
{
    // E.g. level 3 asked with m_reduced[2] null: the loop tries 2, then 1, then 0. shift is set to
    // the level found, so canvas offsets are divided by 2^shift.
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
    // Returns the largest level whose factor 2^level is at most step, capped at ReducedLevels:
    // step 1 gives 0, steps 2 and 3 give 1, steps 4 to 7 give 2.
    if (step < 2) return 0;
    int level = 0;
    while ((2 << level) <= step && level < ReducedLevels)
        ++level;
    return level;
}

void CameraRawLayer::prepareRender()
{
    RawDevelopment& d = m_dev;
    float r0, g0, b0, r1, g1, b1;
    const float t0 = d.referenceTemperature;
    kelvinToRgb(t0, r0, g0, b0);
    // temperatureAdjust in [-1, 1] maps to c in [0, 1], and u places the reference temperature
    // between 2400 and 40000. The rational curve t passes through (0, 0), (0.5, u) and (1, 1). An
    // adjust of 0 thus gives t1 = t0 and gains of 1, while -1 and 1 reach 2400 and 40000.
    const float c = std::clamp((d.temperatureAdjust + 1.0f) * 0.5f, 0.0f, 1.0f);
    const float u = (t0 - 2400.0f) * (1.0f / 37600.0f);
    const float t = float(double(c) / ((1.0 - double(c)) * (1.0 / double(u) - 2.0) + 1.0));
    const float t1 = t * 37600.0f + 2400.0f;
    kelvinToRgb(t1, r1, g1, b1);
    d.redGain = r0 / r1;
    d.greenGain = g0 / g1;
    d.blueGain = b0 / b1;

    // The black point never exceeds 0.95 × 2^-exposure: for exposure 1 and blackLevel 1 it is
    // min(0.475, 0.1) = 0.1.
    d.blackPoint = std::min(std::exp2(-d.exposure) * 0.95f, 0.1f * d.blackLevel * d.blackLevel);

    const float gain = std::exp2(d.exposure);
    // Gain by luminance: 2^exposure throughout, except that a negative exposure fades back towards
    // 1 above 0.9, with q running from 0 to about 1. E.g. exposure -1 at x = 0.95 gives q ≈ 0.5
    // and g = 0.5 + 0.25 × 0.5 = 0.625.
    for (int i = 0; i < 4096; ++i) {
        const float x = float(i) / 4096.0f;
        float g = gain;
        if (d.exposure < 0.0f && x > 0.9f) {
            const float q = (x - 0.9f) * 9.999998f;
            g = g + q * q * (1.0f - g);
        }
        d.toneGain[size_t(i)] = g;
    }

    // fill lifts 0.25 by 0.35 × fillLight and 0.75 by half that; black maps blackPoint to 0;
    // contrast pushes 0.25 and 0.75 apart by 0.125 × contrast.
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
    // Blue has its own cross-process curve, raising black to 0.1 × crossProcess and lowering the
    // middle; red and green share crossRG.
    setCurve(crossB, {{0.0f, 0.1f * d.crossProcess}, {0.5f, 0.5f - 0.1f * d.crossProcess}, {1.0f, 1.0f}});
    const EqualiserCurves rgb(m_levels[0]);
    const EqualiserCurves channel[3] = {EqualiserCurves(m_levels[1]), EqualiserCurves(m_levels[2]),
                                        EqualiserCurves(m_levels[3])};
    // Each channel's byte table applies, in order, fill, the black point, sRGB encoding and the
    // channel's own equaliser (levels 1 to 3). The overall equaliser (level 0), cross process and
    // contrast follow.
    for (int ch = 0; ch < 3; ++ch) {
        const Spline1D& cross = ch == 2 ? crossB : crossRG;
        unsigned char* out = d.output[size_t(ch)].data();
        for (int i = 0; i < 4096; ++i) {
            float y = fill.evaluate(float(i) / 4096.0f);
            y = black.evaluate(y);
            y = y <= 0.0031308f ? 12.92f * y : float(1.055 * std::pow(double(y), 1.0 / 2.4) - 0.055);
            y = channel[ch].apply(y);
            y = rgb.apply(y);
            y = cross.evaluate(y);
            y = contrast.evaluate(y);
            // clampByte truncates, so y = 0.5 gives 127.
            out[i] = (unsigned char)clampByte(255.0f * y);
        }
    }
}

unsigned int CameraRawLayer::developSample(unsigned r, unsigned g, unsigned b) const
{
    const RawDevelopment& d = m_dev;
    // Samples are scaled to [0, 1) and white-balanced. Y, from the Rec. 601 luma weights, picks
    // the tone gain, which scales all three channels and Y alike.
    float R = float(r) * d.redGain / 65536.0f;
    float G = float(g) * d.greenGain / 65536.0f;
    float B = float(b) * d.blueGain / 65536.0f;
    float Y = 0.299f * R + 0.587f * G + 0.114f * B;
    const float k = d.toneGain[size_t(clampIndex(4096.0f * Y, 4095))];
    R *= k, G *= k, B *= k, Y *= k;
    const float v = d.vibrance;
    // Positive vibrance boosts saturation most where the channels differ least (f = 1 + v when R,
    // G and B are equal). Negative vibrance desaturates evenly, reaching grey at v = -1.
    const float f = v >= 0.0f ? 1.0f + v * (1.0f - std::max(std::fabs(R - G), std::fabs(R - B))) : 1.0f + v;
    R = (R - Y) * f + Y;
    G = (G - Y) * f + Y;
    B = (B - Y) * f + Y;
    const double rec = d.recovery;
    // Each channel is blended towards 1 - e^-c by the recovery amount, compressing highlights: at
    // recovery 1, 2 becomes 0.865 and 0.5 becomes 0.393.
    auto recover = [rec](float c) {
        return float(double(c) + rec * ((1.0 - std::exp(-double(c))) - double(c)));
    };
    R = recover(R), G = recover(G), B = recover(B);
    const unsigned red = d.output[0][size_t(clampIndex(4096.0f * R, 4095))];
    const unsigned green = d.output[1][size_t(clampIndex(4096.0f * G, 4095))];
    const unsigned blue = d.output[2][size_t(clampIndex(4096.0f * B, 4095))];
    // Opaque alpha in the top byte, then red, green and blue.
    return 0xFF000000u | red << 16 | green << 8 | blue;
}

// Reads the nearest level pixel for canvas (x, y) after removing the layer origin. Points outside
// clamp to the edge; no image at all gives 0.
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

// Develops only every step-th pixel, from the level matching the step, after clearing the whole
// region so pixels outside the layer stay cleared. The second surface is unused. The tables must
// already be built by prepareRender.
ImageSurface* CameraRawLayer::renderContent(ImageSurface* scratch, ImageSurface*, const StepRect& region)
{
    if (!scratch) return nullptr;
    const int step = region.effectiveStep();
    int shift = 0;
    FIBITMAP* src = levelImage(levelForScale(step), &shift);
    scratch->clearRect(region);
    if (!src) return scratch;
    const int sw = bitmapWidth(src), sh = bitmapHeight(src);
    // Clipped to the region, the layer and the scratch, then aligned so that the visited pixels
    // lie on the step grid.
    const QRect r = StepRect::alignToStep(region.rect & bounds() & scratch->rect(), step);
    if (r.isEmpty()) return scratch;
    for (int y = r.top(); y <= r.bottom(); y += step) {
        const FIRGB16* row = rawRowConst(src, std::clamp((y - m_y) >> shift, 0, sh - 1));
        unsigned int* out = scratch->scanLine(y);
        for (int x = r.left(); x <= r.right(); x += step) {
            const FIRGB16& p = row[std::clamp((x - m_x) >> shift, 0, sw - 1)];
            out[x - scratch->x] = developSample(p.red, p.green, p.blue);
        }
    }
    return scratch;
}

ImageSurface* CameraRawLayer::rasterise()
{
    auto* surface = new ImageSurface(bounds());
    // The tables are built once, before any band starts, so the bands only read them.
    prepareRender();
    // Bands of rows on the worker pool: each develops its own rows from the shared tables.
    forEachStepBand(StepRect(bounds(), 1), true,
                    [&](const StepRect& band) { renderContent(surface, nullptr, band); });
    surface->invalidatePng();
    surface->markChanged();
    return surface;
}

void CameraRawLayer::ensureThumbnail()
{
    // Returns at once when a thumbnail already exists.
    if (m_thumbnail) return;
    int shift = 0;
    FIBITMAP* src = levelImage(ReducedLevels, &shift);
    if (!src) return;
    const int sw = bitmapWidth(src), sh = bitmapHeight(src);
    // The longer side becomes 160: a 6000×4000 level image has aspect 1.5 and gives a 160×106
    // thumbnail.
    const float aspect = float(sw) / float(std::max(1, sh));
    int tw = 160, th = 160;
    if (sw >= sh)
        th = std::max(1, int(160.0f / aspect));
    else
        tw = std::max(1, int(160.0f * aspect));
    FIBITMAP* small = resampled(src, tw, th);
    if (!small) return;
    // The tables are shared with composite passes: rebuild and use them under the project lock.
    ProjectLocker lock(m_project);
    prepareRender();
    QImage image(tw, th, QImage::Format_ARGB32);
    for (int y = 0; y < th; ++y) {
        const FIRGB16* row = rawRowConst(small, y);
        auto* out = reinterpret_cast<unsigned int*>(image.scanLine(y));
        for (int x = 0; x < tw; ++x)
            out[x] = developSample(row[x].red, row[x].green, row[x].blue);
    }
    FreeImage_Unload(small);
    // The raw badge is painted over the top-left corner when the resource loads.
    const QImage badge(QStringLiteral(":/Qml/Images/Icons/RawIcon.png"));
    if (!badge.isNull()) {
        QPainter painter(&image);
        painter.drawImage(0, 0, badge);
    }
    m_thumbnail = new IconProvider(image);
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

// A copy the caller owns; null without an image.
FIBITMAP* CameraRawLayer::rawImageCopy() const
{
    return m_raw ? FreeImage_Clone(m_raw) : nullptr;
}

void CameraRawLayer::setRawImage(FIBITMAP* raw, const QRect& rect)
{
    // The caller keeps raw. The clone is made before the lock is taken, and only the swap and
    // rebuild run under it. The layer's rect comes from rect, not from the bitmap.
    FIBITMAP* copy = raw ? FreeImage_Clone(raw) : nullptr;
    ProjectLocker lock(m_project);
    if (m_raw) FreeImage_Unload(m_raw);
    m_raw = copy;
    m_x = rect.x();
    m_y = rect.y();
    m_width = rect.width();
    m_height = rect.height();
    buildReducedCopies();
}

void CameraRawLayer::moveBy(const QPoint& delta)
{
    // The raw image's origin moves by the same delta, after Layer::moveBy.
    Layer::moveBy(delta);
    m_x += delta.x();
    m_y += delta.y();
}

void CameraRawLayer::resizeCanvas(const QRect& rect, bool clip)
{
    Layer::resizeCanvas(rect, clip);
    // The new canvas starts at rect's top left, so the origin moves by minus that corner: a rect
    // at (10, 20) takes origin (0, 0) to (-10, -20).
    m_x -= rect.left();
    m_y -= rect.top();
}

void CameraRawLayer::resizeImage(const QRect& oldRect, const QRect& newRect)
{
    Layer::resizeImage(oldRect, newRect);
    // Old-to-new scale factors, flooring the old size at 1 pixel against division by zero. E.g.
    // width 400 to 200 gives sx = 0.5: a 3000-wide image resamples to 1500, and x = 101 becomes
    // 50.
    const float sx = float(newRect.width()) / float(std::max(1, oldRect.width()));
    const float sy = float(newRect.height()) / float(std::max(1, oldRect.height()));
    // If resampling fails the old image stays, though the origin still scales.
    if (FIBITMAP* scaled = resampled(m_raw, int(float(m_width) * sx), int(float(m_height) * sy))) {
        FreeImage_Unload(m_raw);
        m_raw = scaled;
        m_width = bitmapWidth(scaled);
        m_height = bitmapHeight(scaled);
    }
    m_x = int(float(m_x) * sx);
    m_y = int(float(m_y) * sy);
    buildReducedCopies();
    ensureThumbnail();
}

void CameraRawLayer::rotateFlip(int op)
{
    Layer::rotateFlip(op);
    // Rotations turn the layer rect about the canvas centre (W/2, H/2), keeping the canvas size;
    // without a project W and H are 0. E.g. W = 100, H = 60: a 20×30 layer at (10, 5) turned
    // clockwise lands at (45, -10) as 30×20.
    const int W = m_project ? m_project->width() : 0, H = m_project ? m_project->height() : 0;
    const int hw = W / 2, hh = H / 2;
    const int x = m_x, y = m_y, w = m_width, h = m_height;
    if (m_raw && op >= RotateCW90 && op <= FlipVertical) {
        // A rotation without memory leaves the image as it was; the clamped reads stay inside it.
        if (FIBITMAP* turned = rotatedFlipped(m_raw, op)) {
            FreeImage_Unload(m_raw);
            m_raw = turned;
        }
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
    buildReducedCopies();
    ensureThumbnail();
}

// The copy gets a cloned bitmap, so the two layers own separate images. Settings go through the
// setters and the levels through their variant form.
Layer* CameraRawLayer::clone()
{
    auto* layer = new CameraRawLayer(m_project, rawImageCopy());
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
    // Position and size are copied after the constructor, which set them from the bitmap at origin
    // (0, 0).
    layer->m_x = m_x;
    layer->m_y = m_y;
    layer->m_width = m_width;
    layer->m_height = m_height;
    layer->copyPropertiesFrom(this);
    return layer;
}

// Returns a w×h tile of one channel (0 red, 1 green, 2 blue), row by row, two bytes per sample. A
// tile not wholly inside the full image, or a bad channel, gives an empty array; the 64-bit sums
// keep x + w from overflowing.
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

// The reverse of rawTileData: data must hold exactly w×h×2 bytes in the same order. Only the full
// image is written; the reduced copies keep their pixels until buildReducedCopies runs.
bool CameraRawLayer::setRawTileData(int x, int y, int w, int h, int channel, const QByteArray& data)
{
    if (!m_raw || channel < 0 || channel > 2 || w <= 0 || h <= 0 || x < 0 || y < 0 ||
        qint64(x) + w > bitmapWidth(m_raw) || qint64(y) + h > bitmapHeight(m_raw) ||
        data.size() != qsizetype(w) * h * 2)
        return false;
    const auto* in = reinterpret_cast<const uchar*>(data.constData());
    for (int r = y; r < y + h; ++r) {
        FIRGB16* row = rawRow(m_raw, r);
        for (int c = x; c < x + w; ++c) {
            const WORD v = WORD((unsigned(in[0]) << 8) | in[1]);
            in += 2;
            (channel == 0 ? row[c].red : channel == 1 ? row[c].green : row[c].blue) = v;
        }
    }
    return true;
}

// Estimates development settings from a luminance histogram of the image's centre; a null or empty
// image gives the defaults of RawAutoExposure.
RawAutoExposure CameraRawLayer::computeAutoExposure(FIBITMAP* image)
{
    RawAutoExposure result;
    const int w = bitmapWidth(image), h = bitmapHeight(image);
    if (!image || w <= 0 || h <= 0) return result;
    double bins[64] = {};
    double total = 0.0;
    // A 128×128 grid over the central half: rows and columns from 0.25 to just under 0.75 of the
    // size.
    for (int i = 0; i < 128; ++i) {
        const int row = std::min(h - 1, int((0.25 + i / 256.0) * h));
        const FIRGB16* line = rawRowConst(image, row);
        for (int j = 0; j < 128; ++j) {
            const int col = std::min(w - 1, int((0.25 + j / 256.0) * w));
            const FIRGB16& p = line[col];
            // Rec. 709 luma of the 16-bit sample. Shifting right by 10 drops it into one of 64
            // bins of 1024 levels each.
            const int lum = int(0.2126 * p.red + 0.7152 * p.green + 0.0722 * p.blue);
            bins[std::clamp(lum >> 10, 0, 63)] += 1.0;
            total += 1.0;
        }
    }
    // The level below which fraction f of the samples lie, interpolated inside its bin and scaled
    // to [0, 1]. E.g. a target halfway through bin 16 gives 16.5 / 64 ≈ 0.258.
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
    // m, the mean of the 10th and 90th percentiles, is floored at 0.001 so the log stays finite.
    // The exposure is the gain that moves m three quarters of the way to 0.25: m = 0.125 gives
    // log2(1.75) ≈ 0.81, and m = 0.25 gives 0.
    const double m = std::max((percentile(0.1) + percentile(0.9)) * 0.5, 0.001);
    result.exposure = float(std::clamp(std::log2((m + 0.75 * (0.25 - m)) / m), -4.0, 4.0));
    // A 2nd percentile of 0.002 gives sqrt(0.02) ≈ 0.141; the cap is 0.18.
    result.blackLevel = float(std::clamp(std::sqrt(10.0 * percentile(0.02)), 0.0, 0.18));
    // Recovery only for positive exposure, fill light for either sign: exposure 2 gives recovery
    // 0.2 and fill 0.1, and exposure -2 gives recovery 0 and fill 0.06.
    result.recovery = std::clamp(0.1f * result.exposure, 0.0f, 0.35f);
    result.fillLight = result.exposure > 0.0f ? 0.05f * result.exposure : 0.03f * -result.exposure;
    result.temperatureAdjust = 0.0f;
    return result;
}

void CameraRawLayer::autoExpose()
{
    int shift = 0;
    // Measured on the smallest reduced copy available.
    FIBITMAP* src = levelImage(ReducedLevels, &shift);
    if (!src) return;
    const RawAutoExposure a = computeAutoExposure(src);
    const std::pair<const char*, float> values[] = {{"exposure", a.exposure},
                                                    {"blackLevel", a.blackLevel},
                                                    {"recovery", a.recovery},
                                                    {"fillLight", a.fillLight},
                                                    {"temperatureAdjust", a.temperatureAdjust}};
    // Without a main window the values go straight to the Qt properties of the same names, with no
    // undo. Otherwise the five changes form one composite undo command.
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

// Draws a raw layer into dest through a projective quad mapping over the region. The level pixels
// the visible block can reach are developed once into a block, and each visited canvas pixel is
// then sampled from it. developedSamples, when given, gets the count developed, or 0 when nothing
// is drawn. The layer's tables must be built.
void drawRawLayerTransformed(ImageSurface* dest, CameraRawLayer* layer, const Quad& quad, const StepRect& region,
                             qint64* developedSamples)
{
    if (developedSamples) *developedSamples = 0;
    if (!dest || dest->isEmpty() || !layer) return;
    const QRect b = layer->bounds();
    const int step = region.effectiveStep();
    QuadSampling q;
    QRect vis;
    // prepareQuadSampling fills the sampler and the visited rect vis; false means there is nothing
    // to draw.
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
            // k picks the four corners: bit 0 the column, bit 1 the row.
            const double x = xs[k & 1], y = ys[k >> 1];
            const double w = double(q.m13) * x + double(q.m23) * y + double(q.m33);
            const int s = w > 0 ? 1 : w < 0 ? -1 : 0;
            if (s == 0 || (sign != 0 && s != sign) || !std::isfinite(w)) bounded = false;
            sign = s;
            // Row-vector form: the first two outputs divided by w, less half a pixel to turn a
            // centre into a pixel index.
            const double sx = (double(q.m11) * x + double(q.m21) * y + double(q.m31)) / w - 0.5;
            const double sy = (double(q.m12) * x + double(q.m22) * y + double(q.m32)) / w - 0.5;
            if (!std::isfinite(sx) || !std::isfinite(sy)) bounded = false;
            if (k == 0) minX = maxX = sx, minY = maxY = sy;
            minX = std::min(minX, sx), maxX = std::max(maxX, sx);
            minY = std::min(minY, sy), maxY = std::max(maxY, sy);
        }
        if (bounded) {
            // Clamping to ±2^30 keeps the floored value convertible to int even for huge finite
            // coordinates.
            static constexpr double limit = double(1 << 30);
            auto edge = [](double v, int add) { return int(std::floor(std::clamp(v, -limit, limit))) + add; };
            window = QRect(QPoint(edge(minX, -2), edge(minY, -2)), QPoint(edge(maxX, 3), edge(maxY, 3))) & b;
        }
    }
    if (window.isEmpty()) return;

    // Those pixels are the samples of the level image under them, each developed once.
    const int sw = bitmapWidth(src), sh = bitmapHeight(src);
    const int x0 = b.left(), y0 = b.top();
    // The window in level coordinates: offsets from the layer origin shifted right by the level
    // and clamped into the level image. E.g. shift 2, window left 103 and origin 3 give level
    // column 25.
    const int lx0 = std::clamp((window.left() - x0) >> shift, 0, sw - 1);
    const int lx1 = std::clamp((window.right() - x0) >> shift, 0, sw - 1);
    const int ly0 = std::clamp((window.top() - y0) >> shift, 0, sh - 1);
    const int ly1 = std::clamp((window.bottom() - y0) >> shift, 0, sh - 1);
    const QRect levelRect(QPoint(lx0, ly0), QPoint(lx1, ly1));
    // threadBlock may supply a block for levelRect; when it gives none, a surface is made here and
    // freed on return.
    ImageSurface* developed = threadBlock(levelRect, ToolResultBlock);
    std::unique_ptr<ImageSurface> own;
    if (!developed) {
        own = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, levelRect);
        developed = own.get();
    }
    // An empty block draws nothing.
    if (developed->isEmpty()) return;
    for (int ly = ly0; ly <= ly1; ++ly) {
        const FIRGB16* row = rawRowConst(src, ly);
        unsigned int* out = developed->scanLine(ly);
        for (int lx = lx0; lx <= lx1; ++lx)
            out[lx - lx0] = layer->developSample(row[lx].red, row[lx].green, row[lx].blue);
    }
    if (developedSamples) *developedSamples = qint64(levelRect.width()) * levelRect.height();

    // The canvas pixel (x, y) of the layer at this level, as developPixel reads it; clamped into the
    // window as well, so that no read leaves it.
    const int cols = levelRect.width();
    const unsigned int* base = developed->constBits();
    auto fetch = [&](int x, int y) {
        const int lx = std::clamp(std::clamp((x - x0) >> shift, 0, sw - 1), lx0, lx1);
        const int ly = std::clamp(std::clamp((y - y0) >> shift, 0, sh - 1), ly0, ly1);
        return base[qsizetype(ly - ly0) * cols + (lx - lx0)];
    };
    // Only every step-th pixel of vis is visited; drawPixelFrom writes each one's sampled colour
    // into the row, reading the developed block through fetch.
    for (int py = vis.top(); py <= vis.bottom(); py += step) {
        unsigned int* row = dest->scanLine(py) + (vis.left() - dest->x);
        for (int px = vis.left(); px <= vis.right(); px += step)
            q.drawPixelFrom(row[px - vis.left()], px, py, fetch);
    }
}
