/*
 * A layer whose pixels are a point filter's output over the composite beneath it. The constructor
 * or setFilter hands the filter the project as its target and forwards its parameterChanged signal
 * to the project. Canvas resizes, image resizes and rotations run the base Layer step first and
 * then move, rescale or turn the PointFilter's own geometry. Each render pass calls prepareRender,
 * which starts the filter's pass 0, before renderContent runs the filter over a region into the
 * scratch surface.
 */
#include "document/layers/AdjustmentLayer.h"

#include "document/Project.h"
#include "filters/FilterProcess.h"
#include "filters/FilterRegistry.h"
#include "filters/PointFilter.h"
#include "imaging/IconProvider.h"

AdjustmentLayer::AdjustmentLayer(Project* project, PointFilter* filter, QObject* parent)
    : Layer(LayerType_Adjustment, project, parent),
      m_icon(new IconProvider(QStringLiteral(":/UI/Qml/Images/Icons/FxLayer.png")))
{
    // With a null filter the layer has none, and renderContent then returns null.
    if (filter) setFilter(filter);
}

AdjustmentLayer::~AdjustmentLayer()
{
    if (m_filter) {
        // Both connections are cut before destroyFilter, so nothing the filter emits while it is
        // disposed of reaches this layer or the project.
        disconnect(m_filter, nullptr, this, nullptr);
        if (m_project) disconnect(m_filter, nullptr, m_project, nullptr);
        destroyFilter(m_filter);
    }
    delete m_icon;
}

QObject* AdjustmentLayer::filterObject() const
{
    return m_filter;
}

void AdjustmentLayer::setFilter(Filter* filter)
{
    const bool changed = filter != m_filter;
    m_filter = filter;
    if (changed) Q_EMIT filterChanged();
    if (!filter) return;
    filter->setTarget(m_project, nullptr);
    if (m_project) connect(filter, &Filter::parameterChanged, m_project, &Project::filterParamChanged);
}

ImageProvider* AdjustmentLayer::layerThumbnail()
{
    if (auto* pf = qobject_cast<PointFilter*>(m_filter))
        if (ImageProvider* p = pf->layerThumbnail()) return p;
    return m_icon;
}

void AdjustmentLayer::resizeCanvas(const QRect& rect, bool clip)
{
    // The bounds are taken before the base resize, so the filter moves from the old top-left
    // corner to the new rect's top-left corner.
    const QRect b = bounds();
    Layer::resizeCanvas(rect, clip);
    if (auto* pf = qobject_cast<PointFilter*>(m_filter)) pf->translate(b.topLeft(), rect.topLeft());
}

void AdjustmentLayer::resizeImage(const QRect& oldRect, const QRect& newRect)
{
    Layer::resizeImage(oldRect, newRect);
    if (auto* pf = qobject_cast<PointFilter*>(m_filter)) pf->rescale(oldRect, newRect);
}

void AdjustmentLayer::rotateFlip(int op)
{
    const QRect b = bounds();
    Layer::rotateFlip(op);
    if (auto* pf = qobject_cast<PointFilter*>(m_filter)) pf->rotateFlip(b, op);
}

Layer* AdjustmentLayer::clone()
{
    if (!m_filter) return nullptr;
    // The new filter is made through the registry from the class name of the current one; clone
    // gives null when there is no filter or the result is not a PointFilter.
    auto* filter = qobject_cast<PointFilter*>(createFilter(QString::fromLatin1(m_filter->metaObject()->className())));
    if (!filter) return nullptr;
    filter->setIsAdjustmentLayer(true);
    auto* layer = new AdjustmentLayer(m_project, filter);
    // The parameters are copied only after the layer exists, so setFilter has already set the
    // target and connected parameterChanged.
    filter->setParams(m_filter->getParams());
    layer->copyPropertiesFrom(this);
    return layer;
}

void AdjustmentLayer::prepareRender()
{
    if (m_filter) m_filter->beginPass(0);
}

ImageSurface* AdjustmentLayer::renderContent(ImageSurface* scratch, ImageSurface* below, const StepRect& region)
{
    // Without a filter or a scratch surface nothing is rendered and null is returned.
    if (!m_filter || !scratch) return nullptr;
    FilterProcess process(m_project, m_filter, below, below, scratch, region, 1, 0, QRect());
    m_filter->runTile(scratch, below, &process);
    return scratch;
}
