#pragma once

#include "document/AsyncSetPropertyFunctor.h"
#include "document/compositing/RenderThread.h"
#include "document/compositing/WorkingSurfaces.h"
#include "imaging/ImageSurface.h"

#include <QFuture>
#include <QList>
#include <QMutex>
#include <QPointF>
#include <QReadWriteLock>
#include <QSet>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <memory>
#include <vector>

struct PaintDab;
class Filter;
struct HistogramCounts;
class Project;

// The compositor of one project, owned by it: the 64 x 64 tile table with its dirty tiles, the view,
// the composite pyramid (level 0 at full size, then halves) and the thumbnail preview, the working
// surfaces, the queued dabs and deferred setters, and the composite passes that turn the layers into
// the pyramid: interactive passes (the dirty tiles in view, at the view's step) and full-quality passes
// (every owed tile at full resolution, a second after the last edit, then the levels above settled),
// run by two render threads. It reads the document (layers, current layer, tool, filter, selection)
// through the project's accessors under the project lock, and tells the canvas through the project's
// signals (compStarted, compCompleted, redrawRequired, thumbChanged).
//
// Locks: a pass holds the project lock (Project::mutex()) throughout. Taken under it, never while
// holding another of them: the dirty lock (tile table, dirty tiles, queued dabs, view), the functor lock
// (deferred setters), the pyramid lock (below), the working surfaces' allocation lock and each render
// thread's request lock. The pyramid lock: pool threads writing finished blocks into the pyramid, the
// preview surface and the selection-preview plane hold it shared; the canvas takes it exclusively
// (Project::PyramidDisplayLock) briefly to copy what it shows, and draws only after releasing it.
// Never take the project lock while holding it exclusively: a pass holding the project lock waits
// for pool threads that may be waiting for the pyramid lock.
class ProjectCompositor
{
public:
    static constexpr int TileSize = 64;
    static constexpr int BlockSize = 256;

    struct TileState
    {
        int downscale = 0; // step at which the tile was last composited; 0 = never
        bool dirty = true; // content changed since
        // Composited at full resolution and the pyramid levels above averaged from it: a zoomed-out
        // view shows the settled levels without compositing again.
        bool settled = false;
    };

    explicit ProjectCompositor(Project* project);
    ~ProjectCompositor();
    ProjectCompositor(const ProjectCompositor&) = delete;
    ProjectCompositor& operator=(const ProjectCompositor&) = delete;

    // ---- Life (GUI thread) ----
    // Starts the render threads and the countdown to the first full-quality pass.
    void start();
    // Stops the render threads and waits for them: nothing composites afterwards.
    void stopThreads();
    // After stopThreads: drops the queued dabs and setters, the working surfaces and the pyramid.
    void release();
    // For the project's canvas size: a fresh tile table (every tile owed), pyramid and preview; the
    // working surfaces are renewed when valid. Under the project lock.
    void rebuild();
    // Activation: the working surfaces may be allocated from now on; false when they cannot be.
    bool activate();
    // Deactivation: the queued dabs are dropped and the working surfaces freed. Under the project lock.
    void deactivate();
    // The project is active and its working surfaces are valid: compositing and painting may run.
    bool canComposite() const;

    WorkingSurfaces& surfaces() { return m_surfaces; }
    const WorkingSurfaces& surfaces() const { return m_surfaces; }

    // ---- Tiles (any thread) ----
    int tilesPerRow() const { return m_tilesPerRow; }
    int tilesPerColumn() const { return m_tilesPerColumn; }
    int tileCount() const { return m_tilesPerRow * m_tilesPerColumn; }
    // Tile (c, r) covers x 64c .. min(64c + 64, width) - 1 and y likewise.
    QRect tileRect(int index) const;
    TileState tileState(int index) const;
    QSet<int> dirtyTiles() const;
    void setTilesDirty(const QRect& rect, bool dirty);
    // The tiles of rect are owed; the interactive render thread is woken.
    void recomposite(const QRect& rect);

    // ---- View ----
    // GUI. Composites the newly shown tiles before returning, or with inBackground leaves them to the
    // interactive render thread.
    void setViewport(const QRect& visibleImageRect, const QPointF& pan, float zoom, bool inBackground);
    int viewDownscale() const;
    QRect viewRect() const;
    QPointF viewPan() const;
    float viewZoom() const;
    // floor(log2(f)) for f >= 2, else 0, limited to the last pyramid level.
    int compositeLevel(int factor) const;

    // ---- Pyramid and preview: read them under the exclusive pyramid lock on the GUI thread ----
    const QList<ImageSurface*>& pyramid() const { return m_pyramid; }
    ImageSurface* previewSurface() const { return m_previewSurface; }
    int thumbnailStep() const { return m_thumbnailStep; }
    QReadWriteLock& pyramidLock() const { return m_pyramidLock; }

    // A copy of level 0 as it stands, for a filter that reads the merged image during its pass: the
    // copy handed out last while level 0 has not been written since and something still holds that
    // copy, else a new one. Call under the exclusive pyramid lock; null when level 0 is missing or
    // the memory cannot be had.
    std::shared_ptr<const ImageSurface> levelZeroCopy();

    bool isThumbnailDirty() const { return m_thumbnailDirty.load(); }
    void setThumbnailDirty() { m_thumbnailDirty = true; }
    // The active filter's preview is computed again at the next interactive pass.
    void setFilterPreviewDirty() { m_filterPreviewDirty = 1; }
    bool settledView() const { return m_settledView.load(); }
    void setSettledView(bool value) { m_settledView = value; }

    // ---- Full-quality pass ----
    bool isHqPending() const { return m_hqPending.load(); }
    // A full-quality pass is owed: the render thread runs it a second after the last call. Any thread.
    void startHqTimer();
    // Drops a pending full-quality pass's timer, from any thread.
    void stopHqTimer();
    // Runs the owed full-quality pass now (GUI thread, under the project lock).
    void compositeOwedFullQuality();

    // ---- Work for the next pass ----
    void queueDab(PaintDab* dab);                                // GUI; takes ownership
    bool hasPendingDabs() const;
    // Stamps the queued dabs into the stroke buffer; inside a pass or before a command executes. While
    // a command queued for the command thread has not been applied (a stroke whose pixels the buffer
    // still holds), the queued dabs are a later stroke's: they wait in the queue until it has landed.
    void compositePendingDabs();
    // Dabs queued that compositePendingDabs would stamp now.
    bool hasDabsToStamp() const;
    // Takes the queued dabs out (GUI thread): the ending stroke's last dabs, stamped by its command.
    QList<PaintDab*> takePendingDabs();
    // Stamps dabs into the stroke buffer and deletes them (under the project lock).
    void stampDabs(QList<PaintDab*>& dabs);
    // A queued command was applied (any thread): the full-quality pass is owed again, and dabs held
    // back behind it are stamped by the next pass.
    void commandLanded();
    void queuePropertyFunctor(AsyncSetPropertyFunctor* functor); // GUI; takes ownership
    void applyPropertyFunctors();
    bool hasPendingWork() const;
    // Wakes the interactive render thread.
    void requestRender();

    // ---- Passes ----
    // One composite pass: interactive (dirty tiles in view at the view step) or full quality.
    void compositeProject(bool interactive);
    // Composites one region of the layers (with live previews) into out; false when its scratch
    // could not be allocated (out is then not the composite). Given clearOwed, the pass may leave out's
    // fully transparent samples for publishBlock to clear (the last layer drawn being the lowest, drawn
    // over the clear block as it is): *clearOwed says whether it did.
    bool compositeRect(ImageSurface* out, const StepRect& region, bool filterPreview, bool interactive,
                       bool thumbnailMode, bool* clearOwed = nullptr, HistogramCounts* currentCounts = nullptr);
    // Writes a finished block into the pyramid level of its step (and the selection-preview plane);
    // with clearTransparent, out's samples whose alpha is 0 are written as 0x00000000.
    void publishBlock(ImageSurface* out, const StepRect& region, bool clearTransparent = false);
    // Flattens the visible layers into out over region, without previews (prepares the layers first).
    void renderVisibleLayers(ImageSurface* out, const StepRect& region);

private:
    void onHqTimeout();
    void prepareLayers();
    // In thumbnail mode, given currentCounts, the current layer's histogram is counted into it rather
    // than published.
    bool layerLoop(ImageSurface* out, const StepRect& region, bool filterPreview, bool interactive,
                   bool thumbnailMode, ImageSurface* selMask, bool* clearOwed, HistogramCounts* currentCounts);
    // compositeRect of the navigator's thumbnail (thumbnail mode): in bands of rows on the pool where
    // the bands are independent, the current layer's histogram counted per band and published once.
    // Banded, *staged takes a surface over the navigator's rectangle holding the samples
    // copyDownsampledFrom(out, region) gives it (taken by each band as it finishes); else it stays null.
    bool compositeThumbnail(ImageSurface* out, const StepRect& region, bool filterPreview, bool interactive,
                            std::unique_ptr<ImageSurface>* staged);
    void maskView(ImageSurface* mask, ImageSurface* out, const StepRect& region, bool filterPreview,
                  ImageSurface* selMask);
    // The active filter's preview of src over region into target (by default the filter preview
    // surface), one-pass or multi-pass.
    void filterPreviewOf(const ImageSurface* src, const StepRect& region, bool multiPass,
                         ImageSurface* target = nullptr);
    // Area-averages every pyramid level above 0 over the part that depends on rect (level 0
    // coordinates), each level from the one below, on the worker pool.
    void settleLevels(const QRect& rect, int fromLevel = 1);
    // Settles the tiles composited at full resolution whose levels are not averaged yet (none while
    // a filter or a pending edit is previewed). Level 1 of the tiles in fresh was averaged in the pass.
    void settleOwedLevels(const QSet<int>& fresh = QSet<int>());
    bool canSettle() const;
    // The surfaces an interactive pass makes the thumbnail's samples in: the composite (which 0), the
    // active filter's preview of them (1) and the layers' content (2). Canvas-size on small pages
    // (only the sample rows are ever written), kept from pass to pass while edits are previewed so
    // that those rows are not mapped and faulted in afresh each time; a full-quality pass that
    // composites the owed tiles drops them. Null when the memory cannot be had.
    ImageSurface* keptThumbnailSurface(int which);
    void dropThumbnailSurfaces();

    Project* m_project;
    WorkingSurfaces m_surfaces;
    int m_tilesPerRow = 0;
    int m_tilesPerColumn = 0;
    QList<ImageSurface*> m_pyramid;
    ImageSurface* m_previewSurface = nullptr;
    std::unique_ptr<ImageSurface> m_thumbnailSurfaces[3]; // pass thread, under the project lock
    int m_thumbnailStep = 1;
    std::atomic<bool> m_settledView{true};
    std::atomic<int> m_filterPreviewDirty{0};
    // The one-pass selection filter whose edit has had the selection's bounds taken (pass thread, under
    // the project lock); null after a pass without a selection filter.
    const Filter* m_selectionBoundsTakenFor = nullptr;
    std::atomic<bool> m_thumbnailDirty{true};
    QSet<int> m_dirtyTiles;
    std::vector<TileState> m_tileTable;
    int m_viewDownscale = 1;
    QRect m_viewRect;
    QPointF m_viewPan;
    float m_viewZoom = 0.0f;
    QFuture<void> m_compositeFuture;
    QTimer m_hqTimer;
    std::atomic<bool> m_hqPending{false};
    QList<PaintDab*> m_pendingDabs;
    QVector<AsyncSetPropertyFunctor*> m_pendingFunctors;
    RenderThread m_interactiveThread;
    RenderThread m_fullQualityThread;
    mutable QMutex m_dirtyMutex;
    mutable QMutex m_functorMutex;
    mutable QReadWriteLock m_pyramidLock;
    // Counts the writes to level 0 (and its replacement): a copy made at one count is current while
    // the count stays. The copy handed out last and its count, under the exclusive pyramid lock.
    std::atomic<quint64> m_levelZeroWrites{0};
    std::weak_ptr<const ImageSurface> m_levelZeroCopy;
    quint64 m_levelZeroCopyWrites = 0;
};
