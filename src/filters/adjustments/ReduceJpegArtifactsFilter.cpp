/*
 * Keeps all of the noise reduction's behaviour under its own name and with its own controls
 * document.
 */
#include "filters/adjustments/ReduceJpegArtifactsFilter.h"

ReduceJpegArtifactsFilter::ReduceJpegArtifactsFilter() : DenoiseFilter(tr("Reduce Jpeg Artifacts")) {}

QString ReduceJpegArtifactsFilter::controls() const
{
    return QStringLiteral("FilterDialogs/ReduceJpegArtifactsControls.qml");
}
