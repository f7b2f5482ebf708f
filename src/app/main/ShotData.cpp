/*
 * Turns the shot data that the raw parser reads into EXIF tags on a decoded FreeImage bitmap.
 * attachRawShotData reads the values and range-checks ISO, then passes the other three through
 * setRational. setRational converts each value to a rational with toRational and skips it when
 * that fails. setTag adds a tag only when no tag with that key is already in the EXIF metadata.
 */
#include "app/main/ShotData.h"

#include <FreeImage.h>

#include <cmath>
#include <numeric>

namespace {

// A positive, finite value as an EXIF rational: whole numbers over 1, others over a denominator of at
// most a million (1/250 s stays 1/250).
bool toRational(float value, DWORD out[2])
{
    if (!(value > 0.0f) || !std::isfinite(value) || value > 1e6f) return false;
    if (value < 1.0f) {
        // A shutter of 0.004 s gives reciprocal 250, which rounds to 250 within the 0.25 allowed,
        // so the result is 1/250.
        const double reciprocal = 1.0 / double(value);
        const double whole = std::round(reciprocal);
        if (whole >= 1.0 && whole <= 1e6 && std::fabs(reciprocal - whole) < 1e-3 * whole) {
            out[0] = 1;
            out[1] = DWORD(whole);
            return true;
        }
    }
    // An aperture of 2.8 becomes 2800000/1000000; their gcd, 200000, reduces it to 14/5.
    unsigned long long num = (unsigned long long)std::llround(double(value) * 1e6), den = 1000000;
    if (num == 0) return false;
    const unsigned long long g = std::gcd(num, den);
    num /= g, den /= g;
    if (num > 0xffffffffull) return false;
    out[0] = DWORD(num);
    out[1] = DWORD(den);
    return true;
}

void setTag(FIBITMAP* dib, const char* key, WORD id, FREE_IMAGE_MDTYPE type, DWORD count, DWORD length,
            const void* value)
{
    FITAG* existing = nullptr;
    if (FreeImage_GetMetadata(FIMD_EXIF_EXIF, dib, key, &existing) && existing) return;
    FITAG* tag = FreeImage_CreateTag();
    if (!tag) return;
    if (FreeImage_SetTagKey(tag, key) && FreeImage_SetTagID(tag, id) && FreeImage_SetTagType(tag, type) &&
        FreeImage_SetTagCount(tag, count) && FreeImage_SetTagLength(tag, length) && FreeImage_SetTagValue(tag, value))
        FreeImage_SetMetadata(FIMD_EXIF_EXIF, dib, key, tag);
    FreeImage_DeleteTag(tag);
}

void setRational(FIBITMAP* dib, const char* key, WORD id, float value)
{
    DWORD r[2];
    if (toRational(value, r)) setTag(dib, key, id, FIDT_RATIONAL, 1, sizeof r, r);
}

} // namespace

void attachRawShotData(const QByteArray& file, FIBITMAP* raw)
{
    RawShotData shot;
    if (!raw || !readRawShotData(file, &shot)) return;
    if (shot.iso >= 1.0f && shot.iso <= 65535.0f) {
        const WORD iso = WORD(std::lround(shot.iso));
        setTag(raw, "ISOSpeedRatings", 0x8827, FIDT_SHORT, 1, sizeof iso, &iso);
    }
    setRational(raw, "ExposureTime", 0x829a, shot.shutterSeconds);
    setRational(raw, "FNumber", 0x829d, shot.aperture);
    setRational(raw, "FocalLength", 0x920a, shot.focalLength);
}
