#pragma once

#include "filters/Filter.h"

#include <QPoint>

class ImageProvider;

// A filter whose output pixel depends only on the input pixel at the same place. Its hooks serve
// adjustment layers, whose filter may hold canvas positions.
class PointFilter : public Filter
{
    Q_OBJECT
    Q_PROPERTY(bool isAdjustmentLayer READ isAdjustmentLayer WRITE setIsAdjustmentLayer NOTIFY
                   isAdjustmentLayerChanged)

public:
    explicit PointFilter(const QString& name);

    bool isAdjustmentLayer() const { return m_isAdjustmentLayer; }
    void setIsAdjustmentLayer(bool on);

    QRect inputRect(const QRect& rect) override;

    // Thumbnail the layer panel shows for an adjustment layer; null = the layer's own icon.
    virtual ImageProvider* layerThumbnail();
    // Moves position parameters by newPos - oldPos.
    virtual void translate(const QPoint& newPos, const QPoint& oldPos);
    // Scales position parameters from the old canvas rectangle to the new one.
    virtual void rescale(const QRect& oldRect, const QRect& newRect);
    // Maps position parameters through a RotateFlipOp; canvasRect is the canvas before it.
    virtual void rotateFlip(const QRect& canvasRect, int op);

Q_SIGNALS:
    void isAdjustmentLayerChanged();

private:
    bool m_isAdjustmentLayer = false;
};
