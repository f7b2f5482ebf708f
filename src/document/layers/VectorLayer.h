#pragma once

#include "document/layers/Layer.h"

// Declared layer kind that nothing creates yet: no thumbnail, no clone.
class VectorLayer : public Layer
{
    Q_OBJECT
public:
    explicit VectorLayer(Project* project, QObject* parent = nullptr) : Layer(LayerType_Vector, project, parent) {}
    ImageProvider* layerThumbnail() override { return nullptr; }
    Layer* clone() override { return nullptr; }
};
