#include "imaging/ImageFile.h"

#include "imaging/AllocationFault.h"
#include "imaging/CheckedSize.h"
#include "imaging/ImageMetadata.h"
#include "imaging/codecs/BmpCodec.h"
#include "imaging/codecs/GifScreen.h"
#include "imaging/codecs/IcoCodec.h"
#include "imaging/codecs/Jpeg2000GreyAlpha.h"
#include "imaging/codecs/JpegCodec.h"
#include "imaging/codecs/JpegHeader.h"
#include "imaging/codecs/PngWriter.h"
#include "imaging/codecs/TiffWriter.h"
#include "imaging/codecs/PngExif.h"
#include "imaging/codecs/TargaGrey.h"
#include "imaging/codecs/TiffCodec.h"
#include "imaging/codecs/TiffLayout.h"
#include "imaging/pyramid/AreaScale.h"

#include <QBuffer>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>

#include <FreeImage.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

namespace {

std::mutex libraryMutex;
bool libraryReady = false;

void dropMessage(FREE_IMAGE_FORMAT, const char*) {}

// FreeImage I/O over a QIODevice, so that file names never pass through an 8-bit conversion.
// Nothing may unwind through the codec library's frames (nor libpng's, libtiff's, libjpeg's and
// OpenJPEG's below them): the callbacks catch what the device throws and answer a short read or write.
unsigned DLL_CALLCONV qtIoRead(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    if (size == 0 || count == 0) return 0;
    auto* device = static_cast<QIODevice*>(handle);
    qint64 got = 0;
    try {
        got = device->read(static_cast<char*>(buffer), qint64(size) * count);
    } catch (...) {
        got = 0;
    }
    if (got < 0) got = 0;
    return unsigned(got / size);
}

unsigned DLL_CALLCONV qtIoWrite(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    if (size == 0 || count == 0) return 0;
    auto* device = static_cast<QIODevice*>(handle);
    qint64 written = 0;
    try {
        written = device->write(static_cast<const char*>(buffer), qint64(size) * count);
    } catch (...) {
        written = 0;
    }
    if (written < 0) written = 0;
    return unsigned(written / size);
}

// The handle of a save through the codec library: its file, and why a write failed. A failed write
// comes up short, and so does every later one; the file is dropped whatever the library makes of it
// (some of its writers carry on past a short write). Two of its writers do not take a short write
// well: the JPEG 2000 writer's stream (OpenJPEG's) retries one for ever, and the JPEG writer leaks
// its row buffer when libjpeg gives up on one. For those a failed write is taken as written and its
// bytes, and all later ones, are dropped: the library comes to its ordinary end.
struct SaveHandle
{
    QIODevice* device = nullptr;
    bool takesShortWrites = true;
    bool failed = false;
    bool outOfMemory = false;
};

unsigned DLL_CALLCONV saveIoWrite(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    auto* save = static_cast<SaveHandle*>(handle);
    if (size == 0 || count == 0) return 0;
    if (save->failed) return save->takesShortWrites ? 0 : count;
    qint64 written = 0;
    try {
        // The buffered save file's write buffer grows here.
        allocationPoint();
        written = save->device->write(static_cast<const char*>(buffer), qint64(size) * count);
    } catch (const std::bad_alloc&) {
        save->outOfMemory = true;
        written = -1;
    } catch (...) {
        written = -1;
    }
    if (written != qint64(size) * count) {
        save->failed = true;
        if (!save->takesShortWrites) return count;
    }
    if (written < 0) written = 0;
    return unsigned(written / size);
}

unsigned DLL_CALLCONV saveIoRead(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return qtIoRead(buffer, size, count, static_cast<SaveHandle*>(handle)->device);
}

int DLL_CALLCONV qtIoSeek(fi_handle handle, long offset, int origin)
{
    auto* device = static_cast<QIODevice*>(handle);
    qint64 target = offset;
    if (origin == SEEK_CUR)
        target += device->pos();
    else if (origin == SEEK_END)
        target += device->size();
    if (target < 0) return -1;
    // A file may be positioned past its end, where reads give nothing. A device that cannot (a
    // QBuffer holding a file in memory) stops at its end instead: left where it was, a codec that
    // skips forward would read the same bytes again and again.
    if (target > device->size() && !qobject_cast<QFileDevice*>(device)) target = device->size();
    return device->seek(target) ? 0 : -1;
}

long DLL_CALLCONV qtIoTell(fi_handle handle)
{
    return long(static_cast<QIODevice*>(handle)->pos());
}

FreeImageIO qtIo()
{
    FreeImageIO io;
    io.read_proc = qtIoRead;
    io.write_proc = qtIoWrite;
    io.seek_proc = qtIoSeek;
    io.tell_proc = qtIoTell;
    return io;
}

int DLL_CALLCONV saveIoSeek(fi_handle handle, long offset, int origin)
{
    return qtIoSeek(static_cast<SaveHandle*>(handle)->device, offset, origin);
}

long DLL_CALLCONV saveIoTell(fi_handle handle)
{
    return qtIoTell(static_cast<SaveHandle*>(handle)->device);
}

// FreeImage I/O over a SaveHandle.
FreeImageIO saveIo()
{
    FreeImageIO io;
    io.read_proc = saveIoRead;
    io.write_proc = saveIoWrite;
    io.seek_proc = saveIoSeek;
    io.tell_proc = saveIoTell;
    return io;
}

// The codec library's format for a file name, judged by its suffix only.
FREE_IMAGE_FORMAT formatOfName(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix();
    if (suffix.isEmpty()) return FIF_UNKNOWN;
    const QByteArray probe = "x." + suffix.toUtf8();
    return FreeImage_GetFIFFromFilename(probe.constData());
}

bool sizeAllowed(qint64 width, qint64 height)
{
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

// Replaces a bitmap by the result of an operation on it, keeping its metadata; null when the
// operation failed (the old bitmap is released either way).
FIBITMAP* replaceBitmap(FIBITMAP* old, FIBITMAP* result)
{
    if (result && result != old) FreeImage_CloneMetadata(result, old);
    if (result != old) FreeImage_Unload(old);
    return result;
}

// Conversion to 32 bits with fallbacks for the types FreeImage_ConvertTo32Bits refuses (16-bit and
// floating-point greyscale, floating-point colour).
FIBITMAP* convertTo32(FIBITMAP* dib)
{
    // 16-bit samples (greyscale, RGB, RGBA) become round(v x 255 / 65535), as common readers give
    // them: the codec library's own conversions drop the low byte (RGB) or stretch the image's range
    // of values over 0..255 (greyscale, so a dark image came out bright).
    const FREE_IMAGE_TYPE sixteen = FreeImage_GetImageType(dib);
    if (sixteen == FIT_UINT16 || sixteen == FIT_RGB16 || sixteen == FIT_RGBA16) {
        const unsigned w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
        FIBITMAP* out = FreeImage_AllocateT(FIT_BITMAP, int(w), int(h), 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                            FI_RGBA_BLUE_MASK);
        if (!out) return nullptr;
        const auto to8 = [](unsigned v) { return BYTE((v + 128) / 257); };
        for (unsigned y = 0; y < h; ++y) {
            const auto* in = reinterpret_cast<const WORD*>(FreeImage_GetScanLine(dib, int(y)));
            BYTE* o = FreeImage_GetScanLine(out, int(y));
            for (unsigned x = 0; x < w; ++x, o += 4) {
                if (sixteen == FIT_UINT16) {
                    o[FI_RGBA_RED] = o[FI_RGBA_GREEN] = o[FI_RGBA_BLUE] = to8(in[x]);
                    o[FI_RGBA_ALPHA] = 255;
                } else {
                    const int n = sixteen == FIT_RGB16 ? 3 : 4;
                    const WORD* p = in + size_t(x) * size_t(n);
                    o[FI_RGBA_RED] = to8(p[0]);
                    o[FI_RGBA_GREEN] = to8(p[1]);
                    o[FI_RGBA_BLUE] = to8(p[2]);
                    o[FI_RGBA_ALPHA] = n == 4 ? to8(p[3]) : 255;
                }
            }
        }
        FreeImage_SetDotsPerMeterX(out, FreeImage_GetDotsPerMeterX(dib));
        FreeImage_SetDotsPerMeterY(out, FreeImage_GetDotsPerMeterY(dib));
        return out;
    }
    if (FIBITMAP* direct = FreeImage_ConvertTo32Bits(dib)) return direct;
    FIBITMAP* standard = nullptr;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib);
    if (type == FIT_RGBF || type == FIT_RGBAF) {
        // Float colour is tone-mapped to 8 bits a channel by the codec library's own operator.
        standard = FreeImage_ToneMapping(dib, FITMO_DRAGO03, 0, 0);
        if (!standard) standard = FreeImage_ConvertTo24Bits(dib);
    } else
        standard = FreeImage_ConvertToStandardType(dib, TRUE);
    if (!standard) return nullptr;
    FIBITMAP* result = FreeImage_ConvertTo32Bits(standard);
    FreeImage_Unload(standard);
    return result;
}

// A quarter turn (FreeImage's counter-clockwise degrees) replacing the bitmap. Depths FreeImage
// cannot turn (4 and 16 bits a pixel) are converted to 32 bits first.
FIBITMAP* rotateBitmap(FIBITMAP* dib, double angle)
{
    FIBITMAP* turned = FreeImage_Rotate(dib, angle, nullptr);
    if (!turned) {
        if (FIBITMAP* wide = convertTo32(dib)) {
            turned = FreeImage_Rotate(wide, angle, nullptr);
            FreeImage_Unload(wide);
        }
    }
    return replaceBitmap(dib, turned);
}

// FreeImage bitmaps of top-down 0xAARRGGBB pixels. The 24-bit one is built in one pass rather than
// as a 32-bit copy converted afterwards: large buffers cost most in their first touch.
FIBITMAP* bitmap32FromPixels(const unsigned int* pixels, int width, int height)
{
    return FreeImage_ConvertFromRawBits(const_cast<BYTE*>(reinterpret_cast<const BYTE*>(pixels)), width,
                                        height, width * 4, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                        FI_RGBA_BLUE_MASK, TRUE);
}

FIBITMAP* bitmap24FromPixels(const unsigned int* pixels, int width, int height)
{
    FIBITMAP* dib =
        FreeImage_Allocate(width, height, 24, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (!dib) return nullptr;
    for (int y = 0; y < height; ++y) {
        const unsigned int* src = pixels + qsizetype(y) * width;
        BYTE* dst = FreeImage_GetScanLine(dib, height - 1 - y); // FreeImage's line 0 is the bottom row
        for (int x = 0; x < width; ++x, dst += 3) {
            // Without alpha in the file, transparent areas are composited over white, never left black.
            const unsigned int p = imagefile_detail::overWhite(src[x]);
            dst[FI_RGBA_BLUE] = BYTE(p);
            dst[FI_RGBA_GREEN] = BYTE(p >> 8);
            dst[FI_RGBA_RED] = BYTE(p >> 16);
        }
    }
    return dib;
}

quint16 readExifUInt16(const QByteArray& block, qint64 offset, bool bigEndian)
{
    if (offset < 0 || offset + 2 > block.size()) return 0;
    const auto* p = reinterpret_cast<const uchar*>(block.constData()) + offset;
    return bigEndian ? quint16((p[0] << 8) | p[1]) : quint16(p[0] | (p[1] << 8));
}

void setAsciiTag(FIBITMAP* bitmap, const char* key, WORD id, const QByteArray& text)
{
    FITAG* tag = FreeImage_CreateTag();
    if (!tag) return;
    const DWORD length = DWORD(text.size() + 1);
    FreeImage_SetTagKey(tag, key);
    FreeImage_SetTagID(tag, id);
    FreeImage_SetTagType(tag, FIDT_ASCII);
    FreeImage_SetTagCount(tag, length);
    FreeImage_SetTagLength(tag, length);
    FreeImage_SetTagValue(tag, text.constData()); // QByteArray data is zero-terminated
    FreeImage_SetMetadata(FIMD_EXIF_MAIN, bitmap, key, tag);
    FreeImage_DeleteTag(tag);
}

void setShortTag(FIBITMAP* bitmap, const char* key, WORD id, WORD value)
{
    FITAG* tag = FreeImage_CreateTag();
    if (!tag) return;
    FreeImage_SetTagKey(tag, key);
    FreeImage_SetTagID(tag, id);
    FreeImage_SetTagType(tag, FIDT_SHORT);
    FreeImage_SetTagCount(tag, 1);
    FreeImage_SetTagLength(tag, 2);
    FreeImage_SetTagValue(tag, &value);
    FreeImage_SetMetadata(FIMD_EXIF_MAIN, bitmap, key, tag);
    FreeImage_DeleteTag(tag);
}

// The EXIF Orientation value of a bitmap; 0 when it has no well-formed tag.
WORD exifOrientation(FIBITMAP* dib)
{
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, dib, "Orientation", &tag) || !tag ||
        FreeImage_GetTagType(tag) != FIDT_SHORT || FreeImage_GetTagCount(tag) < 1 ||
        FreeImage_GetTagLength(tag) < 2 || !FreeImage_GetTagValue(tag))
        return 0;
    WORD v = 0;
    std::memcpy(&v, FreeImage_GetTagValue(tag), sizeof v);
    return v;
}

// The EXIF a JPEG's header holds, attached as the codec library's EXIF reader would for the uses
// the editor has: the raw block (written back on saving a JPEG), Orientation and DateTime (a PNG
// save's modification time). The library never reads the block itself.
void attachExif(FIBITMAP* dib, const jpeg_header::Header& header)
{
    if (header.exif.isNull()) return;
    if (FITAG* tag = FreeImage_CreateTag()) {
        const DWORD length = DWORD(header.exif.size());
        FreeImage_SetTagKey(tag, "ExifRaw");
        FreeImage_SetTagType(tag, FIDT_BYTE);
        FreeImage_SetTagCount(tag, length);
        FreeImage_SetTagLength(tag, length);
        FreeImage_SetTagValue(tag, header.exif.constData());
        FreeImage_SetMetadata(FIMD_EXIF_RAW, dib, "ExifRaw", tag);
        FreeImage_DeleteTag(tag);
    }
    if (header.ifd0.hasOrientation) setShortTag(dib, "Orientation", 0x0112, WORD(header.ifd0.orientation));
    if (!header.ifd0.dateTime.isNull()) {
        if (FITAG* tag = FreeImage_CreateTag()) {
            const DWORD length = DWORD(header.ifd0.dateTime.size());
            FreeImage_SetTagKey(tag, "DateTime");
            FreeImage_SetTagID(tag, 0x0132);
            FreeImage_SetTagType(tag, FIDT_ASCII);
            FreeImage_SetTagCount(tag, length);
            FreeImage_SetTagLength(tag, length);
            FreeImage_SetTagValue(tag, header.ifd0.dateTime.constData());
            FreeImage_SetMetadata(FIMD_EXIF_MAIN, dib, "DateTime", tag);
            FreeImage_DeleteTag(tag);
        }
    }
}

// A JPEG file as the codec library may read it: its header without the EXIF segments, then the rest
// of the file from the first scan on. Empty when the header is not valid or the file too large.
QByteArray jpegWithoutExif(QIODevice& device, const jpeg_header::Header& header)
{
    if (!header.valid || device.size() > INT_MAX || !device.seek(header.scanData)) return QByteArray();
    QByteArray bytes = header.withoutExif.chopped(2); // without the closing end-of-image marker
    bytes += device.readAll();
    return bytes;
}

// Divides the colour of every pixel of a decoded bitmap by its alpha (rounded to nearest; alpha 0
// gives colour 0): 32-bit B, G, R, A and 64-bit RGBA16 bitmaps; others are left as they are.
void unpremultiply(FIBITMAP* dib)
{
    const unsigned w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib);
    if (type == FIT_BITMAP && FreeImage_GetBPP(dib) == 32) {
        for (unsigned y = 0; y < h; ++y) {
            BYTE* p = FreeImage_GetScanLine(dib, int(y));
            for (unsigned x = 0; x < w; ++x, p += 4) {
                const unsigned a = p[FI_RGBA_ALPHA];
                if (a == 255) continue;
                for (int c : {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE})
                    p[c] = a == 0 ? 0 : BYTE(std::min(255u, (p[c] * 255u + a / 2) / a));
            }
        }
    } else if (type == FIT_RGBA16) {
        for (unsigned y = 0; y < h; ++y) {
            auto* p = reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(dib, int(y)));
            for (unsigned x = 0; x < w; ++x, ++p) {
                const quint64 a = p->alpha;
                if (a == 65535) continue;
                for (WORD* c : {&p->red, &p->green, &p->blue})
                    *c = a == 0 ? 0 : WORD(std::min<quint64>(65535, (*c * quint64(65535) + a / 2) / a));
            }
        }
    }
}

} // namespace

void initImageFileLibrary()
{
    std::lock_guard<std::mutex> lock(libraryMutex);
    if (libraryReady) return;
    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(dropMessage);
    // FreeImage routes its codecs' messages to the handler above, except libtiff's when it uses the
    // system library, whose default handlers print to stderr. libtiff is loaded with FreeImage, so
    // its handlers are cleared through the dynamic linker without a build dependency of our own.
    using TiffHandlerSetter = void* (*)(void*);
    for (const char* setter : {"TIFFSetErrorHandler", "TIFFSetWarningHandler"})
        if (auto set = reinterpret_cast<TiffHandlerSetter>(dlsym(RTLD_DEFAULT, setter))) set(nullptr);
    libraryReady = true;
}

void shutdownImageFileLibrary()
{
    std::lock_guard<std::mutex> lock(libraryMutex);
    if (!libraryReady) return;
    FreeImage_DeInitialise();
    libraryReady = false;
}

void raiseImageAllocationLimit()
{
    // Megabytes; room for the largest accepted image at 64 bits a pixel (16-bit PNGs decode so).
    QImageReader::setAllocationLimit(int(kMaxImagePixels * 8 / (1024 * 1024)));
}

namespace {

// Turns a bitmap (FreeImage's rows, bottom row first) upright by an EXIF orientation value; other
// values leave it as it is. Null when an operation failed (the bitmap is released).
FIBITMAP* orientBitmap(FIBITMAP* dib, int orientation)
{
    // Angles are FreeImage's, counter-clockwise.
    bool ok = true;
    switch (orientation) {
    case 2:
        ok = FreeImage_FlipHorizontal(dib);
        break;
    case 3:
        ok = FreeImage_FlipHorizontal(dib) && FreeImage_FlipVertical(dib);
        break;
    case 4:
        ok = FreeImage_FlipVertical(dib);
        break;
    case 5:
        ok = FreeImage_FlipHorizontal(dib);
        if (ok) dib = rotateBitmap(dib, 90);
        break;
    case 6:
        dib = rotateBitmap(dib, 270);
        break;
    case 7:
        ok = FreeImage_FlipHorizontal(dib);
        if (ok) dib = rotateBitmap(dib, 270);
        break;
    case 8:
        dib = rotateBitmap(dib, 90);
        break;
    default:
        break;
    }
    if (!ok) {
        FreeImage_Unload(dib);
        return nullptr;
    }
    return dib;
}

} // namespace

FIBITMAP* imagefile_detail::finishLoadedBitmap(FIBITMAP* dib, int freeImageFormat, int orientation,
                                              bool forThumbnail)
{
    if (!dib) return nullptr;
    if (freeImageFormat != FIF_RAW) {
        if (orientation < 0) orientation = exifOrientation(dib);
        dib = orientBitmap(dib, orientation);
        if (!dib) return nullptr;
        const bool wanted = FreeImage_GetImageType(dib) == FIT_BITMAP &&
                            (FreeImage_GetBPP(dib) == 32 || (forThumbnail && FreeImage_GetBPP(dib) == 24));
        if (!wanted) {
            dib = replaceBitmap(dib, convertTo32(dib));
            if (!dib) return nullptr;
        }
    }
    if (forThumbnail) return dib;
    if (!FreeImage_FlipVertical(dib)) {
        FreeImage_Unload(dib);
        return nullptr;
    }
    return dib;
}

namespace {

void setStatus(ImageLoadStatus* status, ImageLoadError error, qint64 w = 0, qint64 h = 0, qint64 size = 0)
{
    if (!status) return;
    status->error = error;
    status->width = w;
    status->height = h;
    status->fileSize = size;
    status->layout.clear();
    status->bitsPerChannel = 0;
}

// The bits per channel a decoder's bitmap holds as the file stored them, before any conversion; 0
// for a type that says nothing of it.
int storedChannelBits(FIBITMAP* dib)
{
    switch (FreeImage_GetImageType(dib)) {
    case FIT_BITMAP:
        return 8;
    case FIT_UINT16:
    case FIT_INT16:
    case FIT_RGB16:
    case FIT_RGBA16:
        return 16;
    case FIT_UINT32:
    case FIT_INT32:
    case FIT_FLOAT:
    case FIT_RGBF:
    case FIT_RGBAF:
        return 32;
    case FIT_DOUBLE:
    case FIT_COMPLEX:
        return 64;
    default:
        return 0;
    }
}

// A decoded bitmap, with the bits per channel its decoder found noted in the status (a count out of
// any channel's range, from a header's untrusted field, tells nothing).
FIBITMAP* toldBits(FIBITMAP* dib, int bits, ImageLoadStatus* status)
{
    if (dib && status) status->bitsPerChannel = bits >= 1 && bits <= 64 ? bits : 0;
    return dib;
}

// Declared images of at most this many pixels pass the plausibility check whatever the file's size.
constexpr qint64 kPixelAllowance = qint64(1) << 16;
// The greatest expansion of deflate (1032 bytes out of one), at one bit a pixel.
constexpr qint64 kDeflatePixelsPerByte = 1032 * 8;
// A baseline or progressive JPEG spends at least a bit on each 8 x 8 block of the first scan.
constexpr qint64 kJpegPixelsPerByte = 1024;
// An LZW code of at most 12 bits stands for at most 4095 pixels.
constexpr qint64 kGifPixelsPerByte = 4096;
// A Targa run packet of one header byte and an 8-bit value gives 128 pixels.
constexpr qint64 kTargaRlePixelsPerByte = 128;

quint32 le16(const QByteArray& b, int at)
{
    if (at < 0 || at + 2 > b.size()) return 0;
    const auto* p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8;
}

quint32 le32(const QByteArray& b, int at)
{
    if (at < 0 || at + 4 > b.size()) return 0;
    const auto* p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint32 be32(const QByteArray& b, int at)
{
    if (at < 0 || at + 4 > b.size()) return 0;
    const auto* p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// The width, height and maximum value of a Netpbm header ("P3"/"P6", comments allowed); false when
// the header is malformed.
bool readPnmHeader(const QByteArray& head, qint64* values, int count = 3)
{
    int at = 2, found = 0;
    while (found < count && at < head.size()) {
        const char c = head[at];
        if (c == '#') {
            while (at < head.size() && head[at] != '\n' && head[at] != '\r')
                ++at;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            ++at;
        } else if (c >= '0' && c <= '9') {
            qint64 v = 0;
            while (at < head.size() && head[at] >= '0' && head[at] <= '9') {
                v = v * 10 + (head[at] - '0');
                if (v > (qint64(1) << 40)) return false;
                ++at;
            }
            values[found++] = v;
        } else {
            return false;
        }
    }
    return found == count;
}

} // namespace

namespace {

// A greyscale PNG's tRNS grey value made transparent as it should be: the codec library widens 1-,
// 2- and 4-bit samples to 8 bits but marks the palette entry of the unscaled value, so another grey
// (or none) came out transparent. Every palette entry of that grey, scaled to 8 bits, becomes
// transparent and every other one opaque. (16-bit greys come as RGBA with the alpha already set.)
void applyGreyTransparency(FIBITMAP* dib, QIODevice& device)
{
    int depth = 0;
    const int value = png_exif::greyTransparency(device, &depth);
    if (value < 0 || depth > 8 || FreeImage_GetImageType(dib) != FIT_BITMAP || FreeImage_GetBPP(dib) > 8) return;
    const unsigned colours = FreeImage_GetColorsUsed(dib);
    const RGBQUAD* palette = FreeImage_GetPalette(dib);
    if (colours == 0 || colours > 256 || !palette) return;
    const int top = (1 << depth) - 1;
    const int grey = (value * 255 + top / 2) / top;
    BYTE table[256];
    bool any = false;
    for (unsigned i = 0; i < colours; ++i) {
        const RGBQUAD& c = palette[i];
        const bool hidden = c.rgbRed == grey && c.rgbGreen == grey && c.rgbBlue == grey;
        table[i] = hidden ? 0 : 255;
        any = any || hidden;
    }
    if (any) FreeImage_SetTransparencyTable(dib, table, int(colours));
}

} // namespace

bool imagefile_detail::isOfferedFormat(int fif)
{
    switch (fif) {
    case FIF_BMP:
    case FIF_DDS:
    case FIF_GIF:
    case FIF_ICO:
    case FIF_JPEG:
    case FIF_J2K:
    case FIF_JP2:
    case FIF_PNG:
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
    case FIF_TARGA:
    case FIF_TIFF:
    case FIF_RAW:
        return true;
    default:
        return false;
    }
}

namespace {
// A Targa header that could start an image: a colour-map flag of 0 or 1 and a known image type.
// Targa files carry no signature; a text file fails this at once, while a Targa header with
// nonsense in it (a pixel depth no reader knows) goes on to be refused as damaged.
bool plausibleTargaHeader(QIODevice& device)
{
    if (!device.seek(0)) return false;
    const QByteArray head = device.peek(18);
    if (head.size() < 18) return false;
    const int mapType = uchar(head[1]), imageType = uchar(head[2]);
    const bool knownType = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                           imageType == 10 || imageType == 11;
    return (mapType == 0 || mapType == 1) && knownType;
}
} // namespace

int imagefile_detail::detectFormat(QIODevice& device, const QString& fileName)
{
    initImageFileLibrary();
    if (!device.seek(0)) return FIF_UNKNOWN;
    const QByteArray magic = device.peek(4);
    if (magic == QByteArrayLiteral("DDS ")) return FIF_DDS;
    // The codec library answers its first Netpbm kind for every Netpbm signature; the digit tells them apart.
    if (magic.size() >= 3 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6'
        && QByteArrayLiteral(" \t\n\r\v\f#").contains(magic[2])) {
        static constexpr FREE_IMAGE_FORMAT kNetpbm[] = {FIF_PBM, FIF_PGM, FIF_PPM, FIF_PBMRAW, FIF_PGMRAW, FIF_PPMRAW};
        return kNetpbm[magic[1] - '1'];
    }
    FreeImageIO io = qtIo();
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromHandle(&io, &device, 0);
    if (fif != FIF_UNKNOWN) return fif;
    // Content no signature names: the suffix decides only for the formats that carry none, Targa
    // (whose header must at least be plausible) and camera raw. Anything else is not an image we
    // open, whatever its name says.
    const FREE_IMAGE_FORMAT byName = formatOfName(fileName);
    if (byName == FIF_TARGA) return plausibleTargaHeader(device) ? FIF_TARGA : FIF_UNKNOWN;
    if (byName == FIF_RAW) return FIF_RAW;
    return FIF_UNKNOWN;
}

ImageLoadError imagefile_detail::checkDeclaredSize(QIODevice& device, int fif, ImageLoadStatus* status)
{
    const qint64 size = device.size();
    if (!device.seek(0)) return ImageLoadError::Damaged;
    const QByteArray head = device.read(512);
    qint64 w = -1, h = -1;
    // The pixels the file can hold at most; -1 when only the limits apply.
    qint64 plausible = -1;
    switch (fif) {
    case FIF_BMP: {
        if (head.size() < 26 || head[0] != 'B' || head[1] != 'M') return ImageLoadError::Damaged;
        const quint32 dib = le32(head, 14);
        qint64 bpp = 0, compression = 0;
        if (dib == 12) {
            w = le16(head, 18);
            h = le16(head, 20);
            bpp = le16(head, 24);
        } else {
            if (head.size() < 34) return ImageLoadError::Damaged;
            w = qint32(le32(head, 18));
            h = qint32(le32(head, 22));
            if (h < 0) h = -h;
            bpp = le16(head, 28);
            compression = le32(head, 30);
        }
        if (w <= 0 || h <= 0) return ImageLoadError::Damaged;
        if ((compression == 0 || compression == 3 || compression == 6) && bpp > 0 && bpp <= 64) {
            // Uncompressed rows, each padded to four bytes.
            const std::optional<qint64> bits = checked_size::product(w, bpp);
            const std::optional<qint64> padded = bits ? checked_size::sum(*bits, qint64(31)) : std::nullopt;
            const std::optional<qint64> rows =
                padded ? checked_size::product(*padded / 32 * 4, h) : std::nullopt;
            if (!checked_size::atMost(rows, size)) {
                setStatus(status, ImageLoadError::Damaged, w, h, size);
                return ImageLoadError::Damaged;
            }
        } else {
            plausible = size * kDeflatePixelsPerByte;
        }
        break;
    }
    case FIF_TARGA: {
        if (head.size() < 18) return ImageLoadError::Damaged;
        const auto* t = reinterpret_cast<const uchar*>(head.constData());
        const int idLength = t[0], mapType = t[1], type = t[2], mapEntry = t[7], bpp = t[16];
        const qint64 mapLength = le16(head, 5);
        w = le16(head, 12);
        h = le16(head, 14);
        const bool mapped = type == 1 || type == 9;
        const bool typeOk = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
        const bool bppOk = bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
        const bool mapOk = mapType == 0 ? !mapped
                                        : mapType == 1 && (mapEntry == 15 || mapEntry == 16 ||
                                                           mapEntry == 24 || mapEntry == 32);
        if (!typeOk || !bppOk || !mapOk || (mapped && (mapLength == 0 || bpp != 8)) || w <= 0 || h <= 0)
            return ImageLoadError::Damaged;
        const std::optional<qint64> map =
            checked_size::product(mapType == 1 ? mapLength : 0, qint64((mapEntry + 7) / 8));
        const std::optional<qint64> header = map ? checked_size::sum(qint64(18 + idLength), *map) : std::nullopt;
        if (!checked_size::atMost(header, size)) return ImageLoadError::Damaged;
        if (type < 9) {
            const std::optional<qint64> pixels = checked_size::product(w, h, qint64((bpp + 7) / 8));
            if (!checked_size::atMost(pixels ? checked_size::sum(*header, *pixels) : std::nullopt, size)) {
                setStatus(status, ImageLoadError::Damaged, w, h, size);
                return ImageLoadError::Damaged;
            }
        } else {
            plausible = (size - *header) * kTargaRlePixelsPerByte;
        }
        break;
    }
    case FIF_PNG: {
        if (head.size() < 26 || head.mid(12, 4) != "IHDR") return ImageLoadError::Damaged;
        w = be32(head, 16);
        h = be32(head, 20);
        // Bits per pixel: the depth times the channels of the colour type.
        const int depth = uchar(head[24]), colourType = uchar(head[25]);
        const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
        const qint64 bits = qint64(std::max(1, depth)) * channels;
        plausible = size * kDeflatePixelsPerByte / bits;
        // libpng takes a whole chunk other than the image data into memory of its declared length
        // before it reads it: a chunk declaring more bytes than the file has left is refused here, so
        // that a few hundred bytes cannot ask for gigabytes. Image data cut short still decodes.
        for (qint64 at = 8; at + 8 <= size;) {
            if (!device.seek(at)) return ImageLoadError::Damaged;
            const QByteArray chunk = device.read(8);
            if (chunk.size() < 8) break;
            const qint64 length = be32(chunk, 0);
            if (chunk.mid(4, 4) == "IDAT") {
                if (length > size - at - 12) break;
            } else if (length > 0x7FFFFFFF || length > size - at - 12) {
                setStatus(status, ImageLoadError::Damaged, be32(head, 16), be32(head, 20), size);
                return ImageLoadError::Damaged;
            }
            if (chunk.mid(4, 4) == "IEND") break;
            at += 12 + length;
        }
        break;
    }
    case FIF_GIF: {
        if (head.size() < 10) return ImageLoadError::Damaged;
        w = le16(head, 6);
        h = le16(head, 8);
        plausible = size * kGifPixelsPerByte;
        // The codec library decodes the first frame at its own size before it is put on the screen:
        // a frame reaching far past a small screen costs what its own size costs. One beyond the
        // limits or the file's bytes breaks the format.
        gif_screen::Screen screen;
        if (gif_screen::read(device, &screen)) {
            const qint64 fw = screen.frame.width(), fh = screen.frame.height();
            if (!sizeAllowed(fw, fh) ||
                !checked_size::atMost(checked_size::product(fw, fh), plausible + kPixelAllowance)) {
                setStatus(status, ImageLoadError::Damaged, w, h, size);
                return ImageLoadError::Damaged;
            }
        }
        break;
    }
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW: {
        // A bitmap (PBM) has no largest value.
        const bool bitmap = fif == FIF_PBM || fif == FIF_PBMRAW;
        qint64 v[3] = {0, 0, 1};
        if (head.size() < 3 || !readPnmHeader(head, v, bitmap ? 2 : 3) || v[2] <= 0 || v[2] > 65535)
            return ImageLoadError::Damaged;
        w = v[0];
        h = v[1];
        // Sides beyond the limits are refused below, before any product of them.
        if (!sizeAllowed(w, h)) break;
        // The fewest bytes the pixels can take: binary samples one or two bytes (a bitmap's rows
        // whole bytes of eight pixels); text samples at least a digit and a separator (a text
        // bitmap's digits need none).
        const qint64 samples = fif == FIF_PPM || fif == FIF_PPMRAW ? 3 : 1;
        const bool binary = fif == FIF_PBMRAW || fif == FIF_PGMRAW || fif == FIF_PPMRAW;
        const std::optional<qint64> least =
            fif == FIF_PBMRAW ? checked_size::product<qint64>((w + 7) / 8, h)
            : fif == FIF_PBM  ? checked_size::product<qint64>(w, h)
            : binary          ? checked_size::product<qint64>(w, h, samples, v[2] > 255 ? 2 : 1)
                              : checked_size::product<qint64>(w, h, samples, 2);
        if (!checked_size::atMost(least, size + 1)) {
            setStatus(status, ImageLoadError::Damaged, w, h, size);
            return ImageLoadError::Damaged;
        }
        break;
    }
    case FIF_TIFF: {
        // The first directory read by us: the codec library's header pass has the fault its full
        // load has with colour profiles (see loadImageFromDevice).
        const tiff_layout::Layout layout = tiff_layout::readLayout(device);
        if (layout.width < 0 || layout.height < 0) return ImageLoadError::None; // checked after decoding
        w = layout.width;
        h = layout.height;
        plausible = size * kDeflatePixelsPerByte;
        break;
    }
    case FIF_JPEG: {
        // Our own reading of the header: the codec library's would parse the EXIF segments.
        const jpeg_header::Header header = jpeg_header::read(device);
        if (!header.valid || header.width < 0) return ImageLoadError::None; // the decoder tells the damage
        w = header.width;
        h = header.height;
        plausible = size * kJpegPixelsPerByte;
        break;
    }
    case FIF_DDS:
        return ImageLoadError::None; // checked in full against the length by the DDS reader
    case FIF_ICO:
        return ImageLoadError::None; // the icon reader checks the image it chooses
    default:
        break;
    }
    // The others report their size through a header-only load where the codec has one.
    if (w < 0 && FreeImage_FIFSupportsNoPixels(FREE_IMAGE_FORMAT(fif))) {
        if (!device.seek(0)) return ImageLoadError::Damaged;
        FreeImageIO io = qtIo();
        if (FIBITMAP* header = FreeImage_LoadFromHandle(FREE_IMAGE_FORMAT(fif), &io, &device, FIF_LOAD_NOPIXELS)) {
            w = FreeImage_GetWidth(header);
            h = FreeImage_GetHeight(header);
            FreeImage_Unload(header);
        }
        plausible = size * (fif == FIF_JPEG ? kJpegPixelsPerByte : kDeflatePixelsPerByte);
    }
    if (w < 0) return ImageLoadError::None; // no size known before decoding: checked afterwards
    if (!sizeAllowed(w, h)) {
        if (w <= 0 || h <= 0) return ImageLoadError::Damaged;
        setStatus(status, ImageLoadError::TooLarge, w, h, size);
        return ImageLoadError::TooLarge;
    }
    if (plausible >= 0 && w * h > plausible + kPixelAllowance) {
        setStatus(status, ImageLoadError::Damaged, w, h, size);
        return ImageLoadError::Damaged;
    }
    return ImageLoadError::None;
}

QSize ThumbnailBox::sizeFor(const QSize& imageSize) const
{
    const qint64 w = imageSize.width(), h = imageSize.height();
    if (w <= 0 || h <= 0) return QSize();
    if (w > h) return QSize(landscapeWidth, int(std::max<qint64>(1, (h * landscapeWidth + w / 2) / w)));
    return QSize(int(std::max<qint64>(1, (w * portraitHeight + h / 2) / h)), portraitHeight);
}

int imagefile_detail::jpegThumbnailScale(int width, int height, bool transposed, const ThumbnailBox& thumbnail)
{
    const QSize shown = transposed ? QSize(height, width) : QSize(width, height);
    QSize wanted = thumbnail.sizeFor(shown);
    if (wanted.isEmpty()) return 1;
    if (transposed) wanted.transpose();
    for (const int d : {8, 4, 2}) {
        const qint64 w = (qint64(width) + d - 1) / d, h = (qint64(height) + d - 1) / d;
        if (w >= kThumbnailDecodeMargin * qint64(wanted.width()) && h >= kThumbnailDecodeMargin * qint64(wanted.height()))
            return d;
    }
    return 1;
}

FIBITMAP* imagefile_detail::loadJpeg(QIODevice& device, ImageLoadStatus* status, bool* handled,
                                     const ThumbnailBox* thumbnail, AreaGeometry* geometry,
                                     const JpegRowsFunction* uprightRows)
{
    *handled = true;
    // The metadata: the codec library's header pass over the segments but EXIF (comments, XMP, IPTC,
    // ICC, density), as it attaches them to a full load, and the EXIF we read ourselves.
    const jpeg_header::Header segments = jpeg_header::read(device);
    FIBITMAP* header = nullptr;
    if (segments.valid) {
        QBuffer buffer;
        buffer.setData(segments.withoutExif);
        buffer.open(QIODevice::ReadOnly);
        FreeImageIO io = qtIo();
        header = FreeImage_LoadFromHandle(FIF_JPEG, &io, &buffer, FIF_LOAD_NOPIXELS);
    }
    if (!header) {
        setStatus(status, ImageLoadError::Damaged);
        return nullptr;
    }
    attachExif(header, segments);
    // An image that needs turning is decoded bottom-up, as the codec library's loader leaves it, and
    // finished by the same steps as every other format; an upright one goes top-down, final at once.
    const WORD orientation = exifOrientation(header);
    const bool upright = orientation < 2 || orientation > 8;
    FIBITMAP* dib = nullptr;
    bool tooLarge = false;
    qint64 declaredW = 0, declaredH = 0;
    const auto target = [&](int w, int h) -> jpeg_codec::RowTarget {
        if (!sizeAllowed(w, h)) {
            tooLarge = true;
            declaredW = w;
            declaredH = h;
            return {};
        }
        if (upright && uprightRows && !thumbnail) {
            // The caller's rows; the bitmap only holds the metadata.
            dib = FreeImage_AllocateT(FIT_BITMAP, 1, 1, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
            return dib ? (*uprightRows)(w, h) : jpeg_codec::RowTarget{};
        }
        dib = FreeImage_AllocateT(FIT_BITMAP, w, h, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
        if (!dib) return {};
        const qptrdiff pitch = qptrdiff(FreeImage_GetPitch(dib));
        return upright && !thumbnail ? jpeg_codec::RowTarget{FreeImage_GetScanLine(dib, 0), pitch}
                                     : jpeg_codec::RowTarget{FreeImage_GetScanLine(dib, h - 1), -pitch};
    };
    jpeg_codec::ScaleFunction scale;
    const bool transposed = orientation >= 5 && orientation <= 8;
    int codedW = 0, codedH = 0, block = 1;
    if (thumbnail) {
        scale = [transposed, thumbnail, &codedW, &codedH, &block](int w, int h) {
            codedW = w;
            codedH = h;
            return block = jpegThumbnailScale(w, h, transposed, *thumbnail);
        };
    }
    const jpeg_codec::DecodeResult result =
        device.seek(0) ? jpeg_codec::decodeBgra(device, target, scale) : jpeg_codec::DecodeResult::Failed;
    // A file cut short still opens (its missing rows grey), as through the codec library, and says so.
    const bool endedEarly = result == jpeg_codec::DecodeResult::DecodedIncomplete;
    if (result != jpeg_codec::DecodeResult::Decoded && result != jpeg_codec::DecodeResult::DecodedIncomplete) {
        if (dib) FreeImage_Unload(dib);
        dib = nullptr;
        if (result == jpeg_codec::DecodeResult::NotHandled)
            *handled = false;
        else if (tooLarge)
            setStatus(status, ImageLoadError::TooLarge, declaredW, declaredH, device.size());
        else
            setStatus(status, ImageLoadError::Damaged);
        FreeImage_Unload(header);
        return nullptr;
    }
    if (geometry && block > 1) {
        // The decoded image's last column and row stand for what is left of the coded size; turned
        // upright, they are where the orientation puts the coded image's right and bottom edges
        // (the stored rows become columns for 5 to 8).
        const int decodedW = int(FreeImage_GetWidth(dib)), decodedH = int(FreeImage_GetHeight(dib));
        const bool flipX = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
        const bool flipY = orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
        const int fullW = transposed ? codedH : codedW, fullH = transposed ? codedW : codedH;
        const int shownW = transposed ? decodedH : decodedW, shownH = transposed ? decodedW : decodedH;
        *geometry = AreaGeometry{block, fullW, fullH, flipX ? shownW * block - fullW : 0,
                                 flipY ? shownH * block - fullH : 0};
    }
    FreeImage_CloneMetadata(dib, header);
    FreeImage_SetDotsPerMeterX(dib, FreeImage_GetDotsPerMeterX(header));
    FreeImage_SetDotsPerMeterY(dib, FreeImage_GetDotsPerMeterY(header));
    if (const FIICCPROFILE* icc = FreeImage_GetICCProfile(header); icc && icc->data && icc->size > 0)
        FreeImage_CreateICCProfile(dib, icc->data, long(icc->size));
    FreeImage_Unload(header);
    if (upright && !thumbnail) {
        if (status) status->incomplete = endedEarly;
        return dib;
    }
    FIBITMAP* done = finishLoadedBitmap(dib, FIF_JPEG, -1, thumbnail != nullptr);
    if (!done)
        setStatus(status, ImageLoadError::DecoderStopped);
    else if (status)
        status->incomplete = endedEarly;
    return done;
}

namespace {

// The outcome of our bitmap and icon readers as a load status; the bitmap when decoded. Layouts the
// readers leave aside (embedded JPEG or PNG, OS/2 2.x headers) are unsupported: the codec library
// reads none of them either.
FIBITMAP* finishReader(FIBITMAP* dib, const bmp_codec::Result& result, qint64 fileSize, ImageLoadStatus* status)
{
    switch (result.status) {
    case bmp_codec::Status::Decoded:
        return dib;
    case bmp_codec::Status::NotHandled:
        setStatus(status, ImageLoadError::Unsupported);
        break;
    case bmp_codec::Status::TooLarge:
        setStatus(status, ImageLoadError::TooLarge, result.width, result.height, fileSize);
        break;
    case bmp_codec::Status::Damaged:
        // Rows the file's bytes cannot hold are told with the size that needs them.
        if (result.cause == bmp_codec::Cause::Truncated)
            setStatus(status, ImageLoadError::Damaged, result.width, result.height, fileSize);
        else
            setStatus(status, ImageLoadError::Damaged);
        break;
    }
    if (dib) FreeImage_Unload(dib);
    return nullptr;
}

} // namespace

FIBITMAP* imagefile_detail::loadBmp(QIODevice& device, ImageLoadStatus* status)
{
    bmp_codec::Result result;
    FIBITMAP* dib = bmp_codec::decodeFile(device, &result);
    return finishReader(dib, result, device.size(), status);
}

FIBITMAP* imagefile_detail::loadIco(QIODevice& device, ImageLoadStatus* status)
{
    // A PNG image inside the icon goes through the PNG path, with its size checks; anything else
    // there is damage.
    const auto decodePng = [](QIODevice& png, bmp_codec::Result* result) -> FIBITMAP* {
        ImageLoadStatus pngStatus;
        FIBITMAP* dib = png.peek(8) == QByteArray("\x89PNG\r\n\x1A\n", 8)
                            ? loadImageFromDevice(png, QStringLiteral("icon.png"), &pngStatus)
                            : nullptr;
        result->width = pngStatus.width;
        result->height = pngStatus.height;
        result->status = dib ? bmp_codec::Status::Decoded
                             : pngStatus.error == ImageLoadError::TooLarge ? bmp_codec::Status::TooLarge
                                                                           : bmp_codec::Status::Damaged;
        return dib;
    };
    bmp_codec::Result result;
    FIBITMAP* dib = ico_codec::decodeFile(device, &result, decodePng);
    return finishReader(dib, result, device.size(), status);
}

namespace {

// A finished bitmap (top row first) in the row order of a thumbnail load: FreeImage's own, bottom row
// first. Unchanged without a thumbnail box.
FIBITMAP* thumbnailRows(FIBITMAP* dib, const ThumbnailBox* thumbnail, ImageLoadStatus* status)
{
    if (!dib || !thumbnail) return dib;
    if (FreeImage_FlipVertical(dib)) return dib;
    FreeImage_Unload(dib);
    setStatus(status, ImageLoadError::DecoderStopped);
    return nullptr;
}

} // namespace

namespace {

// A GIF's first frame (as the codec library decodes it: its own size) put on the file's logical
// screen at its place, as players show it: the rest of the screen is the background colour, or
// transparent when the frame has a transparent colour (or the file no colour table); a frame reaching
// past the screen is cut at its edges. Takes the bitmap; null when a conversion failed.
FIBITMAP* onLogicalScreen(FIBITMAP* frame, QIODevice& device)
{
    gif_screen::Screen screen;
    if (!gif_screen::read(device, &screen) || !sizeAllowed(screen.width, screen.height)) return frame;
    const int fw = int(FreeImage_GetWidth(frame)), fh = int(FreeImage_GetHeight(frame));
    if (screen.frame.topLeft() == QPoint(0, 0) && fw == screen.width && fh == screen.height) return frame;
    FIBITMAP* wide = convertTo32(frame);
    FIBITMAP* out = wide ? FreeImage_AllocateT(FIT_BITMAP, screen.width, screen.height, 32, FI_RGBA_RED_MASK,
                                               FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK)
                         : nullptr;
    if (!out) {
        if (wide) FreeImage_Unload(wide);
        FreeImage_Unload(frame);
        return nullptr;
    }
    const quint32 outside = screen.transparent || !screen.hasBackground ? 0u : screen.background;
    // The codec library's rows run bottom-up: screen row y is scan line height - 1 - y.
    for (int y = 0; y < screen.height; ++y) {
        auto* line = reinterpret_cast<quint32*>(FreeImage_GetScanLine(out, screen.height - 1 - y));
        std::fill(line, line + screen.width, outside);
        const int fy = y - screen.frame.top();
        if (fy < 0 || fy >= fh) continue;
        const auto* from = reinterpret_cast<const quint32*>(FreeImage_GetScanLine(wide, fh - 1 - fy));
        for (int fx = 0; fx < fw; ++fx) {
            const int x = screen.frame.left() + fx;
            if (x < screen.width) line[x] = from[fx];
        }
    }
    FreeImage_CloneMetadata(out, frame);
    FreeImage_Unload(wide);
    FreeImage_Unload(frame);
    return out;
}

// A TIFF whose pixels our reader decoded (or refused), finished as the codec library's would be: its
// metadata, resolution and colour profile from the library's header pass over `source`, then the
// Orientation.
FIBITMAP* finishTiff(FIBITMAP* dib, const tiff_codec::Result& read, const tiff_layout::Layout& tiff, QIODevice& source,
                     const QByteArray& hiddenProfile, const ThumbnailBox* thumbnail, ImageLoadStatus* status)
{
    if (!dib) {
        if (read.status == tiff_codec::Status::TooLarge) {
            setStatus(status, ImageLoadError::TooLarge, read.width, read.height, source.size());
        } else if (read.status == tiff_codec::Status::Unsupported) {
            setStatus(status, ImageLoadError::Unsupported);
            if (status) status->layout = read.layout.left(kMaxLayoutText);
        } else {
            setStatus(status, ImageLoadError::Damaged);
        }
        return nullptr;
    }
    FreeImageIO io = qtIo();
    FIBITMAP* header = source.seek(0) ? FreeImage_LoadFromHandle(FIF_TIFF, &io, &source, FIF_LOAD_NOPIXELS) : nullptr;
    if (header) {
        FreeImage_CloneMetadata(dib, header);
        FreeImage_SetDotsPerMeterX(dib, FreeImage_GetDotsPerMeterX(header));
        FreeImage_SetDotsPerMeterY(dib, FreeImage_GetDotsPerMeterY(header));
        if (const FIICCPROFILE* icc = FreeImage_GetICCProfile(header); icc && icc->data && icc->size > 0) {
            FIICCPROFILE* copy = FreeImage_CreateICCProfile(dib, icc->data, long(icc->size));
            if (copy) copy->flags = icc->flags;
        }
        FreeImage_Unload(header);
    }
    if (!hiddenProfile.isEmpty()) {
        FIICCPROFILE* profile = FreeImage_CreateICCProfile(dib, const_cast<char*>(hiddenProfile.data()), long(hiddenProfile.size()));
        if (profile && tiff.photometric == 5) profile->flags |= FIICC_COLOR_IS_CMYK; // separated (CMYK)
    }
    FIBITMAP* done = imagefile_detail::finishLoadedBitmap(dib, FIF_TIFF, tiff.orientation, thumbnail != nullptr);
    if (!done) setStatus(status, ImageLoadError::DecoderStopped);
    return toldBits(done, std::max(8, tiff.bitsPerSample), status);
}

} // namespace

FIBITMAP* imagefile_detail::loadImageFromDevice(QIODevice& device, const QString& fileName,
                                                ImageLoadStatus* status, const ThumbnailBox* thumbnail,
                                                AreaGeometry* geometry, const JpegRowsFunction* uprightJpegRows)
{
    initImageFileLibrary();
    setStatus(status, ImageLoadError::None);
    if (!device.isOpen() || !device.isReadable() || device.isSequential()) {
        setStatus(status, ImageLoadError::Unreadable);
        return nullptr;
    }
    // Nothing at all: a file cut short before its first byte.
    if (device.size() == 0) {
        setStatus(status, ImageLoadError::Damaged);
        return nullptr;
    }
    const FREE_IMAGE_FORMAT fif = FREE_IMAGE_FORMAT(detectFormat(device, fileName));
    // Only the offered formats are decoded, whatever the suffix says.
    if (!isOfferedFormat(fif) || (fif != FIF_DDS && !FreeImage_FIFSupportsReading(fif))) {
        setStatus(status, ImageLoadError::Unsupported);
        return nullptr;
    }
    const ImageLoadError checked = checkDeclaredSize(device, fif, status);
    if (checked != ImageLoadError::None) {
        if (!status || status->error == ImageLoadError::None) setStatus(status, checked);
        return nullptr;
    }

    if (fif == FIF_DDS) {
        if (device.size() > INT_MAX || !device.seek(0)) {
            setStatus(status, ImageLoadError::Damaged);
            return nullptr;
        }
        return toldBits(thumbnailRows(loadDds(device.readAll(), status), thumbnail, status), 8, status);
    }

    if (fif == FIF_JPEG) {
        bool handled = true;
        FIBITMAP* jpeg = loadJpeg(device, status, &handled, thumbnail, geometry, uprightJpegRows);
        if (handled) return toldBits(jpeg, 8, status);
    }

    if (fif == FIF_BMP) return toldBits(thumbnailRows(loadBmp(device, status), thumbnail, status), 8, status);
    if (fif == FIF_ICO) return thumbnailRows(loadIco(device, status), thumbnail, status);

    // A TIFF's orientation and kind of alpha, which the codec library leaves to us.
    tiff_layout::Layout tiff;
    if (fif == FIF_TIFF) tiff = tiff_layout::readLayout(device);

    // JPEGs left to the codec library (CMYK, YCCK) decode with its accurate settings too, from the
    // file without its EXIF segments (read by us).
    jpeg_header::Header jpegHeader;
    QBuffer substitute; // what the codec library reads instead of the device, when open
    if (fif == FIF_JPEG) {
        jpegHeader = jpeg_header::read(device);
        substitute.setData(jpegWithoutExif(device, jpegHeader));
        substitute.open(QIODevice::ReadOnly);
    }
    // A TIFF reaches the codec library with the entries its readers fault on renamed (a colour
    // profile beside an EXIF directory, IPTC records whose lengths do not hold; see TiffLayout.h).
    // A renamed profile is attached from the file afterwards.
    QByteArray tiffProfile;
    if (fif == FIF_TIFF && !tiff.hidden.isEmpty()) {
        if (device.size() > INT_MAX || !device.seek(0)) {
            setStatus(status, ImageLoadError::Damaged);
            return nullptr;
        }
        QByteArray copy = device.readAll();
        if (copy.size() != device.size()) {
            setStatus(status, ImageLoadError::Damaged);
            return nullptr;
        }
        const bool bigEndian = copy.startsWith("MM");
        const bool profileHidden = std::any_of(tiff.hidden.begin(), tiff.hidden.end(), [](const auto& h) {
            return h.second == tiff_layout::kIccProfileTag + 1;
        });
        if (profileHidden && tiff.iccOffset >= 0)
            tiffProfile = copy.mid(qsizetype(tiff.iccOffset), qsizetype(tiff.iccSize));
        for (const auto& [entry, renamed] : tiff.hidden) {
            copy[qsizetype(entry)] = char(bigEndian ? renamed >> 8 : renamed & 0xFF);
            copy[qsizetype(entry) + 1] = char(bigEndian ? renamed & 0xFF : renamed >> 8);
        }
        substitute.setData(copy);
        substitute.open(QIODevice::ReadOnly);
    }
    QIODevice& source = substitute.isOpen() ? static_cast<QIODevice&>(substitute) : device;
    FreeImageIO io = qtIo();
    if (fif == FIF_TIFF) {
        // The layouts whose samples we read ourselves (imaging/codecs/TiffCodec.h); the metadata and
        // the resolution come from the codec library's header pass over the same bytes it would load.
        tiff_codec::Result read;
        FIBITMAP* dib = tiff_codec::decodeFirstPage(device, &read);
        if (read.status != tiff_codec::Status::NotHandled)
            return finishTiff(dib, read, tiff, source, tiffProfile, thumbnail, status);
    }
    if (fif == FIF_JP2 || fif == FIF_J2K) {
        // Greyscale with alpha, of which the codec library keeps only the grey, is decoded by us.
        jpeg2000_grey_alpha::Status read = jpeg2000_grey_alpha::Status::NotHandled;
        qint64 w = 0, h = 0;
        QByteArray layout;
        FIBITMAP* grey = nullptr;
        int precision = 0;
        if (device.size() <= INT_MAX && device.seek(0))
            grey = jpeg2000_grey_alpha::decode(device.readAll(), fif == FIF_J2K, &read, &w, &h, &layout, &precision);
        if (read == jpeg2000_grey_alpha::Status::Decoded) {
            FIBITMAP* done = finishLoadedBitmap(grey, fif, 1, thumbnail != nullptr);
            if (!done) setStatus(status, ImageLoadError::DecoderStopped);
            return toldBits(done, std::max(8, precision), status);
        }
        if (read == jpeg2000_grey_alpha::Status::TooLarge) {
            setStatus(status, ImageLoadError::TooLarge, w, h, device.size());
            return nullptr;
        }
        if (read == jpeg2000_grey_alpha::Status::Damaged) {
            setStatus(status, ImageLoadError::Damaged);
            return nullptr;
        }
        if (read == jpeg2000_grey_alpha::Status::Unsupported) {
            setStatus(status, ImageLoadError::Unsupported);
            if (status) status->layout = layout.left(kMaxLayoutText);
            return nullptr;
        }
    }
    if (fif == FIF_TARGA) {
        // Greyscale with alpha, which the codec library refuses, is read by us.
        targa_grey::Status read = targa_grey::Status::NotHandled;
        qint64 w = 0, h = 0;
        FIBITMAP* grey = targa_grey::decode(device, &read, &w, &h);
        if (read == targa_grey::Status::Decoded) {
            FIBITMAP* done = finishLoadedBitmap(grey, FIF_TARGA, 1, thumbnail != nullptr);
            if (!done) setStatus(status, ImageLoadError::DecoderStopped);
            return toldBits(done, 8, status);
        }
        if (read == targa_grey::Status::TooLarge) {
            setStatus(status, ImageLoadError::TooLarge, w, h, device.size());
            return nullptr;
        }
        if (read == targa_grey::Status::Damaged) {
            setStatus(status, ImageLoadError::Damaged);
            return nullptr;
        }
    }
    if (!source.seek(0)) {
        setStatus(status, ImageLoadError::Damaged);
        return nullptr;
    }
    // A PNG's samples are shown as stored, as other readers show them: the codec library would apply
    // a gAMA chunk's gamma, and its tRNS grey would then name a sample no pixel holds any more.
    const int loadFlags = fif == FIF_JPEG ? JPEG_ACCURATE : fif == FIF_PNG ? PNG_IGNOREGAMMA : 0;
    FIBITMAP* dib = FreeImage_LoadFromHandle(fif, &io, &source, loadFlags);
    if (!dib || !FreeImage_HasPixels(dib)) {
        if (dib) FreeImage_Unload(dib);
        // Camera raw is taken by its suffix alone: content the raw reader does not know is no raw
        // file, not a damaged one.
        const bool knownRaw = fif != FIF_RAW || (device.seek(0) && FreeImage_ValidateFromHandle(fif, &io, &device));
        setStatus(status, knownRaw ? ImageLoadError::Damaged : ImageLoadError::Unsupported);
        return nullptr;
    }
    if (!sizeAllowed(FreeImage_GetWidth(dib), FreeImage_GetHeight(dib))) {
        setStatus(status, ImageLoadError::TooLarge, FreeImage_GetWidth(dib), FreeImage_GetHeight(dib),
                  device.size());
        FreeImage_Unload(dib);
        return nullptr;
    }
    if (fif == FIF_JPEG) attachExif(dib, jpegHeader);
    const int storedBits = storedChannelBits(dib);
    if (!tiffProfile.isEmpty()) {
        FIICCPROFILE* profile = FreeImage_CreateICCProfile(dib, tiffProfile.data(), long(tiffProfile.size()));
        if (profile && tiff.photometric == 5) profile->flags |= FIICC_COLOR_IS_CMYK; // separated (CMYK)
    }
    int orientation = -1;
    // A PNG's eXIf orientation turns it as a JPEG's EXIF does.
    if (fif == FIF_PNG) {
        if (const int exif = png_exif::orientation(device)) orientation = exif;
        applyGreyTransparency(dib, device);
    }
    if (fif == FIF_GIF) {
        dib = onLogicalScreen(dib, device);
        if (!dib) {
            setStatus(status, ImageLoadError::DecoderStopped);
            return nullptr;
        }
    }
    if (fif == FIF_TIFF) {
        const bool rgbaInterface = tiff_layout::decodedThroughRgbaInterface(tiff.photometric);
        if (tiff.extraSample == tiff_layout::kAssociatedAlpha && !rgbaInterface) unpremultiply(dib);
        orientation = tiff.orientation;
        // libtiff's RGBA interface has mirrored the image already: for orientations 2 to 4 that is
        // all; for 5 to 8 it mirrored as for 2 to 4, which is undone before the whole turn.
        if (rgbaInterface && orientation <= 4) {
            orientation = 1;
        } else if (rgbaInterface) {
            dib = orientBitmap(dib, orientation - 4);
            if (!dib) {
                setStatus(status, ImageLoadError::DecoderStopped);
                return nullptr;
            }
        }
    }
    FIBITMAP* done = finishLoadedBitmap(dib, fif, orientation, thumbnail != nullptr);
    if (!done) setStatus(status, ImageLoadError::DecoderStopped);
    return toldBits(done, storedBits, status);
}

FIBITMAP* loadImageFile(const QString& fileName, ImageLoadStatus* status)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        setStatus(status, ImageLoadError::Unreadable);
        return nullptr;
    }
    return imagefile_detail::loadImageFromDevice(file, fileName, status);
}

namespace {

// The codec library's save flags for the settings: they follow the chosen format, while the file's
// type follows its name.
int saveFlags(const SaveSettings& settings)
{
    switch (settings.format) {
    case SaveSettings::Tga:
        return settings.compress ? TARGA_SAVE_RLE : 0;
    case SaveSettings::Bmp:
        return settings.compress ? BMP_SAVE_RLE : 0;
    // FreeImage reads a quality of 0 as "the default of 75"; libjpeg's lowest quality is 1.
    case SaveSettings::Jpg:
        return std::max(1, std::clamp(settings.quality, 0, 100));
    default:
        return 0;
    }
}

// A 1 x 1 holder of the metadata an exported file carries, stamped as writeImageFile stamps a bitmap;
// null when it cannot be allocated.
struct MetadataHolder
{
    explicit MetadataHolder(const ImageMetadata* metadata)
        : bitmap(FreeImage_Allocate(1, 1, 24, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK))
    {
        if (!bitmap) return;
        if (metadata && metadata->bitmap()) FreeImage_CloneMetadata(bitmap, metadata->bitmap());
        setExifSoftwareAndOrientation(bitmap, QString::fromLatin1(kImageSoftwareName));
    }
    ~MetadataHolder()
    {
        if (bitmap) FreeImage_Unload(bitmap);
    }
    MetadataHolder(const MetadataHolder&) = delete;
    MetadataHolder& operator=(const MetadataHolder&) = delete;
    FIBITMAP* bitmap;
};

// Writes a file through one of our own encoders into a save file that replaces the old file only
// when complete. The encoders hand over large blocks (a piece of compressed data at a time), which
// go straight to the file rather than through the device's buffer. An encoder that runs out of memory
// throws once its threads are done: the new file is dropped and the failure goes on up.
template <typename Encode> bool writeThroughSaveFile(const QString& fileName, Encode encode)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
    bool encoded = false;
    try {
        encoded = encode(file);
    } catch (const std::bad_alloc&) {
        file.cancelWriting();
        throw;
    }
    if (!encoded || !file.flush() || file.error() != QFileDevice::NoError) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// The bitmap the codec library writes, as 24 or 32 bits; its allocation failing is a lack of memory
// (the size was checked).
FIBITMAP* exportBitmap(const unsigned int* pixels, int width, int height, bool bits32)
{
    FIBITMAP* dib = allocationPointFails() ? nullptr
                    : bits32               ? bitmap32FromPixels(pixels, width, height)
                                           : bitmap24FromPixels(pixels, width, height);
    if (!dib) throw std::bad_alloc();
    return dib;
}

// exportImage's work; a failed allocation throws std::bad_alloc with no new file left and nothing of
// the save still running.
bool exportPixels(const QString& fileName, const unsigned int* pixels, int width, int height, int dpi,
                  const SaveSettings& settings, const ImageMetadata* metadata, const SaveProgress& progress)
{
    if (fileName.endsWith(QLatin1String(".dds"), Qt::CaseInsensitive)) {
        const bool ok = writeThroughSaveFile(fileName, [&](QIODevice& device) {
            return imagefile_detail::encodeDds(device, pixels, width, height, settings.storeAlpha);
        });
        if (ok && progress) progress(1.0);
        return ok;
    }

    if (writesGreyOnly(fileName)) {
        const QByteArray bytes = imagefile_detail::encodePgm(pixels, width, height);
        if (bytes.isEmpty()) return false;
        const bool ok = writeThroughSaveFile(fileName, [&](QIODevice& device) {
            return device.write(bytes) == bytes.size();
        });
        if (ok && progress) progress(1.0);
        return ok;
    }

    const FREE_IMAGE_FORMAT fif = formatOfName(fileName);
    const double dpm = std::trunc(double(std::max(dpi, 0)) * 39.3700787);
    const unsigned dotsPerMetre = dpm >= 4294967295.0 ? 4294967295u : unsigned(dpm);
    const int flags = saveFlags(settings);

    if (fif == FIF_JPEG) {
        bool handled = true;
        const bool ok = imagefile_detail::exportJpeg(fileName, pixels, width, height, dotsPerMetre,
                                                     std::max(1, std::clamp(settings.quality, 0, 100)), metadata,
                                                     &handled);
        if (handled) {
            if (ok && progress) progress(1.0);
            return ok;
        }
    }

    // PNG and TIFF go through our own writers, which write the codec library's files with the image
    // data compressed on the worker pool; what they leave aside goes through the library below.
    if (fif == FIF_PNG || fif == FIF_TIFF) {
        const MetadataHolder holder(metadata);
        if (!holder.bitmap) throw std::bad_alloc();
        ExportPixels image;
        image.pixels = pixels;
        image.width = width;
        image.height = height;
        image.storeAlpha = settings.storeAlpha;
        image.dotsPerMetre = dotsPerMetre;
        if (fif == FIF_PNG && png_writer::handlesFlags(flags))
            return writeThroughSaveFile(fileName, [&](QIODevice& device) {
                return png_writer::write(device, image, flags, holder.bitmap, progress);
            });
        if (fif == FIF_TIFF && tiff_writer::handles(flags, holder.bitmap))
            return writeThroughSaveFile(fileName, [&](QIODevice& device) {
                return tiff_writer::write(device, image, holder.bitmap, progress);
            });
    }

    // JPEG claims 32-bit export but refuses it when saving, so it always gets 24 bits.
    const bool can24 = fif != FIF_UNKNOWN && FreeImage_FIFSupportsExportBPP(fif, 24);
    const bool can32 = fif != FIF_UNKNOWN && fif != FIF_JPEG && FreeImage_FIFSupportsExportBPP(fif, 32);
    const std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)> bitmap(
        exportBitmap(pixels, width, height, settings.storeAlpha && (can32 || !can24)), &FreeImage_Unload);
    FIBITMAP* dib = bitmap.get();

    if (metadata && metadata->bitmap()) FreeImage_CloneMetadata(dib, metadata->bitmap());

    FreeImage_SetDotsPerMeterX(dib, dotsPerMetre);
    FreeImage_SetDotsPerMeterY(dib, dotsPerMetre);

    ImageSaveError error = ImageSaveError::None;
    const bool ok = writeImageFile(fileName, dib, flags, &error);
    if (error == ImageSaveError::OutOfMemory) throw std::bad_alloc();
    if (ok && progress) progress(1.0);
    return ok;
}

} // namespace

bool exportImage(const QString& fileName, const unsigned int* pixels, int width, int height, int dpi,
                 const SaveSettings& settings, const ImageMetadata* metadata, const SaveProgress& progress,
                 ImageSaveError* error)
{
    initImageFileLibrary();
    ImageSaveError result = ImageSaveError::Failed;
    bool ok = false;
    if (pixels && sizeAllowed(width, height)) {
        try {
            ok = exportPixels(fileName, pixels, width, height, dpi, settings, metadata, progress);
        } catch (const std::bad_alloc&) {
            result = ImageSaveError::OutOfMemory;
        }
    }
    if (error) *error = ok ? ImageSaveError::None : result;
    return ok;
}

namespace {

// The bytes of a tag's value; empty when the tag is missing.
QByteArray tagBytes(FIBITMAP* dib, FREE_IMAGE_MDMODEL model, const char* key)
{
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(model, dib, key, &tag) || !tag || !FreeImage_GetTagValue(tag)) return QByteArray();
    return QByteArray(static_cast<const char*>(FreeImage_GetTagValue(tag)), qsizetype(FreeImage_GetTagLength(tag)));
}

// A text tag up to its terminating zero.
QByteArray tagText(FIBITMAP* dib, FREE_IMAGE_MDMODEL model, const char* key)
{
    const QByteArray bytes = tagBytes(dib, model, key);
    const qsizetype end = bytes.indexOf('\0');
    return end < 0 ? bytes : bytes.left(end);
}

} // namespace

bool imagefile_detail::exportJpeg(const QString& fileName, const unsigned int* pixels, int width, int height,
                                  unsigned dotsPerMetre, int quality, const ImageMetadata* metadata, bool* handled)
{
    *handled = true;
    // The metadata goes through a 1 x 1 holder, stamped as writeImageFile stamps a bitmap.
    FIBITMAP* header = FreeImage_Allocate(1, 1, 24, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (!header) throw std::bad_alloc();
    // Let go of on every way out, a failed allocation included.
    const std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)> holder(header, &FreeImage_Unload);
    if (metadata && metadata->bitmap()) FreeImage_CloneMetadata(header, metadata->bitmap());
    setExifSoftwareAndOrientation(header, QString::fromLatin1(kImageSoftwareName));

    // The markers of the codec library's writer, in its order: comment, XMP, raw EXIF. IPTC and
    // colour profiles are left to it.
    constexpr qsizetype kMaxMarker = 65533;
    constexpr int kCommentMarker = 0xFE, kApp1Marker = 0xE1;
    static const QByteArray xmpName("http://ns.adobe.com/xap/1.0/", 29); // with its terminating zero
    QList<jpeg_codec::Marker> markers;
    const QByteArray comment = tagText(header, FIMD_COMMENTS, "Comment");
    if (!comment.isEmpty()) markers.append({kCommentMarker, comment});
    const QByteArray xmp = tagBytes(header, FIMD_XMP, "XMLPacket"); // with its terminating zero
    if (!xmp.isEmpty()) markers.append({kApp1Marker, xmpName + xmp});
    const QByteArray exif = tagBytes(header, FIMD_EXIF_RAW, "ExifRaw");
    if (!exif.isEmpty()) markers.append({kApp1Marker, exif});
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(header);
    bool plain = FreeImage_GetMetadataCount(FIMD_IPTC, header) == 0 && (!icc || icc->size == 0);
    for (const jpeg_codec::Marker& m : markers)
        plain = plain && m.data.size() <= kMaxMarker;
    if (!plain) {
        *handled = false;
        return false;
    }

    // The new file replaces the old one only once it is complete.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (!jpeg_codec::encodeBgra(file, pixels, width, height, quality, dotsPerMetre, dotsPerMetre, markers)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool writeImageFile(const QString& fileName, FIBITMAP* bitmap, int flags, ImageSaveError* error)
{
    initImageFileLibrary();
    if (error) *error = ImageSaveError::Failed;
    if (!bitmap) return false;
    setExifSoftwareAndOrientation(bitmap, QString::fromLatin1(kImageSoftwareName));

    // Checked before anything is created on disk.
    const FREE_IMAGE_FORMAT fif = formatOfName(fileName);
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(fif) ||
        !FreeImage_FIFSupportsExportBPP(fif, int(FreeImage_GetBPP(bitmap))) ||
        !FreeImage_FIFSupportsExportType(fif, FreeImage_GetImageType(bitmap)))
        return false;

    // The new file replaces the old one only once it is complete.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) return false;
    FreeImageIO io = saveIo();
    SaveHandle handle;
    handle.device = &file;
    handle.takesShortWrites = fif != FIF_J2K && fif != FIF_JP2 && fif != FIF_JPEG;
    const bool saved = FreeImage_SaveToHandle(fif, bitmap, &io, &handle, flags);
    if (!saved || handle.failed) {
        file.cancelWriting();
        if (error && handle.outOfMemory) *error = ImageSaveError::OutOfMemory;
        return false;
    }
    if (!file.commit()) return false;
    if (error) *error = ImageSaveError::None;
    return true;
}

void setExifSoftwareAndOrientation(FIBITMAP* bitmap, const QString& text)
{
    if (!bitmap) return;
    setAsciiTag(bitmap, "Software", 0x0131, text.toUtf8());
    setShortTag(bitmap, "Orientation", 0x0112, 1);
    if (!patchExifBlock(bitmap, text)) FreeImage_SetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", nullptr);
}

quint32 readExifUInt32(const QByteArray& block, qint64 offset, bool bigEndian)
{
    if (offset < 0 || offset + 4 > block.size()) return 0;
    const auto* p = reinterpret_cast<const uchar*>(block.constData()) + offset;
    if (bigEndian) return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

bool patchExifBlock(FIBITMAP* bitmap, const QString& text)
{
    if (!bitmap) return false;
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", &tag) || !tag) return false;
    const void* value = FreeImage_GetTagValue(tag);
    const qint64 length = FreeImage_GetTagLength(tag);
    if (!value || length < 14 || length > INT_MAX) return false;
    QByteArray block(static_cast<const char*>(value), qsizetype(length));
    const uchar* b = reinterpret_cast<const uchar*>(block.constData());

    if (std::memcmp(b, "Exif\0\0", 6) != 0) return false;
    bool bigEndian;
    if (std::memcmp(b + 6, "II\x2A\x00", 4) == 0)
        bigEndian = false;
    else if (std::memcmp(b + 6, "MM\x00\x2A", 4) == 0)
        bigEndian = true;
    else
        return false;

    const qint64 ifd0 = readExifUInt32(block, 10, bigEndian);
    const qint64 directory = 6 + ifd0;
    if (directory + 2 > length) return false;
    const qint64 count = readExifUInt16(block, directory, bigEndian);
    if (count * 12 > length - 8 - ifd0) return false;
    if (count == 0) return true;

    const QByteArray software = text.toUtf8();
    char* d = block.data();
    for (qint64 i = 0; i < count; ++i) {
        const qint64 entry = directory + 2 + 12 * i;
        const quint16 id = readExifUInt16(block, entry, bigEndian);
        if (id == 0x0112) {
            static const char le[4] = {1, 0, 0, 0}, be[4] = {0, 1, 0, 0};
            std::memcpy(d + entry + 8, bigEndian ? be : le, 4);
        } else if (id == 0x0131) {
            const qint64 c = readExifUInt32(block, entry + 4, bigEndian);
            // Values of up to four bytes sit in the entry itself; longer ones at an offset counted
            // from the TIFF header.
            const qint64 at = c <= 4 ? entry + 8 : 6 + qint64(readExifUInt32(block, entry + 8, bigEndian));
            if (c - 1 > software.size() && at >= 0 && at + c <= length) {
                std::memcpy(d + at, software.constData(), size_t(software.size()));
                std::memset(d + at + software.size(), 0, size_t(c - 1 - software.size()));
            }
        }
    }
    FreeImage_SetTagValue(tag, block.constData());
    return true;
}

SaveSettings::FileFormat formatFromSuffix(const QString& suffix)
{
    const QString s = suffix.toLower();
    if (s == QLatin1String("mvx")) return SaveSettings::Mvx;
    if (s == QLatin1String("jpg") || s == QLatin1String("jpeg") || s == QLatin1String("jpe"))
        return SaveSettings::Jpg;
    if (s == QLatin1String("png")) return SaveSettings::Png;
    if (s == QLatin1String("tif") || s == QLatin1String("tiff")) return SaveSettings::Tiff;
    if (s == QLatin1String("tga")) return SaveSettings::Tga;
    if (s == QLatin1String("bmp")) return SaveSettings::Bmp;
    if (s == QLatin1String("dds")) return SaveSettings::Dds;
    return SaveSettings::Unknown;
}

QString suffixFromFormat(int format)
{
    switch (format) {
    case SaveSettings::Mvx:
        return QStringLiteral("mvx");
    case SaveSettings::Jpg:
        return QStringLiteral("jpg");
    case SaveSettings::Png:
        return QStringLiteral("png");
    case SaveSettings::Tiff:
        return QStringLiteral("tiff");
    case SaveSettings::Tga:
        return QStringLiteral("tga");
    case SaveSettings::Bmp:
        return QStringLiteral("bmp");
    case SaveSettings::Dds:
        return QStringLiteral("dds");
    default:
        return QString();
    }
}

bool canWriteFormat(const QString& fileName)
{
    initImageFileLibrary();
    const QString name = fileName.toLower();
    if (name.endsWith(QLatin1String(".dds")) || writesGreyOnly(name)) return true;
    const FREE_IMAGE_FORMAT fif = formatOfName(name);
    if (fif == FIF_PBM || fif == FIF_PBMRAW) return false;
    if (fif == FIF_UNKNOWN) return formatFromSuffix(QFileInfo(name).suffix()) != SaveSettings::Unknown;
    return FreeImage_FIFSupportsWriting(fif) &&
           (FreeImage_FIFSupportsExportBPP(fif, 32) || FreeImage_FIFSupportsExportBPP(fif, 24));
}

bool writesGreyOnly(const QString& fileName)
{
    return QFileInfo(fileName).suffix().compare(QLatin1String("pgm"), Qt::CaseInsensitive) == 0;
}

QByteArray imagefile_detail::encodePgm(const unsigned int* pixels, int width, int height)
{
    if (!pixels || width <= 0 || height <= 0) return QByteArray();
    const QByteArray header = QByteArrayLiteral("P5\n") + QByteArray::number(width) + ' ' +
                              QByteArray::number(height) + QByteArrayLiteral("\n255\n");
    const std::optional<qint64> samples = checked_size::product<qint64>(width, height);
    if (!samples || *samples > qint64(INT_MAX) - header.size()) return QByteArray();
    QByteArray bytes;
    bytes.reserve(header.size() + qsizetype(*samples));
    bytes.append(header);
    bytes.resize(header.size() + qsizetype(*samples));
    auto* out = reinterpret_cast<uchar*>(bytes.data()) + header.size();
    for (qint64 i = 0; i < *samples; ++i) {
        const quint32 p = overWhite(pixels[i]);
        // Rec. 709 luma in fixed point (weights out of 10000, summing to 10000), rounded to nearest.
        const quint32 y = ((p >> 16) & 0xffu) * 2126u + ((p >> 8) & 0xffu) * 7152u + (p & 0xffu) * 722u;
        out[i] = uchar((y + 5000u) / 10000u);
    }
    return bytes;
}

int imageFileBitsPerChannel(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return 8;
    const QByteArray head = file.read(64);
    if (head.startsWith("\x89PNG\r\n\x1a\n")) {
        // IHDR comes first: its bit depth is the 25th byte of the file (8 signature, 8 chunk head, 8 size).
        return head.size() > 24 && uchar(head[24]) == 16 ? 16 : 8;
    }
    if (head.startsWith("II") || head.startsWith("MM")) {
        const int bits = tiff_layout::readLayout(file).bitsPerSample;
        return bits > 8 ? bits : 8;
    }
    if (head.size() >= 2 && head[0] == 'P' && (head[1] == '2' || head[1] == '3' || head[1] == '5' || head[1] == '6')) {
        // Comments may come before the largest value: a few hundred bytes of header are read.
        file.seek(0);
        qint64 v[3] = {};
        return readPnmHeader(file.read(1024), v) && v[2] > 255 ? 16 : 8;
    }
    return 8;
}
