#pragma once

#include <QByteArray>

struct FIBITMAP;

// The shot data of a camera raw file, as its parser reads it; 0 for what the file does not hold.
struct RawShotData
{
    float iso = 0.0f;
    float shutterSeconds = 0.0f;
    float aperture = 0.0f;    // f-number
    float focalLength = 0.0f; // millimetres
};

// Reads the shot data with the camera-raw decoder's parser (LibRaw) from the file's bytes; false
// when the parser does not take the file.
bool readRawShotData(const QByteArray& file, RawShotData* shot);

// Attaches the shot data of a camera raw file to its decoded 48-bit image as the EXIF tags
// "ISOSpeedRatings", "ExposureTime", "FNumber" and "FocalLength", where the camera-raw layer reads
// them: the image codec library decodes the pixels but leaves the shot data behind. Values the file
// does not hold (or holds as nonsense) are not attached; tags already there are kept.
void attachRawShotData(const QByteArray& file, FIBITMAP* raw);
