/*
 * Defines the ImageCanvas interface's virtual destructor out of line, defaulted.
 */
#include "filters/ImageCanvas.h"

ImageCanvas::~ImageCanvas() = default;
