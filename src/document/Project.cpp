/*
 * Holds one open image: its canvas size, layers, selection, undo stack, histograms and preview. It
 * also owns a compositor that renders the layers and a command thread that runs queued history
 * commands. Every constructor records m_error (empty on success) and the size, then reaches
 * initShared, which creates the shared objects and starts both threads before any layer is
 * inserted. compositeProject(true) ends each construction path. Queued commands are flushed before
 * undo, redo, a tool change, deactivation and any command run directly, so history keeps the order
 * in which commands were submitted.
 */
#include "document/Project.h"

#include "document/Histogram.h"
#include "document/Selection.h"
#include "document/Tool.h"
#include "document/commands/HistoryCommand.h"
#include "document/layers/BitmapLayer.h"
#include "document/layers/Layer.h"
#include "filters/Filter.h"
#include "filters/FilterProcess.h"
#include "filters/MainWindow.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageMetadata.h"
#include "imaging/Paint16Surface.h"
#include "imaging/decoder/DecoderProcess.h"

#include <FreeImage.h>
#include <QFileInfo>

#include <cmath>
#include <utility>

namespace {

// This is shared by all projects and set by setCameraRawLayerFactory. While it is null, 16-bit RGB
// bitmaps take the 32-bit conversion path in initFromBitmap.
Project::CameraRawLayerFactory g_cameraRawLayerFactory = nullptr;

// Registered with FilterProcess in initShared as the canvas size source.
QSize projectCanvasSize(const Project* project)
{
    return QSize(project->width(), project->height());
}

} // namespace

// ---- ProjectPreview ----

ProjectPreview::ProjectPreview(Project* project) : m_project(project) {}

QImage ProjectPreview::image() const
{
    // The preview surface is read while the pyramid display lock is held.
    Project::PyramidDisplayLock lock(m_project);
    ImageSurface* s = m_project->previewSurface();
    return s ? s->toImage() : QImage();
}

// ---- Locks and helpers ----

Project::PyramidDisplayLock::PyramidDisplayLock(const Project* project)
    : m_lock(&project->m_compositor.pyramidLock())
{
    // This takes the write side, so holders of this lock exclude one another as well as any
    // reader.
    m_lock->lockForWrite();
}

Project::PyramidDisplayLock::~PyramidDisplayLock()
{
    m_lock->unlock();
}

QColor Project::ProjectSurface::sampleColour(const Vec2f& position, float radius, bool merged)
{
    // Project::sampleColour takes merged before radius, so the arguments are reordered here.
    return m_project->sampleColour(position, merged, radius);
}

void Project::ProjectSurface::paintDab(PaintDab* dab)
{
    // Dabs are queued on the project, not painted here.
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
    // The checks run in order: non-positive sides, then sides over MaxCanvasSide, then area. An
    // empty string means the size is accepted.
    if (width > MaxCanvasSide || height > MaxCanvasSide)
        return tr("The canvas size %1 x %2 is too large: at most %3 pixels a side.")
            .arg(width)
            .arg(height)
            .arg(MaxCanvasSide);
    // The product is computed in 64 bits, so two sides that each pass the side limit cannot
    // overflow before the comparison.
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
    : QObject(parent), m_undoStack(this), m_surface(this),
      m_commandThread(&m_projectMutex, [this](HistoryCommand* c) { executeQueued(c); }), m_compositor(this),
      m_layerModel(this, &m_layers)
{
    // A rejected size leaves m_width and m_height untouched here.
    m_error = canvasSizeError(width, height);
    if (m_error.isEmpty()) {
        m_width = width;
        m_height = height;
    }
    // initShared runs whether or not the size was accepted, so every project gets its histograms,
    // preview, selection and running threads.
    initShared();
    compositeProject(true);
}

Project::Project(const QImage& image, QObject* parent)
    : QObject(parent), m_undoStack(this), m_surface(this),
      m_commandThread(&m_projectMutex, [this](HistoryCommand* c) { executeQueued(c); }), m_compositor(this),
      m_layerModel(this, &m_layers)
{
    // A null image is reported before its size is looked at.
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
        // The layer is inserted only after initShared has built the compositor and selection.
        auto* layer = new BitmapLayer(this, image);
        layer->setName(QStringLiteral("Background"));
        insertLayer(layer, nullptr);
        setCurrentLayer(layer);
    }
    compositeProject(true);
}

Project::Project(FIBITMAP* bitmap, QObject* parent)
    : QObject(parent), m_undoStack(this), m_surface(this),
      m_commandThread(&m_projectMutex, [this](HistoryCommand* c) { executeQueued(c); }), m_compositor(this),
      m_layerModel(this, &m_layers)
{
    initFromBitmap(bitmap);
}

Project::Project(DecodedImage&& decoded, QObject* parent)
    : QObject(parent), m_undoStack(this), m_surface(this),
      m_commandThread(&m_projectMutex, [this](HistoryCommand* c) { executeQueued(c); }), m_compositor(this),
      m_layerModel(this, &m_layers)
{
    // The decoded image is moved into a local, so whatever it still holds is destroyed when this
    // constructor returns, on either path.
    DecodedImage image(std::move(decoded));
    m_decodedBitsPerChannel = image.bitsPerChannel;
    // Without pixels, the bitmap takes the camera raw or 32-bit conversion path.
    if (!image.pixels) {
        // A camera raw image comes with the reduced copies its decode's thread made.
        RawReducedCopies copies(std::move(image.reducedCopies));
        initFromBitmap(image.takeBitmap(), &copies);
        return;
    }
    const int w = image.pixels->width(), h = image.pixels->height();
    m_error = canvasSizeError(w, h);
    if (m_error.isEmpty()) {
        m_width = w;
        m_height = h;
        // Dots per metre times 0.0254 metres per inch, rounded: 11811 gives 299.9994, which
        // becomes 300.
        m_dpi = int(std::lround(double(FreeImage_GetDotsPerMeterX(image.bitmap)) * 0.0254));
    }
    initShared();
    if (m_error.isEmpty()) {
        m_metadata = new ImageMetadata(image.bitmap);
        // std::exchange hands the pixel surface to the layer and nulls image.pixels, so the local
        // no longer holds it.
        auto* layer = new BitmapLayer(this, std::exchange(image.pixels, nullptr));
        layer->setName(QStringLiteral("Background"));
        insertLayer(layer, nullptr);
        setCurrentLayer(layer);
    }
    compositeProject(true);
}

void Project::initFromBitmap(FIBITMAP* bitmap, RawReducedCopies* rawCopies)
{
    if (!bitmap) {
        m_error = tr("The image is empty.");
    } else {
        // Clamping to INT_MAX before the int conversion keeps a huge unsigned side from turning
        // negative; canvasSizeError then rejects it.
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
        // A rejected bitmap is unloaded here, since no layer takes it.
        if (bitmap) FreeImage_Unload(bitmap);
        compositeProject(true);
        return;
    }
    m_metadata = new ImageMetadata(bitmap);
    Layer* layer = nullptr;
    // When the factory returns a layer, the bitmap is not unloaded here. When the factory is
    // missing or returns null, the code falls through to the 32-bit path below.
    if (FreeImage_GetImageType(bitmap) == FIT_RGB16 && g_cameraRawLayerFactory) {
        layer = g_cameraRawLayerFactory(this, bitmap, rawCopies);
        if (layer) {
            layer->setName(QStringLiteral("Camera Raw"));
            insertLayer(layer, nullptr);
            setCurrentLayer(layer);
        }
    }
    if (!layer) {
        // Any other bitmap is wrapped as 32-bit B, G, R, A rows, top row first.
        FIBITMAP* pixels = bitmap;
        // Conversion happens unless the bitmap is already a standard 32-bit one.
        // FreeImage_ConvertTo32Bits can return null, which the check below handles.
        if (FreeImage_GetImageType(bitmap) != FIT_BITMAP || FreeImage_GetBPP(bitmap) != 32)
            pixels = FreeImage_ConvertTo32Bits(bitmap);
        // Both a failed conversion and a size that differs from the accepted canvas set m_error.
        // The project has already been initialised, so it is left without a layer.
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
        // A converted copy is unloaded only when it is distinct from the source; the source itself
        // is always unloaded next.
        if (pixels && pixels != bitmap) FreeImage_Unload(pixels);
        FreeImage_Unload(bitmap);
    }
    compositeProject(true);
}

void Project::initShared()
{
    // The canvas size function is global, not per project.
    FilterProcess::setCanvasSizeFunction(&projectCanvasSize);
    m_userColour = QColor(255, 255, 255, 255);
    m_colourBlend = 1.0f;
    m_histogram = new Histogram;
    m_currentLayerHistogram = new Histogram;
    m_preview = new ProjectPreview(this);
    connect(this, &Project::thumbChanged, m_preview, &ImageProvider::imageChanged);
    m_previewLayerMasks = false;
    connect(&m_undoStack, &UndoStack::cleanStateChanged, this, &Project::undoCleanStateChanged);
    // rebuildComposite runs before the compositor starts, and on first use it also creates the
    // selection sized to the canvas.
    rebuildComposite();
    m_compositor.start();
    // What waited for a queued command (held-back dabs, the full-quality pass) follows its landing.
    m_commandThread.setLandedHook([this] { m_compositor.commandLanded(); });
    m_commandThread.start(QThread::LowPriority);
}

Project::~Project()
{
    // m_closing is engaged before anything is stopped or freed.
    m_closing.emplace();
    // Threads first: nothing may composite or execute once members start to go.
    m_compositor.stopThreads();
    m_commandThread.stopAndWait();
    m_compositor.release();
    delete m_selection;
    m_selection = nullptr;
    delete m_preview;
    delete m_histogram;
    delete m_currentLayerHistogram;
    delete m_metadata;
    delete m_mergedTemp;
    // The list is copied and every layer pointer is cleared before the layers are deleted, so
    // nothing reached through m_layers, m_currentLayer or m_selectedLayers refers to a deleted
    // layer during deletion.
    const QList<Layer*> layers = m_layers;
    m_layers.clear();
    m_currentLayer = nullptr;
    m_selectedLayers.clear();
    qDeleteAll(layers);
}

void Project::rebuildComposite()
{
    m_compositor.rebuild();
    // The selection is created once. Later rebuilds from a canvas resize keep it, and the callers
    // resize it.
    if (!m_selection) {
        m_selection = new Selection;
        m_selection->resize(canvasRect());
        connect(m_selection, &Selection::isClearChanged, this, &Project::hasSelectionChanged);
    }
}

void Project::reportOutOfMemory() const
{
    // A message appears only when the surfaces have an out-of-memory report to take. From another
    // thread, the message is posted to the project's thread, where mainWindow is used.
    if (!m_compositor.surfaces().takeOutOfMemoryReport()) return;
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
    // For example, "photo.png*" while the undo index differs from the clean index, and "Untitled"
    // before any filename is set.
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
    // m_isActive is atomic, so the early check needs no lock.
    if (value == m_isActive.load()) return;
    // Queued strokes land before the work surfaces go.
    if (!value) flushCommands();
    bool failed = false;
    {
        QMutexLocker lock(&m_projectMutex);
        m_isActive = value;
        if (!value) {
            m_compositor.deactivate();
        } else {
            // The full-size copy that mergedSurface builds while compositing is unavailable is
            // dropped on activation.
            delete m_mergedTemp;
            m_mergedTemp = nullptr;
            failed = !m_compositor.activate();
        }
    }
    if (failed && mainWindow) mainWindow->showMessage(tr("Out Of Memory"), tr("Error: Out of memory"));
    Q_EMIT isActiveChanged();
    // A render is requested only when activation allocated what it needed.
    if (value && !failed) m_compositor.requestRender();
}

void Project::setFilename(const QString& filename)
{
    if (filename == m_filename) return;
    // The depth found on opening belongs to the file first named (the one decoded), no other.
    if (!m_filename.isEmpty()) m_decodedBitsPerChannel = 0;
    m_filename = filename;
    Q_EMIT filenameChanged();
}

int Project::fileBitsPerChannel(const QString& path) const
{
    // Paths are compared in absolute form. A depth of 0 means unknown, so the file itself is
    // inspected.
    const bool own = !m_filename.isEmpty() &&
                     QFileInfo(path).absoluteFilePath() == QFileInfo(m_filename).absoluteFilePath();
    if (own && m_decodedBitsPerChannel > 0) return m_decodedBitsPerChannel;
    return imageFileBitsPerChannel(path);
}

void Project::fileWritten(const QString& path)
{
    // Once the project's own file is written over, the depth found when decoding no longer
    // describes it.
    if (!m_filename.isEmpty() && QFileInfo(path).absoluteFilePath() == QFileInfo(m_filename).absoluteFilePath())
        m_decodedBitsPerChannel = 0;
}

void Project::setSaved(const QString& filename, const SaveSettings& settings)
{
    // Only a single-layer project or a save in the Mvx format updates the filename, settings and
    // clean state; any other save returns first.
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
    // UniqueConnection means connecting an already connected layer again adds no second
    // connection.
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
        // A null reference puts the new layer on top, and the new layer becomes current in the
        // same locked step.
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
        // The index is taken before removal, so the layer that moves into that slot becomes
        // current. With [A, B, C] and B current, removing B makes C current. Removing the last
        // layer C gives getLayer(2) on two layers, which is null.
        const int index = m_layers.indexOf(layer);
        m_layerModel.remove(layer);
        if (m_currentLayer == layer) setCurrentLayerIndex(index);
        // The selected flag is cleared only if the layer was in the selection.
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
        // A negative to gives a null reference, which puts the layer on top. A to at or past the
        // end keeps the layer itself as reference, which LayerModel::insert appends at the bottom.
        // Otherwise the reference is captured before removal: with [A, B, C, D], moving 0 to 2
        // inserts above C, giving [B, A, C, D]. Moving 3 to 1 inserts above B, giving [A, D, B,
        // C].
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
    // Selection is single: the new current layer becomes the only selected layer.
    for (Layer* l : std::as_const(m_selectedLayers)) l->setIsSelected(false);
    m_selectedLayers.clear();
    m_currentLayer = layer;
    if (layer) {
        m_selectedLayers.append(layer);
        layer->setIsSelected(true);
        // Only for these two layer types does a change of current layer mark the thumbnail dirty
        // and recomposite.
        if (layer->layerType() == Layer::LayerType_Adjustment || layer->layerType() == Layer::LayerType_CameraRaw) {
            m_compositor.setThumbnailDirty();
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
        // A stroke buffer allocated here holds nothing yet: it comes cleared from the allocator.
        const bool freshBuffer = !m_compositor.surfaces().allocatedStrokeBuffer();
        // A filter edit previews through the filter preview surface and the layer scratch.
        if (filter && m_isActive.load() && (!filterPreviewSurface() || !layerScratch())) {
            lock.unlock();
            reportOutOfMemory();
            return false;
        }
        // A tool is deactivated while a filter is set and reactivated when the filter is cleared.
        if (m_tool) {
            if (filter)
                m_tool->deactivate(this);
            else
                m_tool->activate(this);
        }
        if (m_activeFilter) {
            disconnect(m_activeFilter, &Filter::showPreviewChanged, this, &Project::layerParamChanged);
            disconnect(m_activeFilter, &Filter::parameterChanged, this, &Project::filterParamChanged);
        }
        m_activeFilter = filter;
        if (filter) {
            // The navigator follows the preview being shown or hidden.
            connect(filter, &Filter::showPreviewChanged, this, &Project::layerParamChanged);
            connect(filter, &Filter::parameterChanged, this, &Project::filterParamChanged);
            m_compositor.setFilterPreviewDirty();
            // The selection bounds are captured at the moment the filter becomes active.
            m_filterSelectionBounds = m_selection->bounds();
        }
        // The filter preview surface shares the stroke buffer's base plane.
        if (Paint16Surface* buffer = m_compositor.surfaces().allocatedStrokeBuffer(); buffer && !freshBuffer)
            buffer->clear();
    }
    Q_EMIT hasActiveFilterChanged();
    m_compositor.setThumbnailDirty();
    recomposite();
    return true;
}

bool Project::resizeCanvas(const QRect& rect, bool clip, bool selectionBoundsExact)
{
    if (!isValidCanvasSize(rect.width(), rect.height())) return false;
    {
        QMutexLocker lock(&m_projectMutex);
        // An unchanged rectangle returns true without recompositing or emitting sizeChanged.
        if (rect == canvasRect()) return true;
        m_width = rect.width();
        m_height = rect.height();
        // This runs after the new size is stored, so the rebuilt composite and the selection
        // resize use it.
        rebuildComposite();
        m_selection->resize(rect, selectionBoundsExact);
        for (Layer* layer : std::as_const(m_layers)) layer->resizeCanvas(rect, clip);
        m_compositor.setThumbnailDirty();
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
        // Unlike resizeCanvas, resizing the image clears the selection after resizing it.
        m_selection->clear();
        // Each layer gets both the old and the new rectangle.
        for (Layer* layer : std::as_const(m_layers)) layer->resizeImage(old, rect);
        m_compositor.setThumbnailDirty();
    }
    recomposite();
    Q_EMIT sizeChanged();
    return true;
}

// ---- Colour sampling ----

QColor Project::sampleColour(const Vec2f& position, bool merged, float radius)
{
    // A non-finite position returns the user colour, and a non-finite or negative radius samples a
    // single point.
    if (!std::isfinite(position.x) || !std::isfinite(position.y)) return m_userColour;
    if (!std::isfinite(radius) || radius < 0.0f) radius = 0.0f;
    auto sample = [&](const ImageSurface* src, int level) {
        const float x0 = qBound(0.0f, position.x - radius, float(m_width - 1));
        const float x1 = qBound(0.0f, position.x + radius, float(m_width - 1));
        const float y0 = qBound(0.0f, position.y - radius, float(m_height - 1));
        const float y1 = qBound(0.0f, position.y + radius, float(m_height - 1));
        // A 5 by 5 grid steps a fifth of the box each way from x0 and y0, so x1 and y1 are never
        // reached. With radius 5 at x = 50 on a wide canvas, the sampled columns are 45, 47, 49,
        // 51 and 53.
        const float dx = (x1 - x0) * 0.2f, dy = (y1 - y0) * 0.2f;
        int r = 0, g = 0, b = 0, n = 0;
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 5; ++k) {
                // Shifting by the level maps canvas coordinates onto a pyramid level that is
                // halved level times.
                const int px = int(x0 + k * dx) >> level, py = int(y0 + j * dy) >> level;
                const unsigned int p = src->pixel(px, py);
                // Samples with zero alpha are skipped and do not count towards n.
                if ((p >> 24) == 0) continue;
                r += (p >> 16) & 0xff;
                g += (p >> 8) & 0xff;
                b += p & 0xff;
                ++n;
            }
        // The colour is the mean of the counted samples, and alpha scales with their number: 10
        // samples give alpha 102. With none counted, the result is transparent black.
        if (n > 0) r /= n, g /= n, b /= n;
        QColor c;
        c.setRgb(r, g, b, qMin(255, int(float(n) * 10.2f))); // single precision: 25 samples give 255
        return c;
    };
    if (merged) {
        const int level = compositeLevel(viewDownscale());
        PyramidDisplayLock lock(this);
        const QList<ImageSurface*>& pyramid = m_compositor.pyramid();
        // A level that the pyramid does not have yet returns the user colour.
        if (level >= pyramid.size()) return m_userColour;
        return sample(pyramid.at(level), level);
    }
    // Commands on the command thread may reshape the layer's surface: read it under the project lock.
    QMutexLocker lock(&m_projectMutex);
    ImageSurface* src = m_currentLayer ? m_currentLayer->paintSurface() : nullptr;
    if (!src) return m_userColour;
    return sample(src, 0);
}

QColor Project::compositeColourAt(const Vec2f& position)
{
    // Limiting coordinates to 1e9 keeps the int conversion below in range.
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || std::fabs(position.x) > 1.0e9f ||
        std::fabs(position.y) > 1.0e9f)
        return QColor::fromRgba(0);
    const int level = compositeLevel(viewDownscale());
    PyramidDisplayLock lock(this);
    const ImageSurface* s = m_compositor.pyramid().value(level);
    // A missing level gives fully transparent black.
    if (!s) return QColor::fromRgba(0);
    return QColor::fromRgba(s->pixel(int(position.x) >> level, int(position.y) >> level));
}

// ---- Selection display and the merged composite ----

bool Project::isSelectionFilterActive() const
{
    return m_activeFilter && m_activeFilter->isSelectionFilter();
}

ImageSurface* Project::selectionDisplaySurface() const
{
    // While a selection filter shows its preview, the stroke buffer's low plane stands in for the
    // selection mask.
    if (isSelectionFilterActive() && m_activeFilter->showPreview())
        if (Paint16Surface* buffer = m_compositor.surfaces().allocatedStrokeBuffer()) return buffer->lowPlane();
    return m_selection->mask();
}

ImageSurface* Project::mergedSurface()
{
    // When compositing is unavailable, a fresh full-size surface renders all visible layers at
    // step 1. It stays valid until the next call, reactivation or destruction deletes it.
    if (!canComposite()) {
        flushCommands();
        QMutexLocker lock(&m_projectMutex);
        delete m_mergedTemp;
        m_mergedTemp = new ImageSurface(m_width, m_height);
        renderVisibleLayers(m_mergedTemp, StepRect(canvasRect(), 1));
        return m_mergedTemp;
    }
    // Owed full-quality work is composited before level 0 is returned.
    if (m_compositor.isHqPending()) {
        QMutexLocker lock(&m_projectMutex);
        flushCommands();
        m_compositor.compositeOwedFullQuality();
    }
    // value(0) is null when the pyramid is empty.
    return m_compositor.pyramid().value(0);
}

void Project::undo()
{
    // Strokes still queued are history steps already: they land first, so the undo takes the last.
    flushCommands();
    if (m_undoStack.index() <= 0) return;
    QRect changed;
    {
        QMutexLocker lock(&m_projectMutex);
        // Flushing again under the lock covers any command queued after the first flush.
        flushCommands();
        // The command about to be undone is looked up first, so its changed area is known
        // afterwards.
        const HistoryCommand* command = m_undoStack.command(m_undoStack.index() - 1);
        m_undoStack.undo();
        if (command) changed = command->changedRect();
    }
    m_compositor.setThumbnailDirty();
    recompositeChanged(changed);
    startHqTimer();
}

void Project::redo()
{
    flushCommands();
    if (m_undoStack.index() >= m_undoStack.count()) return;
    QRect changed;
    {
        QMutexLocker lock(&m_projectMutex);
        flushCommands();
        // Redo re-applies the command at the current index.
        const HistoryCommand* command = m_undoStack.command(m_undoStack.index());
        m_undoStack.redo();
        if (command) changed = command->changedRect();
    }
    m_compositor.setThumbnailDirty();
    recompositeChanged(changed);
    startHqTimer();
}

// ---- Commands ----

void Project::submitCommand(HistoryCommand* command)
{
    if (!command) return;
    // Commands for the command thread are queued. Any other command waits for the queue to drain,
    // so it is applied after everything submitted before it.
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
    QRect changed;
    {
        QMutexLocker lock(&m_projectMutex);
        // Pending dabs are composited first, so the command applies on top of them.
        if (hasPendingDabs()) compositePendingDabs();
        command->apply(this);
        // The changed area is read before the push, because executeQueued deletes a command that
        // ends up discarded.
        changed = command->changedRect();
        m_undoStack.push(command);
    }
    m_compositor.setThumbnailDirty();
    recompositeChanged(changed);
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

// ---- Recompositing ----

void Project::recomposite()
{
    m_compositor.recomposite(canvasRect());
}

void Project::recompositeChanged(const QRect& changed)
{
    // A command that knows where it changed the picture leaves the rest of the view as it is (settled
    // tiles stay settled); the others may have changed anything.
    m_compositor.recomposite(changed.isNull() ? canvasRect() : changed);
}

void Project::filterParamChanged()
{
    // A parameter change invalidates both the filter preview and the thumbnail before
    // recompositing.
    m_compositor.setFilterPreviewDirty();
    m_compositor.setThumbnailDirty();
    recomposite();
}

void Project::layerParamChanged()
{
    m_compositor.setThumbnailDirty();
    recomposite();
}
