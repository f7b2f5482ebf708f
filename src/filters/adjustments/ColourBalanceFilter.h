/*
 * Declares the Colour Balance filter. It inherits PointFilter and includes TemperatureFilter only
 * to reuse its Tables type. Nine offsets live in one Params array grouped as midtones, shadows and
 * highlights, each in red, green, blue order. Getters read fixed slots, and the setters defined in
 * the source write the same slots. buildTables is static and depends on Params alone, so it can
 * build tables without a filter instance.
 */
#pragma once

#include "filters/adjustments/TemperatureFilter.h"

// "Color Balance": per channel, the mean of a midtone, a shadow and a highlight curve, each bent by
// its offset (-1..1). Properties: redOffset, greenOffset, blueOffset, redOffsetShadow,
// greenOffsetShadow, blueOffsetShadow, redOffsetHilight, greenOffsetHilight, blueOffsetHilight, all
// float 0. Controls: "FilterDialogs/ColourBalanceControls.qml". Not offered on masks.
class ColourBalanceFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(float redOffset READ redOffset WRITE setRedOffset NOTIFY redOffsetChanged)
    Q_PROPERTY(float greenOffset READ greenOffset WRITE setGreenOffset NOTIFY greenOffsetChanged)
    Q_PROPERTY(float blueOffset READ blueOffset WRITE setBlueOffset NOTIFY blueOffsetChanged)
    Q_PROPERTY(float redOffsetShadow READ redOffsetShadow WRITE setRedOffsetShadow NOTIFY redOffsetShadowChanged)
    Q_PROPERTY(float greenOffsetShadow READ greenOffsetShadow WRITE setGreenOffsetShadow NOTIFY
                   greenOffsetShadowChanged)
    Q_PROPERTY(float blueOffsetShadow READ blueOffsetShadow WRITE setBlueOffsetShadow NOTIFY
                   blueOffsetShadowChanged)
    Q_PROPERTY(float redOffsetHilight READ redOffsetHilight WRITE setRedOffsetHilight NOTIFY
                   redOffsetHilightChanged)
    Q_PROPERTY(float greenOffsetHilight READ greenOffsetHilight WRITE setGreenOffsetHilight NOTIFY
                   greenOffsetHilightChanged)
    Q_PROPERTY(float blueOffsetHilight READ blueOffsetHilight WRITE setBlueOffsetHilight NOTIFY
                   blueOffsetHilightChanged)

public:
    ColourBalanceFilter();

    // Offsets in property order: midtones r, g, b; shadows r, g, b; highlights r, g, b.
    struct Params
    {
        // All zeros leave every curve on the identity points, so the default filter maps each byte
        // to itself.
        float v[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    };

    float redOffset() const { return m_params.v[0]; }
    float greenOffset() const { return m_params.v[1]; }
    float blueOffset() const { return m_params.v[2]; }
    float redOffsetShadow() const { return m_params.v[3]; }
    float greenOffsetShadow() const { return m_params.v[4]; }
    float blueOffsetShadow() const { return m_params.v[5]; }
    float redOffsetHilight() const { return m_params.v[6]; }
    float greenOffsetHilight() const { return m_params.v[7]; }
    float blueOffsetHilight() const { return m_params.v[8]; }
    void setRedOffset(float v);
    void setGreenOffset(float v);
    void setBlueOffset(float v);
    void setRedOffsetShadow(float v);
    void setGreenOffsetShadow(float v);
    void setBlueOffsetShadow(float v);
    void setRedOffsetHilight(float v);
    void setGreenOffsetHilight(float v);
    void setBlueOffsetHilight(float v);

    QString controls() const override;
    bool supportsMonochrome() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    // Public and static so callers can build the same tables from Params alone, as preparePass and
    // processTile both do.
    static TemperatureFilter::Tables buildTables(const Params& params);

Q_SIGNALS:
    void redOffsetChanged();
    void greenOffsetChanged();
    void blueOffsetChanged();
    void redOffsetShadowChanged();
    void greenOffsetShadowChanged();
    void blueOffsetShadowChanged();
    void redOffsetHilightChanged();
    void greenOffsetHilightChanged();
    void blueOffsetHilightChanged();

private:
    // The only store of the offsets; preparePass turns it into tables, so edits during a pass
    // affect only later passes.
    Params m_params;
};
