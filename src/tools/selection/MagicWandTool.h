#pragma once

#include "tools/fill/InteractiveFloodFillPreview.h"
#include "tools/selection/SelectionToolBase.h"

#include <atomic>
#include <memory>

// "Magic Wand" (U): selects the pixels whose colour is close to that of the clicked pixel. Press on
// the image, drag away to raise the tolerance (0 at the press, 100% at 400 view pixels) while the
// preview tints what would be selected (dark purple on a light seed, orange on a dark one, at 75%),
// release to commit a "Magic Wand" selection combined as the selection tools do: Shift adds, Alt
// subtracts, Ctrl-drag moves the existing selection. The colours come from a copy of the merged image
// (sampleAllLayers, or when the current layer is not a paint layer) or from the current layer's pixels.
class MagicWandTool : public SelectionToolBase
{
    Q_OBJECT
    Q_PROPERTY(bool contiguous READ contiguous WRITE setContiguous NOTIFY contiguousChanged)
    Q_PROPERTY(bool sampleAllLayers READ sampleAllLayers WRITE setSampleAllLayers NOTIFY sampleAllLayersChanged)
    Q_PROPERTY(bool lumaOnly READ lumaOnly WRITE setLumaOnly NOTIFY lumaOnlyChanged)
public:
    static constexpr int MaxDragLength = 400;
    static constexpr quint32 LightSeedTint = 0xff4c175fu; // (76, 23, 95)
    static constexpr quint32 DarkSeedTint = 0xffe58b0au;  // (229, 139, 10)

    explicit MagicWandTool(QObject* parent = nullptr);
    ~MagicWandTool() override;

    bool contiguous() const { return m_contiguous; }
    void setContiguous(bool v);
    bool sampleAllLayers() const { return m_sampleAllLayers; }
    void setSampleAllLayers(bool v);
    bool lumaOnly() const { return m_lumaOnly; }
    void setLumaOnly(bool v);

    float tolerance() const { return m_tolerance; }
    bool isPreviewActive() const { return m_previewActive.load(); }
    InteractiveFloodFillPreview* preview() { return &m_preview; }
    // The preview tint for the colour under the seed.
    static quint32 tintFor(quint32 seedColour);

    QString toolName() const override;
    QString basicControls() const override { return QStringLiteral("ToolControls/MagicWand.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/MagicWand"); }
    bool hasLayerPreview() const override { return m_previewActive.load(); }
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;

Q_SIGNALS:
    void contiguousChanged();
    void sampleAllLayersChanged();
    void lumaOnlyChanged();

protected:
    void activated(Project* project) override;
    void deactivated(Project* project) override;
    void shapePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos,
                      Qt::KeyboardModifiers modifiers) override;
    void shapeDragged(ImageCanvas* canvas, Project* project, const Vec2f& pos,
                      Qt::KeyboardModifiers modifiers) override;
    void shapeReleased(ImageCanvas* canvas, Project* project, const Vec2f& pos,
                       Qt::KeyboardModifiers modifiers) override;
    SelectionToolCommand* commitShape(Project* project) override;

private:
    bool samplesMerged(Project* project) const;
    const ImageSurface* sampleSurface(Project* project) const;

    std::unique_ptr<ImageSurface> m_mergedCopy;
    float m_tolerance = 0.0f;
    bool m_contiguous = true;
    bool m_sampleAllLayers = true;
    bool m_lumaOnly = false;
    InteractiveFloodFillPreview m_preview;
    std::atomic<bool> m_previewActive{false};
    QPoint m_pressPoint;
    QPoint m_pressView;
    QPoint m_currentView;
};
