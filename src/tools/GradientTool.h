#pragma once

#include "document/Tool.h"
#include "imaging/Gradient.h"

#include <atomic>

// The "Gradient Fill" tool (G): a drag lays a colour ramp along a line; while dragging the layer
// preview shows the fill, and the release commits a GradientCommand when the drag moved. A switch of
// tool mid-drag commits nothing and clears what the preview wrote into the stroke buffer.
//
// The layer preview runs on pool threads: the settings and the drag points it reads are atomics.
class GradientTool : public Tool
{
    Q_OBJECT
    Q_PROPERTY(float opacity READ opacity WRITE setOpacity NOTIFY opacityChanged)
    Q_PROPERTY(int blendMode READ blendMode WRITE setBlendMode NOTIFY blendModeChanged)
    Q_PROPERTY(bool dither READ dither WRITE setDither NOTIFY ditherChanged)
    Q_PROPERTY(bool wrap READ wrap WRITE setWrap NOTIFY wrapChanged)
    Q_PROPERTY(bool reverse READ reverse WRITE setReverse NOTIFY reverseChanged)
    Q_PROPERTY(int type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(Gradient* gradient READ gradient CONSTANT)
public:
    explicit GradientTool(QObject* parent = nullptr);
    ~GradientTool() override;

    float opacity() const { return m_opacity.load(); }
    void setOpacity(float opacity);
    int blendMode() const { return m_blendMode.load(); }
    void setBlendMode(int mode);
    bool dither() const { return m_dither.load(); }
    void setDither(bool dither);
    bool wrap() const { return m_wrap.load(); }
    void setWrap(bool wrap);
    bool reverse() const { return m_reverse.load(); }
    void setReverse(bool reverse);
    // A Gradient::GradientType, stored as an int.
    int type() const { return m_type.load(); }
    void setType(int type);
    Gradient* gradient() { return &m_gradient; }

    bool isDragging() const { return m_dragging.load(); }
    Vec2f startPoint() const { return Vec2f(m_startX.load(), m_startY.load()); }
    Vec2f endPoint() const { return Vec2f(m_endX.load(), m_endY.load()); }

    bool hasLayerPreview() const override;
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    QString toolName() const override;
    void mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    void mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    QString basicControls() const override { return QStringLiteral("ToolControls/GradientFill.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/Gradient"); }

    // A float image position truncated toward zero.
    static QPoint truncated(const Vec2f& p);
    // The centres (view coordinates) and radii of the handles the overlay draws for a ramp laid from
    // s to e (view coordinates): end handles, the stop handles (none for an Angle ramp) and the
    // markers at the line's ends where the first or last stop is not there.
    struct Handle
    {
        QPointF centre;
        int radius;
        bool endHandle;
        QColor fill;
        QColor outline;
    };
    static QList<Handle> handles(const QList<GradientStopValue>& stops, const QPointF& s, const QPointF& e,
                                 bool reverse, int type);

Q_SIGNALS:
    void opacityChanged();
    void blendModeChanged();
    void ditherChanged();
    void wrapChanged();
    void reverseChanged();
    void typeChanged();

protected:
    void activated(Project* project) override;
    void deactivated(Project* project) override;

private:
    void endDrag(Project* project);

    std::atomic<float> m_opacity{1.0f};
    std::atomic<int> m_blendMode{0};
    std::atomic<bool> m_dither{true};
    std::atomic<bool> m_wrap{false};
    std::atomic<bool> m_reverse{false};
    Gradient m_gradient;
    std::atomic<int> m_type{Gradient::Linear};
    std::atomic<float> m_startX{0.0f};
    std::atomic<float> m_startY{0.0f};
    std::atomic<float> m_endX{0.0f};
    std::atomic<float> m_endY{0.0f};
    std::atomic<bool> m_dragging{false};
};
