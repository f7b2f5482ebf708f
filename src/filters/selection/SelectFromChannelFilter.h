#pragma once

#include "filters/PointFilter.h"

#include <memory>

// "Select From Channel": the selection becomes one channel (red, green, blue or alpha) of the visible
// composite. Properties: channel (enum Channels) 0.
// Controls: "FilterDialogs/SelectFromChannelControls.qml". A selection filter.
class SelectFromChannelFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(Channels channel READ channel WRITE setChannel NOTIFY channelChanged)

public:
    enum Channels : int
    {
        Red = 0,
        Green = 1,
        Blue = 2,
        Alpha = 3
    };
    Q_ENUM(Channels)

    SelectFromChannelFilter();

    Channels channel() const { return Channels(m_params.channel); }
    void setChannel(Channels c);

    QString controls() const override;
    bool isSelectionFilter() const override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    struct Params
    {
        int channel = 0;
        std::shared_ptr<const ImageSurface> composite;
    };

Q_SIGNALS:
    void channelChanged();

private:
    Params m_params;
    Project* m_project = nullptr;
};

// Any channel outside 0..3 selects nothing.
void selectFromChannelKernel(ImageSurface* dst, const ImageSurface* colours, const StepRect& region, int channel,
                             FilterProcess* item = nullptr);
