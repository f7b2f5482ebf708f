#include "filters/adjustments/ColourPresetFilter.h"

#include "filters/FilterPreviewProvider.h"
#include "filters/adjustments/PointKernel.h"
#include "imaging/ObjectModel.h"

#include <QFileInfo>
#include <QImage>

ColourPresetFilter::ColourPresetFilter() : m_presets(new ObjectModel) {}

ColourPresetFilter::~ColourPresetFilter()
{
    delete m_presets;
    qDeleteAll(m_previews);
    delete m_previewSource;
}

void ColourPresetFilter::setPresetIdx(int idx)
{
    if (m_presetFiles.isEmpty()) return;
    idx = std::clamp(idx, 0, int(m_presetFiles.size()) - 1);
    if (idx == m_presetIdx) return;
    m_presetIdx = idx;
    loadPreset(m_presetFiles.at(idx));
    Q_EMIT presetIdxChanged();
}

void ColourPresetFilter::setBlendAmount(float v)
{
    if (!(v < m_blendAmount || v > m_blendAmount)) return;
    m_blendAmount = v;
    Q_EMIT blendAmountChanged();
    Q_EMIT parameterChanged();
}

void ColourPresetFilter::setVignette(float v)
{
    if (!(v < m_vignette || v > m_vignette)) return;
    m_vignette = v;
    Q_EMIT vignetteChanged();
    Q_EMIT parameterChanged();
}

QObject* ColourPresetFilter::presets() const
{
    renderThumbnails();
    return m_presets;
}

QStringList ColourPresetFilter::presetNames() const
{
    QStringList names;
    for (const QString& file : m_presetFiles)
        names << QFileInfo(file).baseName();
    return names;
}

QString ColourPresetFilter::controls() const
{
    return QStringLiteral("FilterDialogs/ColourPresetControls.qml");
}

bool ColourPresetFilter::supportsMonochrome() const
{
    return false;
}

void ColourPresetFilter::onTargetChanged(Project* project, ImageSurface* target)
{
    CurvesFilter::onTargetChanged(project, target);
    renderThumbnails();
    m_presetIdx = -1;
    setPresetIdx(0);
}

void ColourPresetFilter::buildPresets(const QString& preview, const QStringList& files)
{
    m_presetFiles = files;
    m_previewImage = preview;
}

void ColourPresetFilter::renderThumbnails() const
{
    if (m_previewSource || m_presetFiles.isEmpty()) return;
    m_previewSource = new ImageSurface(QImage(m_previewImage).convertToFormat(QImage::Format_ARGB32));
    for (const QString& file : m_presetFiles) {
        auto* provider = new FilterPreviewProvider;
        ColourPresetFilter look;
        look.loadPreset(file);
        provider->render(&look, m_previewSource);
        m_previews.append(provider);
        m_presets->append(provider);
    }
}

FilterPassStatePtr ColourPresetFilter::preparePass(int pass)
{
    auto state = std::make_shared<ColourPresetPassState>();
    const auto curves = std::static_pointer_cast<const CurvesPassState>(CurvesFilter::preparePass(pass));
    static_cast<CurvesPassState&>(*state) = *curves;
    state->blendAmount = PointKernel::finiteOr0(m_blendAmount);
    state->vignette = PointKernel::finiteOr0(m_vignette);
    return state;
}

void blendVignetteRow(float blendAmount, float vignette, int cx, int cy, const quint32* source, quint32* d,
                      int count, int step, int x0, int y)
{
    const double edge = double(0.3f);
    const double dy = cy != 0 ? std::max(0.0, std::abs(double(cy - y) / double(cy)) - edge) : 0.0;
    const float unit = 0.003921568859368563f;
    const float keep = 1.0f - blendAmount;
    for (int i = 0; i < count; ++i) {
        const ptrdiff_t k = ptrdiff_t(i) * step;
        const int x = x0 + i * step;
        const double dx = cx != 0 ? std::max(0.0, std::abs(double(cx - x) / double(cx)) - edge) : 0.0;
        const float f = float(1.0 - 0.5 * double(vignette) * (dx * dx + dy * dy));
        const quint32 dp = d[k], op = source[k];
        quint32 out = op & 0xff000000u;
        for (int shift = 0; shift <= 16; shift += 8) {
            const float dc = float((dp >> shift) & 0xff) * unit;
            const float oc = float((op >> shift) & 0xff) * unit;
            const float c = (dc * blendAmount + oc * keep) * f * 255.0f;
            const float clamped = std::isfinite(c) ? std::clamp(c, 0.0f, 255.0f) : 0.0f;
            out |= quint32(std::nearbyint(clamped)) << shift;
        }
        d[k] = out;
    }
}

void ColourPresetFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const auto* state = dynamic_cast<const ColourPresetPassState*>(item->passState.get());
    if (!state) return;
    const bool blend = state->vignette > 0.0f || state->blendAmount < 1.0f;
    const int cx = item->canvasBounds.width() / 2;
    const int cy = item->canvasBounds.height() / 2;
    PointKernel::forEachRow(dst, src, item,
                            [state, blend, cx, cy](const quint32* in, quint32* out, int count, int step, int x, int y) {
                                curvesRow(*state, in, out, count, step);
                                if (blend)
                                    blendVignetteRow(state->blendAmount, state->vignette, cx, cy, in, out, count,
                                                     step, x, y);
                            });
}

QuickColourFilter::QuickColourFilter()
{
    setName(tr("Quick Color"));
    QStringList files;
    for (const QString& n : lookNames())
        files << QStringLiteral(":/Presets/Curves/%1.mcp").arg(n);
    buildPresets(QStringLiteral(":/Textures/Images/Filters/QuickColourPreview.png"), files);
}

QStringList QuickColourFilter::lookNames()
{
    return {QStringLiteral("Miami"),      QStringLiteral("Helsinki"),  QStringLiteral("Torquay"),
            QStringLiteral("Bern"),       QStringLiteral("Dakar"),     QStringLiteral("London"),
            QStringLiteral("Madrid"),     QStringLiteral("Riga"),      QStringLiteral("Palma"),
            QStringLiteral("Panama"),     QStringLiteral("Bucharest"), QStringLiteral("Oban"),
            QStringLiteral("Bristol"),    QStringLiteral("Casablanca"), QStringLiteral("Minsk"),
            QStringLiteral("SanJose"),    QStringLiteral("Gaborone"),  QStringLiteral("Sofia"),
            QStringLiteral("Dublin"),     QStringLiteral("Kampala"),   QStringLiteral("Freetown"),
            QStringLiteral("Scarborough"), QStringLiteral("Warsaw"),   QStringLiteral("Abuja"),
            QStringLiteral("Kiev"),       QStringLiteral("Lisbon"),    QStringLiteral("Prague")};
}

MonochromeFilter::MonochromeFilter()
{
    setName(tr("Monochrome"));
    QStringList files;
    for (int i = 1; i <= 9; ++i)
        files << QStringLiteral(":/Presets/Curves/BW-%1.mcp").arg(i);
    buildPresets(QStringLiteral(":/Textures/Images/Filters/MonochromePreview.png"), files);
}
