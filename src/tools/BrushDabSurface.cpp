#include "tools/BrushDabSurface.h"

namespace {
BrushDabSurface::Lookup g_lookup = nullptr;
}

BrushDabSurface::BrushDabSurface(const QUuid& id, float size, float hardness, QObject* parent)
    : QObject(parent), m_id(id), m_size(size), m_hardness(hardness)
{
}

BrushDabSurface::BrushDabSurface(const ImageSurface* source, QObject* parent)
    : QObject(parent), m_id(QUuid::createUuid()), m_hardness(1.0f)
{
    if (source && !source->isEmpty()) {
        m_image = new ImageSurface(source->width(), source->height());
        m_image->copyGreyOnWhite(source);
        m_image->setPos(0, 0);
        m_size = float(qMax(source->width(), source->height()));
    }
}

BrushDabSurface::~BrushDabSurface()
{
    delete m_image;
}

BrushDabSurface* BrushDabSurface::defaultRoundDab()
{
    static BrushDabSurface* dab = new BrushDabSurface(QUuid(), 20.0f, 1.0f);
    return dab;
}

void BrushDabSurface::setLookup(Lookup lookup)
{
    g_lookup = lookup;
}

BrushDabSurface* BrushDabSurface::find(const QUuid& id)
{
    if (id.isNull() || !g_lookup) return defaultRoundDab();
    BrushDabSurface* dab = g_lookup(id);
    return dab ? dab : defaultRoundDab();
}
