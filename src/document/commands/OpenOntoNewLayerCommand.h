#pragma once

#include "document/commands/NewLayerCommand.h"
#include "imaging/pyramid/RawHalving.h"

struct FIBITMAP;

// Adds an opened image as a new layer: a camera-raw layer for a 48-bit RGB bitmap, else a bitmap
// layer. The command owns the bitmap until it is prepared; preparing releases it. A camera raw
// image's reduced copies come made (by the open's thread: preparing runs on the GUI thread); copies
// not given, or not made for the image, are made when it is prepared.
class OpenOntoNewLayerCommand : public NewLayerCommand
{
    Q_OBJECT
public:
    OpenOntoNewLayerCommand(FIBITMAP* image, const QString& layerName, RawReducedCopies&& rawCopies = {});
    ~OpenOntoNewLayerCommand() override;

    void prepare(Project* project) override;

private:
    FIBITMAP* m_image;
    QString m_layerName;
    RawReducedCopies m_rawCopies;
};
