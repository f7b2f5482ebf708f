/*
 * Runs two paint-drop layers as one two-pass filter. preparePass takes one snapshot of both
 * members' parameters for each pass. processTile paints the broad layer in pass 0, then in pass 1
 * paints the detail layer and composites. The setters forward to the members, so the broad layer
 * follows size and only the detail layer follows rotation spread.
 */
#include "effects/paintdrops/BrushStrokesFilter.h"

#include "effects/EffectMath.h"
#include "filters/FilterProcess.h"
#include "imaging/BlendOp.h"

namespace {
// Both member states are taken together, so every tile of a pass reads the same parameters for
// both layers.
class BrushStrokesState : public FilterPassState
{
public:
    BrushStrokesState(std::shared_ptr<const PaintDropFilter::State> b, std::shared_ptr<const PaintDropFilter::State> d)
        : broad(std::move(b)), detail(std::move(d))
    {
    }
    const std::shared_ptr<const PaintDropFilter::State> broad;
    const std::shared_ptr<const PaintDropFilter::State> detail;
};
} // namespace

// All three objects share one display name; the broad layer's rotation spread is never set here or
// by setRotVariation, so it keeps its own.
BrushStrokesFilter::BrushStrokesFilter()
    : AreaFilter(tr("Brush Strokes")), broadStrokes(tr("Brush Strokes")), detailStrokes(tr("Brush Strokes"))
{
    broadStrokes.setDropTexture(QStringLiteral(":/Textures/Images/Filters/StrokeBroad.png"));
    detailStrokes.setDropTexture(QStringLiteral(":/Textures/Images/Filters/StrokeDetail.png"));
    detailStrokes.setCopySource(false);
    broadStrokes.setSizeVariation(1.0f);
    detailStrokes.setSizeVariation(1.0f);
    // m_size starts at 0, so this store always counts as a change: the broad layer gets 160 and
    // the detail layer 80.
    setSize(80.0f);
    setRotVariation(0.5f);
}

void BrushStrokesFilter::setSize(float value)
{
    if (!EffectMath::storeChanged(m_size, value)) return;
    broadStrokes.setSize(value * 2.0f);
    detailStrokes.setSize(value);
    Q_EMIT sizeChanged();
    Q_EMIT parameterChanged();
}

void BrushStrokesFilter::setRotVariation(float value)
{
    if (!EffectMath::storeChanged(m_rotVariation, value)) return;
    detailStrokes.setRotVariation(value);
    Q_EMIT rotVariationChanged();
    Q_EMIT parameterChanged();
}

QRect BrushStrokesFilter::inputRect(const QRect& rect)
{
    return broadStrokes.inputRect(rect) | detailStrokes.inputRect(rect);
}

int BrushStrokesFilter::passCount(int)
{
    return 2;
}

QString BrushStrokesFilter::controls() const
{
    return QStringLiteral("FilterDialogs/BrushStrokeControls.qml");
}

void BrushStrokesFilter::onTargetChanged(Project* project, ImageSurface* target)
{
    broadStrokes.setTarget(project, target);
    detailStrokes.setTarget(project, target);
}

FilterPassStatePtr BrushStrokesFilter::preparePass(int)
{
    return std::make_shared<BrushStrokesState>(broadStrokes.makeState(), detailStrokes.makeState());
}

void BrushStrokesFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    std::shared_ptr<const BrushStrokesState> state = std::dynamic_pointer_cast<const BrushStrokesState>(item->passState);
    // A missing or foreign pass state is replaced by a fresh snapshot, which reads the properties
    // as they are now rather than at pass start.
    if (!state) state = std::static_pointer_cast<const BrushStrokesState>(preparePass(item->pass));
    if (item->pass == 0) {
        broadStrokes.paint(dst, src, item, *state->broad);
        return;
    }
    // Detail strokes from the original layer on a transparent background, then over the broad strokes.
    detailStrokes.paint(dst, item->source ? item->source : src, item, *state->detail);
    // A stopped run skips the composite and leaves this tile as only the detail strokes.
    if (item->stopRequested()) return;
    BlendNormal().composite(dst, src, dst, item->region, 1.0f);
}
