#pragma once

#include "document/layers/Layer.h"

class Filter;
class IconProvider;
class PointFilter;

// A layer that applies a point filter to everything below it. The filter belongs to the live-filter
// list and is disposed of with destroyFilter when the layer dies.
class AdjustmentLayer : public Layer
{
    Q_OBJECT
    // The layer's filter, for the documents (a filter dialog tells its layer's histogram by it).
    Q_PROPERTY(QObject* filter READ filterObject NOTIFY filterChanged)
public:
    AdjustmentLayer(Project* project, PointFilter* filter, QObject* parent = nullptr);
    ~AdjustmentLayer() override;

    Filter* filter() const { return m_filter; }
    void setFilter(Filter* filter);
    QObject* filterObject() const;
    // Whether the layer's filter dialog was ever accepted (a loaded layer is); false for a new layer.
    bool isAccepted() const { return m_accepted; }
    void setAccepted(bool accepted) { m_accepted = accepted; }

    ImageProvider* layerThumbnail() override;
    void resizeCanvas(const QRect& rect, bool clip) override;
    void resizeImage(const QRect& oldRect, const QRect& newRect) override;
    void rotateFlip(int op) override;
    Layer* clone() override;
    void prepareRender() override;
    ImageSurface* renderContent(ImageSurface* scratch, ImageSurface* below, const StepRect& region) override;

Q_SIGNALS:
    void filterChanged();

private:
    Filter* m_filter = nullptr;
    IconProvider* m_icon;
    bool m_accepted = false;
};
