#pragma once

#include "filters/PointFilter.h"
#include "filters/adjustments/CurveTables.h"

// "Temperature": bends the red curve up and the blue curve down (or the reverse) through the
// midpoint; green is never changed. Properties: tempOffset float 0 (-1..1).
// Controls: "FilterDialogs/TemperatureControls.qml". Not offered on masks.
class TemperatureFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(float tempOffset READ tempOffset WRITE setTempOffset NOTIFY tempOffsetChanged)

public:
    TemperatureFilter();

    float tempOffset() const { return m_tempOffset; }
    void setTempOffset(float v);

    QString controls() const override;
    bool supportsMonochrome() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    struct Tables
    {
        ChannelTable red{}, green{}, blue{};
    };
    static Tables buildTables(float tempOffset);

Q_SIGNALS:
    void tempOffsetChanged();

private:
    float m_tempOffset = 0.0f;
};

// Maps red, green and blue through their tables; alpha unchanged. Shared by the curve-table filters.
void channelTableKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                        const TemperatureFilter::Tables& tables, FilterProcess* item = nullptr);
