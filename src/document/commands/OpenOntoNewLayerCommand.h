#pragma once

#include "document/commands/NewLayerCommand.h"

struct FIBITMAP;

// Adds an opened image as a new layer: a camera-raw layer for a 48-bit RGB bitmap, else a bitmap
// layer. The command owns the bitmap until it is prepared; preparing releases it.
class OpenOntoNewLayerCommand : public NewLayerCommand
{
    Q_OBJECT
public:
    OpenOntoNewLayerCommand(FIBITMAP* image, const QString& layerName);
    ~OpenOntoNewLayerCommand() override;

    void prepare(Project* project) override;

private:
    FIBITMAP* m_image;
    QString m_layerName;
};
