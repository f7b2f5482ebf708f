#include "imaging/codecs/TiffCodec.h"

#include "imaging/CheckedSize.h"
#include "imaging/ImageFile.h"

#include <QIODevice>

#include <FreeImage.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

// libtiff's largest single allocation (a strip or tile buffer, a tag's values): a strip of a large
// uncompressed 16-bit RGBA image fits, a forged byte count of gigabytes does not.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t(1) << 30;
// The decoded bytes of one band of strips or tiles we hold at once.
constexpr quint64 kMaxBandBytes = quint64(3) << 30;
// A band may always take this much; beyond it, at most kBandOverhang times the image's own rows of it.
constexpr quint64 kBandAllowance = quint64(64) << 20;
constexpr quint64 kBandOverhang = 4;

constexpr int kPhotometricMinIsWhite = 0, kPhotometricMinIsBlack = 1, kPhotometricRgb = 2,
              kPhotometricPalette = 3, kPhotometricSeparated = 5, kPhotometricCieLab = 8,
              kPhotometricIccLab = 9;

// ---- libtiff over a QIODevice ----

tmsize_t deviceRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* device = static_cast<QIODevice*>(handle);
    const qint64 got = device->read(static_cast<char*>(buffer), qint64(size));
    return got < 0 ? 0 : tmsize_t(got);
}

tmsize_t deviceWrite(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t deviceSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* device = static_cast<QIODevice*>(handle);
    qint64 target = qint64(offset);
    if (whence == SEEK_CUR)
        target = device->pos() + qint64(offset);
    else if (whence == SEEK_END)
        target = device->size() + qint64(offset);
    // Positions past the end read nothing; a buffer device cannot stand there, so it stops at its end.
    if (target < 0) return toff_t(-1);
    target = std::min(target, device->size());
    return device->seek(target) ? toff_t(target) : toff_t(-1);
}

int deviceClose(thandle_t)
{
    return 0;
}

toff_t deviceSize(thandle_t handle)
{
    return toff_t(static_cast<QIODevice*>(handle)->size());
}

int dropMessage(TIFF*, void*, const char*, const char*, va_list)
{
    return 1; // handled: nothing is printed
}

struct TiffCloser
{
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle openTiff(QIODevice& device)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, dropMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, dropMessage, nullptr);
    if (!device.seek(0)) {
        TIFFOpenOptionsFree(options);
        return nullptr;
    }
    // "m": no memory mapping (the procedures below read through the device).
    TIFF* tif = TIFFClientOpenExt("image", "rm", &device, deviceRead, deviceWrite, deviceSeek, deviceClose,
                                  deviceSize, nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    return TiffHandle(tif);
}

// ---- the layout ----

struct Layout
{
    quint32 width = 0, height = 0;
    int bits = 0, samples = 0, photometric = -1;
    bool separate = false, tiled = false;
    // Colour samples (1 grey, 3 RGB or L*a*b*, 4 CMYK); the sample index of the alpha, -1 for none.
    int colours = 0, alpha = -1;
    bool associated = false;
    bool floating = false; // IEEE samples of 32 or 64 bits: 0 to 1 is black to white, clamped
    quint32 blockWidth = 0, blockHeight = 0; // a tile, or a strip (the image's width)
    // A palette image's colour map: 2^bits entries of 16 bits a channel, owned by libtiff.
    const uint16_t* map[3] = {nullptr, nullptr, nullptr};
};

// The layout of the current directory when we read it; false to leave it to the codec library.
bool readLayout(TIFF* tif, Layout* l)
{
    uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l->width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l->height) ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // Old-style JPEG and the RGBA-only interpretations stay with the codec library.
    l->floating = format == SAMPLEFORMAT_IEEEFP && (bits == 32 || bits == 64) &&
                  (photometric == kPhotometricMinIsWhite || photometric == kPhotometricMinIsBlack ||
                   photometric == kPhotometricRgb);
    if ((format != SAMPLEFORMAT_UINT && !l->floating) || compression == COMPRESSION_OJPEG) return false;
    l->bits = bits;
    l->samples = samples;
    l->photometric = photometric;
    l->separate = planar == PLANARCONFIG_SEPARATE;
    switch (photometric) {
    case kPhotometricMinIsWhite:
    case kPhotometricMinIsBlack:
        if ((bits < 1 || bits > 16) && !l->floating) return false;
        l->colours = 1;
        break;
    case kPhotometricRgb:
        if (bits != 8 && bits != 16 && !l->floating) return false;
        l->colours = 3;
        break;
    case kPhotometricPalette: {
        // Palette images with extra samples (the codec library misplaces their alpha); plain ones
        // stay with it.
        if ((bits != 1 && bits != 2 && bits != 4 && bits != 8) || samples < 2 || l->floating) return false;
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
            return false;
        l->map[0] = red;
        l->map[1] = green;
        l->map[2] = blue;
        l->colours = 1;
        break;
    }
    case kPhotometricSeparated: {
        uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        if (inkSet != INKSET_CMYK || (bits != 8 && bits != 16)) return false;
        l->colours = 4;
        break;
    }
    case kPhotometricCieLab:
    case kPhotometricIccLab:
        if (bits != 8) return false;
        l->colours = 3;
        break;
    default:
        return false;
    }
    if (samples < l->colours) return false;
    // The alpha: the first extra sample, when it says it is alpha.
    uint16_t extras = 0;
    uint16_t* kinds = nullptr;
    const bool extrasTagged =
        samples > l->colours && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
    if (extrasTagged && extras > 0 && kinds &&
        (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA)) {
        // The extra samples are the last ones of a pixel.
        l->alpha = samples - extras;
        if (l->alpha < l->colours) return false;
        l->associated = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    } else if (!extrasTagged && photometric == kPhotometricRgb && samples == 4) {
        // RGB with a fourth sample and no ExtraSamples tag at all: other readers take the fourth
        // for straight alpha (an extra sample tagged unspecified stays a sample nobody shows).
        l->alpha = 3;
    }
    l->tiled = TIFFIsTiled(tif);
    if (l->tiled) {
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l->blockWidth) ||
            !TIFFGetField(tif, TIFFTAG_TILELENGTH, &l->blockHeight))
            return false;
    } else {
        uint32_t rows = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        l->blockWidth = l->width;
        l->blockHeight = rows == 0 ? l->height : std::min(rows, l->height);
    }
    return l->blockWidth > 0 && l->blockHeight > 0;
}

// ---- samples ----

// A sample of a decoded strip or tile: `index` counts samples from the start of its row.
inline quint32 sampleAt(const uchar* row, quint64 index, int bits)
{
    switch (bits) {
    case 8:
        return row[index];
    case 16: {
        quint16 v;
        std::memcpy(&v, row + 2 * index, 2); // libtiff hands 16-bit samples over in the machine's order
        return v;
    }
    case 1:
    case 2:
    case 4: {
        const quint64 bit = index * quint64(bits);
        return (row[bit >> 3] >> (8 - bits - int(bit & 7))) & ((1u << bits) - 1);
    }
    default: {
        // Samples packed across byte boundaries (3, 5 to 7 and 9 to 15 bits), most significant bit
        // first: only the bytes the sample covers are read.
        const quint64 bit = index * quint64(bits);
        const int skip = int(bit & 7);
        const int bytes = (skip + bits + 7) / 8;
        quint32 v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | row[(bit >> 3) + quint64(i)];
        return (v >> (8 * bytes - skip - bits)) & ((1u << bits) - 1);
    }
    }
}

// A sample of `bits` bits spread over 0..255 (round(v x 255 / max)).
inline quint32 to8(quint32 v, int bits)
{
    switch (bits) {
    case 8:
        return v;
    case 16:
        return (v + 128) / 257;
    default: {
        const quint32 max = (1u << bits) - 1;
        return (v * 255 + max / 2) / max; // exact for 1, 2 and 4 bits
    }
    }
}

// A floating-point sample (32 or 64 bits, in the machine's order as libtiff hands it over).
inline double floatSampleAt(const uchar* row, quint64 index, int bits)
{
    if (bits == 32) {
        float v;
        std::memcpy(&v, row + 4 * index, 4);
        return v;
    }
    double v;
    std::memcpy(&v, row + 8 * index, 8);
    return v;
}

// A floating-point sample as 0..255: 0 to 1 spread over it, anything below (or not a number) 0,
// anything above 255.
inline quint32 floatTo8(double v)
{
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return 255;
    return quint32(std::lround(v * 255.0));
}

// Associated alpha divided out of a colour sample at its own precision.
inline quint32 unpremultiplied(quint32 c, quint32 a, quint32 max)
{
    if (a == 0) return 0;
    return std::min(max, (c * max + a / 2) / a);
}

inline quint8 srgbEncoded(double linear)
{
    const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return quint8(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

} // namespace

void tiff_codec::labToSrgb(double l, double a, double b, quint8 rgb[3])
{
    // The D50 white of ICC colour management.
    constexpr double xw = 0.9642, yw = 1.0, zw = 0.8249;
    const auto finv = [](double t) {
        constexpr double delta = 6.0 / 29.0;
        return t > delta ? t * t * t : 3.0 * delta * delta * (t - 4.0 / 29.0);
    };
    const double fy = (l + 16.0) / 116.0;
    const double x = xw * finv(fy + a / 500.0), y = yw * finv(fy), z = zw * finv(fy - b / 200.0);
    // XYZ (D50) to linear sRGB: the inverse of sRGB's primaries adapted from D65 to D50 (Bradford).
    const double r = 3.1338561 * x - 1.6168667 * y - 0.4906146 * z;
    const double g = -0.9787684 * x + 1.9161415 * y + 0.0334540 * z;
    const double bl = 0.0719453 * x - 0.2289914 * y + 1.4052427 * z;
    rgb[0] = srgbEncoded(r);
    rgb[1] = srgbEncoded(g);
    rgb[2] = srgbEncoded(bl);
}

FIBITMAP* tiff_codec::decodeFirstPage(QIODevice& device, Result* result)
{
    *result = Result{};
    TiffHandle tif = openTiff(device);
    if (!tif) return nullptr; // libtiff refused the header or the first directory
    Layout l;
    if (!readLayout(tif.get(), &l)) {
        result->status = Status::NotHandled;
        return nullptr;
    }
    result->width = l.width;
    result->height = l.height;
    if (l.width == 0 || l.height == 0 || l.width > quint32(kMaxImageSide) ||
        l.height > quint32(kMaxImageSide) || qint64(l.width) * l.height > kMaxImagePixels) {
        result->status = l.width == 0 || l.height == 0 ? Status::Damaged : Status::TooLarge;
        return nullptr;
    }

    // A band is one row of tiles, or one strip, of every plane we use. libtiff only promises that a
    // block's size fits in 63 bits: every product here is checked, and one that overflows is a band
    // beyond the limits.
    using checked_size::product;
    const int planes = l.separate ? l.samples : 1;
    const int perBlockPixel = l.separate ? 1 : l.samples; // samples of a pixel within a block
    const std::optional<quint64> blockRowBytes = checked_size::bytesOfBits(
        product<quint64>(l.blockWidth, quint64(perBlockPixel), quint64(l.bits)));
    const std::optional<quint64> blockBytes =
        blockRowBytes ? product<quint64>(*blockRowBytes, l.blockHeight) : std::nullopt;
    const quint64 blocksAcross = (quint64(l.width) + l.blockWidth - 1) / l.blockWidth;
    const quint64 expected = quint64(l.tiled ? TIFFTileSize64(tif.get()) : TIFFStripSize64(tif.get()));
    if (blockBytes && (*blockBytes == 0 || expected != *blockBytes)) return nullptr;
    // The bytes of one band of one plane, and of all planes; the bytes of one band of the image itself
    // (all planes): tiles reaching far past a small image are refused before the band is allocated.
    const std::optional<quint64> planeBandBytes = blockBytes ? product(*blockBytes, blocksAcross) : std::nullopt;
    const std::optional<quint64> bandBytes =
        planeBandBytes ? product(*planeBandBytes, quint64(planes)) : std::nullopt;
    const std::optional<quint64> imageRowBytes =
        checked_size::bytesOfBits(product<quint64>(l.width, quint64(l.samples), quint64(l.bits)));
    const std::optional<quint64> imageBandBytes =
        imageRowBytes ? product(*imageRowBytes, std::min<quint64>(l.blockHeight, l.height)) : std::nullopt;
    const std::optional<quint64> bandLimit =
        imageBandBytes ? product(kBandOverhang, *imageBandBytes) : std::nullopt;
    if (!checked_size::atMost(bandBytes, kMaxBandBytes) ||
        !checked_size::atMost(bandBytes, std::max(kBandAllowance, bandLimit.value_or(kMaxBandBytes)))) {
        result->status = Status::Unsupported;
        if (l.tiled)
            result->layout = "TIFF tiles of " + QByteArray::number(l.blockWidth) + " x " +
                             QByteArray::number(l.blockHeight) + " pixels";
        else
            result->layout = "TIFF strips of " + QByteArray::number(l.blockHeight) + " rows";
        return nullptr;
    }
    // Within the band limit from here on.
    const quint64 rowBytes = *blockRowBytes, bytes = *blockBytes;
    // The planes a pixel needs: its colours and its alpha.
    std::vector<int> used;
    for (int c = 0; c < l.colours; ++c)
        used.push_back(c);
    if (l.alpha >= 0) used.push_back(l.alpha);
    std::vector<std::vector<uchar>> band(size_t(l.separate ? l.samples : 1));
    for (int p = 0; p < planes; ++p)
        if (!l.separate || std::find(used.begin(), used.end(), p) != used.end())
            band[size_t(p)].resize(size_t(*planeBandBytes));

    FIBITMAP* dib = FreeImage_AllocateT(FIT_BITMAP, int(l.width), int(l.height), 32, FI_RGBA_RED_MASK,
                                        FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (!dib) {
        result->status = Status::TooLarge;
        return nullptr;
    }
    const quint32 max = l.floating ? 0u : l.bits == 16 ? 65535u : (1u << l.bits) - 1; // of integer samples
    const bool fastRgb8 = !l.separate && l.bits == 8 && l.photometric == kPhotometricRgb && !l.associated;
    const bool whiteIsZero = l.photometric == kPhotometricMinIsWhite;
    for (quint32 y0 = 0; y0 < l.height; y0 += l.blockHeight) {
        const quint32 rows = std::min(l.blockHeight, l.height - y0);
        for (int p = 0; p < planes; ++p) {
            if (band[size_t(p)].empty()) continue;
            for (quint64 bx = 0; bx < blocksAcross; ++bx) {
                uchar* to = band[size_t(p)].data() + bx * bytes;
                const tmsize_t got =
                    l.tiled ? TIFFReadEncodedTile(
                                  tif.get(),
                                  TIFFComputeTile(tif.get(), quint32(bx) * l.blockWidth, y0, 0, uint16_t(p)),
                                  to, tmsize_t(bytes))
                            : TIFFReadEncodedStrip(tif.get(), TIFFComputeStrip(tif.get(), y0, uint16_t(p)),
                                                   to, tmsize_t(bytes));
                // A strip holds only the rows left at the bottom; anything shorter is damage.
                const quint64 needed = l.tiled ? bytes : rowBytes * rows;
                if (got < 0 || quint64(got) < needed) {
                    FreeImage_Unload(dib);
                    return nullptr;
                }
            }
        }
        for (quint32 r = 0; r < rows; ++r) {
            auto* line = reinterpret_cast<quint32*>(FreeImage_GetScanLine(dib, int(l.height - 1 - (y0 + r))));
            for (quint64 bx = 0; bx < blocksAcross; ++bx) {
                quint32* out = line + bx * l.blockWidth;
                const quint32 columns = quint32(std::min<quint64>(l.blockWidth, l.width - bx * l.blockWidth));
                // Where each used sample's row starts in this block, and its first sample's index there.
                const uchar* rowOf[5];
                quint64 firstOf[5];
                for (size_t i = 0; i < used.size(); ++i) {
                    const int plane = l.separate ? used[i] : 0;
                    rowOf[i] = band[size_t(plane)].data() + bx * bytes + quint64(r) * rowBytes;
                    firstOf[i] = l.separate ? 0 : quint64(used[i]);
                }
                if (fastRgb8) {
                    // 8-bit RGB pixels side by side, with straight alpha or none: the common photo.
                    const uchar* p = rowOf[0];
                    const int step = l.samples, a = l.alpha;
                    for (quint32 cx = 0; cx < columns; ++cx, p += step)
                        out[cx] = (a >= 0 ? quint32(p[a]) : 255u) << 24 | quint32(p[0]) << 16 |
                                  quint32(p[1]) << 8 | p[2];
                    continue;
                }
                if (l.floating) {
                    for (quint32 cx = 0; cx < columns; ++cx) {
                        double f[5] = {0, 0, 0, 0, 0};
                        for (size_t i = 0; i < used.size(); ++i)
                            f[i] = floatSampleAt(rowOf[i], quint64(cx) * quint64(perBlockPixel) + firstOf[i],
                                                 l.bits);
                        quint32 a = 255;
                        if (l.alpha >= 0) {
                            const double alpha = f[used.size() - 1];
                            if (l.associated)
                                for (int c = 0; c < l.colours; ++c)
                                    f[c] = alpha > 0.0 ? f[c] / alpha : 0.0;
                            a = floatTo8(alpha);
                        }
                        quint32 red, green, blue;
                        if (l.colours == 1) {
                            red = green = blue = whiteIsZero ? 255 - floatTo8(f[0]) : floatTo8(f[0]);
                        } else {
                            red = floatTo8(f[0]);
                            green = floatTo8(f[1]);
                            blue = floatTo8(f[2]);
                        }
                        out[cx] = a << 24 | red << 16 | green << 8 | blue;
                    }
                    continue;
                }
                for (quint32 cx = 0; cx < columns; ++cx) {
                    quint32 v[5] = {0, 0, 0, 0, 0};
                    for (size_t i = 0; i < used.size(); ++i)
                        v[i] = sampleAt(rowOf[i], quint64(cx) * quint64(perBlockPixel) + firstOf[i], l.bits);
                    quint32 a = 255;
                    if (l.alpha >= 0) {
                        const quint32 alpha = v[used.size() - 1];
                        if (l.associated && l.photometric != kPhotometricPalette)
                            for (int c = 0; c < l.colours; ++c)
                                v[c] = unpremultiplied(v[c], alpha, max);
                        a = to8(alpha, l.bits);
                    }
                    quint32 red, green, blue;
                    switch (l.photometric) {
                    case kPhotometricMinIsWhite:
                    case kPhotometricMinIsBlack: {
                        const quint32 g = whiteIsZero ? 255 - to8(v[0], l.bits) : to8(v[0], l.bits);
                        red = green = blue = g;
                        break;
                    }
                    case kPhotometricRgb:
                        red = to8(v[0], l.bits);
                        green = to8(v[1], l.bits);
                        blue = to8(v[2], l.bits);
                        break;
                    case kPhotometricPalette: // the map holds 2^bits entries, one for every index
                        red = to8(l.map[0][v[0]], 16);
                        green = to8(l.map[1][v[0]], 16);
                        blue = to8(l.map[2][v[0]], 16);
                        break;
                    case kPhotometricSeparated: {
                        // Pillow's rounding: (255 - K) - round(C x (255 - K) / 255).
                        const quint32 nk = 255 - to8(v[3], l.bits);
                        const auto ink = [&](quint32 c) {
                            const quint32 t = to8(c, l.bits) * nk + 128;
                            return nk - (((t >> 8) + t) >> 8);
                        };
                        red = ink(v[0]);
                        green = ink(v[1]);
                        blue = ink(v[2]);
                        break;
                    }
                    default: { // L*a*b*: a and b signed bytes, or offset by 128
                        const double lightness = v[0] * 100.0 / 255.0;
                        const double av = l.photometric == kPhotometricCieLab ? double(qint8(quint8(v[1])))
                                                                              : double(v[1]) - 128.0;
                        const double bv = l.photometric == kPhotometricCieLab ? double(qint8(quint8(v[2])))
                                                                              : double(v[2]) - 128.0;
                        quint8 rgb[3];
                        labToSrgb(lightness, av, bv, rgb);
                        red = rgb[0];
                        green = rgb[1];
                        blue = rgb[2];
                        break;
                    }
                    }
                    out[cx] = a << 24 | red << 16 | green << 8 | blue;
                }
            }
        }
    }
    FreeImage_SetDotsPerMeterX(dib, 0);
    FreeImage_SetDotsPerMeterY(dib, 0);
    result->status = Status::Decoded;
    return dib;
}
