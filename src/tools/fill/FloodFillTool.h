#pragma once

#include "document/Tool.h"
#include "tools/fill/InteractiveFloodFillPreview.h"

#include <QColor>

#include <atomic>
#include <memory>

// "Flood Fill" (F): a press on the image starts the live preview of the region around the pixel
// under the pointer; dragging away raises the tolerance (0 at the press, 100% at 400 view pixels, so
// the same at any zoom) while the layer shows the fill; the release commits a FloodFillCommand with
// that tolerance. The colours come from the current layer or, with sampleAllLayers, from a copy of
// the merged image taken at the press. A tool switch during the drag commits nothing.
class FloodFillTool : public Tool
{
    Q_OBJECT
    Q_PROPERTY(bool antialias READ antialias WRITE setAntialias NOTIFY antialiasChanged)
    Q_PROPERTY(bool contiguous READ contiguous WRITE setContiguous NOTIFY contiguousChanged)
    Q_PROPERTY(bool sampleAllLayers READ sampleAllLayers WRITE setSampleAllLayers NOTIFY sampleAllLayersChanged)
    Q_PROPERTY(QColor fillColour READ fillColour WRITE setFillColour NOTIFY fillColourChanged)
    Q_PROPERTY(float opacity READ opacity WRITE setOpacity NOTIFY opacityChanged)
    Q_PROPERTY(int blendMode READ blendMode WRITE setBlendMode NOTIFY blendModeChanged)
public:
    static constexpr int MaxDragLength = 400;

    explicit FloodFillTool(QObject* parent = nullptr);
    ~FloodFillTool() override;

    bool antialias() const { return m_antialias; }
    void setAntialias(bool v);
    bool contiguous() const { return m_contiguous; }
    void setContiguous(bool v);
    bool sampleAllLayers() const { return m_sampleAllLayers; }
    void setSampleAllLayers(bool v);
    QColor fillColour() const { return m_fillColour; }
    void setFillColour(const QColor& c);
    float opacity() const { return m_opacity; }
    void setOpacity(float o);
    int blendMode() const { return m_blendMode; }
    void setBlendMode(int mode);

    float tolerance() const { return m_tolerance; }
    bool isPreviewActive() const { return m_previewActive.load(); }
    InteractiveFloodFillPreview* preview() { return &m_preview; }
    // The tolerance of a drag from a to b in view pixels.
    static float toleranceForDrag(const QPoint& a, const QPoint& b);

    bool hasLayerPreview() const override { return m_previewActive.load(); }
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    QString toolName() const override;
    QString basicControls() const override { return QStringLiteral("ToolControls/FloodFill.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/BucketFill"); }
    void mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    void mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;

Q_SIGNALS:
    void antialiasChanged();
    void contiguousChanged();
    void sampleAllLayersChanged();
    void fillColourChanged();
    void opacityChanged();
    void blendModeChanged();

protected:
    void activated(Project* project) override;
    void deactivated(Project* project) override;

private:
    float m_tolerance = 0.0f;
    bool m_antialias = true;
    bool m_contiguous = true;
    bool m_sampleAllLayers = false;
    QColor m_fillColour;
    float m_opacity = 1.0f;
    int m_blendMode = 0;
    std::unique_ptr<ImageSurface> m_mergedCopy;
    InteractiveFloodFillPreview m_preview;
    std::atomic<bool> m_previewActive{false};
    QPoint m_pressPoint;
    QPoint m_pressView;
    QPoint m_currentView;
};
