#pragma once

#include "document/layers/Layer.h"

// Declared layer kinds that nothing creates yet: no thumbnail, no clone.
class GroupLayer : public Layer
{
    Q_OBJECT
public:
    explicit GroupLayer(Project* project, QObject* parent = nullptr) : Layer(LayerType_Group, project, parent) {}
    ImageProvider* layerThumbnail() override { return nullptr; }
    Layer* clone() override { return nullptr; }
};
