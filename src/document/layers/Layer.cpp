/*
 * Implements the base layer: property setters that signal only on a real change, ownership of the
 * optional mask and its thumbnail, and the composite paths the compositor runs per region.
 * Subclasses supply pixels through renderContent, and can opt into cheaper bottom-layer paths
 * through rendersOpaqueInPlace and ignoresBelow; the base versions return scratch and false. Each
 * time the mask or its thumbnail is replaced, the mask's dataChanged connection is moved to the
 * current thumbnail. Canvas and image resizes change the mask first and then rebuild the thumbnail
 * at the new size.
 */
#include "document/layers/Layer.h"

#include "document/layers/LayerThumbnail.h"
#include "document/Project.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"

Layer::Layer(int layerType, Project* project, QObject* parent)
    : QObject(parent), m_project(project), m_layerType(layerType), m_blendOp(createBlendOp(0))
{
    // Numbered by the project's layer count at construction, so a project holding 3 layers names
    // it "Layer 3". Without a project it is "Layer 0".
    m_name = QStringLiteral("Layer %1").arg(project ? project->layers().size() : 0);
    // Sized to the canvas, or 1×1 without a project, and sharing the project lock when there is
    // one.
    m_maskThumbnail = new LayerThumbnail(project ? project->width() : 1, project ? project->height() : 1,
                                         project ? &project->mutex() : nullptr);
}

Layer::~Layer()
{
    // The thumbnail first: it lets go of the mask its render may be reading.
    delete m_maskThumbnail;
    // The layer owns its current mask.
    delete m_mask;
}

ImageProvider* Layer::maskThumbnailProvider() const
{
    return m_maskThumbnail;
}

void Layer::setName(const QString& name)
{
    if (name == m_name) return;
    m_name = name;
    Q_EMIT nameChanged();
}

void Layer::setIsSelected(bool value)
{
    if (value == m_isSelected) return;
    m_isSelected = value;
    Q_EMIT isSelectedChanged();
}

void Layer::setIsVisible(bool value)
{
    if (value == isVisible()) return;
    m_isVisible.store(value, std::memory_order_relaxed);
    Q_EMIT isVisibleChanged();
}

void Layer::setIsMaskLinked(bool value)
{
    if (value == m_isMaskLinked) return;
    m_isMaskLinked = value;
    Q_EMIT isMaskLinkedChanged();
}

void Layer::setOpacity(float value)
{
    if (value == opacity()) return;
    m_opacity.store(value, std::memory_order_relaxed);
    Q_EMIT opacityChanged();
    // Opacity alone also emits layerParamChanged.
    Q_EMIT layerParamChanged();
}

void Layer::setBlendMode(BlendMode mode)
{
    if (int(mode) == m_blendMode.load(std::memory_order_relaxed)) return;
    // Operators are shared and immutable: a pass still using the old one keeps a valid object.
    m_blendOp.store(createBlendOp(int(mode)), std::memory_order_release);
    m_blendMode.store(int(mode), std::memory_order_relaxed);
    Q_EMIT blendModeChanged();
}

void Layer::setIsMaskSelected(bool value)
{
    if (value == isMaskSelected()) return;
    // setIsMaskEnabled(false) deselects first, so a selected mask is always an enabled one.
    if (value && !isMaskEnabled()) return;
    m_isMaskSelected.store(value, std::memory_order_relaxed);
    Q_EMIT isMaskSelectedChanged();
}

void Layer::setIsMaskEnabled(bool value)
{
    if (value == isMaskEnabled()) return;
    if (!value) setIsMaskSelected(false);
    m_isMaskEnabled.store(value, std::memory_order_relaxed);
    Q_EMIT isMaskEnabledChanged();
}

void Layer::setMask(ImageSurface* surface)
{
    // Setting the same surface again changes nothing and emits no signals.
    if (surface == m_mask) return;
    // Edits to the outgoing mask must no longer refresh this thumbnail.
    if (m_mask) disconnect(m_mask, &ImageSurfaceQObject::dataChanged, m_maskThumbnail, &LayerThumbnail::update);
    m_mask = surface;
    if (surface) {
        m_maskThumbnail->setSurface(surface);
        connect(surface, &ImageSurfaceQObject::dataChanged, m_maskThumbnail, &LayerThumbnail::update);
    } else {
        // The old mask now belongs to the caller, who may delete it: the thumbnail must let go.
        m_maskThumbnail->setSurface(nullptr);
    }
    // A new mask becomes the selected paint target, and clearing the mask deselects it.
    setIsMaskSelected(surface != nullptr);
    setIsMaskEnabled(true);
    Q_EMIT hasMaskChanged();
}

void Layer::copyPropertiesFrom(Layer* other)
{
    // The mask is deep-copied, so the two layers never share one surface.
    if (ImageSurface* m = other->mask()) {
        auto* copy = new ImageSurface(m->rect());
        copy->copyFrom(m);
        copy->setOutsideColour(m->outsideColour());
        copy->setMono(m->isMono());
        setMask(copy);
    }
    // A layer named "Sky" becomes "Sky(Copy)".
    setName(other->name() + QStringLiteral("(Copy)"));
    setOpacity(other->opacity());
    setIsVisible(other->isVisible());
    setIsMaskSelected(other->isMaskSelected());
    setIsMaskLinked(other->isMaskLinked());
    setIsMaskEnabled(other->isMaskEnabled());
    setBlendMode(other->blendMode());
}

void Layer::compositeOnto(ImageSurface* out, ImageSurface* scratch, const StepRect& region)
{
    // A null result means nothing to draw, and out is left as it is.
    ImageSurface* content = renderContent(scratch, out, region);
    if (!content) return;
    compositeContentOnto(out, content, region);
}

void Layer::compositeContentOnto(ImageSurface* out, const ImageSurface* content, const StepRect& region)
{
    // A disabled mask composites as if there were none.
    const ImageSurface* mask = isMaskEnabled() ? m_mask : nullptr;
    blendOp()->compositeMasked(out, out, content, mask, region, opacity());
}

void Layer::compositeAsBottom(ImageSurface* out, ImageSurface* scratch, const StepRect& region)
{
    // Opaque Normal content at opacity 1 without an enabled mask gives the same pixels as
    // clear-then-blend, so it is written straight into out.
    if (rendersOpaqueInPlace() && blendMode() == BlendMode_Normal && opacity() == 1.0f &&
        !(isMaskEnabled() && m_mask)) {
        renderContent(out, nullptr, region);
        return;
    }
    if (ignoresBelow()) {
        // A null render makes blendOverNothing clear the region.
        blendOverNothing(out, renderContent(scratch, nullptr, region), region);
        return;
    }
    // The general path is to clear the region, then composite as for any other layer.
    out->clearRect(region);
    compositeOnto(out, scratch, region);
}

bool Layer::rendersOpaqueInPlace() const
{
    return false;
}

bool Layer::ignoresBelow() const
{
    return false;
}

void Layer::blendOverNothing(ImageSurface* out, const ImageSurface* top, const StepRect& region)
{
    if (!top) {
        out->clearRect(region);
        return;
    }
    // An empty surface reads its outside colour everywhere: the cleared out, without the clear.
    ImageSurface cleared(0, 0);
    // The 0×0 surface supplies out's outside colour as the "below" input.
    cleared.setOutsideColour(out->outsideColour());
    blendOp()->compositeMasked(out, &cleared, top, isMaskEnabled() ? m_mask : nullptr, region, opacity());
}

void Layer::compositeSubstitute(ImageSurface* out, ImageSurface* substitute, const StepRect& region, bool asBottom)
{
    // With the mask not selected, the substitute stands in for the layer's content.
    if (!isMaskSelected()) {
        if (asBottom)
            blendOverNothing(out, substitute, region);
        else
            blendOp()->compositeMasked(out, out, substitute, isMaskEnabled() ? m_mask : nullptr, region, opacity());
        return;
    }
    // The content is rendered over what lies below it, here the cleared out.
    if (asBottom) out->clearRect(region);
    Paint16Surface* stroke = m_project ? m_project->strokeBuffer() : nullptr;
    // Scratch comes from the stroke buffer's low plane, or is null without a project or buffer.
    ImageSurface* scratch = stroke ? stroke->lowPlane() : nullptr;
    ImageSurface* content = renderContent(scratch, out, region);
    if (!content) return;
    blendOp()->compositeMasked(out, out, content, substitute, region, opacity());
}

void Layer::notifySurfacesChanged()
{
    if (ImageSurface* p = pixelSurface()) p->markChanged();
    if (m_mask) m_mask->markChanged();
}

QRect Layer::bounds() const
{
    // A layer without a project has an empty rectangle as its bounds.
    if (!m_project) return QRect();
    return QRect(0, 0, m_project->width(), m_project->height());
}

void Layer::moveBy(const QPoint& delta)
{
    // The base moves only the mask; subclasses move their own pixels.
    if (m_mask) m_mask->setPos(m_mask->pos() + delta);
}

void Layer::replaceMaskThumbnail(int width, int height)
{
    // The connection is dropped before the thumbnail it targets goes away.
    if (m_mask) disconnect(m_mask, &ImageSurfaceQObject::dataChanged, m_maskThumbnail, &LayerThumbnail::update);
    // Released later (the interface may still show it), but it lets go of the surface now.
    m_maskThumbnail->setSurface(nullptr);
    m_maskThumbnail->deleteLater();
    m_maskThumbnail = new LayerThumbnail(width, height, m_project ? &m_project->mutex() : nullptr);
    if (m_mask) {
        m_maskThumbnail->setSurface(m_mask);
        connect(m_mask, &ImageSurfaceQObject::dataChanged, m_maskThumbnail, &LayerThumbnail::update);
    }
}

void Layer::resizeMaskCanvas(const QRect& rect, bool clip)
{
    if (!m_mask) return;
    // With clip, the mask is cropped to the new canvas. It is then shifted so the new rect's
    // top-left becomes the origin: a new rect at (10,20) moves a mask at (50,50) to (40,30).
    if (clip) m_mask->resizeTo(rect & m_mask->rect());
    m_mask->setPos(m_mask->pos() - rect.topLeft());
    m_mask->markChanged();
}

void Layer::resizeCanvas(const QRect& rect, bool clip)
{
    resizeMaskCanvas(rect, clip);
    // The thumbnail must match the new canvas size.
    replaceMaskThumbnail(rect.width(), rect.height());
    Q_EMIT thumbnailChanged();
}

void Layer::rescaleMask(const QRect& oldRect, const QRect& newRect)
{
    if (!m_mask) return;
    // qMax keeps a zero-width old rect from dividing by zero. Going from 100 to 50 on both axes
    // gives 0.5, so a mask at (20,10,40,40) becomes (10,5,20,20).
    const float sx = float(newRect.width()) / float(qMax(1, oldRect.width()));
    const float sy = float(newRect.height()) / float(qMax(1, oldRect.height()));
    const QRect r = m_mask->rect();
    m_mask->rescale(QRect(int(r.x() * sx), int(r.y() * sy), int(r.width() * sx), int(r.height() * sy)), 0);
    m_mask->markChanged();
}

void Layer::resizeImage(const QRect& oldRect, const QRect& newRect)
{
    rescaleMask(oldRect, newRect);
    replaceMaskThumbnail(newRect.width(), newRect.height());
    Q_EMIT thumbnailChanged();
}

void Layer::rotateFlipMask(int op)
{
    if (!m_mask || !m_project) return;
    // The transform is taken within the canvas rect, which is why it needs a project.
    m_mask->rotateFlip(op, m_project->canvasRect());
    m_mask->markChanged();
}

// The base transforms only the mask.
void Layer::rotateFlip(int op)
{
    rotateFlipMask(op);
}

ImageSurface* Layer::paintSurface()
{
    // Painting targets the mask only while it is selected; otherwise the base offers no surface.
    return isMaskSelected() ? m_mask : nullptr;
}

ImageSurface* Layer::pixelSurface()
{
    return nullptr;
}

void Layer::paintOverlay(ImageCanvas*, QPainter*) {}

void Layer::prepareRender() {}

ImageSurface* Layer::renderContent(ImageSurface* scratch, ImageSurface*, const StepRect&)
{
    // The base returns scratch as it was given.
    return scratch;
}
