/*
 * Declares the Channel Mixer filter and its kernel. Each property pair reads or writes one fixed
 * slot of Params::v, four slots for each output channel. Params is a plain array, so a pass state
 * can hold a copy of it. channelMixKernel is a free function taking Params directly, so it can run
 * without a filter instance.
 */
#pragma once

#include "filters/PointFilter.h"

// "Channel Mixer": each output channel is a weighted sum of the source red, green and blue plus an
// offset, in single precision. Properties (float): redR 1, redG 0, redB 0, redOffset 0, greenR 0,
// greenG 1, greenB 0, greenOffset 0, blueR 0, blueG 0, blueB 1, blueOffset 0 (panel range -2..2).
// Controls: "FilterDialogs/ChannelMixControls.qml". Not offered on masks.
class ChannelMixFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(float redR READ redR WRITE setRedR NOTIFY redRChanged)
    Q_PROPERTY(float redG READ redG WRITE setRedG NOTIFY redGChanged)
    Q_PROPERTY(float redB READ redB WRITE setRedB NOTIFY redBChanged)
    Q_PROPERTY(float redOffset READ redOffset WRITE setRedOffset NOTIFY redOffsetChanged)
    Q_PROPERTY(float greenR READ greenR WRITE setGreenR NOTIFY greenRChanged)
    Q_PROPERTY(float greenG READ greenG WRITE setGreenG NOTIFY greenGChanged)
    Q_PROPERTY(float greenB READ greenB WRITE setGreenB NOTIFY greenBChanged)
    Q_PROPERTY(float greenOffset READ greenOffset WRITE setGreenOffset NOTIFY greenOffsetChanged)
    Q_PROPERTY(float blueR READ blueR WRITE setBlueR NOTIFY blueRChanged)
    Q_PROPERTY(float blueG READ blueG WRITE setBlueG NOTIFY blueGChanged)
    Q_PROPERTY(float blueB READ blueB WRITE setBlueB NOTIFY blueBChanged)
    Q_PROPERTY(float blueOffset READ blueOffset WRITE setBlueOffset NOTIFY blueOffsetChanged)

public:
    ChannelMixFilter();

    // The weights in property order: per output channel R, G, B weight and offset.
    struct Params
    {
        // The defaults form the identity mix: each output takes its own channel at weight 1 with
        // no offset.
        float v[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    };

    // Getters read the same slots the setters in the source write, so slot numbers must stay in
    // step on both sides.
    float redR() const { return m_params.v[0]; }
    void setRedR(float v);
    float redG() const { return m_params.v[1]; }
    void setRedG(float v);
    float redB() const { return m_params.v[2]; }
    void setRedB(float v);
    float redOffset() const { return m_params.v[3]; }
    void setRedOffset(float v);
    float greenR() const { return m_params.v[4]; }
    void setGreenR(float v);
    float greenG() const { return m_params.v[5]; }
    void setGreenG(float v);
    float greenB() const { return m_params.v[6]; }
    void setGreenB(float v);
    float greenOffset() const { return m_params.v[7]; }
    void setGreenOffset(float v);
    float blueR() const { return m_params.v[8]; }
    void setBlueR(float v);
    float blueG() const { return m_params.v[9]; }
    void setBlueG(float v);
    float blueB() const { return m_params.v[10]; }
    void setBlueB(float v);
    float blueOffset() const { return m_params.v[11]; }
    void setBlueOffset(float v);

    QString controls() const override;
    // Returns false, which keeps this filter off single-channel masks.
    bool supportsMonochrome() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void redRChanged();
    void redGChanged();
    void redBChanged();
    void redOffsetChanged();
    void greenRChanged();
    void greenGChanged();
    void greenBChanged();
    void greenOffsetChanged();
    void blueRChanged();
    void blueGChanged();
    void blueBChanged();
    void blueOffsetChanged();

private:
    // The only store of the weights; preparePass copies it, so edits during a pass reach only
    // later passes.
    Params m_params;
};

// item defaults to null and is passed through unchanged to the row walk.
void channelMixKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                      const ChannelMixFilter::Params& params, FilterProcess* item = nullptr);
