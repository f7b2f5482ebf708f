#pragma once

#include "document/AsyncSetPropertyFunctor.h"
#include "document/BrushSurface.h"
#include "document/commands/CommandThread.h"
#include "document/LayerModel.h"
#include "document/UndoStack.h"
#include "document/Vec2f.h"
#include "document/compositing/ProjectCompositor.h"
#include "imaging/ImageMemoryRelease.h"
#include "imaging/ImageProvider.h"
#include "imaging/ImageSurface.h"
#include "imaging/SaveSettings.h"

#include <QColor>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QPointF>
#include <QReadWriteLock>
#include <QRecursiveMutex>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <optional>
#include <vector>

struct DecodedImage;
struct RawReducedCopies;
struct FIBITMAP;
struct PaintDab;
class Filter;
class HistoryCommand;
class Histogram;
class ImageMetadata;
class Layer;
class Paint16Surface;
class Project;
class Selection;
class Tool;

// The image provider of the project's thumbnail (the reduced composite).
class ProjectPreview : public ImageProvider
{
    Q_OBJECT
public:
    explicit ProjectPreview(Project* project);
    // A copy of the preview surface, taken under the pyramid display lock.
    QImage image() const override;

private:
    Project* m_project;
};

// The open document: canvas size and resolution, a top-down layer list with a current layer, the
// selection, two histograms, the undo stack and the command thread, the current tool and the active
// filter. Its compositor (compositing/ProjectCompositor.h) turns the layers into the composite pyramid
// the canvas shows; the project hands it work (tiles to redo, the view, dabs, deferred setters) and
// forwards its compositing accessors.
//
// Threads and locks (outermost first):
// - queue lock of the command thread: only the GUI thread holds it together with the project lock, in
//   either order; the command thread never holds both.
// - mutex() (recursive): the project lock. Guards the layer list and every layer's content, the
//   current and selected layers, the tool and filter pointers, the working surfaces and the undo
//   stack. Held for a whole composite pass (render threads or GUI) and for command execution.
// - the compositor's leaf locks, taken under it (see ProjectCompositor), among them the pyramid lock:
//   the canvas takes PyramidDisplayLock briefly to copy what it shows of the pyramid, the preview
//   surface and the selection display surface, and draws only after releasing it. Never take the
//   project lock (or call anything that does) while holding PyramidDisplayLock.
class Project : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("document/Histogram.h")
    Q_MOC_INCLUDE("document/layers/Layer.h")
    Q_PROPERTY(QString filename READ filename WRITE setFilename NOTIFY filenameChanged)
    Q_PROPERTY(QString name READ name NOTIFY filenameChanged)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged)
    Q_PROPERTY(QObject* layerModel READ layerModelObject CONSTANT)
    Q_PROPERTY(QColor userColour READ userColour WRITE setUserColour NOTIFY userColourChanged)
    Q_PROPERTY(float colourBlend READ colourBlend WRITE setColourBlend NOTIFY colourBlendChanged)
    Q_PROPERTY(Layer* selectedLayer READ currentLayer NOTIFY selectedLayerChanged)
    Q_PROPERTY(Histogram* histogram READ histogram CONSTANT)
    Q_PROPERTY(Histogram* currentLayerHistogram READ currentLayerHistogram CONSTANT)
    Q_PROPERTY(bool hasActiveFilter READ hasActiveFilter NOTIFY hasActiveFilterChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY hasSelectionChanged)
    Q_PROPERTY(bool previewLayerMasks READ previewLayerMasks WRITE setPreviewLayerMasks NOTIFY
                   previewLayerMasksChanged)
    Q_PROPERTY(ImageProvider* preview READ preview CONSTANT)
public:
    // Canvas limits: every size a project takes is checked against them.
    static constexpr int MaxCanvasSide = 65535;
    static constexpr qint64 MaxCanvasPixels = qint64(1) << 28;
    static constexpr int TileSize = ProjectCompositor::TileSize;
    static constexpr int BlockSize = ProjectCompositor::BlockSize;

    // Empty string when the size is valid, else a translated explanation.
    static QString canvasSizeError(int width, int height);
    static bool isValidCanvasSize(int width, int height) { return canvasSizeError(width, height).isEmpty(); }

    using TileState = ProjectCompositor::TileState;

    class ProjectSurface : public BrushSurface
    {
    public:
        explicit ProjectSurface(Project* project) : m_project(project) {}
        QColor sampleColour(const Vec2f& position, float radius, bool merged) override;
        void paintDab(PaintDab* dab) override;
        QRect bounds() const override;

    private:
        Project* m_project;
    };

    // Exclusive hold of the pyramid lock while the canvas reads pyramid levels, the preview surface
    // or the selection display surface. Hold it per block, briefly.
    class PyramidDisplayLock
    {
    public:
        explicit PyramidDisplayLock(const Project* project);
        ~PyramidDisplayLock();
        PyramidDisplayLock(const PyramidDisplayLock&) = delete;
        PyramidDisplayLock& operator=(const PyramidDisplayLock&) = delete;

    private:
        QReadWriteLock* m_lock;
    };

    // An empty project without layers. An invalid size gives a 1 x 1 project with errorString() set.
    Project(int width, int height, QObject* parent = nullptr);
    // One bitmap layer "Background" made from the image.
    explicit Project(const QImage& image, QObject* parent = nullptr);
    // One layer from a decoded file: a camera-raw layer "Camera Raw" for a 48-bit RGB bitmap (when a
    // camera-raw layer factory is installed), else a bitmap layer "Background" from the pixels
    // converted to 32 bits. Takes ownership of the bitmap.
    explicit Project(FIBITMAP* bitmap, QObject* parent = nullptr);
    // The same from an image as the decoder process gives it: a 32-bit image's surface becomes the
    // "Background" layer's pixels as it is, without a copy. Takes what the image holds.
    explicit Project(DecodedImage&& image, QObject* parent = nullptr);
    ~Project() override;

    // Makes the camera-raw layer of a 48-bit RGB bitmap; the layer keeps the bitmap. Installed by
    // the library that implements camera-raw layers.
    // The layer takes the bitmap, and the reduced copies when given and made for it (else it makes
    // its own).
    using CameraRawLayerFactory = Layer* (*)(Project* project, FIBITMAP* bitmap, RawReducedCopies* copies);
    static void setCameraRawLayerFactory(CameraRawLayerFactory factory);

    // False when a constructor was refused its size or image; errorString() says why.
    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    int width() const { return m_width; }
    int height() const { return m_height; }
    QRect canvasRect() const { return QRect(0, 0, m_width, m_height); }
    int dpi() const { return m_dpi; }
    void setDpi(int dpi) { m_dpi = dpi; }
    QString filename() const { return m_filename; }
    QString name() const;
    const SaveSettings& saveSettings() const { return m_saveSettings; }
    ImageMetadata* metadata() const { return m_metadata; }
    // The bits per channel of the image in an existing file, as a save over it needs them: for the
    // file the document was opened from, not written over since, what its decoder found then;
    // otherwise (or where the decoder did not tell) what the file's header says.
    int fileBitsPerChannel(const QString& path) const;
    // A file was written: when it is the document's own, it now holds what was written.
    void fileWritten(const QString& path);
    bool isActive() const { return m_isActive.load(); }
    QColor userColour() const { return m_userColour; }
    float colourBlend() const { return m_colourBlend; }
    bool previewLayerMasks() const { return m_previewLayerMasks; }
    bool hasActiveFilter() const { return m_activeFilter != nullptr; }
    bool hasSelection() const;

    Selection* selection() const { return m_selection; }
    const QList<Layer*>& layers() const { return m_layers; }
    Layer* currentLayer() const { return m_currentLayer; }
    const QList<Layer*>& selectedLayers() const { return m_selectedLayers; }
    Layer* cloneSourceLayer() const { return m_cloneSourceLayer; }
    Tool* tool() const { return m_tool; }
    Filter* activeFilter() const { return m_activeFilter; }
    LayerModel* layerModel() { return &m_layerModel; }
    QObject* layerModelObject() { return &m_layerModel; }
    UndoStack* undoStack() { return &m_undoStack; }
    Histogram* histogram() const { return m_histogram; }
    Histogram* currentLayerHistogram() const { return m_currentLayerHistogram; }
    ImageProvider* preview() const;
    BrushSurface* brushSurface() { return &m_surface; }
    QRecursiveMutex& mutex() const { return m_projectMutex; }

    // Working surfaces of the canvas size. Each is allocated the first time it is asked for while the
    // project is active (the stroke buffer by a stroke or a tool preview, the filter preview surface
    // and the layer scratch by a filter edit) and all are released when the project is deactivated.
    // Null while inactive or when the allocation failed: the caller refuses its one operation, and
    // reportOutOfMemory() says so. Any thread; never keep the pointer across a tool activation.
    ImageSurface* blockSurface() const { return m_compositor.surfaces().blockSurface(); }
    ImageSurface* layerScratch() const { return m_compositor.surfaces().layerScratch(); }
    // A view on the stroke buffer's base plane (asking for it allocates the stroke buffer).
    ImageSurface* filterPreviewSurface() const { return m_compositor.surfaces().filterPreviewSurface(); }
    Paint16Surface* strokeBuffer() const { return m_compositor.surfaces().strokeBuffer(); }
    // The stroke buffer when it exists, without making it (one not made yet is clear).
    Paint16Surface* existingStrokeBuffer() const { return m_compositor.surfaces().allocatedStrokeBuffer(); }
    // True when a working surface exists now (none is allocated before it is needed).
    bool hasAllocatedWorkSurfaces() const { return m_compositor.surfaces().hasAllocated(); }
    bool hasWorkSurfaces() const { return m_compositor.surfaces().isValid(); }
    // Shows "Out Of Memory" on the GUI thread (once until an allocation succeeds again).
    void reportOutOfMemory() const;
    // Active with every working surface allocated: compositing and painting may run.
    bool canComposite() const { return m_compositor.canComposite(); }

    // The compositor: tiles, view, pyramid, working surfaces and passes. The calls below forward to it.
    ProjectCompositor* compositor() { return &m_compositor; }
    const ProjectCompositor* compositor() const { return &m_compositor; }

    // Composite pyramid and preview; read them under PyramidDisplayLock on the GUI thread.
    const QList<ImageSurface*>& pyramid() const { return m_compositor.pyramid(); }
    ImageSurface* previewSurface() const { return m_compositor.previewSurface(); }
    int thumbnailStep() const { return m_compositor.thumbnailStep(); }

    int tilesPerRow() const { return m_compositor.tilesPerRow(); }
    int tilesPerColumn() const { return m_compositor.tilesPerColumn(); }
    int tileCount() const { return m_compositor.tileCount(); }
    // Tile (c, r) covers x 64c .. min(64c + 64, width) - 1 and y likewise.
    QRect tileRect(int index) const { return m_compositor.tileRect(index); }
    TileState tileState(int index) const { return m_compositor.tileState(index); }
    QSet<int> dirtyTiles() const { return m_compositor.dirtyTiles(); }

    int viewDownscale() const { return m_compositor.viewDownscale(); }
    QRect viewRect() const { return m_compositor.viewRect(); }
    QPointF viewPan() const { return m_compositor.viewPan(); }
    float viewZoom() const { return m_compositor.viewZoom(); }
    // floor(log2(f)) for f >= 2, else 0, limited to the last pyramid level.
    int compositeLevel(int factor) const { return m_compositor.compositeLevel(factor); }

    bool isThumbnailDirty() const { return m_compositor.isThumbnailDirty(); }
    void setThumbnailDirty() { m_compositor.setThumbnailDirty(); }
    bool isHqPending() const { return m_compositor.isHqPending(); }
    // The zoomed-out view settles (each level area-averaged from full resolution after the
    // full-quality pass); on by default. Off, the levels stay as the interactive pass sampled them.
    bool settledView() const { return m_compositor.settledView(); }
    void setSettledView(bool value) { m_compositor.setSettledView(value); }

    Q_INVOKABLE Layer* getLayer(int idx) const;
    Q_INVOKABLE int getLayerIndex(Layer* layer) const;

    void setIsActive(bool value);
    void setFilename(const QString& filename);
    void setSaved(const QString& filename, const SaveSettings& settings);
    void insertLayer(Layer* layer, Layer* reference);
    void removeLayer(Layer* layer);
    void moveLayer(int from, int to);
    void setCurrentLayer(Layer* layer);
    void setCurrentLayerIndex(int index);
    void setCloneSourceLayer(Layer* layer);
    void setTool(Tool* tool);
    // False (nothing changes, "Out Of Memory" shown) when the filter's preview surfaces cannot be had.
    bool setActiveFilter(Filter* filter);
    void setUserColour(const QColor& colour);
    void setColourBlend(float value);
    void setPreviewLayerMasks(bool value);
    // New canvas rectangle in old coordinates; false (nothing changes) for a refused size.
    // selectionBoundsExact: the selection's bounds are those of its mask (see Selection::resize).
    bool resizeCanvas(const QRect& rect, bool clip, bool selectionBoundsExact = false);
    // Rescales the document to rect's size; false (nothing changes) for a refused size.
    bool resizeImage(const QRect& rect);
    QColor sampleColour(const Vec2f& position, bool merged, float radius);
    QColor compositeColourAt(const Vec2f& position);
    // Flattens the visible layers into out over region (prepares the layers first).
    void renderVisibleLayers(ImageSurface* out, const StepRect& region) { m_compositor.renderVisibleLayers(out, region); }
    bool isSelectionFilterActive() const;
    ImageSurface* selectionDisplaySurface() const;
    // The full-resolution composite, made current first. For an inactive project, the visible layers
    // flattened into a temporary surface that stays valid until the next call. Copy it; do not keep it.
    ImageSurface* mergedSurface();
    void undo();
    void redo();

    // Compositing, handed to the compositor (any thread unless said).
    void setTilesDirty(const QRect& rect, bool dirty) { m_compositor.setTilesDirty(rect, dirty); }
    void recompositeRect(const QRect& rect) { m_compositor.recomposite(rect); }
    // GUI. Composites the newly shown tiles before returning, or with inBackground leaves them to the
    // interactive render thread (which asks for a redraw when they are in): the canvas passes true, so a
    // zoom or pan never waits for the project lock a stroke or a composite pass holds.
    void setViewport(const QRect& visibleImageRect, const QPointF& pan, float zoom, bool inBackground = false)
    {
        m_compositor.setViewport(visibleImageRect, pan, zoom, inBackground);
    }
    void queueDab(PaintDab* dab) { m_compositor.queueDab(dab); } // GUI; takes ownership
    void queuePropertyFunctor(AsyncSetPropertyFunctor* functor) // GUI; takes ownership
    {
        m_compositor.queuePropertyFunctor(functor);
    }
    void startHqTimer() { m_compositor.startHqTimer(); }
    // Stamps the queued dabs into the stroke buffer; inside a pass or before a command executes.
    void compositePendingDabs() { m_compositor.compositePendingDabs(); }
    bool hasPendingDabs() const { return m_compositor.hasPendingDabs(); }
    void applyPropertyFunctors() { m_compositor.applyPropertyFunctors(); }
    bool hasPendingWork() const { return m_compositor.hasPendingWork(); }
    // One composite pass: interactive (dirty tiles in view at the view step) or full quality.
    void compositeProject(bool interactive) { m_compositor.compositeProject(interactive); }

    // Commands: routing of a prepared history command (queued for the command thread or flushed and
    // executed at once), then startHqTimer.
    void submitCommand(HistoryCommand* command);
    // Under the project lock: queued dabs are stamped, the command applied and pushed; then the
    // thumbnail is flagged and the project recomposites what the command changed.
    void executeCommand(HistoryCommand* command);
    void queueCommand(HistoryCommand* command);
    void flushCommands();
    CommandThread* commandThread() { return &m_commandThread; }
    // The selection bounds copied when the active filter was set.
    QRect filterSelectionBounds() const { return m_filterSelectionBounds; }

public Q_SLOTS:
    void recomposite();
    void filterParamChanged();
    void layerParamChanged();

Q_SIGNALS:
    void filenameChanged();
    void isActiveChanged();
    void sizeChanged();
    void redrawRequired(const QRectF& dirtyBound);
    void thumbChanged();
    void compStarted();
    void compCompleted();
    void userColourChanged();
    void colourBlendChanged();
    void selectedLayerChanged();
    void hasActiveFilterChanged();
    void hasSelectionChanged();
    void previewLayerMasksChanged();
    void undoCleanStateChanged(bool isClean);

private:
    void executeQueued(HistoryCommand* command);
    // Recomposites a command's changed rectangle, or the whole canvas for a null one.
    void recompositeChanged(const QRect& changed);
    void initShared();
    void initFromBitmap(FIBITMAP* bitmap, RawReducedCopies* rawCopies = nullptr);
    void rebuildComposite();
    void connectLayer(Layer* layer);
    void disconnectLayer(Layer* layer);

    // First, so it ends after every other member: from the start of the destructor, what the project
    // held (layers, pyramid, working surfaces, the history's snapshots) goes straight back to the
    // system, and buffers kept for reuse go with it when the last member has gone.
    std::optional<ImageMemoryRelease> m_closing;
    // Next, so it outlives every other member: layers the undo stack still owns go with it, and their
    // thumbnails' renders may try this lock until then.
    mutable QRecursiveMutex m_projectMutex;
    int m_width = 1;
    int m_height = 1;
    int m_dpi = 72;
    QString m_error;
    Selection* m_selection = nullptr;
    QList<Layer*> m_layers;
    QString m_filename;
    SaveSettings m_saveSettings;
    ImageMetadata* m_metadata = nullptr;
    // The bits per channel of the file named by m_filename as decoded on opening; 0 when no decode
    // told (a new document, a project file), after another name or after a write over that file.
    int m_decodedBitsPerChannel = 0;
    std::atomic<bool> m_isActive{false};
    QColor m_userColour = Qt::white;
    float m_colourBlend = 1.0f;
    bool m_previewLayerMasks = false;
    Layer* m_cloneSourceLayer = nullptr;
    Layer* m_currentLayer = nullptr;
    QList<Layer*> m_selectedLayers;
    UndoStack m_undoStack;
    ProjectSurface m_surface;
    Histogram* m_histogram = nullptr;
    Histogram* m_currentLayerHistogram = nullptr;
    Tool* m_tool = nullptr;
    ProjectPreview* m_preview = nullptr;
    Filter* m_activeFilter = nullptr;
    QRect m_filterSelectionBounds;
    ImageSurface* m_mergedTemp = nullptr;
    CommandThread m_commandThread;
    ProjectCompositor m_compositor;
    LayerModel m_layerModel;
};
