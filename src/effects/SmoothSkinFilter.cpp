/*
 * Configures ClarityFilter for skin softening and exposes its amount, negated, as strength.
 */
#include "effects/SmoothSkinFilter.h"

SmoothSkinFilter::SmoothSkinFilter()
{
    setName(tr("Soften Skin"));
    m_blendMode = 3;
    m_amount = -0.75f;
    m_negativeOpacityScale = 1.0f;
    m_blurFactor = 0.6f;
}

void SmoothSkinFilter::setStrength(float value)
{
    const float current = -amount();
    // Equal or NaN values return without a change or signal.
    if (!(current < value || current > value)) return;
    setAmount(-value);
    Q_EMIT strengthChanged();
}

QString SmoothSkinFilter::controls() const
{
    return QStringLiteral("FilterDialogs/SmoothSkinControls.qml");
}
