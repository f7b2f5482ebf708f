#include "document/Project.h"

#include "document/BitmapLayer.h"
#include "document/HistoryCommand.h"
#include "document/Histogram.h"
#include "document/Layer.h"
#include "document/Selection.h"
#include "document/Tool.h"
#include "filters/Filter.h"
#include "filters/FilterProcess.h"
#include "filters/MainWindow.h"
#include "imaging/ImageMetadata.h"
#include "imaging/Paint16Surface.h"
#include "imaging/PaintDab.h"
#include "imaging/WorkerPool.h"
#include "imaging/blocks/ThreadBlocks.h"
#include "imaging/decoder/DecoderProcess.h"
#include "imaging/pyramid/AreaAverage.h"

#include <FreeImage.h>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentMap>

#include <bit>
#include <cmath>
#include <memory>
#include <utility>

namespace {

Project::CameraRawLayerFactory g_cameraRawLayerFactory = nullptr;

// A non-owning, non-resizable surface over another surface's pixel buffer.
class SurfaceView : public ImageSurface
{
public:
    explicit SurfaceView(ImageSurface* base) : ImageSurface(ViewTag{}, base->bits(), base->rect())
    {
        setResizable(false);
    }
};

QSize projectCanvasSize(const Project* project)
{
    return QSize(project->width(), project->height());
}

// The canvas area a dab can touch, by the stampers' own box rules; null for unusable geometry.
QRect dabExtent(const PaintDab& dab)
{
    if (!std::isfinite(dab.x) || !std::isfinite(dab.y) || !std::isfinite(dab.size) || !(dab.size > 0.0f) ||
        dab.size > 1.0e6f || std::fabs(dab.x) > 1.0e8f || std::fabs(dab.y) > 1.0e8f)
        return QRect();
    if (dab.image) {
        if (!dab.bounds.isNull()) return dab.bounds;
        const float s = std::sin(dab.angle), c = std::cos(dab.angle);
        const float e = float(std::max(std::fabs(double(c) - s), std::fabs(double(s) + c))) * dab.size;
        const float half = 0.5f * e;
        const int span = int(e + 1.0f);
        const int x1 = int(dab.x - half), y1 = int(dab.y - half);
        return QRect(x1, y1, span, span);
    }
    const float r = 0.5f * dab.size;
    const float R = std::ceil(r);
    const int span = int(R + R + 1.0f);
    return QRect(int(dab.x - R), int(dab.y - R), span, span);
}

struct TileToPaint
{
    Project* project;
    ImageSurface* surface;
    StepRect region;
    bool filterPreview;
    bool interactive;
    ImageSurface* levelOne; // averaged from the finished block while it is in cache; or null
    QReadWriteLock* pyramidLock;
};

struct CompProcess
{
    Paint16Surface* target;
    const QList<PaintDab*>* dabs;
    QRect rect;
};

} // namespace

// ---- ProjectPreview ----

ProjectPreview::ProjectPreview(Project* project) : m_project(project) {}

QImage ProjectPreview::image() const
{
    Project::PyramidDisplayLock lock(m_project);
    ImageSurface* s = m_project->previewSurface();
    return s ? s->toImage() : QImage();
}

// ---- Locks and helpers ----

Project::PyramidDisplayLock::PyramidDisplayLock(const Project* project) : m_lock(&project->m_pyramidLock)
{
    m_lock->lockForWrite();
}

Project::PyramidDisplayLock::~PyramidDisplayLock()
{
    m_lock->unlock();
}

QColor Project::ProjectSurface::sampleColour(const Vec2f& position, float radius, bool merged)
{
    return m_project->sampleColour(position, merged, radius);
}

void Project::ProjectSurface::paintDab(PaintDab* dab)
{
    m_project->queueDab(dab);
}

QRect Project::ProjectSurface::bounds() const
{
    return QRect(0, 0, m_project->width(), m_project->height());
}

QString Project::canvasSizeError(int width, int height)
{
    if (width < 1 || height < 1)
        return tr("The canvas size %1 x %2 is not valid: width and height must be at least 1 pixel.")
            .arg(width)
            .arg(height);
    if (width > MaxCanvasSide || height > MaxCanvasSide)
        return tr("The canvas size %1 x %2 is too large: at most %3 pixels a side.")
            .arg(width)
            .arg(height)
            .arg(MaxCanvasSide);
    if (qint64(width) * qint64(height) > MaxCanvasPixels)
        return tr("The canvas size %1 x %2 is too large: at most %3 million pixels.")
            .arg(width)
            .arg(height)
            .arg(MaxCanvasPixels / 1000000);
    return QString();
}

void Project::setCameraRawLayerFactory(CameraRawLayerFactory factory)
{
    g_cameraRawLayerFactory = factory;
}

// ---- Construction ----

Project::Project(int width, int height, QObject* parent)
    : QObject(parent), m_undoStack(this), m_surface(this), m_interactiveThread(this, true),
      m_fullQualityThread(this, false), m_commandThread(&m_projectMutex, [this](HistoryCommand* c) { executeQueued(c); }), m_layerModel(this, &m_layers)
{
    m_error = canvasSizeError(width, height);
    if (m_error.isEmpty()) {
        m_width = width;
        m_height = height;
    }
    initShared();
    compositeProject(true);
}

Project::Project(const QImage& image, QObject* parent)
    : QObject(parent), m_undoStack(this), m_surface(this), m_interactiveThread(this, true),
      m_fullQualityThread(this, false), m_commandThread(&m_projectMutex, [this](HistoryCommand* c) { executeQueued(c); }), m_layerModel(this, &m_layers)
{
    if (image.isNull())
        m_error = tr("The image is empty.");
    else
        m_error = canvasSizeError(image.width(), image.height());
    if (m_error.isEmpty()) {
        m_width = image.width();
        m_height = image.height();
    }
    initShared();
    if (m_error.isEmpty()) {
        auto* layer = new BitmapLayer(this, image);
        layer->setName(QStringLiteral("Background"));
        insertLayer(layer, nullptr);
        setCurrentLayer(layer);
    }
    compositeProject(true);
}

Project::Project(FIBITMAP* bitmap, QObject* parent)
    : QObject(parent), m_undoStack(this), m_surface(this), m_interactiveThread(this, true),
      m_fullQualityThread(this, false), m_commandThread(&m_projectMutex, [this](HistoryCommand* c) { executeQueued(c); }), m_layerModel(this, &m_layers)
{
    initFromBitmap(bitmap);
}

Project::Project(DecodedImage&& decoded, QObject* parent)
    : QObject(parent), m_undoStack(this), m_surface(this), m_interactiveThread(this, true),
      m_fullQualityThread(this, false), m_commandThread(&m_projectMutex, [this](HistoryCommand* c) { executeQueued(c); }), m_layerModel(this, &m_layers)
{
    DecodedImage image(std::move(decoded));
    if (!image.pixels) {
        initFromBitmap(image.takeBitmap());
        return;
    }
    const int w = image.pixels->width(), h = image.pixels->height();
    m_error = canvasSizeError(w, h);
    if (m_error.isEmpty()) {
        m_width = w;
        m_height = h;
        m_dpi = int(std::lround(double(FreeImage_GetDotsPerMeterX(image.bitmap)) * 0.0254));
    }
    initShared();
    if (m_error.isEmpty()) {
        m_metadata = new ImageMetadata(image.bitmap);
        auto* layer = new BitmapLayer(this, std::exchange(image.pixels, nullptr));
        layer->setName(QStringLiteral("Background"));
        insertLayer(layer, nullptr);
        setCurrentLayer(layer);
    }
    compositeProject(true);
}

void Project::initFromBitmap(FIBITMAP* bitmap)
{
    if (!bitmap) {
        m_error = tr("The image is empty.");
    } else {
        const int w = int(qMin<unsigned>(FreeImage_GetWidth(bitmap), unsigned(INT_MAX)));
        const int h = int(qMin<unsigned>(FreeImage_GetHeight(bitmap), unsigned(INT_MAX)));
        m_error = canvasSizeError(w, h);
        if (m_error.isEmpty()) {
            m_width = w;
            m_height = h;
            m_dpi = int(std::lround(double(FreeImage_GetDotsPerMeterX(bitmap)) * 0.0254));
        }
    }
    initShared();
    if (!m_error.isEmpty()) {
        if (bitmap) FreeImage_Unload(bitmap);
        compositeProject(true);
        return;
    }
    m_metadata = new ImageMetadata(bitmap);
    Layer* layer = nullptr;
    if (FreeImage_GetImageType(bitmap) == FIT_RGB16 && g_cameraRawLayerFactory) {
        layer = g_cameraRawLayerFactory(this, bitmap);
        if (layer) {
            layer->setName(QStringLiteral("Camera Raw"));
            insertLayer(layer, nullptr);
            setCurrentLayer(layer);
        }
    }
    if (!layer) {
        // Any other bitmap is wrapped as 32-bit B, G, R, A rows, top row first.
        FIBITMAP* pixels = bitmap;
        if (FreeImage_GetImageType(bitmap) != FIT_BITMAP || FreeImage_GetBPP(bitmap) != 32)
            pixels = FreeImage_ConvertTo32Bits(bitmap);
        if (pixels && int(FreeImage_GetWidth(pixels)) == m_width && int(FreeImage_GetHeight(pixels)) == m_height) {
            const QImage view(FreeImage_GetBits(pixels), m_width, m_height, int(FreeImage_GetPitch(pixels)),
                              QImage::Format_ARGB32);
            auto* bl = new BitmapLayer(this, view);
            bl->setName(QStringLiteral("Background"));
            insertLayer(bl, nullptr);
            setCurrentLayer(bl);
        } else {
            m_error = tr("The image could not be converted to 32 bits per pixel.");
        }
        if (pixels && pixels != bitmap) FreeImage_Unload(pixels);
        FreeImage_Unload(bitmap);
    }
    compositeProject(true);
}

void Project::initShared()
{
    FilterProcess::setCanvasSizeFunction(&projectCanvasSize);
    m_userColour = QColor(255, 255, 255, 255);
    m_colourBlend = 1.0f;
    m_histogram = new Histogram;
    m_currentLayerHistogram = new Histogram;
    m_preview = new ProjectPreview(this);
    connect(this, &Project::thumbChanged, m_preview, &ImageProvider::imageChanged);
    m_previewLayerMasks = false;
    connect(&m_undoStack, &UndoStack::cleanStateChanged, this, &Project::undoCleanStateChanged);
    rebuildComposite();
    m_viewDownscale = 1;
    m_viewZoom = 0.0f;
    m_hqTimer.setInterval(1000);
    m_hqTimer.setSingleShot(true);
    connect(&m_hqTimer, &QTimer::timeout, this, &Project::onHqCompTimerTimedOut);
    startHqTimer();
    m_interactiveThread.start(QThread::InheritPriority);
    m_fullQualityThread.start(QThread::LowPriority);
    m_commandThread.start(QThread::LowPriority);
}

Project::~Project()
{
    // Threads first: nothing may composite or execute once members start to go.
    m_interactiveThread.requestStop();
    m_fullQualityThread.requestStop();
    m_interactiveThread.wait();
    m_fullQualityThread.wait();
    m_commandThread.stopAndWait();
    m_hqTimer.stop();
    {
        QMutexLocker lock(&m_dirtyMutex);
        qDeleteAll(m_pendingDabs);
        m_pendingDabs.clear();
    }
    {
        QMutexLocker lock(&m_functorMutex);
        qDeleteAll(m_pendingFunctors);
        m_pendingFunctors.clear();
    }
    freeWorkSurfaces();
    delete m_selection;
    m_selection = nullptr;
    delete m_preview;
    delete m_previewSurface;
    delete m_histogram;
    delete m_currentLayerHistogram;
    delete m_metadata;
    qDeleteAll(m_pyramid);
    m_pyramid.clear();
    delete m_mergedTemp;
    const QList<Layer*> layers = m_layers;
    m_layers.clear();
    m_currentLayer = nullptr;
    m_selectedLayers.clear();
    qDeleteAll(layers);
}

void Project::rebuildComposite()
{
    m_tilesPerRow = (m_width + TileSize - 1) / TileSize;
    m_tilesPerColumn = (m_height + TileSize - 1) / TileSize;
    if (m_isActive) {
        freeWorkSurfaces();
        allocateWorkSurfaces();
    }
    if (!m_selection) {
        m_selection = new Selection;
        m_selection->resize(canvasRect());
        connect(m_selection, &Selection::isClearChanged, this, &Project::hasSelectionChanged);
    }
    {
        QWriteLocker lock(&m_pyramidLock);
        qDeleteAll(m_pyramid);
        m_pyramid.clear();
        int w = m_width, h = m_height;
        m_pyramid.append(new ImageSurface(w, h));
        w /= 2;
        h /= 2;
        while (w > 32 && h > 32) {
            m_pyramid.append(new ImageSurface(w, h));
            w /= 2;
            h /= 2;
        }
        const float a = float(m_width) / float(m_height);
        const int hp = int(200.0f / a);
        float scale;
        if (hp <= 119) {
            scale = float(hp) / float(m_height);
        } else {
            const int wp = int(a * 120.0f);
            scale = float(wp) / float(m_width);
        }
        m_thumbnailStep = scale > 0.0f ? qMax(1, int(1.0f / scale)) : qMax(m_width, m_height);
        delete m_previewSurface;
        m_previewSurface = new ImageSurface(m_width / m_thumbnailStep, m_height / m_thumbnailStep);
    }
    QMutexLocker lock(&m_dirtyMutex);
    m_tileTable.assign(size_t(m_tilesPerRow) * size_t(m_tilesPerColumn), TileState());
    m_dirtyTiles.clear();
}

bool Project::allocateWorkSurfaces()
{
    // Nothing of the canvas size is allocated here: each working surface comes when first asked for.
    m_workSurfacesValid = true;
    return true;
}

void Project::freeWorkSurfaces()
{
    m_workSurfacesValid = false;
    QMutexLocker lock(&m_workSurfaceMutex);
    delete m_filterPreviewSurface.exchange(nullptr);
    delete m_strokeBuffer.exchange(nullptr);
    delete m_blockSurface.exchange(nullptr);
    delete m_layerScratch.exchange(nullptr);
}

namespace {

// The surface in slot, allocated by make under lock when missing; null when inactive or on failure.
template <typename T, typename Make>
T* lazySurface(std::atomic<T*>& slot, QMutex& lock, const std::atomic<bool>& active, Make make)
{
    if (T* s = slot.load(std::memory_order_acquire)) return s;
    if (!active.load()) return nullptr;
    QMutexLocker locker(&lock);
    if (T* s = slot.load(std::memory_order_relaxed)) return s;
    if (!active.load()) return nullptr;
    T* s = make();
    slot.store(s, std::memory_order_release);
    return s;
}

} // namespace

ImageSurface* Project::blockSurface() const
{
    ImageSurface* s = lazySurface(m_blockSurface, m_workSurfaceMutex, m_workSurfacesValid, [this]() -> ImageSurface* {
        auto surface = std::make_unique<ImageSurface>(m_width, m_height);
        if (surface->size() != QSize(m_width, m_height)) return nullptr;
        m_outOfMemoryShown = false;
        return surface.release();
    });
    return s;
}

ImageSurface* Project::layerScratch() const
{
    ImageSurface* s = lazySurface(m_layerScratch, m_workSurfaceMutex, m_workSurfacesValid, [this]() -> ImageSurface* {
        auto surface = std::make_unique<ImageSurface>(m_width, m_height);
        if (surface->size() != QSize(m_width, m_height)) return nullptr;
        m_outOfMemoryShown = false;
        return surface.release();
    });
    return s;
}

Paint16Surface* Project::strokeBuffer() const
{
    Paint16Surface* s =
        lazySurface(m_strokeBuffer, m_workSurfaceMutex, m_workSurfacesValid, [this]() -> Paint16Surface* {
            const QSize size(m_width, m_height);
            auto buffer = std::make_unique<Paint16Surface>(m_width, m_height);
            if (buffer->size() != size || buffer->lowPlane()->size() != size) return nullptr;
            // The filter preview surface shares the base plane; it lives exactly as long.
            m_filterPreviewSurface.store(new SurfaceView(buffer.get()), std::memory_order_release);
            m_outOfMemoryShown = false;
            return buffer.release();
        });
    return s;
}

ImageSurface* Project::filterPreviewSurface() const
{
    return strokeBuffer() ? m_filterPreviewSurface.load(std::memory_order_acquire) : nullptr;
}

bool Project::hasAllocatedWorkSurfaces() const
{
    return m_strokeBuffer.load() || m_layerScratch.load() || m_blockSurface.load();
}

void Project::reportOutOfMemory() const
{
    if (m_outOfMemoryShown.exchange(true)) return;
    auto show = [] {
        if (mainWindow) mainWindow->showMessage(tr("Out Of Memory"), tr("Error: Out of memory"));
    };
    if (QThread::currentThread() == thread())
        show();
    else
        QMetaObject::invokeMethod(const_cast<Project*>(this), show, Qt::QueuedConnection);
}

// ---- Properties ----

QString Project::name() const
{
    QString n = m_filename.isEmpty() ? tr("Untitled") : QFileInfo(m_filename).fileName();
    if (m_undoStack.index() != m_undoStack.cleanIndex()) n += QLatin1Char('*');
    return n;
}

bool Project::hasSelection() const
{
    return m_selection && !m_selection->isClear();
}

ImageProvider* Project::preview() const
{
    return m_preview;
}

QRect Project::tileRect(int index) const
{
    if (index < 0 || index >= tileCount()) return QRect();
    const int c = index % m_tilesPerRow, r = index / m_tilesPerRow;
    const int x = c * TileSize, y = r * TileSize;
    return QRect(QPoint(x, y), QPoint(qMin(x + TileSize, m_width) - 1, qMin(y + TileSize, m_height) - 1));
}

Project::TileState Project::tileState(int index) const
{
    QMutexLocker lock(&m_dirtyMutex);
    if (index < 0 || size_t(index) >= m_tileTable.size()) return TileState();
    return m_tileTable[size_t(index)];
}

QSet<int> Project::dirtyTiles() const
{
    QMutexLocker lock(&m_dirtyMutex);
    return m_dirtyTiles;
}

int Project::viewDownscale() const
{
    QMutexLocker lock(&m_dirtyMutex);
    return m_viewDownscale;
}

QRect Project::viewRect() const
{
    QMutexLocker lock(&m_dirtyMutex);
    return m_viewRect;
}

QPointF Project::viewPan() const
{
    QMutexLocker lock(&m_dirtyMutex);
    return m_viewPan;
}

float Project::viewZoom() const
{
    QMutexLocker lock(&m_dirtyMutex);
    return m_viewZoom;
}

int Project::compositeLevel(int factor) const
{
    int k = factor >= 2 ? int(std::bit_width(unsigned(factor))) - 1 : 0;
    return qBound(0, k, qMax(0, int(m_pyramid.size()) - 1));
}

Layer* Project::getLayer(int idx) const
{
    return idx >= 0 && idx < m_layers.size() ? m_layers.at(idx) : nullptr;
}

int Project::getLayerIndex(Layer* layer) const
{
    return m_layers.indexOf(layer);
}

void Project::setIsActive(bool value)
{
    if (value == m_isActive.load()) return;
    // Queued strokes land before the work surfaces go.
    if (!value) flushCommands();
    bool failed = false;
    {
        QMutexLocker lock(&m_projectMutex);
        m_isActive = value;
        if (!value) {
            {
                QMutexLocker dl(&m_dirtyMutex);
                qDeleteAll(m_pendingDabs);
                m_pendingDabs.clear();
            }
            freeWorkSurfaces();
        } else {
            delete m_mergedTemp;
            m_mergedTemp = nullptr;
            failed = !allocateWorkSurfaces();
        }
    }
    if (failed && mainWindow) mainWindow->showMessage(tr("Out Of Memory"), tr("Error: Out of memory"));
    Q_EMIT isActiveChanged();
    if (value && !failed) m_interactiveThread.requestRender();
}

void Project::setFilename(const QString& filename)
{
    if (filename == m_filename) return;
    m_filename = filename;
    Q_EMIT filenameChanged();
}

void Project::setSaved(const QString& filename, const SaveSettings& settings)
{
    if (m_layers.size() != 1 && settings.format != SaveSettings::Mvx) return;
    setFilename(filename);
    m_saveSettings = settings;
    m_undoStack.setClean();
}

void Project::setUserColour(const QColor& colour)
{
    if (colour == m_userColour) return;
    m_userColour = colour;
    Q_EMIT userColourChanged();
}

void Project::setColourBlend(float value)
{
    if (value == m_colourBlend) return;
    m_colourBlend = value;
    Q_EMIT colourBlendChanged();
}

void Project::setPreviewLayerMasks(bool value)
{
    if (value == m_previewLayerMasks) return;
    m_previewLayerMasks = value;
    Q_EMIT previewLayerMasksChanged();
    recomposite();
}

// ---- Layer list ----

void Project::connectLayer(Layer* layer)
{
    connect(layer, &Layer::layerParamChanged, this, &Project::layerParamChanged, Qt::UniqueConnection);
    connect(layer, &Layer::blendModeChanged, this, &Project::recomposite, Qt::UniqueConnection);
    connect(layer, &Layer::isVisibleChanged, this, &Project::recomposite, Qt::UniqueConnection);
}

void Project::disconnectLayer(Layer* layer)
{
    disconnect(layer, &Layer::layerParamChanged, this, &Project::layerParamChanged);
    disconnect(layer, &Layer::blendModeChanged, this, &Project::recomposite);
    disconnect(layer, &Layer::isVisibleChanged, this, &Project::recomposite);
}

void Project::insertLayer(Layer* layer, Layer* reference)
{
    if (!layer) return;
    {
        QMutexLocker lock(&m_projectMutex);
        m_layerModel.insert(layer, reference);
        setCurrentLayer(layer);
    }
    connectLayer(layer);
    recomposite();
}

void Project::removeLayer(Layer* layer)
{
    {
        QMutexLocker lock(&m_projectMutex);
        const int index = m_layers.indexOf(layer);
        m_layerModel.remove(layer);
        if (m_currentLayer == layer) setCurrentLayerIndex(index);
        if (m_selectedLayers.removeAll(layer) > 0 && layer) layer->setIsSelected(false);
        if (m_cloneSourceLayer == layer) m_cloneSourceLayer = nullptr;
    }
    if (layer) disconnectLayer(layer);
    recomposite();
}

void Project::moveLayer(int from, int to)
{
    {
        QMutexLocker lock(&m_projectMutex);
        if (from < 0 || from >= m_layers.size()) return;
        Layer* layer = m_layers.at(from);
        Layer* reference = layer;
        if (to < 0)
            reference = nullptr;
        else if (to < m_layers.size() && to != from)
            reference = m_layers.at(to);
        m_layerModel.remove(layer);
        m_layerModel.insert(layer, reference);
    }
    recomposite();
}

void Project::setCurrentLayer(Layer* layer)
{
    QMutexLocker lock(&m_projectMutex);
    if (layer == m_currentLayer) return;
    for (Layer* l : std::as_const(m_selectedLayers)) l->setIsSelected(false);
    m_selectedLayers.clear();
    m_currentLayer = layer;
    if (layer) {
        m_selectedLayers.append(layer);
        layer->setIsSelected(true);
        if (layer->layerType() == Layer::LayerType_Adjustment || layer->layerType() == Layer::LayerType_CameraRaw) {
            m_thumbnailDirty = true;
            recomposite();
        }
    }
    Q_EMIT selectedLayerChanged();
}

void Project::setCurrentLayerIndex(int index)
{
    setCurrentLayer(getLayer(index));
}

void Project::setCloneSourceLayer(Layer* layer)
{
    if (layer != m_cloneSourceLayer) m_cloneSourceLayer = layer;
}

void Project::setTool(Tool* tool)
{
    // A stroke still queued commits before the old tool lets go of what its preview borrowed (the
    // stroke buffer).
    if (tool != m_tool) flushCommands();
    QMutexLocker lock(&m_projectMutex);
    if (tool == m_tool) return;
    if (m_tool) m_tool->deactivate(this);
    m_tool = tool;
    m_undoStack.endMerge();
    if (tool) tool->activate(this);
}

bool Project::setActiveFilter(Filter* filter)
{
    {
        QMutexLocker lock(&m_projectMutex);
        if (filter == m_activeFilter) return true;
        // A filter edit previews through the filter preview surface and the layer scratch.
        if (filter && m_isActive.load() && (!filterPreviewSurface() || !layerScratch())) {
            lock.unlock();
            reportOutOfMemory();
            return false;
        }
        if (m_tool) {
            if (filter)
                m_tool->deactivate(this);
            else
                m_tool->activate(this);
        }
        if (m_activeFilter) {
            disconnect(m_activeFilter, &Filter::showPreviewChanged, this, &Project::recomposite);
            disconnect(m_activeFilter, &Filter::parameterChanged, this, &Project::filterParamChanged);
        }
        m_activeFilter = filter;
        if (filter) {
            connect(filter, &Filter::showPreviewChanged, this, &Project::recomposite);
            connect(filter, &Filter::parameterChanged, this, &Project::filterParamChanged);
            m_filterPreviewDirty = 1;
            m_filterSelectionBounds = m_selection->bounds();
        }
        // The filter preview surface shares the stroke buffer's base plane.
        if (Paint16Surface* buffer = m_strokeBuffer.load()) buffer->clear();
    }
    Q_EMIT hasActiveFilterChanged();
    m_thumbnailDirty = true;
    recomposite();
    return true;
}

bool Project::resizeCanvas(const QRect& rect, bool clip)
{
    if (!isValidCanvasSize(rect.width(), rect.height())) return false;
    {
        QMutexLocker lock(&m_projectMutex);
        if (rect == canvasRect()) return true;
        m_width = rect.width();
        m_height = rect.height();
        rebuildComposite();
        m_selection->resize(rect);
        for (Layer* layer : std::as_const(m_layers)) layer->resizeCanvas(rect, clip);
        m_thumbnailDirty = true;
    }
    recomposite();
    Q_EMIT sizeChanged();
    return true;
}

bool Project::resizeImage(const QRect& rect)
{
    if (!isValidCanvasSize(rect.width(), rect.height())) return false;
    {
        QMutexLocker lock(&m_projectMutex);
        if (rect == canvasRect()) return true;
        const QRect old = canvasRect();
        m_width = rect.width();
        m_height = rect.height();
        rebuildComposite();
        m_selection->resize(rect);
        m_selection->clear();
        for (Layer* layer : std::as_const(m_layers)) layer->resizeImage(old, rect);
        m_thumbnailDirty = true;
    }
    recomposite();
    Q_EMIT sizeChanged();
    return true;
}

// ---- Colour sampling ----

QColor Project::sampleColour(const Vec2f& position, bool merged, float radius)
{
    if (!std::isfinite(position.x) || !std::isfinite(position.y)) return m_userColour;
    if (!std::isfinite(radius) || radius < 0.0f) radius = 0.0f;
    auto sample = [&](const ImageSurface* src, int level) {
        const float x0 = qBound(0.0f, position.x - radius, float(m_width - 1));
        const float x1 = qBound(0.0f, position.x + radius, float(m_width - 1));
        const float y0 = qBound(0.0f, position.y - radius, float(m_height - 1));
        const float y1 = qBound(0.0f, position.y + radius, float(m_height - 1));
        const float dx = (x1 - x0) * 0.2f, dy = (y1 - y0) * 0.2f;
        int r = 0, g = 0, b = 0, n = 0;
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 5; ++k) {
                const int px = int(x0 + k * dx) >> level, py = int(y0 + j * dy) >> level;
                const unsigned int p = src->pixel(px, py);
                if ((p >> 24) == 0) continue;
                r += (p >> 16) & 0xff;
                g += (p >> 8) & 0xff;
                b += p & 0xff;
                ++n;
            }
        if (n > 0) r /= n, g /= n, b /= n;
        QColor c;
        c.setRgb(r, g, b, qMin(255, int(float(n) * 10.2f))); // single precision: 25 samples give 255
        return c;
    };
    if (merged) {
        const int level = compositeLevel(viewDownscale());
        PyramidDisplayLock lock(this);
        if (level >= m_pyramid.size()) return m_userColour;
        return sample(m_pyramid.at(level), level);
    }
    // Commands on the command thread may reshape the layer's surface: read it under the project lock.
    QMutexLocker lock(&m_projectMutex);
    ImageSurface* src = m_currentLayer ? m_currentLayer->paintSurface() : nullptr;
    if (!src) return m_userColour;
    return sample(src, 0);
}

QColor Project::compositeColourAt(const Vec2f& position)
{
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || std::fabs(position.x) > 1.0e9f ||
        std::fabs(position.y) > 1.0e9f)
        return QColor::fromRgba(0);
    const int level = compositeLevel(viewDownscale());
    PyramidDisplayLock lock(this);
    const ImageSurface* s = m_pyramid.value(level);
    if (!s) return QColor::fromRgba(0);
    return QColor::fromRgba(s->pixel(int(position.x) >> level, int(position.y) >> level));
}

// ---- Flattening ----

void Project::prepareLayers()
{
    for (Layer* layer : std::as_const(m_layers)) layer->prepareRender();
}

void Project::renderVisibleLayers(ImageSurface* out, const StepRect& region)
{
    if (!out) return;
    QMutexLocker lock(&m_projectMutex);
    prepareLayers();
    ImageSurface* scratch = m_layerScratch.load();
    std::unique_ptr<ImageSurface> temporary;
    if (!scratch) {
        temporary = std::make_unique<ImageSurface>(region.rect & out->rect());
        scratch = temporary.get();
    }
    out->clearRect(region);
    for (qsizetype i = m_layers.size() - 1; i >= 0; --i) {
        Layer* layer = m_layers.at(i);
        if (layer->isVisible() && layer->opacity() > 0.0f) layer->compositeOnto(out, scratch, region);
    }
}

bool Project::isSelectionFilterActive() const
{
    return m_activeFilter && m_activeFilter->isSelectionFilter();
}

ImageSurface* Project::selectionDisplaySurface() const
{
    if (isSelectionFilterActive() && m_activeFilter->showPreview())
        if (Paint16Surface* buffer = m_strokeBuffer.load()) return buffer->lowPlane();
    return m_selection->mask();
}

ImageSurface* Project::mergedSurface()
{
    if (!canComposite()) {
        flushCommands();
        QMutexLocker lock(&m_projectMutex);
        delete m_mergedTemp;
        m_mergedTemp = new ImageSurface(m_width, m_height);
        renderVisibleLayers(m_mergedTemp, StepRect(canvasRect(), 1));
        return m_mergedTemp;
    }
    if (m_hqPending) {
        QMutexLocker lock(&m_projectMutex);
        flushCommands();
        if (m_hqPending) {
            m_hqTimer.stop();
            compositeProject(false);
        }
    }
    return m_pyramid.value(0);
}

void Project::undo()
{
    // Strokes still queued are history steps already: they land first, so the undo takes the last.
    flushCommands();
    if (m_undoStack.index() <= 0) return;
    {
        QMutexLocker lock(&m_projectMutex);
        flushCommands();
        m_undoStack.undo();
    }
    m_thumbnailDirty = true;
    recomposite();
    startHqTimer();
}

void Project::redo()
{
    flushCommands();
    if (m_undoStack.index() >= m_undoStack.count()) return;
    {
        QMutexLocker lock(&m_projectMutex);
        flushCommands();
        m_undoStack.redo();
    }
    m_thumbnailDirty = true;
    recomposite();
    startHqTimer();
}

// ---- Commands ----

void Project::submitCommand(HistoryCommand* command)
{
    if (!command) return;
    if (command->runsOnCommandThread()) {
        queueCommand(command);
    } else {
        flushCommands();
        executeCommand(command);
    }
    startHqTimer();
}

void Project::executeCommand(HistoryCommand* command)
{
    {
        QMutexLocker lock(&m_projectMutex);
        if (hasPendingDabs()) compositePendingDabs();
        command->apply(this);
        m_undoStack.push(command);
    }
    m_thumbnailDirty = true;
    recomposite();
}

void Project::executeQueued(HistoryCommand* command)
{
    executeCommand(command);
    // The queue owned it; a command merged away or discarded is not kept by the stack.
    if (command->isDiscarded()) delete command;
}

void Project::queueCommand(HistoryCommand* command)
{
    m_commandThread.queueCommand(command);
}

void Project::flushCommands()
{
    m_commandThread.flushCommands();
}

// ---- Tiles, view and requests ----

void Project::setTilesDirty(const QRect& rect, bool dirty)
{
    const QRect r = rect & canvasRect();
    if (r.isEmpty()) return;
    QMutexLocker lock(&m_dirtyMutex);
    for (int row = r.top() / TileSize; row <= r.bottom() / TileSize; ++row)
        for (int col = r.left() / TileSize; col <= r.right() / TileSize; ++col) {
            const int idx = row * m_tilesPerRow + col;
            if (size_t(idx) >= m_tileTable.size()) continue;
            m_tileTable[size_t(idx)].dirty = dirty;
            if (dirty) m_tileTable[size_t(idx)].settled = false;
            if (dirty)
                m_dirtyTiles.insert(idx);
            else
                m_dirtyTiles.remove(idx);
        }
}

void Project::recompositeRect(const QRect& rect)
{
    setTilesDirty(rect, true);
    m_interactiveThread.requestRender();
}

void Project::recomposite()
{
    setTilesDirty(canvasRect(), true);
    m_interactiveThread.requestRender();
}

void Project::filterParamChanged()
{
    m_filterPreviewDirty = 1;
    m_thumbnailDirty = true;
    recomposite();
}

void Project::layerParamChanged()
{
    m_thumbnailDirty = true;
    recomposite();
}

void Project::setViewport(const QRect& visibleImageRect, const QPointF& pan, float zoom, bool inBackground)
{
    {
        QMutexLocker lock(&m_dirtyMutex);
        m_viewRect = visibleImageRect;
        m_viewPan = pan;
        m_viewZoom = zoom;
        int f = 1;
        if (zoom > 0.0f) {
            const double q = 1.0 / double(zoom);
            f = q >= double(1 << 30) ? (1 << 30) : qMax(1, int(q));
        }
        m_viewDownscale = 1 << compositeLevel(f);
        for (size_t i = 0; i < m_tileTable.size(); ++i)
            if (m_tileTable[i].dirty || m_tileTable[i].downscale != m_viewDownscale) m_dirtyTiles.insert(int(i));
    }
    if (!m_activeFilter) {
        if (inBackground)
            m_interactiveThread.requestRender();
        else
            compositeProject(true);
        return;
    }
    if (m_activeFilter->passCount(0) > 1) setTilesDirty(canvasRect(), true);
    m_filterPreviewDirty = 1;
    m_interactiveThread.requestRender();
}

void Project::queueDab(PaintDab* dab)
{
    if (!dab) return;
    if (!canComposite()) {
        delete dab;
        return;
    }
    // The first dab of a stroke brings the stroke buffer; without it the stroke is refused.
    if (!strokeBuffer()) {
        delete dab;
        reportOutOfMemory();
        return;
    }
    {
        QMutexLocker lock(&m_dirtyMutex);
        m_pendingDabs.append(dab);
    }
    m_interactiveThread.requestRender();
}

bool Project::hasPendingDabs() const
{
    QMutexLocker lock(&m_dirtyMutex);
    return !m_pendingDabs.isEmpty();
}

void Project::queuePropertyFunctor(AsyncSetPropertyFunctor* functor)
{
    if (!functor) return;
    QMutexLocker lock(&m_functorMutex);
    m_pendingFunctors.append(functor);
}

void Project::applyPropertyFunctors()
{
    QVector<AsyncSetPropertyFunctor*> functors;
    {
        QMutexLocker lock(&m_functorMutex);
        functors.swap(m_pendingFunctors);
    }
    for (AsyncSetPropertyFunctor* f : std::as_const(functors)) f->apply();
    qDeleteAll(functors);
}

bool Project::hasPendingWork() const
{
    {
        QMutexLocker lock(&m_dirtyMutex);
        if (!m_dirtyTiles.isEmpty()) return true;
    }
    QMutexLocker lock(&m_functorMutex);
    return !m_pendingFunctors.isEmpty();
}

void Project::startHqTimer()
{
    m_hqPending = true;
    if (QThread::currentThread() == thread())
        m_hqTimer.start();
    else
        QMetaObject::invokeMethod(this, [this] { m_hqTimer.start(); }, Qt::QueuedConnection);
}

void Project::onHqCompTimerTimedOut()
{
    {
        QMutexLocker lock(&m_dirtyMutex);
        m_compositeFuture.cancel();
    }
    m_fullQualityThread.requestRender();
}

void Project::compositePendingDabs()
{
    QList<PaintDab*> dabs;
    Paint16Surface* buffer = hasPendingDabs() ? strokeBuffer() : nullptr;
    {
        QMutexLocker lock(&m_dirtyMutex);
        if (m_pendingDabs.isEmpty()) return;
        // Without a stroke buffer or a surface to paint, the dabs could never be shown: drop them.
        if (buffer && m_currentLayer && m_currentLayer->paintSurface()) dabs.swap(m_pendingDabs);
        else {
            qDeleteAll(m_pendingDabs);
            m_pendingDabs.clear();
            return;
        }
    }
    QRect bounds;
    for (const PaintDab* d : std::as_const(dabs)) bounds |= dabExtent(*d);
    bounds &= canvasRect();
    if (!bounds.isEmpty()) {
        const int mx = (bounds.left() + bounds.right()) / 2, my = (bounds.top() + bounds.bottom()) / 2;
        std::vector<CompProcess> items = {
            {buffer, &dabs, QRect(QPoint(bounds.left(), bounds.top()), QPoint(mx - 1, my - 1))},
            {buffer, &dabs, QRect(QPoint(mx, bounds.top()), QPoint(bounds.right(), my - 1))},
            {buffer, &dabs, QRect(QPoint(bounds.left(), my), QPoint(mx - 1, bounds.bottom()))},
            {buffer, &dabs, QRect(QPoint(mx, my), QPoint(bounds.right(), bounds.bottom()))},
        };
        QtConcurrent::blockingMap(workerPool(), items, [](CompProcess& item) {
            if (item.rect.isEmpty()) return;
            // One batch per quarter: the same pixels as stamping the dabs one by one, in their order.
            item.target->stampDabs(std::span<const PaintDab* const>(item.dabs->constData(), size_t(item.dabs->size())),
                                   StepRect(item.rect, 1));
        });
        setTilesDirty(bounds, true);
        m_interactiveThread.requestRender();
    }
    qDeleteAll(dabs);
}

// ---- Render threads ----

Project::RenderThread::RenderThread(Project* project, bool interactive) : m_project(project), m_interactive(interactive)
{
}

void Project::RenderThread::requestRender()
{
    QMutexLocker lock(&m_lock);
    m_requested = true;
    m_wake.wakeOne();
}

void Project::RenderThread::requestStop()
{
    m_stop = true;
    requestRender();
}

void Project::RenderThread::run()
{
    for (;;) {
        {
            QMutexLocker lock(&m_lock);
            while (!m_requested && !m_stop) m_wake.wait(&m_lock);
            m_requested = false;
        }
        if (m_stop) return;
        if (m_interactive) {
            while (m_project->canComposite()) {
                if (!m_project->hasPendingDabs() && !m_project->hasPendingWork()) break;
                m_project->compositeProject(true);
                if (m_stop) return;
            }
        } else {
            m_project->compositeProject(false);
        }
    }
}

// ---- Composite pass ----

void compositeProject(Project* project, bool interactive)
{
    project->compositeProject(interactive);
}

void Project::compositeProject(bool interactive)
{
    QMutexLocker lock(&m_projectMutex);
    if (!canComposite()) {
        if (!interactive && !m_isActive) startHqTimer();
        return;
    }
    Filter* filter = m_activeFilter;
    const bool filterPreview = m_filterPreviewDirty.load() != 0 && interactive;
    if (!filter || filter->showPreview()) m_filterPreviewDirty = 0;
    {
        QMutexLocker dl(&m_dirtyMutex);
        m_compositeFuture.cancel();
    }
    Q_EMIT compStarted();
    applyPropertyFunctors();
    compositePendingDabs();
    prepareLayers();

    int f = 1;
    QList<int> chosen;
    QRect view;
    QRect settledUnion; // tiles whose shown level is already averaged from full resolution
    {
        QMutexLocker dl(&m_dirtyMutex);
        if (interactive) {
            f = m_viewDownscale;
            view = m_viewRect;
            for (int idx : std::as_const(m_dirtyTiles)) {
                const TileState& t = m_tileTable[size_t(idx)];
                if (f > 1 && t.settled && !t.dirty && t.downscale == 1)
                    settledUnion |= tileRect(idx);
                else
                    chosen.append(idx);
            }
            m_dirtyTiles.clear();
        } else {
            for (size_t i = 0; i < m_tileTable.size(); ++i)
                if (m_tileTable[i].dirty || m_tileTable[i].downscale != 1) chosen.append(int(i));
        }
    }
    QRect allUnion, visibleUnion;
    QList<int> composited;
    for (int idx : std::as_const(chosen)) {
        const QRect tr = tileRect(idx);
        if (tr.isNull()) continue;
        allUnion |= tr;
        const bool visible = !interactive ||
                             (tr.left() <= view.right() && tr.left() + tr.width() >= view.left() &&
                              tr.top() <= view.bottom() && tr.top() + tr.height() >= view.top());
        if (!visible) continue;
        visibleUnion |= tr;
        composited.append(idx);
    }
    allUnion &= canvasRect();
    visibleUnion &= canvasRect();
    if (!settledUnion.isEmpty())
        Q_EMIT redrawRequired(QRectF(settledUnion.left(), settledUnion.top(), settledUnion.width(), settledUnion.height()));
    if (visibleUnion.isEmpty()) {
        if (!interactive) {
            m_hqPending = false; // nothing was owed
            settleOwedLevels();
        }
        // Every started pass completes: a live filter computation waits for the completion to restart.
        Q_EMIT compCompleted();
        return;
    }
    const StepRect region(StepRect::alignToStep(visibleUnion, f), f);

    // The working surfaces this pass previews through, allocated here (one thread) when first needed;
    // the blocks below only read the pointers. Without them the pass composites without that preview.
    if (filter) {
        if (!filterPreviewSurface() || !layerScratch()) reportOutOfMemory();
    } else if (m_tool && m_tool->hasLayerPreview()) {
        if (!strokeBuffer() || !layerScratch()) reportOutOfMemory();
    }
    ImageSurface* const preview = m_filterPreviewSurface.load();
    ImageSurface* const scratch = m_layerScratch.load();

    if (filter && filterPreview && preview && scratch) {
        const int passes = filter->passCount(0);
        if (passes < 2) {
            filter->beginPass(0);
            if (filter->isSelectionFilter()) m_selection->updateBounds();
        } else if (filter->isSelectionFilter()) {
            preview->clearRect(region);
            filter->run(this, preview, scratch, m_selection->mask(), region, 0, nullptr);
        } else if (m_currentLayer && m_currentLayer->paintSurface()) {
            filterPreviewOf(m_currentLayer->paintSurface(), region, true);
        }
    }

    if (!(filter && (filter->isAreaFilter() || filter->isGenerator())) && m_thumbnailDirty.exchange(false)) {
        const int s = m_thumbnailStep;
        const StepRect region2(StepRect::alignToStep(allUnion, s), s);
        // Only every s-th row and column is written and read: the untouched pages cost nothing.
        ImageSurface thumbnail(ImageSurface::SparseUninitialised{}, region2.rect);
        if ((!thumbnail.isEmpty() || region2.rect.isEmpty()) &&
            compositeRect(&thumbnail, region2, filterPreview, interactive, true)) {
            {
                QReadLocker pl(&m_pyramidLock);
                m_previewSurface->copyDownsampledFrom(&thumbnail, region2);
            }
            computeHistogramOfSurface(m_histogram, m_previewSurface);
            Q_EMIT thumbChanged();
        } else {
            m_thumbnailDirty = true;
        }
    }

    // A full pass that will settle the levels averages level 1 from each block as it finishes.
    const bool settleInPass = !interactive && canSettle();
    ImageSurface* const levelOne = settleInPass ? m_pyramid.at(1) : nullptr;
    const int B = BlockSize * f;
    std::vector<TileToPaint> items;
    const QRect rr = region.rect;
    for (int y0 = rr.top(); y0 <= rr.bottom(); y0 += B)
        for (int x0 = rr.left(); x0 <= rr.right(); x0 += B)
            items.push_back({this, nullptr,
                             StepRect(QRect(QPoint(x0, y0), QPoint(qMin(x0 + B, rr.right() + 1) - 1,
                                                                   qMin(y0 + B, rr.bottom() + 1) - 1)),
                                      f),
                             filterPreview, interactive, levelOne, &m_pyramidLock});
    std::atomic<bool> blockFailed{false};
    QFuture<void> future = QtConcurrent::map(workerPool(), items, [&blockFailed](TileToPaint& t) {
        // Each block composites into its own surface: the pass holds a block per thread, not a
        // canvas. At a step above 1 only every step-th row is touched. An interactive pass reuses the
        // thread's block from frame to frame (no page faults for a fresh one); a full pass has its own.
        ImageSurface* block = t.interactive ? threadBlock(t.region.rect, PassBlock) : nullptr;
        std::unique_ptr<ImageSurface> own;
        if (!block) {
            own = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, t.region.rect);
            block = own.get();
        }
        if (block->isEmpty()) {
            blockFailed = true;
            return;
        }
        if (!t.project->compositeRect(block, t.region, t.filterPreview, t.interactive, false)) {
            blockFailed = true;
            return;
        }
        t.project->publishBlock(block, t.region);
        if (t.levelOne) {
            QReadLocker pl(t.pyramidLock);
            const QRect r = t.region.rect;
            halveAreaAverage(block, t.levelOne,
                             QRect(QPoint(r.left() / 2, r.top() / 2), QPoint(r.right() / 2, r.bottom() / 2)));
        }
    });
    if (!interactive) {
        QMutexLocker dl(&m_dirtyMutex);
        m_compositeFuture = future;
    }
    future.waitForFinished();
    if (blockFailed) {
        // The blocks not composited stay owed; say why the view lags.
        reportOutOfMemory();
        future.cancel();
    }
    const bool cancelled = future.isCanceled() || blockFailed;
    // A cancelled pass leaves tiles owed, so the full-quality pass stays owed too.
    if (!interactive && !cancelled) m_hqPending = false;
    {
        QMutexLocker dl(&m_dirtyMutex);
        // A full-resolution pass leaves level 0 current whatever the view shows; the settling below
        // brings the levels above it in step.
        if ((m_viewDownscale == f || !interactive) && !cancelled)
            for (int idx : std::as_const(composited))
                // A tile flagged again during the pass stays dirty.
                if (!m_dirtyTiles.contains(idx)) m_tileTable[size_t(idx)] = TileState{f, false};
    }
    if (!interactive && !cancelled) {
        QSet<int> fresh;
        if (settleInPass) fresh = QSet<int>(composited.begin(), composited.end());
        settleOwedLevels(fresh);
    }
    Q_EMIT compCompleted();
}

bool Project::compositeRect(ImageSurface* out, const StepRect& region, bool filterPreview, bool interactive,
                            bool thumbnailMode)
{
    if (m_layers.isEmpty()) {
        out->clearRect(region);
        return true;
    }
    Filter* filter = m_activeFilter;
    ImageSurface* selMask = m_selection->isClear() ? nullptr : m_selection->mask();
    ImageSurface* const preview = m_filterPreviewSurface.load();
    if (interactive && filter && preview && filterPreview && filter->isSelectionFilter() && filter->passCount(0) == 1) {
        preview->clearRect(region);
        FilterProcess process(this, filter, m_selection->mask(), m_selection->mask(), preview, region, 0, 0, QRect());
        filter->runTile(preview, m_selection->mask(), &process);
    }
    Layer* current = m_currentLayer;
    if (m_previewLayerMasks && !thumbnailMode && current && current->mask() && current->isMaskSelected())
        maskView(current->mask(), out, region, filterPreview, selMask);
    else if (!layerLoop(out, region, filterPreview, interactive, thumbnailMode, selMask))
        return false;
    if (interactive && !filter && m_tool && m_tool->editsSelection() && m_tool->hasLayerPreview())
        if (Paint16Surface* buffer = m_strokeBuffer.load()) m_tool->applyToLayer(out, out, buffer, selMask, region);
    return true;
}

bool Project::layerLoop(ImageSurface* out, const StepRect& region, bool filterPreview, bool interactive,
                        bool thumbnailMode, ImageSurface* selMask)
{
    Filter* filter = m_activeFilter;
    Tool* tool = m_tool;
    Layer* current = m_currentLayer;
    // The tool and filter previews work in the canvas-size working surfaces (allocated before the
    // pass); the layers' own content needs a scratch of this block only.
    Paint16Surface* const buffer = m_strokeBuffer.load();
    ImageSurface* const scratch = m_layerScratch.load();
    ImageSurface* const preview = m_filterPreviewSurface.load();
    const bool toolPreview = tool && !tool->editsSelection() && tool->hasLayerPreview() && buffer && scratch;
    const bool filterSurfaces = preview && scratch;
    // Pages of it never written cost nothing (bitmap layers never write it); an interactive pass
    // reuses the thread's own.
    ImageSurface* scratchBlock = interactive && !thumbnailMode ? threadBlock(region.rect, PassScratchBlock) : nullptr;
    std::unique_ptr<ImageSurface> ownScratch;
    if (!scratchBlock) {
        // A stepped pass (the thumbnail's) writes every step-th row: small pages, so the rest costs nothing.
        ownScratch = region.effectiveStep() > 1
                         ? std::make_unique<ImageSurface>(ImageSurface::SparseUninitialised{}, region.rect)
                         : std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, region.rect);
        scratchBlock = ownScratch.get();
    }
    if (scratchBlock->isEmpty() && !region.rect.isEmpty()) return false;
    auto contentScratch = [&]() -> ImageSurface* { return scratchBlock; };
    out->clearRect(region);
    for (qsizetype i = m_layers.size() - 1; i >= 0; --i) {
        Layer* layer = m_layers.at(i);
        if (!layer->isVisible() || !(layer->opacity() > 0.0f)) continue;
        if (layer != current || !interactive) {
            layer->compositeOnto(out, contentScratch(), region);
        } else if (ImageSurface* p = layer->paintSurface(); !p) {
            if (!filter && toolPreview && tool->supportsRawLayer() && layer->layerType() == Layer::LayerType_CameraRaw)
                layer->compositeSubstitute(out, tool->applyToRawLayer(scratch, layer, buffer, region), region);
            else
                layer->compositeOnto(out, contentScratch(), region);
        } else if (filter) {
            if (!filter->isSelectionFilter() && filter->showPreview() && filterSurfaces) {
                if (filterPreview && filter->passCount(0) == 1) filterPreviewOf(p, region, false);
                layer->compositeSubstitute(out, preview, region);
            } else {
                layer->compositeOnto(out, contentScratch(), region);
            }
        } else if (toolPreview) {
            layer->compositeSubstitute(out, tool->applyToLayer(scratch, p, buffer, selMask, region), region);
        } else {
            layer->compositeOnto(out, contentScratch(), region);
        }
        if (thumbnailMode && layer == current) computeHistogram(m_currentLayerHistogram, out, region);
    }
    return true;
}

void Project::maskView(ImageSurface* mask, ImageSurface* out, const StepRect& region, bool filterPreview,
                       ImageSurface* selMask)
{
    Filter* filter = m_activeFilter;
    out->fillRect(mask->outsideColour(), region);
    const ImageSurface* src = mask;
    Paint16Surface* const buffer = m_strokeBuffer.load();
    ImageSurface* const scratch = m_layerScratch.load();
    ImageSurface* const preview = m_filterPreviewSurface.load();
    if (filter && !filter->isSelectionFilter() && filter->showPreview()) {
        if (preview && scratch) {
            if (filterPreview && filter->passCount(0) == 1) filterPreviewOf(mask, region, false);
            src = preview;
        }
    } else if (!filter && m_tool && !m_tool->editsSelection() && m_tool->hasLayerPreview() && buffer && scratch) {
        src = m_tool->applyToLayer(scratch, mask, buffer, selMask, region);
    }
    out->copyRegionFrom(src, region);
    out->invalidatePng();
}

void Project::filterPreviewOf(const ImageSurface* src, const StepRect& region, bool multiPass)
{
    Filter* filter = m_activeFilter;
    ImageSurface* const preview = m_filterPreviewSurface.load();
    ImageSurface* const scratch = m_layerScratch.load();
    if (!preview || !scratch) return;
    const int step = region.effectiveStep();
    const QRect srcRect = src->rect();
    const bool clear = m_selection->isClear();
    QRect w;
    if (!clear)
        w = filter->isGenerator() ? m_filterSelectionBounds
                                  : (filter->inputRect(m_filterSelectionBounds & srcRect) & m_filterSelectionBounds);
    else
        w = filter->isGenerator() ? (canvasRect() | srcRect) : filter->inputRect(srcRect);
    const QRect r = StepRect::alignToStep(region.rect & w, step);
    preview->fillRect(src->outsideColour(), region);
    if (r != region.rect) preview->copyRegionFrom(src, region);
    if (r.isEmpty()) return;
    const StepRect work(r, step);
    if (!multiPass) {
        FilterProcess process(this, filter, src, src, preview, work, 0, 0, QRect());
        filter->runTile(preview, src, &process);
    } else {
        filter->run(this, preview, scratch, src, work, 0, nullptr);
    }
    if (!clear) preview->mixThroughMask(src, preview, m_selection->mask(), work);
}

bool Project::canSettle() const
{
    // Previews of a filter or a tool live only in the interactive passes: the levels they drew on
    // stay until the preview ends.
    return m_settledView.load() && m_pyramid.size() > 1 && !m_activeFilter && !(m_tool && m_tool->hasLayerPreview());
}

void Project::settleOwedLevels(const QSet<int>& fresh)
{
    if (!canSettle()) return;
    QRect owed, owedFresh, owedOld;
    QList<int> tiles;
    {
        QMutexLocker dl(&m_dirtyMutex);
        for (size_t i = 0; i < m_tileTable.size(); ++i) {
            const TileState& t = m_tileTable[i];
            if (t.downscale == 1 && !t.dirty && !t.settled) {
                const QRect r = tileRect(int(i));
                owed |= r;
                (fresh.contains(int(i)) ? owedFresh : owedOld) |= r;
                tiles.append(int(i));
            }
        }
    }
    if (owed.isEmpty()) return;
    // The older ones first, from level 0: the fresh ones' higher levels may read their level 1.
    if (!owedOld.isEmpty()) settleLevels(owedOld, 1);
    if (!owedFresh.isEmpty()) settleLevels(owedFresh, 2);
    {
        QMutexLocker dl(&m_dirtyMutex);
        for (int idx : std::as_const(tiles)) {
            TileState& t = m_tileTable[size_t(idx)];
            // A tile changed while its levels were averaged stays owed.
            if (t.downscale == 1 && !t.dirty) t.settled = true;
        }
    }
    Q_EMIT redrawRequired(QRectF(owed.left(), owed.top(), owed.width(), owed.height()));
}

void Project::settleLevels(const QRect& rect, int fromLevel)
{
    QRect r = rect & canvasRect();
    QReadLocker pl(&m_pyramidLock);
    for (qsizetype k = 1; k < m_pyramid.size() && !r.isEmpty(); ++k) {
        const ImageSurface* below = m_pyramid.at(k - 1);
        ImageSurface* level = m_pyramid.at(k);
        // Pixel i of this level reads pixels 2i and 2i + 1 below it.
        r = QRect(QPoint(r.left() / 2, r.top() / 2), QPoint(r.right() / 2, r.bottom() / 2)) & level->rect();
        if (r.isEmpty()) break;
        if (k < fromLevel) continue;
        constexpr int Band = 32;
        std::vector<QRect> bands;
        for (int y = r.top(); y <= r.bottom(); y += Band)
            bands.push_back(QRect(QPoint(r.left(), y), QPoint(r.right(), qMin(y + Band - 1, r.bottom()))));
        QtConcurrent::blockingMap(workerPool(), bands,
                                  [below, level](const QRect& band) { halveAreaAverage(below, level, band); });
    }
}

void Project::publishBlock(ImageSurface* out, const StepRect& region)
{
    const int step = region.effectiveStep();
    const QRect r = StepRect::alignToStep(region.rect & out->rect(), step);
    {
        QReadLocker pl(&m_pyramidLock);
        const int level = qBound(0, compositeLevel(step), int(m_pyramid.size()) - 1);
        ImageSurface* lv = m_pyramid.at(level);
        if (!r.isEmpty()) {
            for (int y = r.top(); y <= r.bottom(); y += step) {
                const int ly = y / step - lv->y;
                if (unsigned(ly) >= unsigned(lv->h)) continue;
                const unsigned int* src = out->scanLine(y) - out->x;
                unsigned int* dst = lv->data + qsizetype(ly) * lv->w - lv->x;
                const int xEnd = qMin(r.right(), (lv->x + lv->w) * step - 1);
                if (step == 1) {
                    std::copy(src + r.left(), src + xEnd + 1, dst + r.left());
                } else {
                    for (int x = r.left(); x <= xEnd; x += step) dst[x / step] = src[x];
                }
            }
        }
        Paint16Surface* const buffer = m_strokeBuffer.load();
        ImageSurface* const fp = m_filterPreviewSurface.load();
        if (isSelectionFilterActive() && fp && buffer) {
            const QRect cell = region.rect & fp->rect();
            if (step > 1 && !r.isEmpty())
                for (int y = r.top(); y <= r.bottom(); y += step)
                    for (int x = r.left(); x <= r.right(); x += step) {
                        const unsigned int v = fp->pixel(x, y);
                        fp->fillRect(v, StepRect(QRect(x, y, step, step) & cell, 1));
                    }
            fp->invalidatePng();
            buffer->lowPlane()->copyRegionFrom(fp, StepRect(region.rect, 1));
        }
    }
    const QRect b = region.rect;
    Q_EMIT redrawRequired(QRectF(b.left(), b.top(), b.width(), b.height()));
}
