#pragma once

#include "filters/PointFilter.h"

// "Reduce Red-Eye": pulls red that exceeds the other channels down towards them. Owned by the red-eye
// tool, which sets amount and runs tiles under its brush; not in the registry.
// Properties: amount float 0.8. No controls document. Not offered on masks.
class RedEyeReduceFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(float amount READ amount WRITE setAmount NOTIFY amountChanged)

public:
    RedEyeReduceFilter();

    float amount() const { return m_amount; }
    void setAmount(float v);

    bool supportsMonochrome() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void amountChanged();

private:
    float m_amount = 0.8f;
};

void redEyeKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region, float amount,
                  FilterProcess* item = nullptr);
