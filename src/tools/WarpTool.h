#pragma once

#include "document/Tool.h"
#include "imaging/transform/Warp.h"

#include <QPointF>

#include <atomic>
#include <memory>

// The "Warp" tool (W): a press on the current layer's paint surface starts a local deformation
// centred there (pull, scale or rotate); each drag updates it and the compositor shows it live; the
// release, or a switch of tool, commits it as one WarpCommand. With a selection only the selected
// content moves and the selection follows it.
//
// The live preview runs on pool threads while the GUI thread changes the warp: every change publishes
// a fresh immutable copy of the operation, and a preview reads the copy published when it starts. The
// copied surfaces it samples are made before the first copy is published and deleted under the
// project lock, which a composite pass holds.
class WarpTool : public Tool
{
    Q_OBJECT
    Q_PROPERTY(WarpMode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(float radius READ radius WRITE setRadius NOTIFY radiusChanged)
public:
    enum WarpMode : int
    {
        Pull = WarpOp::Pull,
        Scale = WarpOp::Scale,
        Rotate = WarpOp::Rotate
    };
    Q_ENUM(WarpMode)

    static constexpr float MinRadius = 0.5f;
    static constexpr float MaxRadius = 2000.0f;

    explicit WarpTool(QObject* parent = nullptr);
    ~WarpTool() override;

    WarpMode mode() const { return m_mode; }
    void setMode(WarpMode mode);
    float radius() const { return m_radius; }
    // Limited to MinRadius..MaxRadius; a warp under way follows at full strength.
    void setRadius(float radius);

    bool isWarping() const { return m_op != nullptr; }
    // The operation the previews read now (null when no warp is under way).
    std::shared_ptr<const WarpOp> publishedOperation() const;
    bool wholeLayer() const { return m_wholeLayer; }

    bool hasLayerPreview() const override;
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) override;
    void paintCursor(QPainter* painter, ImageCanvas* canvas, const QPoint& pointerPos) override;
    QSize brushRadius() const override;
    QString toolName() const override;
    void wheel(ImageCanvas* canvas, Project* project, int delta) override;
    bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;
    void mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    void mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    QString basicControls() const override { return QStringLiteral("ToolControls/Warp.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/Warp"); }

Q_SIGNALS:
    void modeChanged();
    void radiusChanged();

protected:
    void activated(Project* project) override;
    void deactivated(Project* project) override;

private:
    void beginWarp(Project* project, ImageSurface* paintSurface);
    void publish();
    void commit();
    QRectF cursorRect(const QPointF& at, const QSize& half) const;

    WarpMode m_mode = Pull;
    float m_radius = 60.0f;
    QPointF m_pointer;
    // Changed on the GUI thread only; previews read the published copy.
    std::unique_ptr<WarpOp> m_op;
    std::atomic<std::shared_ptr<const WarpOp>> m_published;
    Project* m_warpProject = nullptr;
    std::unique_ptr<ImageSurface> m_sourceCopy;
    std::unique_ptr<ImageSurface> m_savedMask;
    std::unique_ptr<ImageSurface> m_maskScratch;
    bool m_wholeLayer = false;
};
