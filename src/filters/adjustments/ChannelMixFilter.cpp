/*
 * Mixes channels per pixel. The setters map each property to a fixed slot of m_params.v, and
 * preparePass snapshots those weights into the pass state. processTile passes the snapshot, or the
 * members when there is none, to channelMixKernel. The kernel computes each output channel as a
 * weighted sum of red, green and blue plus an offset, truncates it to 0..255 and keeps alpha.
 */
#include "filters/adjustments/ChannelMixFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"

using namespace ColourKernel;

ChannelMixFilter::ChannelMixFilter() : PointFilter(tr("Channel Mixer")) {}

// Slot indices here must match the getters in the header: four slots for each output channel, in
// red, green, blue order.
MORVANTA_PARAM_SETTER_FLOAT(ChannelMixFilter, setRedR, m_params.v[0], redRChanged)
MORVANTA_PARAM_SETTER_FLOAT(ChannelMixFilter, setRedG, m_params.v[1], redGChanged)
MORVANTA_PARAM_SETTER_FLOAT(ChannelMixFilter, setRedB, m_params.v[2], redBChanged)
MORVANTA_PARAM_SETTER_FLOAT(ChannelMixFilter, setRedOffset, m_params.v[3], redOffsetChanged)
MORVANTA_PARAM_SETTER_FLOAT(ChannelMixFilter, setGreenR, m_params.v[4], greenRChanged)
MORVANTA_PARAM_SETTER_FLOAT(ChannelMixFilter, setGreenG, m_params.v[5], greenGChanged)
MORVANTA_PARAM_SETTER_FLOAT(ChannelMixFilter, setGreenB, m_params.v[6], greenBChanged)
MORVANTA_PARAM_SETTER_FLOAT(ChannelMixFilter, setGreenOffset, m_params.v[7], greenOffsetChanged)
MORVANTA_PARAM_SETTER_FLOAT(ChannelMixFilter, setBlueR, m_params.v[8], blueRChanged)
MORVANTA_PARAM_SETTER_FLOAT(ChannelMixFilter, setBlueG, m_params.v[9], blueGChanged)
MORVANTA_PARAM_SETTER_FLOAT(ChannelMixFilter, setBlueB, m_params.v[10], blueBChanged)
MORVANTA_PARAM_SETTER_FLOAT(ChannelMixFilter, setBlueOffset, m_params.v[11], blueOffsetChanged)

QString ChannelMixFilter::controls() const
{
    return QStringLiteral("FilterDialogs/ChannelMixControls.qml");
}

bool ChannelMixFilter::supportsMonochrome() const
{
    return false;
}

FilterPassStatePtr ChannelMixFilter::preparePass(int)
{
    return makeState(m_params);
}

void ChannelMixFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    channelMixKernel(dst, src, item->region, passParams(item, m_params), item);
}

void channelMixKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                      const ChannelMixFilter::Params& params, FilterProcess* item)
{
    // Weights from files are limited far beyond the panel's range, so every sum stays finite.
    float w[12];
    // NaN weights become 0 and the rest are clamped to plus or minus 1e6, so 3e7 becomes 1e6.
    for (int i = 0; i < 12; ++i)
        w[i] = clampF(std::isnan(params.v[i]) ? 0.0f : params.v[i], -1.0e6f, 1.0e6f);
    // Offsets are fractions of full scale: 0.5 adds 127.5.
    const float offR = 255.0f * w[3], offG = 255.0f * w[7], offB = 255.0f * w[11];
    pointWalk(dst, src, region, item, [&](quint32 p, int, int) {
        const float r = float(red(p)), g = float(green(p)), b = float(blue(p));
        // Float addition is not associative, so this summation order fixes which side of a whole
        // number each sum falls on before truncation. With the defaults, ro is just r.
        const int ro = truncClamped(((b * w[2] + offR) + r * w[0]) + g * w[1], 0, 255);
        const int go = truncClamped(((b * w[6] + offG) + r * w[4]) + g * w[5], 0, 255);
        const int bo = truncClamped(((b * w[10] + offB) + r * w[8]) + g * w[9], 0, 255);
        // Alpha bits pass through unchanged; only the low 24 bits are rebuilt.
        return (p & 0xff000000u) | quint32(ro) << 16 | quint32(go) << 8 | quint32(bo);
    });
}
