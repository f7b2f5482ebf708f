/*
 * Owns one filter per effect mode and keeps all of them configured. The constructor fills every
 * slot, and each setter pushes its value into the filters that use it, so switching mode needs no
 * reconfiguration. currentFilter gives the base class whichever filter the mode selects.
 */
#include "tools/filterbrush/FxBrushTool.h"

#include "effects/BoostDetailFilter.h"
#include "effects/ClarityFilter.h"
#include "effects/SimpleSharpenFilter.h"
#include "effects/SmoothSkinFilter.h"
#include "effects/SurfaceBlurFilter.h"
#include "filters/BlurFilter.h"
#include "filters/adjustments/ColouriseFilter.h"
#include "filters/adjustments/SaturationFilter.h"

#include <QCoreApplication>

FxBrushTool::FxBrushTool(QObject* parent) : FilterBrushTool(parent)
{
    setShortcut(QKeySequence(Qt::Key_P));
    // Every slot is filled before the setters below, which cast the slots to their concrete types.
    m_filters[Saturate] = std::make_unique<SaturationFilter>();
    m_filters[Desaturate] = std::make_unique<SaturationFilter>();
    m_filters[Colourise] = std::make_unique<ColouriseFilter>();
    m_filters[Blur] = std::make_unique<BlurFilter>();
    m_filters[Sharpen] = std::make_unique<SimpleSharpenFilter>();
    m_filters[SurfaceBlur] = std::make_unique<SurfaceBlurFilter>();
    m_filters[BoostDetail] = std::make_unique<BoostDetailFilter>();
    m_filters[Clarity] = std::make_unique<ClarityFilter>();
    m_filters[SmoothSkin] = std::make_unique<SmoothSkinFilter>();
    // m_amount and m_radius start at -1 and m_colour is invalid, so these first calls pass their
    // equality checks and reach the filters.
    setAmount(0.6f);
    setRadius(10.0f);
    setColour(QColor(200, 120, 20));
}

// The filters are members: the jobs that read them must end before they go.
FxBrushTool::~FxBrushTool()
{
    waitForTiles();
}

QString FxBrushTool::toolName() const
{
    return QCoreApplication::translate("FilterBrushTool", "Fx Brush");
}

Filter* FxBrushTool::filter(int mode) const
{
    // Any mode outside 0..8 gives null; setMode stores such a value unchecked, and the base then
    // makes no tiles.
    return mode >= 0 && mode < FilterCount ? m_filters[size_t(mode)].get() : nullptr;
}

void FxBrushTool::setMode(int v)
{
    if (v == m_mode) return;
    m_mode = v;
    Q_EMIT modeChanged();
}

void FxBrushTool::setAmount(float v)
{
    if (v == m_amount) return;
    m_amount = v;
    static_cast<SaturationFilter*>(m_filters[Saturate].get())->setSaturation(v);
    // Desaturate is the same filter with the sign flipped, and BoostDetail takes three times the
    // amount: amount 0.6 sets saturation 0.6 and -0.6 and boost 1.8.
    static_cast<SaturationFilter*>(m_filters[Desaturate].get())->setSaturation(-v);
    static_cast<SimpleSharpenFilter*>(m_filters[Sharpen].get())->setAmount(v);
    static_cast<BoostDetailFilter*>(m_filters[BoostDetail].get())->setBoost(3.0f * v);
    static_cast<ClarityFilter*>(m_filters[Clarity].get())->setAmount(v);
    auto* skin = static_cast<SmoothSkinFilter*>(m_filters[SmoothSkin].get());
    if (skin->strength() != v) skin->setStrength(v);
    Q_EMIT amountChanged();
}

void FxBrushTool::setRadius(float v)
{
    if (v == m_radius) return;
    m_radius = v;
    static_cast<BlurFilter*>(m_filters[Blur].get())->setBlurSize(v);
    static_cast<SurfaceBlurFilter*>(m_filters[SurfaceBlur].get())->setRadius(v);
    Q_EMIT radiusChanged();
}

void FxBrushTool::setColour(const QColor& c)
{
    if (c == m_colour) return;
    m_colour = c;
    auto* colourise = static_cast<ColouriseFilter*>(m_filters[Colourise].get());
    // Only hue and saturation are used, so colours differing just in brightness colourise alike;
    // for a grey, Qt reports hue -1, which is passed on as is.
    colourise->setHue(float(c.hsvHueF()));
    colourise->setSaturation(float(c.hsvSaturationF()));
    Q_EMIT colourChanged();
}
