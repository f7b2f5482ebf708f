/*
 * Gives point filters their default adjustment-layer behaviour. The input rectangle equals the
 * output one, there is no thumbnail, and the position hooks do nothing. The adjustment-layer flag
 * signals only when it actually changes.
 */
#include "filters/PointFilter.h"

PointFilter::PointFilter(const QString& name) : Filter(name) {}

void PointFilter::setIsAdjustmentLayer(bool on)
{
    if (on == m_isAdjustmentLayer) return;
    m_isAdjustmentLayer = on;
    Q_EMIT isAdjustmentLayerChanged();
}

QRect PointFilter::inputRect(const QRect& rect)
{
    return rect;
}

ImageProvider* PointFilter::layerThumbnail()
{
    return nullptr;
}

void PointFilter::translate(const QPoint&, const QPoint&) {}

void PointFilter::rescale(const QRect&, const QRect&) {}

void PointFilter::rotateFlip(const QRect&, int) {}
