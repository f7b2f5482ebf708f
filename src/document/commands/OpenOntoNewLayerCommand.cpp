/*
 * Turns an opened FreeImage bitmap into a layer at prepare time. RGB16 goes, with its reduced
 * copies, to a camera-raw layer. Anything else becomes 32-bit if needed and is copied into a
 * bitmap layer.
 */
#include "document/commands/OpenOntoNewLayerCommand.h"

#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "document/Project.h"

#include <FreeImage.h>

OpenOntoNewLayerCommand::OpenOntoNewLayerCommand(FIBITMAP* image, const QString& layerName,
                                                 RawReducedCopies&& rawCopies)
    : NewLayerCommand(tr("Open Onto New Layer")), m_image(image), m_layerName(layerName),
      m_rawCopies(std::move(rawCopies))
{
}

OpenOntoNewLayerCommand::~OpenOntoNewLayerCommand()
{
    // Non-null only when the command was never prepared.
    if (m_image) FreeImage_Unload(m_image);
}

void OpenOntoNewLayerCommand::prepare(Project* project)
{
    prepareInsertion(project);
    // Taking the bitmap out of m_image first means the destructor cannot unload it again, whatever
    // path follows.
    FIBITMAP* image = m_image;
    m_image = nullptr;
    if (!project || !image) {
        if (image) FreeImage_Unload(image);
        setDiscarded(true);
        return;
    }
    if (FreeImage_GetImageType(image) == FIT_RGB16) {
        // The camera-raw layer takes the bitmap.
        m_layer = new CameraRawLayer(project, image, std::move(m_rawCopies));
    } else {
        if (FreeImage_GetImageType(image) != FIT_BITMAP || FreeImage_GetBPP(image) != 32) {
            // The original is unloaded either way; a failed conversion gives null and discards the
            // step.
            FIBITMAP* converted = FreeImage_ConvertTo32Bits(image);
            FreeImage_Unload(image);
            image = converted;
        }
        if (!image) {
            setDiscarded(true);
            return;
        }
        const int w = int(FreeImage_GetWidth(image)), h = int(FreeImage_GetHeight(image));
        // Rows come top row first (the image bridge flips them on load).
        const QImage wrapped(FreeImage_GetBits(image), w, h, int(FreeImage_GetPitch(image)),
                             QImage::Format_ARGB32);
        // The QImage only wraps FreeImage's memory, so the layer must be built before the unload.
        m_layer = new BitmapLayer(project, wrapped);
        FreeImage_Unload(image);
    }
    m_layer->setName(m_layerName);
}
