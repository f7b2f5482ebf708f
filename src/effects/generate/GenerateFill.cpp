/*
 * Fills the walked region with one colour's red, green and blue. Alpha is the source pixel's when
 * keepAlpha is on and a source exists; otherwise it is opaque. params() packs the colour once, and
 * both preparePass and processTile build on it.
 */
#include "effects/generate/GenerateFill.h"

#include "filters/adjustments/ColourKernelSupport.h"

using namespace ColourKernel;

GenerateFill::GenerateFill() : GeneratorFilter(tr("Color Fill")) {}

void GenerateFill::setColour(const QColor& c)
{
    if (c == m_colour) return;
    m_colour = c;
    Q_EMIT colourChanged();
    Q_EMIT parameterChanged();
}

MORVANTA_PARAM_SETTER(GenerateFill, setKeepAlpha, bool, m_keepAlpha, keepAlphaChanged)

QString GenerateFill::controls() const
{
    return QStringLiteral("FilterDialogs/FillControls.qml");
}

GenerateFill::Params GenerateFill::params() const
{
    Params p;
    // An invalid colour gives black. The mask drops the colour's own alpha byte, so the alpha
    // OR-ed in by processTile is the only alpha in the result.
    p.rgb = m_colour.isValid() ? m_colour.rgb() & 0x00ffffffu : 0u;
    p.keepAlpha = m_keepAlpha;
    return p;
}

FilterPassStatePtr GenerateFill::preparePass(int)
{
    return makeState(params());
}

void GenerateFill::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const Params current = params();
    const Params& p = passParams(item, current);
    // With no source there is no alpha to keep, so the walk reads dst instead and every pixel
    // comes out opaque.
    const bool keepAlpha = p.keepAlpha && src;
    pointWalk(dst, src ? src : dst, item->region, item, [&](quint32 in, int, int) {
        return (keepAlpha ? in & 0xff000000u : 0xff000000u) | p.rgb;
    });
}
