#include "imaging/ImageFile.h"

#include "imaging/ImageMetadata.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>

#include <FreeImage.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace {

std::mutex libraryMutex;
bool libraryReady = false;

void dropMessage(FREE_IMAGE_FORMAT, const char*) {}

// FreeImage I/O over a QIODevice, so that file names never pass through an 8-bit conversion.
unsigned DLL_CALLCONV qtIoRead(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    if (size == 0 || count == 0) return 0;
    auto* device = static_cast<QIODevice*>(handle);
    qint64 got = device->read(static_cast<char*>(buffer), qint64(size) * count);
    if (got < 0) got = 0;
    return unsigned(got / size);
}

unsigned DLL_CALLCONV qtIoWrite(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    if (size == 0 || count == 0) return 0;
    auto* device = static_cast<QIODevice*>(handle);
    qint64 written = device->write(static_cast<const char*>(buffer), qint64(size) * count);
    if (written < 0) written = 0;
    return unsigned(written / size);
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
    if (FIBITMAP* direct = FreeImage_ConvertTo32Bits(dib)) return direct;
    FIBITMAP* standard = nullptr;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib);
    if (type == FIT_RGBF || type == FIT_RGBAF)
        standard = FreeImage_ConvertTo24Bits(dib);
    else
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

FIBITMAP* imagefile_detail::finishLoadedBitmap(FIBITMAP* dib, int freeImageFormat)
{
    if (!dib) return nullptr;
    if (freeImageFormat != FIF_RAW) {
        FITAG* tag = nullptr;
        if (FreeImage_GetMetadata(FIMD_EXIF_MAIN, dib, "Orientation", &tag) && tag &&
            FreeImage_GetTagType(tag) == FIDT_SHORT && FreeImage_GetTagCount(tag) >= 1 &&
            FreeImage_GetTagLength(tag) >= 2 && FreeImage_GetTagValue(tag)) {
            WORD v = 0;
            std::memcpy(&v, FreeImage_GetTagValue(tag), sizeof v);
            // Angles are FreeImage's, counter-clockwise.
            bool ok = true;
            switch (v) {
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
            if (!dib) return nullptr;
        }
        if (FreeImage_GetImageType(dib) != FIT_BITMAP || FreeImage_GetBPP(dib) != 32) {
            dib = replaceBitmap(dib, convertTo32(dib));
            if (!dib) return nullptr;
        }
    }
    if (!FreeImage_FlipVertical(dib)) {
        FreeImage_Unload(dib);
        return nullptr;
    }
    return dib;
}

FIBITMAP* imagefile_detail::loadImageFromDevice(QIODevice& device, const QString& fileName)
{
    initImageFileLibrary();
    if (!device.isOpen() || !device.isReadable() || device.isSequential()) return nullptr;

    if (QFileInfo(fileName).suffix() == QLatin1String("dds")) {
        if (device.size() > INT_MAX) return nullptr;
        return loadDds(device.readAll());
    }

    FreeImageIO io = qtIo();
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromHandle(&io, &device, 0);
    if (fif == FIF_UNKNOWN) fif = formatOfName(fileName);
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) return nullptr;

    // Where the codec can read the header alone, refuse oversized images before decoding.
    if (FreeImage_FIFSupportsNoPixels(fif)) {
        if (!device.seek(0)) return nullptr;
        if (FIBITMAP* header = FreeImage_LoadFromHandle(fif, &io, &device, FIF_LOAD_NOPIXELS)) {
            const bool ok = sizeAllowed(FreeImage_GetWidth(header), FreeImage_GetHeight(header));
            FreeImage_Unload(header);
            if (!ok) return nullptr;
        }
    }
    // GIF has no header-only load in FreeImage, and its decoder allocates the logical screen.
    if (fif == FIF_GIF) {
        if (!device.seek(0)) return nullptr;
        const QByteArray head = device.read(10);
        if (head.size() < 10) return nullptr;
        const auto* h = reinterpret_cast<const uchar*>(head.constData());
        if (!sizeAllowed(h[6] | (h[7] << 8), h[8] | (h[9] << 8))) return nullptr;
    }
    if (!device.seek(0)) return nullptr;
    FIBITMAP* dib = FreeImage_LoadFromHandle(fif, &io, &device, 0);
    if (!dib) return nullptr;
    if (!FreeImage_HasPixels(dib) || !sizeAllowed(FreeImage_GetWidth(dib), FreeImage_GetHeight(dib))) {
        FreeImage_Unload(dib);
        return nullptr;
    }
    return finishLoadedBitmap(dib, fif);
}

FIBITMAP* loadImageFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    return imagefile_detail::loadImageFromDevice(file, fileName);
}

bool exportImage(const QString& fileName, const unsigned int* pixels, int width, int height, int dpi,
                 const SaveSettings& settings, const ImageMetadata* metadata)
{
    initImageFileLibrary();
    if (!pixels || !sizeAllowed(width, height)) return false;

    if (fileName.endsWith(QLatin1String(".dds"), Qt::CaseInsensitive)) {
        const QByteArray bytes = imagefile_detail::encodeDds(pixels, width, height, settings.storeAlpha);
        if (bytes.isEmpty()) return false;
        QSaveFile file(fileName);
        if (!file.open(QIODevice::WriteOnly)) return false;
        if (file.write(bytes) != bytes.size()) {
            file.cancelWriting();
            return false;
        }
        return file.commit();
    }

    const FREE_IMAGE_FORMAT fif = formatOfName(fileName);
    // JPEG claims 32-bit export but refuses it when saving, so it always gets 24 bits.
    const bool can24 = fif != FIF_UNKNOWN && FreeImage_FIFSupportsExportBPP(fif, 24);
    const bool can32 = fif != FIF_UNKNOWN && fif != FIF_JPEG && FreeImage_FIFSupportsExportBPP(fif, 32);
    FIBITMAP* dib = !settings.storeAlpha || (!can32 && can24) ? bitmap24FromPixels(pixels, width, height)
                                                              : bitmap32FromPixels(pixels, width, height);
    if (!dib) return false;

    if (metadata && metadata->bitmap()) FreeImage_CloneMetadata(dib, metadata->bitmap());

    const double dpm = std::trunc(double(std::max(dpi, 0)) * 39.3700787);
    const unsigned dotsPerMetre = dpm >= 4294967295.0 ? 4294967295u : unsigned(dpm);
    FreeImage_SetDotsPerMeterX(dib, dotsPerMetre);
    FreeImage_SetDotsPerMeterY(dib, dotsPerMetre);

    int flags = 0;
    switch (settings.format) {
    case SaveSettings::Tga:
        flags = settings.compress ? TARGA_SAVE_RLE : 0;
        break;
    case SaveSettings::Bmp:
        flags = settings.compress ? BMP_SAVE_RLE : 0;
        break;
    // FreeImage reads a quality of 0 as "the default of 75"; libjpeg's lowest quality is 1.
    case SaveSettings::Jpg:
        flags = std::max(1, std::clamp(settings.quality, 0, 100));
        break;
    default:
        break;
    }

    const bool ok = writeImageFile(fileName, dib, flags);
    FreeImage_Unload(dib);
    return ok;
}

bool writeImageFile(const QString& fileName, FIBITMAP* bitmap, int flags)
{
    initImageFileLibrary();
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
    FreeImageIO io = qtIo();
    if (!FreeImage_SaveToHandle(fif, bitmap, &io, &file, flags)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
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
    if (name.endsWith(QLatin1String(".dds"))) return true;
    const FREE_IMAGE_FORMAT fif = formatOfName(name);
    if (fif == FIF_UNKNOWN) return formatFromSuffix(QFileInfo(name).suffix()) != SaveSettings::Unknown;
    return FreeImage_FIFSupportsWriting(fif) &&
           (FreeImage_FIFSupportsExportBPP(fif, 32) || FreeImage_FIFSupportsExportBPP(fif, 24));
}
