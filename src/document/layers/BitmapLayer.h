#pragma once

#include "document/layers/Layer.h"

#include <QImage>

// A layer with its own 32-bit pixel surface.
class BitmapLayer : public Layer
{
    Q_OBJECT
public:
    BitmapLayer(Project* project, const QImage& image, QObject* parent = nullptr);
    // Takes the surface (created with new) as the layer's pixels.
    BitmapLayer(Project* project, ImageSurface* pixels, QObject* parent = nullptr);
    // A transparent surface of width x height at (0, 0); 0 x 0 reads as transparent everywhere.
    BitmapLayer(Project* project, int width, int height, QObject* parent = nullptr);
    ~BitmapLayer() override;

    ImageSurface* pixels() const { return m_pixels; }

    ImageProvider* layerThumbnail() override;
    QRect bounds() const override;
    void moveBy(const QPoint& delta) override;
    void resizeCanvas(const QRect& rect, bool clip) override;
    void resizeImage(const QRect& oldRect, const QRect& newRect) override;
    void rotateFlip(int op) override;
    ImageSurface* paintSurface() override;
    ImageSurface* pixelSurface() override;
    Layer* clone() override;
    ImageSurface* renderContent(ImageSurface* scratch, ImageSurface* below, const StepRect& region) override;
    bool ignoresBelow() const override { return true; }

private:
    void makeThumbnail(int width, int height);

    ImageSurface* m_pixels;
    LayerThumbnail* m_layerThumbnail = nullptr;
};
