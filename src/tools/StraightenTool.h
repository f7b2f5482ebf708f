#pragma once

#include "document/Tool.h"

#include <QPoint>
#include <QRect>

#include <atomic>
#include <memory>

// The "Straighten" tool (S): a drag around the view's centre, or a typed angle, turns the current bitmap
// or camera-raw layer; the layer previews turned under a fixed alignment grid, and accepting (Return,
// the Accept button or a switch of tool) commits a RotateLayerCommand, with auto-crop cutting the canvas
// to the largest centred rectangle of its proportions that the turned image still covers.
//
// The layer preview runs on pool threads and reads only the angle, an atomic.
class StraightenTool : public Tool
{
    Q_OBJECT
    Q_PROPERTY(float angle READ angle WRITE setAngle NOTIFY angleChanged)
    Q_PROPERTY(bool autoCrop READ autoCrop WRITE setAutoCrop NOTIFY autoCropChanged)
public:
    static constexpr int RotateCursor = 22;

    explicit StraightenTool(QObject* parent = nullptr);
    ~StraightenTool() override;

    // Radians; positive turns clockwise on the screen.
    float angle() const { return m_angle.load(); }
    void setAngle(float angle);
    bool autoCrop() const { return m_autoCrop; }
    void setAutoCrop(bool autoCrop);

    Q_INVOKABLE void blockKeyboardInput(bool block) { m_keyboardBlocked = block; }
    Q_INVOKABLE void accept();
    Q_INVOKABLE void cancel();

    // The largest rectangle of a width x height canvas's proportions, centred, that the canvas turned
    // by angle still covers (canvas coordinates from (0, 0)).
    static QRect inscribedRect(int width, int height, float angle);
    // The image pixel in the middle of the visible rectangle (inclusive corners).
    static QPoint viewCentre(const QRect& visible);

    bool hasLayerPreview() const override { return true; }
    bool supportsRawLayer() const override { return true; }
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) override;
    ImageSurface* applyToRawLayer(ImageSurface* out, Layer* layer, Paint16Surface* strokeBuffer,
                                  const StepRect& region) override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    QString toolName() const override;
    bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;
    void mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    void mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    QString basicControls() const override { return QStringLiteral("ToolControls/Straighten.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/Straighten"); }

Q_SIGNALS:
    void angleChanged();
    void autoCropChanged();

protected:
    void activated(Project* project) override;
    void deactivated(Project* project) override;

private:
    static bool isEligible(Project* project);
    // The layer's pixels averaged down by two for the drags' previews at the view's level (layers at
    // the origin with even sizes), made at the press and dropped at the release; set under the project
    // lock, read by the passes that hold it.
    void makeLevel(Project* project);
    void dropLevel(Project* project);
    void apply(Project* project);
    void refresh(Project* project);
    QRect canvasRect(Project* project) const;

    std::atomic<float> m_angle{0.0f};
    bool m_autoCrop = true;
    float m_pressAngle = 0.0f;
    float m_startAngle = 0.0f;
    QPoint m_centre;
    bool m_dragging = false;
    bool m_keyboardBlocked = false;
    std::unique_ptr<ImageSurface> m_level;
    const ImageSurface* m_levelOf = nullptr;
    QRect m_levelOfRect;
};
