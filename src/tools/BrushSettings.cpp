/*
 * Implements the brush parameter set: each setter clamps its value to a fixed range, stores it
 * and, while notifications are on, emits its own change signal followed by paramChanged. Float
 * setters go through writeFloat and controller setters through writeControl, so refusing
 * non-finite input and skipping unchanged values happen in one place each. setBrush either builds
 * the chain of halved copies of an image dab or takes the round dab's hardness. setSurfaceType
 * swaps a texture shared through TextureCache, and the destructor frees the level chain and
 * returns the texture to the cache.
 */
#include "tools/BrushSettings.h"

#include "tools/BrushDabSurface.h"

#include "imaging/TextureCache.h"

#include <QPainter>

#include <cmath>

namespace {
// A painter target over the surface's own pixels (wrapImage is read-only and would detach).
QImage writableImage(ImageSurface* surface)
{
    // The QImage borrows the surface's buffer without copying, with rows of width × 4 bytes, so
    // painting through it changes the surface itself; it must not outlive the surface.
    return QImage(reinterpret_cast<uchar*>(surface->bits()), surface->width(), surface->height(),
                  qsizetype(surface->width()) * 4, QImage::Format_ARGB32);
}

// Indexed by SurfaceType; the null entry for NoTexture is never read, because setSurfaceType
// acquires a texture only for the other three types.
const char* const TexturePaths[] = {nullptr, ":/Textures/Images/Patterns/Paper.png",
                                    ":/Textures/Images/Patterns/RoughPaper.png",
                                    ":/Textures/Images/Patterns/Canvas.png"};
} // namespace

BrushSettings::BrushSettings(QObject* parent) : QObject(parent)
{
    // Starts on the dab with the null id; for a round dab this also takes that dab's hardness.
    setBrush(QUuid());
}

BrushSettings::~BrushSettings()
{
    clearLevels();
    // Returns this object's share of the cached texture.
    releaseTexture();
}

QObject* BrushSettings::brushDabObject() const
{
    return m_brushDab;
}

QObject* BrushSettings::surfaceTextureObject() const
{
    return m_texture;
}

void BrushSettings::writeFloat(float& field, float value, Signal signal)
{
    // Non-finite values (from a damaged preset or a script) are refused; the field keeps its value.
    if (!std::isfinite(value) || field == value) return;
    field = value;
    if (!m_notify) return;
    Q_EMIT(this->*signal)();
    Q_EMIT paramChanged();
}

void BrushSettings::setSize(float v)
{
    // A non-finite value is passed on unclamped so that writeFloat refuses it, since clamping it
    // first could turn it into a bound; the upper bound is the current maximum, not MaxSize.
    writeFloat(m_size, std::isfinite(v) ? qBound(1.0f, v, m_maxSize) : v, &BrushSettings::sizeChanged);
}

void BrushSettings::setMaximumSize(float maximum)
{
    if (!std::isfinite(maximum)) return;
    // The maximum is kept within 1 to MaxSize; lowering it below the current size pulls the size
    // down (size 200 with maximum 100 becomes 100), while raising it never grows the size.
    m_maxSize = qBound(1.0f, maximum, MaxSize);
    if (m_size > m_maxSize) setSize(m_maxSize);
}

void BrushSettings::setOpacity(float v)
{
    if (!std::isfinite(v)) return;
    v = qBound(0.0f, v, 1.0f);
    if (m_opacity.load(std::memory_order_relaxed) == v) return;
    m_opacity.store(v, std::memory_order_relaxed);
    if (!m_notify) return;
    Q_EMIT opacityChanged();
    Q_EMIT paramChanged();
}

void BrushSettings::setBaseCol(const QColor& c)
{
    if (c == m_baseCol) return;
    m_baseCol = c;
    if (!m_notify) return;
    Q_EMIT baseColChanged();
    Q_EMIT paramChanged();
}

void BrushSettings::setHardness(float v)
{
    writeFloat(m_hardness, std::isfinite(v) ? qBound(0.0f, v, 1.0f) : v, &BrushSettings::hardnessChanged);
}

void BrushSettings::setSpacing(float v)
{
    writeFloat(m_spacing, std::isfinite(v) ? qBound(0.01f, v, 10.0f) : v, &BrushSettings::spacingChanged);
}

void BrushSettings::setAngle(float v)
{
    // Angle is in degrees and unbounded; only non-finite values are refused.
    writeFloat(m_angle, v, &BrushSettings::angleChanged);
}

void BrushSettings::setFlow(float v)
{
    writeFloat(m_flow, std::isfinite(v) ? qBound(0.0f, v, 1.0f) : v, &BrushSettings::flowChanged);
}

void BrushSettings::setBlendMode(int v)
{
    // The twenty blend modes; any other index is Normal.
    if (v < 0 || v > 19) v = 0;
    if (m_blendMode.load(std::memory_order_relaxed) == v) return;
    m_blendMode.store(v, std::memory_order_relaxed);
    if (!m_notify) return;
    Q_EMIT blendModeChanged();
    Q_EMIT paramChanged();
}

void BrushSettings::setPosScatter(float v)
{
    writeFloat(m_posScatter, std::isfinite(v) ? qBound(0.0f, v, 5.0f) : v, &BrushSettings::posScatterChanged);
}

void BrushSettings::setAngleScatter(float v)
{
    writeFloat(m_angleScatter, std::isfinite(v) ? qBound(0.0f, v, 1.0f) : v, &BrushSettings::angleScatterChanged);
}

void BrushSettings::setSizeScatter(float v)
{
    writeFloat(m_sizeScatter, std::isfinite(v) ? qBound(0.0f, v, 1.0f) : v, &BrushSettings::sizeScatterChanged);
}

void BrushSettings::setColScatter(float v)
{
    writeFloat(m_colScatter, std::isfinite(v) ? qBound(0.0f, v, 1.0f) : v, &BrushSettings::colScatterChanged);
}

void BrushSettings::setSmudge(float v)
{
    writeFloat(m_smudge, std::isfinite(v) ? qBound(0.0f, v, 1.0f) : v, &BrushSettings::smudgeChanged);
}

void BrushSettings::setSurfaceHeight(float v)
{
    writeFloat(m_surfaceHeight, std::isfinite(v) ? qBound(0.0f, v, 1.0f) : v, &BrushSettings::surfaceHeightChanged);
}

void BrushSettings::setOrientAlongPath(bool v)
{
    if (v == m_orientAlongPath) return;
    m_orientAlongPath = v;
    Q_EMIT orientAlongPathChanged();
    Q_EMIT paramChanged();
}

void BrushSettings::setWrapEdges(bool v)
{
    if (v == m_wrapEdges) return;
    m_wrapEdges = v;
    Q_EMIT wrapEdgesChanged();
    Q_EMIT paramChanged();
}

void BrushSettings::writeControl(int index, int value, bool alwaysNotify)
{
    // Controllers outside the five known ones are Constant.
    if (value < Constant || value > YTilt) value = Constant;
    // index selects the slot in m_controls, from 0 for size to 7 for smudge, matching the
    // controller getters.
    if (m_controls[size_t(index)] == value) return;
    m_controls[size_t(index)] = value;
    if (!m_notify && !alwaysNotify) return;
    Q_EMIT controllerChanged();
    Q_EMIT paramChanged();
}

void BrushSettings::setSizeControl(int c)
{
    writeControl(0, c, false);
}

void BrushSettings::setHardnessControl(int c)
{
    writeControl(1, c, false);
}

void BrushSettings::setFlowControl(int c)
{
    writeControl(2, c, false);
}

void BrushSettings::setPosScatterControl(int c)
{
    writeControl(3, c, false);
}

void BrushSettings::setAngleScatterControl(int c)
{
    writeControl(4, c, false);
}

void BrushSettings::setSizeScatterControl(int c)
{
    writeControl(5, c, false);
}

void BrushSettings::setColScatterControl(int c)
{
    writeControl(6, c, true);
}

void BrushSettings::setSmudgeControl(int c)
{
    writeControl(7, c, false);
}

void BrushSettings::releaseTexture()
{
    TextureCache::release(m_texture);
    m_texture = nullptr;
}

void BrushSettings::setSurfaceType(int type)
{
    // Values outside the four types select no texture.
    if (type < NoTexture || type > Canvas) type = NoTexture;
    if (type == m_surfaceType) return;
    m_surfaceType = type;
    // The old texture is returned to the cache before the new one is acquired, also when switching
    // to NoTexture.
    releaseTexture();
    if (type != NoTexture) {
        // The paper is shared with every other brush through the cache; it tiles the canvas.
        m_texture = TextureCache::acquire(QString::fromLatin1(TexturePaths[type]));
        // A null result leaves the settings without a texture while m_surfaceType still names the
        // type.
        if (m_texture) m_texture->setWrap(1);
    }
    if (!m_notify) return;
    Q_EMIT surfaceTypeChanged();
    Q_EMIT surfaceTextureChanged();
    Q_EMIT paramChanged();
}

void BrushSettings::clearLevels()
{
    for (ImageSurface* s : m_levels)
        delete s;
    m_levels.clear();
}

// Level 0 is a white square with the longer side, the image centred in it; each further level
// halves the previous one until floor(log2(s)) levels exist. A 100×60 image gives s = 100, lands
// at (0, 20, 100, 60), and yields sides 100, 50, 25, 12, 6, 3. An image whose longer side is below
// 2 gets no levels.
void BrushSettings::buildLevels(const ImageSurface* image)
{
    const int w = image->width(), h = image->height();
    const int s = qMax(w, h);
    if (s < 2) return;
    const int n = int(std::floor(std::log2(double(s))));
    const QImage source = image->toImage();
    ImageSurface* level = new ImageSurface(s, s);
    level->fill(0xffffffffu);
    {
        QImage target = writableImage(level);
        QPainter p(&target);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        const int mx = (s - w) / 2, my = (s - h) / 2;
        p.drawImage(QRect(mx, my, s - 2 * mx, s - 2 * my), source);
    }
    m_levels.push_back(level);
    for (int i = 1; i < n; ++i) {
        const ImageSurface* prev = m_levels.back();
        const int side = prev->width() / 2;
        if (side < 1) break;
        ImageSurface* next = new ImageSurface(side, side);
        next->fill(0xffffffffu);
        QImage target = writableImage(next);
        QPainter p(&target);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRect(0, 0, side, side), prev->toImage());
        // Painting has to be finished before the next pass reads this level as prev.
        p.end();
        m_levels.push_back(next);
    }
}

void BrushSettings::setBrush(const QString& idStr)
{
    setBrush(QUuid::fromString(idStr));
}

void BrushSettings::setBrush(const QUuid& id)
{
    // The old chain is freed first, so a round dab leaves levels() empty.
    clearLevels();
    m_brushDab = BrushDabSurface::find(id);
    if (const ImageSurface* image = m_brushDab->image())
        buildLevels(image);
    else
        setHardness(m_brushDab->hardness());
    if (!m_notify) return;
    Q_EMIT brushDabChanged();
    Q_EMIT paramChanged();
}

void BrushSettings::seedJitter(unsigned int seed)
{
    for (KissRandom& r : m_random)
        r.seed(seed);
}

float BrushSettings::controllerValue(int controller, float pressure)
{
    switch (controller) {
    case Constant:
        return 1.0f;
    case Pressure:
        return pressure;
    // Any controller other than Constant and Pressure, including unknown values, gives 0.
    default:
        return 0.0f;
    }
}
