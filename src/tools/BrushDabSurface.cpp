/*
 * Builds dab shapes and resolves dab ids. A round dab renders its icon from roundDabPicture. An
 * image dab keeps a grey-on-white copy of its source and a scaled icon. find routes ids through an
 * installed lookup function and falls back to a default round dab created on first use. The icon
 * is parented to the dab, and the image copy is deleted in the destructor.
 */
#include "tools/BrushDabSurface.h"

#include "imaging/IconProvider.h"

#include <algorithm>
#include <cmath>

namespace {
// Set by setLookup; while null, every id resolves to the default round dab.
BrushDabSurface::Lookup g_lookup = nullptr;
}

BrushDabSurface::BrushDabSurface(const QUuid& id, float size, float hardness, QObject* parent)
    : QObject(parent), m_id(id), m_size(size), m_hardness(hardness)
{
    m_icon = new IconProvider(roundDabPicture(hardness, 48, 48));
    m_icon->setParent(this);
}

BrushDabSurface::BrushDabSurface(const ImageSurface* source, QObject* parent)
    : QObject(parent), m_id(QUuid::createUuid()), m_hardness(1.0f)
{
    if (source && !source->isEmpty()) {
        m_image = new ImageSurface(source->width(), source->height());
        m_image->copyGreyOnWhite(source);
        m_image->setPos(0, 0);
        // The nominal size of an image dab is its longer side.
        m_size = float(qMax(source->width(), source->height()));
        const QImage image = m_image->toImage();
        // Scales along the longer side to at most 48 pixels and never enlarges, so 200 x 100
        // becomes 48 x 24.
        const QImage scaled =
            image.width() > image.height()
                ? image.scaledToWidth(qMin(image.width(), 48), Qt::SmoothTransformation)
                : image.scaledToHeight(qMin(image.height(), 48), Qt::SmoothTransformation);
        m_icon = new IconProvider(scaled);
    } else {
        m_icon = new IconProvider(QImage());
    }
    m_icon->setParent(this);
}

ImageProvider* BrushDabSurface::icon() const
{
    return m_icon;
}

QImage BrushDabSurface::roundDabPicture(float hardness, int width, int height)
{
    QImage picture(qMax(width, 0), qMax(height, 0), QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) return picture;
    float a = std::isfinite(hardness) ? qBound(0.0f, hardness, 1.0f) : 1.0f;
    // b converts pixel offsets to unit-circle units: the radius is 0.4 of the shorter side at
    // hardness 1 and 0.8 at hardness 0, so a hard 48 x 48 dab has a radius of 19.2 pixels.
    const float b = 1.0f / (((1.0f - a) * (1.0f - a) + 1.0f) * 0.4f * float(qMin(width, height)));
    // Keeps a below 1 by at least min(2b, 0.5), so the fade band never vanishes and e stays
    // finite.
    a = std::min(a, 1.0f - std::min(2.0f * b, 0.5f));
    const float d = 1.0f / std::max(0.75f - 2.0f * a, 0.5f) - 2.0f;
    const float e = 1.0f / (1.0f - a);
    const int hw = width / 2, hh = height / 2;
    for (int i = 0; i < height; ++i) {
        QRgb* row = reinterpret_cast<QRgb*>(picture.scanLine(i));
        const float dy = float(i - hh) * b;
        for (int j = 0; j < width; ++j) {
            const float dx = float(j - hw) * b;
            // Clamping q to 1 means points outside the circle give l = 1, which the fade branch
            // turns into white.
            const float q = std::min(dx * dx + dy * dy, 1.0f);
            const float l = q / (1.0f - (2.0f / 3.0f) * (1.0f - q));
            int grey;
            // Below a the dab paints fully (black); above 1 it is white; in between, a smoothstep
            // of t shaped by d fades it.
            if (l < a) {
                grey = 0;
            } else if (l > 1.0f) {
                grey = 255;
            } else {
                const float t = (l - a) * e;
                const float o = t * t * (3.0f - 2.0f * t);
                const int r = qBound(0, int((1.0f - o / ((1.0f - o) * d + 1.0f)) * 255.0f), 255);
                grey = 255 - r;
            }
            row[j] = qRgba(grey, grey, grey, 255);
        }
    }
    return picture;
}

BrushDabSurface::~BrushDabSurface()
{
    delete m_image;
}

BrushDabSurface* BrushDabSurface::defaultRoundDab()
{
    // Created on the first call, has no parent and is never deleted.
    static BrushDabSurface* dab = new BrushDabSurface(QUuid(), 20.0f, 1.0f);
    return dab;
}

void BrushDabSurface::setLookup(Lookup lookup)
{
    g_lookup = lookup;
}

BrushDabSurface* BrushDabSurface::find(const QUuid& id)
{
    // Null ids skip the lookup entirely.
    if (id.isNull() || !g_lookup) return defaultRoundDab();
    BrushDabSurface* dab = g_lookup(id);
    return dab ? dab : defaultRoundDab();
}
