#pragma once

#include "document/AsyncSetPropertyFunctor.h"
#include "document/BrushSurface.h"
#include "document/CommandThread.h"
#include "document/LayerModel.h"
#include "document/UndoStack.h"
#include "document/Vec2f.h"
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
#include <vector>

struct DecodedImage;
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
// selection, two histograms, the undo stack, the current tool and the active filter, and everything
// the compositor needs: the 64 x 64 tile table, the composite pyramid, the working surfaces, the
// stroke buffer, two render threads and a command thread.
//
// Threads and locks (outermost first):
// - queue lock of the command thread: only the GUI thread holds it together with the project lock, in
//   either order; the command thread never holds both.
// - mutex() (recursive): the project lock. Guards the layer list and every layer's content, the
//   current and selected layers, the tool and filter pointers, the working surfaces and the undo
//   stack. Held for a whole composite pass (render threads or GUI) and for command execution.
// - leaf locks taken under it, never while holding another leaf: the dirty lock (dirty tiles, queued
//   dabs, view members), the functor lock (deferred setters), the pyramid lock (below), the
//   working-surface allocation lock and each render thread's request lock.
// - The pyramid lock: pool threads writing finished blocks into the pyramid, the preview surface and
//   the selection-preview plane hold it shared; the canvas takes PyramidDisplayLock (exclusive) briefly
//   to copy what it shows of those surfaces, and draws only after releasing it. It is never the project lock, so drawing never waits for a pass.
//   Never take the project lock (or call anything that does) while holding PyramidDisplayLock: a pass
//   holding the project lock waits for pool threads that may be waiting for the pyramid lock.
class Project : public QObject
{
    Q_OBJECT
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
    static constexpr int TileSize = 64;
    static constexpr int BlockSize = 256;

    // Empty string when the size is valid, else a translated explanation.
    static QString canvasSizeError(int width, int height);
    static bool isValidCanvasSize(int width, int height) { return canvasSizeError(width, height).isEmpty(); }

    struct TileState
    {
        int downscale = 0; // step at which the tile was last composited; 0 = never
        bool dirty = true; // content changed since
        // Composited at full resolution and the pyramid levels above averaged from it: a zoomed-out
        // view shows the settled levels without compositing again.
        bool settled = false;
    };

    class RenderThread : public QThread
    {
    public:
        RenderThread(Project* project, bool interactive);
        void requestRender();
        void requestStop();

    protected:
        void run() override;

    private:
        Project* m_project;
        bool m_interactive;
        std::atomic<bool> m_stop{false};
        bool m_requested = false;
        QWaitCondition m_wake;
        QMutex m_lock;
    };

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
    using CameraRawLayerFactory = Layer* (*)(Project* project, FIBITMAP* bitmap);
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
    ImageSurface* blockSurface() const;
    ImageSurface* layerScratch() const;
    // A view on the stroke buffer's base plane (asking for it allocates the stroke buffer).
    ImageSurface* filterPreviewSurface() const;
    Paint16Surface* strokeBuffer() const;
    // The stroke buffer when it exists, without making it (one not made yet is clear).
    Paint16Surface* existingStrokeBuffer() const { return m_strokeBuffer.load(std::memory_order_acquire); }
    // True when a working surface exists now (none is allocated before it is needed).
    bool hasAllocatedWorkSurfaces() const;
    bool hasWorkSurfaces() const { return m_workSurfacesValid.load(); }
    // Shows "Out Of Memory" on the GUI thread (once until an allocation succeeds again).
    void reportOutOfMemory() const;
    // Active with every working surface allocated: compositing and painting may run.
    bool canComposite() const { return m_isActive.load() && m_workSurfacesValid.load(); }

    // Composite pyramid and preview; read them under PyramidDisplayLock on the GUI thread.
    const QList<ImageSurface*>& pyramid() const { return m_pyramid; }
    ImageSurface* previewSurface() const { return m_previewSurface; }
    int thumbnailStep() const { return m_thumbnailStep; }

    int tilesPerRow() const { return m_tilesPerRow; }
    int tilesPerColumn() const { return m_tilesPerColumn; }
    int tileCount() const { return m_tilesPerRow * m_tilesPerColumn; }
    // Tile (c, r) covers x 64c .. min(64c + 64, width) - 1 and y likewise.
    QRect tileRect(int index) const;
    TileState tileState(int index) const;
    QSet<int> dirtyTiles() const;

    int viewDownscale() const;
    QRect viewRect() const;
    QPointF viewPan() const;
    float viewZoom() const;
    // floor(log2(f)) for f >= 2, else 0, limited to the last pyramid level.
    int compositeLevel(int factor) const;

    bool isThumbnailDirty() const { return m_thumbnailDirty.load(); }
    void setThumbnailDirty() { m_thumbnailDirty = true; }
    bool isHqPending() const { return m_hqPending.load(); }
    // The zoomed-out view settles (each level area-averaged from full resolution after the
    // full-quality pass); on by default. Off, the levels stay as the interactive pass sampled them.
    bool settledView() const { return m_settledView.load(); }
    void setSettledView(bool value) { m_settledView = value; }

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
    bool resizeCanvas(const QRect& rect, bool clip);
    // Rescales the document to rect's size; false (nothing changes) for a refused size.
    bool resizeImage(const QRect& rect);
    QColor sampleColour(const Vec2f& position, bool merged, float radius);
    QColor compositeColourAt(const Vec2f& position);
    // Flattens the visible layers into out over region (prepares the layers first).
    void renderVisibleLayers(ImageSurface* out, const StepRect& region);
    bool isSelectionFilterActive() const;
    ImageSurface* selectionDisplaySurface() const;
    // The full-resolution composite, made current first. For an inactive project, the visible layers
    // flattened into a temporary surface that stays valid until the next call. Copy it; do not keep it.
    ImageSurface* mergedSurface();
    void undo();
    void redo();

    // Compositing (any thread unless said).
    void setTilesDirty(const QRect& rect, bool dirty);
    void recompositeRect(const QRect& rect);
    // GUI. Composites the newly shown tiles before returning, or with inBackground leaves them to the
    // interactive render thread (which asks for a redraw when they are in): the canvas passes true, so a
    // zoom or pan never waits for the project lock a stroke or a composite pass holds.
    void setViewport(const QRect& visibleImageRect, const QPointF& pan, float zoom, bool inBackground = false);
    void queueDab(PaintDab* dab);                                                   // GUI; takes ownership
    void queuePropertyFunctor(AsyncSetPropertyFunctor* functor);                    // GUI; takes ownership
    void startHqTimer();
    // Stamps the queued dabs into the stroke buffer; inside a pass or before a command executes.
    void compositePendingDabs();
    bool hasPendingDabs() const;
    void applyPropertyFunctors();
    bool hasPendingWork() const;
    // One composite pass: interactive (dirty tiles in view at the view step) or full quality.
    void compositeProject(bool interactive);
    // Composites one region of the layers (with live previews) into out; false when its scratch
    // could not be allocated (out is then not the composite).
    bool compositeRect(ImageSurface* out, const StepRect& region, bool filterPreview, bool interactive,
                       bool thumbnailMode);
    void publishBlock(ImageSurface* out, const StepRect& region);
    RenderThread* interactiveThread() { return &m_interactiveThread; }
    RenderThread* fullQualityThread() { return &m_fullQualityThread; }

    // Commands: routing of a prepared history command (queued for the command thread or flushed and
    // executed at once), then startHqTimer.
    void submitCommand(HistoryCommand* command);
    // Under the project lock: queued dabs are stamped, the command applied and pushed; then the
    // thumbnail is flagged and the project recomposites.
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

private Q_SLOTS:
    void onHqCompTimerTimedOut();

private:
    void executeQueued(HistoryCommand* command);
    void initShared();
    void initFromBitmap(FIBITMAP* bitmap);
    void rebuildComposite();
    bool allocateWorkSurfaces();
    void freeWorkSurfaces();
    void connectLayer(Layer* layer);
    void disconnectLayer(Layer* layer);
    void prepareLayers();
    bool layerLoop(ImageSurface* out, const StepRect& region, bool filterPreview, bool interactive,
                   bool thumbnailMode, ImageSurface* selMask);
    void maskView(ImageSurface* mask, ImageSurface* out, const StepRect& region, bool filterPreview,
                  ImageSurface* selMask);
    void filterPreviewOf(const ImageSurface* src, const StepRect& region, bool multiPass);
    QRect snapToStep(const QRect& r, int step) const;
    // Area-averages every pyramid level above 0 over the part that depends on rect (level 0
    // coordinates), each level from the one below, on the worker pool.
    void settleLevels(const QRect& rect, int fromLevel = 1);
    // Settles the tiles composited at full resolution whose levels are not averaged yet (none while
    // a filter or tool preview is shown). Level 1 of the tiles in fresh was averaged during the pass.
    void settleOwedLevels(const QSet<int>& fresh = QSet<int>());
    bool canSettle() const;

    int m_width = 1;
    int m_height = 1;
    int m_dpi = 72;
    QString m_error;
    Selection* m_selection = nullptr;
    ImageSurface* m_previewSurface = nullptr;
    QList<Layer*> m_layers;
    QString m_filename;
    SaveSettings m_saveSettings;
    ImageMetadata* m_metadata = nullptr;
    int m_tilesPerRow = 0;
    int m_tilesPerColumn = 0;
    std::atomic<bool> m_isActive{false};
    QColor m_userColour = Qt::white;
    float m_colourBlend = 1.0f;
    bool m_previewLayerMasks = false;
    Layer* m_cloneSourceLayer = nullptr;
    Layer* m_currentLayer = nullptr;
    QList<Layer*> m_selectedLayers;
    UndoStack m_undoStack;
    QList<ImageSurface*> m_pyramid;
    mutable std::atomic<ImageSurface*> m_blockSurface{nullptr};
    mutable std::atomic<ImageSurface*> m_layerScratch{nullptr};
    mutable std::atomic<ImageSurface*> m_filterPreviewSurface{nullptr};
    mutable std::atomic<Paint16Surface*> m_strokeBuffer{nullptr};
    mutable QMutex m_workSurfaceMutex; // leaf: allocation of the working surfaces
    mutable std::atomic<bool> m_outOfMemoryShown{false};
    std::atomic<bool> m_workSurfacesValid{false};
    std::atomic<bool> m_settledView{true};
    ProjectSurface m_surface;
    Histogram* m_histogram = nullptr;
    Histogram* m_currentLayerHistogram = nullptr;
    Tool* m_tool = nullptr;
    ProjectPreview* m_preview = nullptr;
    Filter* m_activeFilter = nullptr;
    std::atomic<int> m_filterPreviewDirty{0};
    QRect m_filterSelectionBounds;
    QSet<int> m_dirtyTiles;
    std::atomic<bool> m_thumbnailDirty{true};
    std::vector<TileState> m_tileTable;
    int m_thumbnailStep = 1;
    int m_viewDownscale = 1;
    QRect m_viewRect;
    QPointF m_viewPan;
    float m_viewZoom = 0.0f;
    QFuture<void> m_compositeFuture;
    QTimer m_hqTimer;
    std::atomic<bool> m_hqPending{false};
    QList<PaintDab*> m_pendingDabs;
    ImageSurface* m_mergedTemp = nullptr;
    RenderThread m_interactiveThread;
    RenderThread m_fullQualityThread;
    CommandThread m_commandThread;
    mutable QRecursiveMutex m_projectMutex;
    mutable QMutex m_dirtyMutex;
    mutable QMutex m_functorMutex;
    mutable QReadWriteLock m_pyramidLock;
    QVector<AsyncSetPropertyFunctor*> m_pendingFunctors;
    LayerModel m_layerModel;
};

// One composite pass of a project (interactive or full quality).
void compositeProject(Project* project, bool interactive);
