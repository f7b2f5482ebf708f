/*
 * Out-of-line definitions for the base provider, so a subclass needs to supply only image().
 */
#include "imaging/ImageProvider.h"

ImageProvider::ImageProvider(QObject* parent) : QObject(parent) {}

ImageProvider::~ImageProvider() = default;

void ImageProvider::update() {}
