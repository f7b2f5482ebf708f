#pragma once

#include "document/commands/BitmapCommand.h"
#include "document/commands/HistoryCommand.h"
#include "document/layers/CameraRawLayer.h"
#include "imaging/ImageSurface.h"

#include <QRect>
#include <QVariant>

#include <memory>

class Layer;
class Project;
class Selection;
class CameraRawLayer;
struct FIBITMAP;

// Maps the selected pixels, or with a clear selection the whole current layer, onto four corners:
// the destinations of the source rectangle's top-left, top-right, bottom-right and bottom-left corners
// in canvas coordinates. With a selection the selection follows the moved pixels (its coverage becomes
// their alpha). Undo restores the paint surface and the selection exactly.
//
// The command discards itself, changing nothing, without a current layer with a paint surface, when
// fewer than four corners were given, a corner is not finite or lies beyond MaxCoordinate, or the
// destination box is empty or beyond the surface limits (MaxSide a side, MaxPixels pixels).
class TransformCommand : public BitmapCommand
{
    Q_OBJECT
    Q_PROPERTY(QVariant corners READ corners WRITE setCorners)
public:
    static constexpr int MaxSide = 65535;
    static constexpr qint64 MaxPixels = qint64(1) << 28;
    static constexpr double MaxCoordinate = double(1 << 24);

    TransformCommand();
    explicit TransformCommand(const Quad& corners);
    ~TransformCommand() override;

    QVariant corners() const;
    // The first four elements as points in single precision; a shorter list or one whose first four
    // elements are not points leaves the command without corners (it then discards itself).
    void setCorners(const QVariant& corners);
    Quad cornerPoints() const { return m_corners; }
    void setCornerPoints(const Quad& corners);
    bool hasCorners() const { return m_hasCorners; }
    Selection* selection() const { return m_selection; }

    // The corners' bounding box, each of x, y, width and height rounded halves up; null when the
    // corners are not finite or beyond MaxCoordinate.
    static QRect destinationBox(const Quad& corners);

    void apply(Project* project) override;
    void undo() override;
    void redo() override;

protected:
    explicit TransformCommand(const QString& name);

    Quad m_corners{};
    bool m_hasCorners = true;
    Selection* m_selection = nullptr;
    std::unique_ptr<BitmapCommand> m_selectionSnapshot;
};

// Turns or flips the selected pixels within the selection's bounds: flipX exchanges left and right,
// flipY top and bottom, rotate90 then turns a quarter clockwise about the bounds' integer centre.
class RotateFlipSelectionCommand : public TransformCommand
{
    Q_OBJECT
    Q_PROPERTY(bool rotate90 READ rotate90 WRITE setRotate90)
    Q_PROPERTY(bool flipX READ flipX WRITE setFlipX)
    Q_PROPERTY(bool flipY READ flipY WRITE setFlipY)
public:
    RotateFlipSelectionCommand();
    RotateFlipSelectionCommand(bool rotate90, bool flipX, bool flipY);

    bool rotate90() const { return m_rotate90; }
    void setRotate90(bool value) { m_rotate90 = value; }
    bool flipX() const { return m_flipX; }
    void setFlipX(bool value) { m_flipX = value; }
    bool flipY() const { return m_flipY; }
    void setFlipY(bool value) { m_flipY = value; }

    // The corners for selection bounds (inclusive rectangle) and the three switches.
    static Quad selectionCorners(const QRect& bounds, bool rotate90, bool flipX, bool flipY);

    void apply(Project* project) override;

private:
    bool m_rotate90 = false;
    bool m_flipX = false;
    bool m_flipY = false;
};

// Turns the current layer by an angle (radians, clockwise on the canvas for positive angles) about the
// centre of its bounds, keeping what lands on the canvas; with autoCrop and a crop region the canvas is
// then cropped to it (the straighten tool). A camera-raw layer turns its raw image; if that fails the
// layer keeps its unturned image. Undo restores the saved layer exactly and the canvas.
class RotateLayerCommand : public HistoryCommand
{
    Q_OBJECT
    Q_PROPERTY(float angle READ angle WRITE setAngle)
    Q_PROPERTY(QRect cropRegion READ cropRegion WRITE setCropRegion)
    Q_PROPERTY(bool autoCrop READ autoCrop WRITE setAutoCrop)
public:
    RotateLayerCommand();
    explicit RotateLayerCommand(float angle);
    RotateLayerCommand(const QRect& cropRegion, float angle);
    ~RotateLayerCommand() override;

    float angle() const { return m_angle; }
    void setAngle(float angle) { m_angle = angle; }
    QRect cropRegion() const { return m_cropRegion; }
    void setCropRegion(const QRect& region) { m_cropRegion = region; }
    bool autoCrop() const { return m_autoCrop; }
    void setAutoCrop(bool value) { m_autoCrop = value; }

    void prepare(Project* project) override;
    void apply(Project* project) override;
    void undo() override;
    void redo() override;

private:
    bool cropsCanvas() const { return m_autoCrop && !m_cropRegion.isEmpty(); }

    float m_angle = 0.0f;
    QRect m_cropRegion;
    bool m_autoCrop = false;
    Project* m_project = nullptr;
    QRect m_canvas;
    Quad m_corners{};
    QRect m_bounds;
    QRect m_work;
    ImageSurface* m_surface = nullptr;
    CameraRawLayer* m_rawLayer = nullptr;
    std::unique_ptr<ImageSurface> m_saved;
    // A camera-raw layer's turned image, made before the command runs (off the GUI thread when held);
    // once applied, the image it replaced: undo and redo exchange the two.
    RawImageState m_rawImage;
    // The selection, saved when the canvas is cropped (the crop cuts it).
    std::unique_ptr<ImageSurface> m_savedSelection;
};
