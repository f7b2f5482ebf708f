/*
 * Turns the current bitmap or camera-raw layer by an angle in radians. The angle comes from a drag
 * around the view centre or from setAngle, and the preview reads it from the atomic m_angle on
 * pool threads. While dragging, makeLevel builds a half-size copy of the layer so that coarse
 * preview steps can sample it. dropLevel frees it under the project mutex at the release or on a
 * tool switch. apply resets the angle and hands a RotateLayerCommand to the main window; with
 * auto-crop the command also carries the inscribed rectangle. Deactivation commits any pending
 * angle; activation discards it.
 */
#include "tools/StraightenTool.h"

#include "document/layers/CameraRawLayer.h"
#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/commands/TransformCommands.h"
#include "filters/ImageCanvas.h"
#include "filters/MainWindow.h"
#include "imaging/QuadTransform.h"
#include "imaging/WorkerPool.h"
#include "imaging/pyramid/AreaAverage.h"
#include "imaging/blocks/ThreadBlocks.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentMap>

#include <cmath>
#include <vector>

StraightenTool::StraightenTool(QObject* parent) : Tool(parent)
{
    setShortcut(QKeySequence(Qt::Key_S));
    // RotateCursor is this tool's cursor index.
    setCursorIndex(RotateCursor);
}

StraightenTool::~StraightenTool() = default;

QString StraightenTool::toolName() const
{
    return QCoreApplication::translate("StraightenTool", "Straighten");
}

// Recomposites the project and asks for a repaint with an empty rectangle.
void StraightenTool::refresh(Project* project)
{
    if (project) project->recomposite();
    Q_EMIT repaintRequired(QRectF());
}

void StraightenTool::setAngle(float angle)
{
    // Non-finite or unchanged angles are ignored, so no signal or recomposite fires for them.
    if (!std::isfinite(angle) || m_angle.load() == angle) return;
    m_angle.store(angle);
    Q_EMIT angleChanged();
    refresh(project());
}

void StraightenTool::setAutoCrop(bool autoCrop)
{
    if (m_autoCrop == autoCrop) return;
    m_autoCrop = autoCrop;
    Q_EMIT autoCropChanged();
    refresh(project());
}

bool StraightenTool::isEligible(Project* project)
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    return layer && (layer->layerType() == Layer::LayerType_Paint || layer->layerType() == Layer::LayerType_CameraRaw);
}

QRect StraightenTool::canvasRect(Project* project) const
{
    return project ? QRect(0, 0, project->width(), project->height()) : QRect();
}

// g is the height of the largest centred rectangle with the canvas's W:H proportions inside the
// turned canvas. The two terms bound it by the turned width and the turned height. For 100 x 100
// at pi/4, s = k ≈ 0.7071 and both terms give ≈ 70.71. Then top = left = trunc(14.64) = 14, and
// the rectangle is (14, 14) to (83, 83). At angle 0 the result is the whole canvas.
QRect StraightenTool::inscribedRect(int width, int height, float angle)
{
    if (width <= 0 || height <= 0 || !std::isfinite(angle)) return QRect();
    const float W = float(width), H = float(height);
    const float s = std::fabs(std::sin(angle)), k = std::fabs(std::cos(angle));
    const float g = std::min(H * W / (s * H + k * W), H * H / (k * H + s * W));
    const float gw = g * W / H;
    const int top = int(std::trunc((H - g) / 2.0f)), left = int(std::trunc((W - gw) / 2.0f));
    return QRect(QPoint(left, top), QPoint(left + int(std::trunc(gw)) - 1, top + int(std::trunc(g)) - 1));
}

QPoint StraightenTool::viewCentre(const QRect& v)
{
    // The sums are taken in 64 bits so that two large coordinates cannot overflow. The division
    // truncates: left 0 and right 99 give 49.
    return QPoint(int((qint64(v.left()) + v.right()) / 2), int((qint64(v.top()) + v.bottom()) / 2));
}

void StraightenTool::accept()
{
    apply(project());
}

void StraightenTool::cancel()
{
    if (m_angle.load() != 0.0f) {
        m_angle.store(0.0f);
        Q_EMIT angleChanged();
    }
    refresh(project());
}

// A zero angle commits nothing. If the layer is no longer eligible, the angle is dropped and the
// view refreshed.
void StraightenTool::apply(Project* project)
{
    const float angle = m_angle.load();
    if (angle == 0.0f) return;
    if (!isEligible(project)) {
        m_angle.store(0.0f);
        Q_EMIT angleChanged();
        refresh(project);
        return;
    }
    const QRect canvas = canvasRect(project);
    // The crop rectangle is computed from the canvas size at commit time.
    HistoryCommand* command = m_autoCrop
                                  ? new RotateLayerCommand(inscribedRect(canvas.width(), canvas.height(), angle), angle)
                                  : new RotateLayerCommand(angle);
    // The angle is reset before the command runs, so the preview stops turning the layer that the
    // command now turns. The second refresh shows the result.
    m_angle.store(0.0f);
    Q_EMIT angleChanged();
    refresh(project);
    if (mainWindow)
        mainWindow->runCommand(command, this);
    else
        delete command;
    refresh(project);
}

// A level is built only for surfaces at the origin with even width and height of at least 2; any
// other surface drops the current level. It is rebuilt only when the surface or its rect changed.
// For 1000 x 600, the level is 500 x 300, averaged in 10 bands of 32 rows, the last of 12 rows.
// The bands run in parallel on the worker pool under the project mutex.
void StraightenTool::makeLevel(Project* project)
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    const ImageSurface* pixels = layer ? layer->paintSurface() : nullptr;
    const QRect r = pixels ? pixels->rect() : QRect();
    if (!pixels || r.topLeft() != QPoint(0, 0) || r.width() < 2 || r.height() < 2 || (r.width() & 1) ||
        (r.height() & 1)) {
        dropLevel(project);
        return;
    }
    if (m_level && m_levelOf == pixels && m_levelOfRect == r) return;
    auto level = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, QRect(0, 0, r.width() / 2, r.height() / 2));
    // An empty level is not kept; the old one is dropped instead.
    if (level->isEmpty()) {
        dropLevel(project);
        return;
    }
    {
        QMutexLocker lock(&project->mutex());
        std::vector<QRect> bands;
        for (int y = 0; y < level->height(); y += 32)
            bands.push_back(QRect(0, y, level->width(), qMin(32, level->height() - y)));
        ImageSurface* dst = level.get();
        QtConcurrent::blockingMap(workerPool(), bands,
                                  [pixels, dst](const QRect& band) { halveAreaAverage(pixels, dst, band); });
        m_level = std::move(level);
        m_levelOf = pixels;
        m_levelOfRect = r;
    }
}

// The pointer is cleared under the lock, so a preview pass holding the mutex never sees a freed
// level. The surface itself is destroyed when old goes out of scope, after the lock is released.
// Without a project the locker holds no mutex.
void StraightenTool::dropLevel(Project* project)
{
    if (!m_level) return;
    std::unique_ptr<ImageSurface> old;
    {
        // No pass reads the level while it goes.
        QMutexLocker lock(project ? &project->mutex() : nullptr);
        old = std::move(m_level);
        m_levelOf = nullptr;
        m_levelOfRect = QRect();
    }
}

ImageSurface* StraightenTool::applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface*,
                                           ImageSurface*, const StepRect& region)
{
    // Drawing a surface turned into itself is refused.
    if (!out || !layerPixels || out == layerPixels) return out;
    Quad corners;
    ImageSurface::rotateRectCorners(layerPixels->rect(), corners, m_angle.load());
    const int step = region.effectiveStep();
    // The view's samples go to a block of this thread rather than the canvas-size surface.
    if (step > 1)
        if (ImageSurface* block = threadBlock(region.rect, ToolPreviewBlock)) out = block;
    out->clearRect(region);
    // While dragging, the view's samples come from the level averaged to their scale.
    if (m_level && m_levelOf == layerPixels && m_levelOfRect == layerPixels->rect() && step >= 2 &&
        !(step & (step - 1)))
        drawTransformedFromLevel(out, m_level.get(), corners, region);
    else
        out->drawTransformed(layerPixels, corners, region);
    return out;
}

// Camera-raw layers never use the level; they are always drawn turned from the raw layer.
ImageSurface* StraightenTool::applyToRawLayer(ImageSurface* out, Layer* layer, Paint16Surface*,
                                              const StepRect& region)
{
    auto* raw = qobject_cast<CameraRawLayer*>(layer);
    if (!out || !raw) return out;
    Quad corners;
    ImageSurface::rotateRectCorners(raw->bounds(), corners, m_angle.load());
    // As for bitmap layers, the view's samples go to a block of this thread.
    if (region.effectiveStep() > 1)
        if (ImageSurface* block = threadBlock(region.rect, ToolPreviewBlock)) out = block;
    out->clearRect(region);
    drawRawLayerTransformed(out, raw, corners, region);
    return out;
}

// Escape and Return/Enter are handled unless the keyboard is blocked. Enter falls back to the
// tool's own project when none is passed.
bool StraightenTool::keyPressed(ImageCanvas*, Project* project, QKeyEvent* event)
{
    if (m_keyboardBlocked || !event) return false;
    switch (event->key()) {
    case Qt::Key_Escape:
        cancel();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        apply(project ? project : this->project());
        return true;
    default:
        return false;
    }
}

void StraightenTool::mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float)
{
    if (!isEligible(project)) {
        showErrorTip(QCoreApplication::translate("StraightenTool", "Please select a Bitmap Layer to straighten"));
        return;
    }
    // The canvas rect passed to viewCentre is made inclusive so that it matches visibleImageRect.
    const QRect visible = canvas ? canvas->visibleImageRect() : QRect();
    // Without a view the canvas centre stands in for the view centre.
    m_centre = visible.isEmpty() ? viewCentre(canvasRect(project).adjusted(0, 0, -1, -1)) : viewCentre(visible);
    m_startAngle = m_angle.load();
    // The press angle is taken around m_centre in image coordinates. Later moves add only the
    // change from it to the angle the drag started with.
    m_pressAngle = float(std::atan2(double(pos.y) - m_centre.y(), double(pos.x) - m_centre.x()));
    m_dragging = true;
    makeLevel(project);
}

void StraightenTool::mouseMoved(ImageCanvas*, Project* project, const Vec2f& pos, float pressure)
{
    if (!m_dragging) return;
    // A pressure that is zero or NaN ends the drag.
    if (!(pressure > 0.0f)) {
        m_dragging = false;
        dropLevel(project);
        // The view goes back to the full-resolution sampling.
        refresh(project);
        return;
    }
    // For example, a start angle of 0.1, a press at 0 and a pointer now at 0.5 radians give 0.6.
    const double a = double(m_startAngle) - double(m_pressAngle) +
                     std::atan2(double(pos.y) - m_centre.y(), double(pos.x) - m_centre.x());
    m_angle.store(float(a));
    refresh(project);
    Q_EMIT angleChanged();
}

// A fresh activation discards any uncommitted angle and any level.
void StraightenTool::activated(Project* project)
{
    m_dragging = false;
    dropLevel(project);
    if (m_angle.load() != 0.0f) {
        m_angle.store(0.0f);
        Q_EMIT angleChanged();
        refresh(project);
    }
}

// Switching tool commits whatever angle is pending.
void StraightenTool::deactivated(Project* project)
{
    m_dragging = false;
    dropLevel(project);
    apply(project);
}

void StraightenTool::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    Project* project = this->project();
    if (!painter || !canvas || !isEligible(project)) return;
    const QRect canvasRect = this->canvasRect(project);
    const int W = canvasRect.width(), H = canvasRect.height();
    const QPointF topLeft = canvas->imageToView(0.0f, 0.0f);
    const QPointF bottomRight = canvas->imageToView(float(W), float(H));
    painter->save();
    painter->setClipRect(QRectF(topLeft, bottomRight), Qt::ReplaceClip);

    // The grid stays fixed on the screen while the image turns.
    const QRect inclusive = canvasRect.adjusted(0, 0, -1, -1);
    // c is the view position of the canvas's middle pixel. Both the grid and the crosshair are
    // drawn around it.
    const QPointF c = canvas->imageToView(float((inclusive.left() + inclusive.right()) / 2),
                                          float((inclusive.top() + inclusive.bottom()) / 2));
    const QSizeF item = canvas->canvasSize();
    const double iw = item.width(), ih = item.height();
    auto grid = [&](const QColor& colour, double shift) {
        QPen pen(colour, 1, Qt::DashLine);
        painter->setPen(pen);
        // x0 lies a whole number of 64-pixel steps left of c, so a line passes through the centre.
        // The second grid is shifted by 32 so its lines fall between the first grid's lines.
        const double x0 = c.x() - 64.0 * std::trunc(iw / 64.0) + shift;
        for (double x = x0; x < iw; x += 64.0) painter->drawLine(QPointF(x, 0.0), QPointF(x, ih));
        const double y0 = c.y() - 64.0 * std::trunc(ih / 64.0) + shift;
        for (double y = y0; y < ih; y += 64.0) painter->drawLine(QPointF(0.0, y), QPointF(iw, y));
    };
    // The size bounds keep the line loops finite and short.
    if (iw > 0 && ih > 0 && iw < 1e6 && ih < 1e6) {
        grid(QColor(250, 250, 140, 100), 0.0);
        grid(QColor(50, 50, 50, 100), -32.0);
    }
    painter->setPen(QPen(QColor(20, 20, 20), 1));
    painter->drawLine(QPointF(c.x() - 16, c.y()), QPointF(c.x() + 16, c.y()));
    painter->drawLine(QPointF(c.x(), c.y() - 16), QPointF(c.x(), c.y() + 16));

    if (m_autoCrop) {
        const QRect r = inscribedRect(W, H, m_angle.load());
        if (!r.isEmpty()) {
            QPolygonF inner;
            inner << canvas->imageToView(float(r.left()), float(r.top()))
                  << canvas->imageToView(float(r.right() + 1), float(r.top()))
                  << canvas->imageToView(float(r.right() + 1), float(r.bottom() + 1))
                  << canvas->imageToView(float(r.left()), float(r.bottom() + 1));
            QPainterPath outer;
            // The outer rectangle is one pixel larger than the clip. Subtracting the turned-free
            // crop polygon leaves a darkened surround with the crop area clear.
            outer.addRect(QRectF(topLeft.x(), topLeft.y(), bottomRight.x() - topLeft.x() + 1.0,
                                 bottomRight.y() - topLeft.y() + 1.0));
            QPainterPath hole;
            hole.addPolygon(inner);
            hole.closeSubpath();
            painter->setPen(QPen(QColor(220, 220, 220, 200), 2));
            painter->setBrush(QColor(20, 20, 20, 180));
            painter->drawPath(outer.subtracted(hole));
        }
    }
    painter->restore();
}
