/*
 * Generates grunge by splatting textures multiplied over the image. Up to three grunge textures
 * are taken from the texture cache once; only non-empty ones are kept, and the destructor hands
 * each back. The number of splats follows density and canvas area, and each splat draws in black
 * one randomly chosen texture at a random place, size and angle.
 */
#include "effects/generate/GrungifyFilter.h"

#include "imaging/BlendOp.h"
#include "imaging/KissRandom.h"
#include "imaging/PaintDab.h"
#include "imaging/TextureCache.h"

#include <algorithm>

GrungifyFilter::GrungifyFilter() : TextureSplatFilter(tr("Generate Grunge")) {}

GrungifyFilter::~GrungifyFilter()
{
    for (ImageSurface* t : m_textures)
        TextureCache::release(t);
}

QString GrungifyFilter::controls() const
{
    return QStringLiteral("FilterDialogs/GrungifyControls.qml");
}

void GrungifyFilter::loadTextures()
{
    // Return early once textures are held, so later target changes neither acquire nor pack them
    // again.
    if (!m_textures.empty()) return;
    for (const char* name : {"Grunge1.png", "Grunge2.png", "Grunge3.png"}) {
        ImageSurface* t = TextureCache::acquire(QStringLiteral(":/Textures/Images/Filters/") + QLatin1String(name));
        if (t && t->width() > 0 && t->height() > 0)
            m_textures.push_back(t);
        else
            TextureCache::release(t);
    }
    packTips({m_textures.begin(), m_textures.end()});
}

void GrungifyFilter::onTargetChanged(Project* project, ImageSurface* target)
{
    // Textures load before the base call, because splatCount and drawSplat do nothing without
    // them.
    loadTextures();
    TextureSplatFilter::onTargetChanged(project, target);
}

double GrungifyFilter::splatCount(const SplatState& state, int width, int height) const
{
    if (m_textures.empty()) return 0.0;
    const ImageSurface* first = m_textures.front();
    // Areas in 64 bits.
    const double area = double(qint64(width) * qint64(height));
    // Example: density 1, a 1000x1000 canvas and a 500x500 first texture give 1 x 5 x 1000000 /
    // 250000 = 20 splats.
    return double(state.density) * 5.0 * area / double(qint64(first->width()) * qint64(first->height()));
}

const BlendOp* GrungifyFilter::blendOp() const
{
    return createBlendOp(BlendIndex_Multiply);
}

void GrungifyFilter::drawSplat(const SplatState&, KissRandom& random, PaintDab& dab, const QSize& canvas,
                               const ImageSurface*) const
{
    if (m_textures.empty()) return;
    auto u = [&random] { return double(random.next()) * 2.3283064359965952e-10; };
    // The min keeps the index on the last texture if the product reaches the texture count.
    const size_t index = std::min(size_t(u() * double(m_textures.size())), m_textures.size() - 1);
    const ImageSurface* t = m_textures[index];
    dab.image = t;
    dab.colour = QColor(0, 0, 0, 255);
    // Each draw advances the generator, so reordering these lines changes every splat for the same
    // seed.
    dab.y = float(u() * canvas.height());
    dab.x = float(u() * canvas.width());
    const double s = double(random.next()) * 4.6566128719931904e-10 - 1.0;
    dab.size = float((s * 0.20000000298023224 + 1.0) * t->width());
    dab.angle = float(double(random.next()) * 1.4629180789265475e-9);
}
