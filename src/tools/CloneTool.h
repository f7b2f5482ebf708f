#pragma once

#include "tools/BrushTool.h"

#include <QPixmap>
#include <QPoint>
#include <QRect>

#include <atomic>

// The "Clone" tool (C): paints with pixels copied from another place of a layer. Alt- or Ctrl-click
// (or a click after selectSamplePoint) sets the sample point and makes the clicked layer the
// project's clone source layer; the first press afterwards fixes the offset between the press and the
// sample point, and every stroke paints the source's pixels moved by that offset. With
// keepSamplePoint the offset is freed at every release, so each stroke starts at the sample point.
//
// The source and the offset are read by the layer preview on pool threads (atomics). A finished
// stroke's compositing is frozen at the release: offset, source and a copy of the source pixels the
// stroke reads, so later presses never alter a queued stroke and cloning from the target layer never
// reads pixels the commit writes.
class CloneTool : public BrushTool
{
    Q_OBJECT
    Q_PROPERTY(bool keepSamplePoint READ keepSamplePoint WRITE setKeepSamplePoint NOTIFY keepSamplePointChanged)
public:
    static constexpr int CrossCursor = 2;

    explicit CloneTool(QObject* parent = nullptr);
    ~CloneTool() override;

    bool keepSamplePoint() const { return m_keepSamplePoint; }
    void setKeepSamplePoint(bool keep);
    QPoint samplePoint() const { return m_samplePoint; }
    QPoint offset() const { return QPoint(m_offsetX.load(), m_offsetY.load()); }
    bool isOffsetSet() const { return m_offsetSet; }
    bool isChoosingSource() const { return m_choosingSource; }
    bool isModifierHeld() const { return m_modifierHeld; }
    const ImageSurface* source() const { return m_source.load(); }
    QRect targetRect() const { return m_targetRect; }

    // Arms the next click to set the sample point.
    Q_INVOKABLE void selectSamplePoint();

    void onSelected(Project* project) override;
    bool hasLayerPreview() const override { return m_source.load() != nullptr; }
    // It copies from the layers (the sample point's layer) as it paints.
    bool readsLayers() const override { return true; }
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    void paintCursor(QPainter* painter, ImageCanvas* canvas, const QPoint& pointerPos) override;
    QString toolName() const override;
    bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;
    bool keyReleased(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;
    void mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    void mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    QString basicControls() const override { return QStringLiteral("ToolControls/CloneTool.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/Stamp"); }
    StrokeCompositor* createStrokeCompositor() const override;

    // The surface cloned from for a project: none without a current layer or clone source layer;
    // the source layer's mask when the current layer's mask is selected, else its pixels.
    static ImageSurface* sourceSurface(Project* project);

    // Over the part of region inside the stroke buffer: each stroke pixel of alpha a becomes the
    // source pixel at (x + dx, y + dy) (read with the source's edge rule) with alpha a x its alpha /
    // 255 (transparent without a source); these are composited over the layer pixels into out in a
    // blend mode at an opacity through the mask. Returns out.
    static ImageSurface* cloneStroke(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                                     ImageSurface* selectionMask, const StepRect& region,
                                     const ImageSurface* source, int dx, int dy, int blendMode, float opacity);

Q_SIGNALS:
    void keepSamplePointChanged();

protected:
    void activated(Project* project) override;
    void deactivated(Project* project) override;

private:
    QPoint targetPosition() const;

    QPoint m_samplePoint;
    std::atomic<int> m_offsetX{0};
    std::atomic<int> m_offsetY{0};
    bool m_offsetSet = false;
    bool m_choosingSource = false;
    bool m_modifierHeld = false;
    bool m_keepSamplePoint = false;
    std::atomic<const ImageSurface*> m_source{nullptr};
    Vec2f m_pointer;
    QRect m_targetRect;
    QPixmap m_targetImage;
};
