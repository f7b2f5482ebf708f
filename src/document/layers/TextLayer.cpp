/*
 * Renders a rich-text document into an ImageSurface that serves as the layer's composite content.
 * setDocument installs a document that loads no resources and calls update on every content
 * change; update sizes the rendered surface from the text's bounds mapped through the transform
 * and offset by the position, redraws it, lets the name follow the first line, and asks the
 * project to recomposite. The geometry operations adjust the float position, the transform or the
 * font sizes, and move the surface to match. textBounds and render stack lines the same way, from
 * y 0 down by truncated line heights and each shifted by its alignment offset, so the surface
 * covers exactly what is drawn.
 */
#include "document/layers/TextLayer.h"

#include "document/Project.h"
#include "imaging/IconProvider.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>
#include <cstring>

namespace {

// The document every layer starts with: a 20-pixel kerned Arial default font. resizeImage replaces
// this default font with the old document's.
QTextDocument* newTextDocument()
{
    auto* doc = new QTextDocument;
    QFont font(QStringLiteral("arial"));
    font.setPixelSize(20);
    font.setKerning(true);
    doc->setDefaultFont(font);
    return doc;
}

QString firstBlockText(const QTextDocument* doc)
{
    // A null document gives an empty string, so the name and name cache become empty.
    return doc ? doc->firstBlock().text() : QString();
}

// Truncation toward zero that stays defined for NaN and huge values.
int truncated(double v)
{
    // NaN is the only value unequal to itself and maps to 0; huge values clamp to plus or minus
    // 2^30, e.g. 3e9 gives 1073741824 and -2.7 gives -2.
    if (!(v == v)) return 0;
    if (v >= 1073741824.0) return 1073741824;
    if (v <= -1073741824.0) return -1073741824;
    return int(v);
}

} // namespace

QVariant ResourceFreeTextDocument::loadResource(int, const QUrl&)
{
    // An empty variant for every resource type and name, so a document parented to this one gets
    // nothing it asks for.
    return QVariant();
}

TextLayer::TextLayer(Project* project, QObject* parent)
    : Layer(LayerType_Text, project, parent),
      m_thumbnail(new IconProvider(QStringLiteral(":/UI/Qml/Images/Icons/TextLayer.png")))
{
    // The name and the name cache (set by setDocument from the empty new document) are both empty,
    // so the first update finds them equal and names the layer after its first line.
    m_name = QString();
    m_resourceBarrier = new ResourceFreeTextDocument;
    setDocument(newTextDocument());
}

TextLayer::~TextLayer()
{
    delete m_rendered;
    delete m_document;
    delete m_resourceBarrier;
    delete m_thumbnail;
}

void TextLayer::setDocument(QTextDocument* document)
{
    {
        QRecursiveMutex* mutex = m_project ? &m_project->mutex() : nullptr;
        if (mutex) mutex->lock();
        // Drops every connection from the old document to this layer, including contentsChanged to
        // update, before the document is deleted.
        if (m_document) disconnect(m_document, nullptr, this, nullptr);
        delete m_document;
        m_document = document;
        if (mutex) mutex->unlock();
    }
    if (m_document) {
        // Text comes from project files and the clipboard: the document loads no file or resource
        // its markup names (such a file may be endless or huge).
        m_document->setParent(m_resourceBarrier);
        // Every URL the markup names resolves to an empty byte array.
        m_document->setResourceProvider([](const QUrl&) { return QVariant(QByteArray()); });
        connect(m_document, &QTextDocument::contentsChanged, this, &TextLayer::update);
    }
    // Caching the new document's first line lets a name equal to that line keep following the text
    // in update; any other name stays as it is.
    m_nameCache = firstBlockText(m_document);
}

void TextLayer::setAlign(int align)
{
    if (align == m_align) return;
    m_align = align;
    update();
    Q_EMIT alignChanged();
}

// The line's x relative to the anchor at 0: a natural width of 81.4 gives -40 when centred
// (truncated -40.7) and -81 when right-justified.
int TextLayer::alignmentOffset(const QTextLine& line, int align)
{
    switch (align) {
    case CentreJustify:
        return truncated(line.naturalTextWidth() * -0.5);
    case RightJustify:
        return -truncated(line.naturalTextWidth());
    default:
        return 0;
    }
}

QRect TextLayer::textBounds() const
{
    if (!m_document) return QRect();
    // Called for its side effect: computing the size lays the document out, so the blocks below
    // have lines.
    m_document->documentLayout()->documentSize();
    // Sentinels: a document with no lines keeps left >= right and yields a null rectangle.
    int left = 100000, top = 100000, right = -100000, bottom = -100000, tallest = 0, y = 0;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout) continue;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int x0 = alignmentOffset(line, m_align);
            const int width = truncated(line.naturalTextWidth());
            const int height = truncated(line.height());
            left = std::min(left, x0);
            right = std::max(right, x0 + width);
            top = std::min(top, y);
            bottom = std::max(bottom, y + height);
            tallest = std::max(tallest, height);
            y = truncated(double(y) + line.height());
        }
    }
    if (left >= right || top >= bottom) return QRect();
    // Padding of a quarter of the tallest line, at least 10: a tallest line of 60 pads by 15.
    // QRect takes inclusive corners, hence the -1: left -40, right 41, padding 10 gives x -50..50,
    // 101 wide.
    const int p = std::max(10, tallest / 4);
    return QRect(QPoint(left - p, top - p), QPoint(right + p - 1, bottom + p - 1));
}

QRect TextLayer::renderRect() const
{
    const QRect tb = textBounds();
    if (tb.isNull()) return QRect();
    const QRectF mapped = m_transform.mapRect(QRectF(tb.x(), tb.y(), tb.width(), tb.height()));
    // Floor and ceil round the mapped rectangle outward to whole pixels.
    const double l = std::floor(mapped.left()), t = std::floor(mapped.top());
    const double r = std::ceil(mapped.right()), b = std::ceil(mapped.bottom());
    // A transform or a font that makes the text larger than any canvas renders nothing.
    if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b)) return QRect();
    const double w = r - l, h = b - t;
    if (w > Project::MaxCanvasSide || h > Project::MaxCanvasSide || w * h > double(Project::MaxCanvasPixels))
        return QRect();
    // Only the whole-pixel part of the position counts, as in render; the 1e9 bound keeps the int
    // conversions in range.
    const double ox = l + truncated(m_x), oy = t + truncated(m_y);
    if (std::fabs(ox) > 1.0e9 || std::fabs(oy) > 1.0e9) return QRect();
    return QRect(int(ox), int(oy), int(w), int(h));
}

void TextLayer::render(ImageSurface* surface) const
{
    // With no surface, an empty one or no document, the surface is left untouched.
    if (!surface || surface->isEmpty() || !m_document) return;
    surface->fill(surface->outsideColour());
    // Painted premultiplied and converted to the surface's straight alpha: Qt's blending straight
    // into a non-premultiplied image darkens the antialiased edges.
    QImage image = surface->wrapImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // setTransform with combine true applies m_transform first and the translation after, the same
    // order renderRect uses: map, then offset by the position.
    painter.translate(truncated(m_x) - surface->x, truncated(m_y) - surface->y);
    painter.setTransform(m_transform, true);
    m_document->documentLayout()->documentSize();
    int y = 0;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout) continue;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // QTextLine::draw adds the line's own place in its block; the text stacks lines itself.
            line.draw(&painter, QPointF(alignmentOffset(line, m_align) - line.x(), y - line.y()));
            y = truncated(double(y) + line.height());
        }
    }
    painter.end();
    const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < surface->height(); ++row)
        std::memcpy(surface->bits() + qsizetype(row) * surface->width(), straight.constScanLine(row),
                    size_t(surface->width()) * 4);
    surface->invalidatePng();
}

void TextLayer::update()
{
    const QRect r = renderRect();
    // Only a changed rectangle touches the surface: the same size moves it, a new size replaces
    // it. A null rectangle gives an empty surface, which render leaves and renderContent skips.
    if (!m_rendered || m_rendered->rect() != r) {
        QRecursiveMutex* mutex = m_project ? &m_project->mutex() : nullptr;
        if (mutex) mutex->lock();
        if (m_rendered && m_rendered->size() == r.size()) {
            m_rendered->setPos(r.topLeft());
        } else {
            delete m_rendered;
            m_rendered = new ImageSurface(r);
        }
        if (mutex) mutex->unlock();
    }
    render(m_rendered);
    const QString first = firstBlockText(m_document);
    // The name follows the text only while it still equals the previous first line; a renamed
    // layer keeps its name.
    if (m_name == m_nameCache) setName(first);
    m_nameCache = first;
    if (m_project) {
        m_project->setThumbnailDirty();
        m_project->recomposite();
    }
}

ImageSurface* TextLayer::rasterise() const
{
    // A fresh surface for the caller, unlike m_rendered, which the layer keeps.
    auto* surface = new ImageSurface(renderRect());
    render(surface);
    surface->cropToContent();
    return surface;
}

ImageProvider* TextLayer::layerThumbnail()
{
    return m_thumbnail;
}

QRect TextLayer::bounds() const
{
    // Until update has made a surface, the bounds are the text's own, without transform or
    // position.
    return m_rendered ? m_rendered->rect() : textBounds();
}

void TextLayer::setPosition(const QPointF& position)
{
    // Whole pixels only: m_x 10.5 moved to 13.2 gives a delta of truncated 2.7, 2, leaving m_x at
    // 12.5.
    const QPoint d(truncated(position.x() - m_x), truncated(position.y() - m_y));
    moveBy(d);
}

void TextLayer::moveBy(const QPoint& delta)
{
    Layer::moveBy(delta);
    m_x += float(delta.x());
    m_y += float(delta.y());
    // The rendered surface moves with the text; nothing is redrawn.
    if (m_rendered) m_rendered->setPos(m_rendered->pos() + delta);
}

void TextLayer::resizeCanvas(const QRect& rect, bool clip)
{
    // The canvas resize places the mask; the text moves by the same offset.
    Layer::resizeCanvas(rect, clip);
    // The canvas origin moves to the rectangle's top-left, so the text moves by its opposite.
    m_x -= float(rect.left());
    m_y -= float(rect.top());
    if (m_rendered) m_rendered->setPos(m_rendered->pos() - rect.topLeft());
}

void TextLayer::resizeImage(const QRect& oldRect, const QRect& newRect)
{
    Layer::resizeImage(oldRect, newRect);
    // The divisor is at least 1, so an empty old rectangle cannot divide by zero.
    const float sx = float(newRect.width()) / float(std::max(1, oldRect.width()));
    const float sy = float(newRect.height()) / float(std::max(1, oldRect.height()));
    m_x *= sx;
    m_y *= sy;
    // Rebuilds the text fragment by fragment, scaling each explicit point size by the horizontal
    // factor; a fragment with no point size reads 0 and keeps the default font.
    QTextDocument* doc = newTextDocument();
    doc->setDefaultFont(m_document->defaultFont());
    QTextCursor cursor(doc);
    bool firstBlock = true;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        // A block break goes between blocks, never before the first, so the block count stays the
        // same.
        if (!firstBlock) cursor.insertBlock();
        firstBlock = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            QTextCharFormat format = fragment.charFormat();
            const float size = float(format.doubleProperty(QTextFormat::FontPointSize)) * sx;
            if (size > 0.0f)
                format.setFontPointSize(size);
            else
                format.clearProperty(QTextFormat::FontPointSize);
            cursor.insertText(fragment.text(), format);
        }
    }
    setDocument(doc);
    update();
}

void TextLayer::rotateFlip(int op)
{
    // Canvas width and height, or 0 with no project.
    const int W = m_project ? m_project->width() : 0, H = m_project ? m_project->height() : 0;
    const int hw = W / 2, hh = H / 2;
    const int xi = truncated(m_x), yi = truncated(m_y);
    switch (op) {
    case RotateCW90:
        m_transform = m_transform * QTransform().rotate(90);
        // On a 200 by 100 canvas (hw 100, hh 50), position (30, 20) becomes (100 + 50 - 20, 30 -
        // 100 + 50) = (130, -20).
        m_x = float(hw + hh - yi);
        m_y = float(xi - hw + hh);
        break;
    case Rotate180:
        m_transform = m_transform * QTransform().rotate(180);
        m_x = float(truncated(W - m_x));
        m_y = float(truncated(H - m_y));
        break;
    case RotateCCW90:
        m_transform = m_transform * QTransform().rotate(270);
        m_x = float(yi - hh + hw);
        m_y = float(hw - xi + hh);
        break;
    case FlipHorizontal:
        m_transform = m_transform * QTransform::fromScale(-1, 1);
        m_x = float(truncated(W - m_x));
        break;
    case FlipVertical:
        m_transform = m_transform * QTransform::fromScale(1, -1);
        m_y = float(truncated(H - m_y));
        break;
    default:
        break;
    }
    // The base class handles its part of the operation before update redraws with the new
    // transform and position.
    Layer::rotateFlip(op);
    update();
}

Layer* TextLayer::clone()
{
    auto* layer = new TextLayer(m_project);
    // The copied properties include the name; setting the document afterwards caches the cloned
    // first line, so a name that followed the text keeps following it.
    layer->copyPropertiesFrom(this);
    layer->setDocument(m_document->clone());
    layer->m_x = m_x;
    layer->m_y = m_y;
    layer->m_align = m_align;
    layer->m_transform = m_transform;
    layer->update();
    return layer;
}

ImageSurface* TextLayer::renderContent(ImageSurface*, ImageSurface*, const StepRect&)
{
    // No content leaves the composite as it is (blending the layers below over themselves would not).
    return m_rendered && !m_rendered->isEmpty() ? m_rendered : nullptr;
}
