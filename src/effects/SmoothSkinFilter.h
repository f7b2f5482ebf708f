#pragma once

#include "effects/ClarityFilter.h"

// "Soften Skin": the clarity machinery with an inverted high-pass in Overlay and a smaller blur
// (factor 0.6). Property: strength float 0.75 = minus the amount. Controls:
// "FilterDialogs/SmoothSkinControls.qml".
class SmoothSkinFilter : public ClarityFilter
{
    Q_OBJECT
    Q_PROPERTY(float strength READ strength WRITE setStrength NOTIFY strengthChanged)

public:
    SmoothSkinFilter();

    float strength() const { return -amount(); }
    void setStrength(float value);

    QString controls() const override;

Q_SIGNALS:
    void strengthChanged();
};
