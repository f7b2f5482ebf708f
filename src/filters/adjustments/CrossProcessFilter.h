#pragma once

#include "filters/adjustments/TemperatureFilter.h"

// "Cross Process": S-curves on red and green, a lifted and flattened blue.
// Properties: strength float 0.5 (0..1). Controls: "FilterDialogs/CrossProcessControls.qml".
// Not offered on masks.
class CrossProcessFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(float strength READ strength WRITE setStrength NOTIFY strengthChanged)

public:
    CrossProcessFilter();

    float strength() const { return m_strength; }
    void setStrength(float v);

    QString controls() const override;
    bool supportsMonochrome() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    static TemperatureFilter::Tables buildTables(float strength);

Q_SIGNALS:
    void strengthChanged();

private:
    float m_strength = 0.5f;
};
