/*
 * Implements the base brush tool. A press starts a BrushStroke on the project's brush surface, and
 * each move continues it with strokeTo. When strokeTo returns false, which happens at pressure 0,
 * endStroke clips the stroke's dirty rectangle to the canvas and turns it into a StrokeCommand,
 * run by the main window or directly. Wheel and bracket keys change the size through
 * BrushSettings, whose sizeChanged signal drives the outline repaints. m_strokeActive keeps
 * strokes apart: a new press or deactivation commits any stroke still open.
 */
#include "tools/BrushTool.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/commands/StrokeCommand.h"
#include "document/compositing/StrokeCompositor.h"
#include "filters/ImageCanvas.h"
#include "filters/MainWindow.h"

#include <QKeyEvent>
#include <QPaintDevice>
#include <QPainter>

#include <cmath>

BrushTool::BrushTool(QObject* parent) : Tool(parent)
{
    // Seeded so that the first size change also repaints the area of the old outline.
    m_previousSize = m_settings.size();
    setCursorIndex(Blank);
    connect(&m_settings, &BrushSettings::sizeChanged, this, &BrushTool::onBrushSizeChanged);
}

BrushTool::~BrushTool() = default;

void BrushTool::setSizePreviewOpacity(float opacity)
{
    if (opacity == m_sizePreviewOpacity) return;
    m_sizePreviewOpacity = opacity;
    Q_EMIT previewOpacityChanged();
    Q_EMIT repaintRequired(QRectF());
}

QSize BrushTool::brushRadius() const
{
    // Half the size, rounded up: size 7 gives 3.5, which becomes QSize(4, 4), so odd sizes still
    // cover the whole dab.
    const int r = int(std::ceil(m_settings.size() / 2.0f));
    return QSize(r, r);
}

void BrushTool::onBrushSizeChanged()
{
    const float size = m_settings.size();
    // The size preview is drawn at the view centre, not at the pointer, so the whole view is
    // repainted while it shows.
    if (m_sizePreviewOpacity > 0.0f) {
        Q_EMIT repaintRequired(QRectF());
    } else {
        // Repaints the old box (the previous size on each side of the pointer) together with a new
        // box twice the new size on each side.
        const QPointF c(m_pointerPos);
        const QRectF before(c.x() - m_previousSize, c.y() - m_previousSize, 2.0 * m_previousSize,
                            2.0 * m_previousSize);
        const QRectF after(c.x() - 2.0 * size, c.y() - 2.0 * size, 4.0 * size, 4.0 * size);
        Q_EMIT repaintRequired(before | after);
    }
    // Kept so that the next change can repaint the outline being replaced.
    m_previousSize = size;
}

void BrushTool::drawOutline(QPainter* painter, ImageCanvas* canvas, const QPointF& centre,
                            float opacity) const
{
    // The on-screen radius: size 20 at zoom 2 gives 20 view pixels; without a canvas, zoom 1 is
    // used.
    const double rho = 0.5 * double(canvas ? canvas->zoom() : 1.0f) * double(m_settings.size());
    const int alpha = qBound(0, int(opacity * 255.0f), 255);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(QColor(0, 0, 0, alpha)));
    // A black ring half a pixel outside and a white ring half a pixel inside keep the outline
    // visible on light and dark pixels.
    painter->drawEllipse(centre, rho + 0.5, rho + 0.5);
    painter->setPen(QPen(QColor(255, 255, 255, alpha)));
    painter->drawEllipse(centre, rho - 0.5, rho - 0.5);
    painter->restore();
}

void BrushTool::paintCursor(QPainter* painter, ImageCanvas* canvas, const QPoint& pointerPos)
{
    drawOutline(painter, canvas, QPointF(pointerPos), 1.0f);
}

void BrushTool::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (m_sizePreviewOpacity <= 0.0f) return;
    const QPaintDevice* device = painter->device();
    if (!device) return;
    // Device pixels are turned into logical coordinates: a device 800 pixels wide at ratio 2 puts
    // the centre at x 200. A ratio that is not positive counts as 1.
    const double dpr = device->devicePixelRatioF() > 0 ? device->devicePixelRatioF() : 1.0;
    const QPointF centre(device->width() / dpr / 2.0, device->height() / dpr / 2.0);
    drawOutline(painter, canvas, centre, m_sizePreviewOpacity);
}

void BrushTool::wheel(ImageCanvas*, Project*, int delta)
{
    // The factor is 1 + delta / 1000: delta 120 gives 1.12 times the size, and delta -120 gives
    // 0.88.
    m_settings.setSize(float((double(delta) * 0.001 + 1.0) * double(m_settings.size())));
}

bool BrushTool::keyPressed(ImageCanvas*, Project*, QKeyEvent* event)
{
    const float size = m_settings.size();
    switch (event->key()) {
    case Qt::Key_BracketLeft:
        // 10/11 undoes the 1.1 of the right bracket, and 2/3 undoes the 1.5 of the right brace, so
        // paired presses return to the same size up to float rounding.
        m_settings.setSize(size * (10.0f / 11.0f));
        return true;
    case Qt::Key_BracketRight:
        m_settings.setSize(size * 1.1f);
        return true;
    case Qt::Key_BraceLeft:
        m_settings.setSize(size * (2.0f / 3.0f));
        return true;
    case Qt::Key_BraceRight:
        m_settings.setSize(size * 1.5f);
        return true;
    // Returns false for other keys so that the caller can handle them.
    default:
        return false;
    }
}

void BrushTool::mousePressed(ImageCanvas*, Project* project, const Vec2f& pos, float pressure)
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    // Painting needs a layer with a paint surface; without one, only the tip shows and no stroke
    // starts.
    if (!layer || !layer->paintSurface()) {
        showErrorTip(tr("Please select a Bitmap Layer to paint on"));
        return;
    }
    // A stroke still open is committed first, so its dabs become a command of their own.
    if (m_strokeActive) endStroke(project);
    m_repaintRect = QRectF();
    m_strokeActive = true;

    // Smudging picks colour up from the nearest layer below that has pixels, else from this one.
    const ImageSurface* source = nullptr;
    // With the mask selected, no smudge source is given.
    if (!layer->isMaskSelected()) {
        const QList<Layer*>& layers = project->layers();
        // Starts after the current layer. If the layer is not in the list, indexOf gives -1, i
        // becomes 0 and the test i > 0 skips the loop.
        for (qsizetype i = layers.indexOf(layer) + 1; i > 0 && i < layers.size(); ++i) {
            if (ImageSurface* s = layers.at(i)->pixelSurface()) {
                source = s;
                break;
            }
        }
        if (!source) source = layer->pixelSurface();
    }
    // Shift-press starts from the last stroke point, which joins the new stroke to the old one
    // with a straight segment.
    const Vec2f start = (inputModifiers() & Qt::ShiftModifier) ? m_lastStrokePoint : pos;
    m_stroke.begin(&m_settings, project->brushSurface(), source, start, pressure);
}

void BrushTool::mouseMoved(ImageCanvas*, Project* project, const Vec2f& pos, float pressure)
{
    const QSize r = brushRadius();
    // Truncates toward zero to whole pixels.
    const QPoint current(int(pos.x), int(pos.y));
    const QRectF before(m_pointerPos.x() - r.width(), m_pointerPos.y() - r.height(), 2 * r.width(),
                        2 * r.height());
    const QRectF after(current.x() - r.width(), current.y() - r.height(), 2 * r.width(), 2 * r.height());
    const QRectF area = before | after;

    if (m_strokeActive && project) {
        m_lastStrokePoint = pos;
        // False means the stroke has ended (pressure 0 at the release), so it is committed at
        // once.
        m_strokeActive = m_stroke.strokeTo(&m_settings, project->brushSurface(), pos, pressure);
        if (!m_strokeActive) endStroke(project);
    }

    m_pointerPos = current;
    m_repaintRect = area;
    // Widened by twice the radius on each side, beyond the union of the old and new boxes.
    Q_EMIT repaintRequired(area.adjusted(-2 * r.width(), -2 * r.height(), 2 * r.width(), 2 * r.height()));
}

void BrushTool::deactivated(Project* project)
{
    if (m_strokeActive) {
        endStroke(project);
        // Applied while the tool's compositing is still the one the stroke was painted with.
        if (project) project->flushCommands();
    }
    // Forgets the source surface, so no pointer into the project's layers is kept.
    m_stroke.reset();
}

StrokeCommand* BrushTool::createStrokeCommand()
{
    return new StrokeCommand(this, createStrokeCompositor());
}

void BrushTool::endStroke(Project* project)
{
    m_strokeActive = false;
    if (!project) return;
    // Clipped to the canvas; a stroke that lies wholly outside the canvas leaves an empty region
    // and makes no command.
    const QRect region = m_stroke.dirtyRect() & QRect(0, 0, project->width(), project->height());
    if (region.isEmpty()) return;
    StrokeCommand* command = createStrokeCommand();
    command->setName(toolName());
    command->setDirtyRegion(region);
    if (mainWindow) {
        mainWindow->runCommand(command, this);
        return;
    }
    // Without a window (tools driven on their own) the command runs directly, owned as the window
    // would own it.
    command->run(project);
    if (command->isDiscarded()) delete command;
}
