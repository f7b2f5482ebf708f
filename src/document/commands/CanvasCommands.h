#pragma once

#include "document/commands/HistoryCommand.h"
#include "document/layers/CameraRawLayer.h"
#include "imaging/ImageSurface.h"
#include "imaging/blocks/RegionPasses.h"

#include <QHash>
#include <QPointF>
#include <QRect>

#include <memory>
#include <utility>
#include <vector>

class Layer;
class Project;
class QTextDocument;
struct FIBITMAP;

// Turns or flips the current layer, or with allLayers the whole canvas (every layer, the selection and
// the canvas size), by a quarter-turn operation: 0 rotates 90 degrees clockwise, 1 rotates 180, 2
// rotates 90 degrees counter-clockwise, 3 flips horizontally, 4 vertically. Undo runs the inverse op.
class RotateFlipCanvasCommand : public HistoryCommand
{
    Q_OBJECT
    Q_PROPERTY(bool allLayers READ allLayers WRITE setAllLayers)
public:
    bool allLayers() const { return m_allLayers; }
    void setAllLayers(bool value) { m_allLayers = value; }

    void prepare(Project* project) override;
    void prepareUndo(Project* project) override;
    void prepareRedo(Project* project) override;
    void undo() override;
    void redo() override { applyOp(redoOp()); }
    virtual int redoOp() const = 0;
    virtual int undoOp() const = 0;

protected:
    explicit RotateFlipCanvasCommand(const QString& name, bool allLayers);
    void applyOp(int op);
    // The camera-raw layers' images turned by op, made off the GUI thread before the op runs; applyOp
    // offers them to the layers (which turn their own when none was made).
    void prepareImages(int op);

    std::vector<std::pair<CameraRawLayer*, RawImageState>> m_images;

    Project* m_project = nullptr;
    Layer* m_layer = nullptr;
    bool m_allLayers = false;
};

class Rotate90Command : public RotateFlipCanvasCommand
{
    Q_OBJECT
public:
    explicit Rotate90Command(bool allLayers = false);
    int redoOp() const override { return 0; }
    int undoOp() const override { return 2; }
};

class Rotate180Command : public RotateFlipCanvasCommand
{
    Q_OBJECT
public:
    explicit Rotate180Command(bool allLayers = false);
    int redoOp() const override { return 1; }
    int undoOp() const override { return 1; }
};

class Rotate270Command : public RotateFlipCanvasCommand
{
    Q_OBJECT
public:
    explicit Rotate270Command(bool allLayers = false);
    int redoOp() const override { return 2; }
    int undoOp() const override { return 0; }
};

class FlipHorizontalCommand : public RotateFlipCanvasCommand
{
    Q_OBJECT
public:
    explicit FlipHorizontalCommand(bool allLayers = false);
    int redoOp() const override { return 3; }
    int undoOp() const override { return 3; }
};

class FlipVerticalCommand : public RotateFlipCanvasCommand
{
    Q_OBJECT
public:
    explicit FlipVerticalCommand(bool allLayers = false);
    int redoOp() const override { return 4; }
    int undoOp() const override { return 4; }
};

// Moves the canvas to bound (in current canvas coordinates); with clip the layers are cut to it.
// What a clip or the resampling of ResizeImageCommand loses is saved per layer and put back exactly
// by undo: a cut surface hands its old buffer to the snapshot, so nothing is copied but what it keeps. A bound the project refuses (empty, too large, or an origin beyond MaxOrigin) discards the
// command.
class ResizeCanvasCommand : public HistoryCommand
{
    Q_OBJECT
    Q_PROPERTY(QRect bound READ bound WRITE setBound)
    Q_PROPERTY(bool clip READ clip WRITE setClip)
public:
    static constexpr int MaxOrigin = 1 << 24;

    ResizeCanvasCommand();
    ResizeCanvasCommand(const QRect& bound, bool clip);
    ~ResizeCanvasCommand() override;

    QRect bound() const { return m_bound; }
    void setBound(const QRect& bound) { m_bound = bound; }
    bool clip() const { return m_clip; }
    void setClip(bool clip) { m_clip = clip; }
    int dpi() const { return m_dpi; }
    void setDpi(int dpi) { m_dpi = dpi; }

    void apply(Project* project) override;
    void undo() override;
    void redo() override;

protected:
    ResizeCanvasCommand(const QString& name, const QRect& bound, bool clip, int dpi);

    virtual ImageSurface* snapshotSurface(ImageSurface* surface);
    virtual bool applyToProject();
    // True when what the new canvas cuts off is kept by cutting each surface in place (the strips cut
    // off are the snapshot; undo puts them back, in the surface's own buffer when it still holds the
    // old size) or by handing the surface's old buffer over to the snapshot; false when
    // snapshotSurface copies (the resampling subclass).
    virtual bool handsOverPixels() const { return true; }

    // A surface the new canvas cuts: its rectangle before, and either the strips cut off it in place or
    // its whole old buffer.
    struct CutSurface
    {
        QRect rect;
        CutStrips strips;
        std::unique_ptr<ImageSurface> old;
        bool taken = false;
    };

    struct LayerSnapshot
    {
        std::unique_ptr<ImageSurface> mask;
        std::unique_ptr<ImageSurface> pixels;
        CutSurface maskCut;
        CutSurface pixelsCut;
        // A camera-raw layer's image before a resample (after its undo: the resampled one).
        RawImageState raw;
        std::unique_ptr<QTextDocument> document;
        QPointF textPosition;
        bool isText = false;
    };

private:
    void takeCutSurfaces();
    void giveBackCutSurfaces();
    static void cut(ImageSurface* surface, const QRect& keep, CutSurface& into, bool threaded);
    static void giveBack(ImageSurface* surface, CutSurface& from);

protected:
    Project* m_project = nullptr;
    QRect m_bound;
    QRect m_undoRect;
    bool m_clip = false;
    int m_dpi = -1;
    int m_previousDpi = 72;
    QHash<Layer*, LayerSnapshot*> m_snapshots;
    std::unique_ptr<ImageSurface> m_selectionSnapshot;
    // The selection cut by the new canvas (when the command keeps what a resize loses of it).
    bool m_savesSelection = false;
    CutSurface m_selectionCut;
    // The new canvas leaves out only unselected pixels of the selection: nothing is saved, and the
    // resize back adds them again.
    bool m_selectionResized = false;
};

// Resamples every layer to bound's size and sets the resolution; undo restores the saved copies. A
// camera-raw layer's resampled image is made off the GUI thread before the command runs (prepare), and
// its old image is kept itself, not copied: undo and redo exchange the two.
class ResizeImageCommand : public ResizeCanvasCommand
{
    Q_OBJECT
public:
    ResizeImageCommand(const QRect& bound = QRect(), int dpi = -1);

    void prepare(Project* project) override;

protected:
    ImageSurface* snapshotSurface(ImageSurface* surface) override;
    bool applyToProject() override;
    bool handsOverPixels() const override { return false; }

private:
    // Offers each camera-raw layer the image its resample makes: the one an undo gave back, the one
    // prepare made, or one made here.
    void offerRawImages();

    std::vector<std::pair<CameraRawLayer*, RawImageState>> m_images;
};
