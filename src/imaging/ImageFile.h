#pragma once

#include "imaging/SaveProgress.h"
#include "imaging/SaveSettings.h"
#include "imaging/codecs/JpegCodec.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>

// The only place where raster files are read and written. FreeImage decodes and encodes every
// format but DDS (our own reader; SOIL's encoders write it), JPEG, which goes straight through
// libjpeg, bitmap and icon files and the common TIFF layouts, which our own readers open, and PNG and
// TIFF exports, which our own writers write as FreeImage would, compressed on the worker pool
// (imaging/codecs). Files are untrusted: every failure is a null bitmap or a false result, never a
// crash, and nothing is printed.

struct AreaGeometry;
struct FIBITMAP;
class ImageMetadata;
class QIODevice;

// Decoded images larger than this are refused before (where the codec can report the size first)
// or right after decoding: at most 65535 pixels a side and 2^28 pixels (1 GiB as 32-bit pixels).
constexpr int kMaxImageSide = 65535;
constexpr qint64 kMaxImagePixels = qint64(1) << 28;

// The Software text written into exported files.
inline constexpr char kImageSoftwareName[] = "Morvanta 1.6.0";

// Initialises the codec library once and drops its messages; idempotent. Every function here calls
// it, so start-up calling it first only fixes the moment.
void initImageFileLibrary();
// Releases the codec library at exit; a later call here initialises it again.
void shutdownImageFileLibrary();
// Raises Qt's image reader allocation limit (128 MiB by default) so that images up to
// kMaxImagePixels load through QImageReader too; start-up calls it once.
void raiseImageAllocationLimit();

// Why a raster file was not loaded. Unsupported: the content is none of the offered formats (BMP,
// DDS, GIF, ICO, JPEG, JPEG-2000, PNG, PPM, Targa, TIFF, camera raw), refused before decoding, or a
// valid file of one of them in a layout we do not read (ImageLoadStatus::layout names it).
// TooLarge: the declared size passes a side or pixel limit. Damaged: the codec failed, or the
// header declares more pixels than the file's bytes can hold. DecoderStopped: the decoder gave up
// without a result (a failed conversion after decoding), or the decoder process crashed, hung, hit
// a limit or replied out of bounds. Cancelled: the user stopped the decoder process.
enum class ImageLoadError
{
    None,
    Unreadable,
    Unsupported,
    TooLarge,
    Damaged,
    DecoderStopped,
    Cancelled,
};

struct ImageLoadStatus
{
    ImageLoadError error = ImageLoadError::None;
    // The declared size for TooLarge and for a file too short for its declared size; else 0.
    qint64 width = 0;
    qint64 height = 0;
    qint64 fileSize = 0;
    // The image opened, but its file ended before the image did: the missing part is filled in.
    bool incomplete = false;
    // For Unsupported: the valid layout we do not read, in words (e.g. "DDS format BC6H"); empty when
    // the content is no offered format at all. Printable ASCII, at most kMaxLayoutText characters.
    QByteArray layout;
    // The bits per channel of the image as stored in the file (8, 16, 32, ...), as its decoder found
    // them; 0 when the decoder did not tell (or nothing was decoded).
    int bitsPerChannel = 0;
};
constexpr int kMaxLayoutText = 63;

// The size of a thumbnail: an image wider than tall is scaled to landscapeWidth across, any other
// to portraitHeight down, keeping its aspect ratio (rounded, at least 1 pixel a side). An empty
// image size gives an empty size.
struct ThumbnailBox
{
    int landscapeWidth = 200;
    int portraitHeight = 120;
    QSize sizeFor(const QSize& imageSize) const;
};

// Loads a raster file. The caller owns the bitmap (FreeImage_Unload). Every format but camera raw
// gives a 32-bit FIT_BITMAP, bytes B, G, R, A (straight alpha), upright by its EXIF orientation (a
// TIFF's by its Orientation tag); camera raw gives the 48-bit FIT_RGB16 bitmap as decoded, not
// rotated. In both, scan line 0 is the top row.
// Null when the file cannot be opened, is not a readable image, is malformed or too large.
// The cause of a null result goes to *status when given.
FIBITMAP* loadImageFile(const QString& fileName, ImageLoadStatus* status = nullptr);

// Why an export failed. OutOfMemory: an allocation of the save failed, on whichever of its threads
// (the save stopped all its pieces and waited for them first). Failed: anything else; the caller
// finds the cause on the file system.
enum class ImageSaveError
{
    None,
    Failed,
    OutOfMemory,
};

// Writes top-down 0xAARRGGBB pixels (rows without gaps) to a file of the type its name says.
// The existing file is replaced only when the whole new file was written: after any failure, a lack
// of memory included, the old file is as it was and no new file is left. True on success; the cause
// of a failure goes to *error when given.
// PNG and TIFF are compressed on the worker pool (imaging/codecs/PngWriter.h, TiffWriter.h) and
// report their progress as they write; other formats report 1 once written.
bool exportImage(const QString& fileName, const unsigned int* pixels, int width, int height, int dpi,
                 const SaveSettings& settings, const ImageMetadata* metadata, const SaveProgress& progress = {},
                 ImageSaveError* error = nullptr);

// The bits per channel of the image in an existing file, read from its header alone (PNG, TIFF and
// Netpbm; a Netpbm file whose largest value passes 255 counts as 16): what a save in its place gives
// up when it is more than the 8 every writer here writes. 8 for any other file, or one that cannot be
// read; the header is untrusted and every read is bounds-checked. Only for a file no decode has told
// of: an opened document keeps what its decoder found (ImageLoadStatus::bitsPerChannel).
int imageFileBitsPerChannel(const QString& fileName);
// Whether a file of that name is written in grey (a PGM: P5, 8 bits, the Rec. 709 luma of each pixel
// composited over white).
bool writesGreyOnly(const QString& fileName);

// Stamps Software and Orientation, then writes the bitmap with the given FreeImage save flags to a
// file of the type its name says, replacing an existing file only on success. The library's writes
// go through a callback that lets nothing unwind through the library: a write that fails (memory
// for the file's buffer included) comes up short, and the file is dropped even where the library
// carries on. The cause of a failure goes to *error when given (OutOfMemory for an allocation).
bool writeImageFile(const QString& fileName, FIBITMAP* bitmap, int flags, ImageSaveError* error = nullptr);

// Sets the EXIF Software tag to the text and Orientation to 1, and patches the raw EXIF block (or
// drops it when it cannot be patched).
void setExifSoftwareAndOrientation(FIBITMAP* bitmap, const QString& text);
// Rewrites the Orientation and Software entries of IFD0 in the raw EXIF block in place; true when
// the block was found and patched (or has no entries).
bool patchExifBlock(FIBITMAP* bitmap, const QString& text);
// A 32-bit value of an EXIF block in its byte order; 0 when the four bytes are not all inside.
quint32 readExifUInt32(const QByteArray& block, qint64 offset, bool bigEndian);

// Suffix (any case) to SaveSettings::FileFormat and back; "tif" is Tiff and "jpe" Jpg.
SaveSettings::FileFormat formatFromSuffix(const QString& suffix);
QString suffixFromFormat(int format);
// Whether a file of that name can be written (DDS, the project format, PGM or a type the codec writes
// with 24 or 32 bits, but PBM: a bitmap of black and white would lose every other colour).
bool canWriteFormat(const QString& fileName);

namespace imagefile_detail {
// A straight-alpha 0xAARRGGBB pixel composited over opaque white (rounded to nearest), as written to
// a file without alpha: a transparent pixel becomes white, an opaque one keeps its colour.
inline quint32 overWhite(quint32 p)
{
    const quint32 a = p >> 24, inv = 255u - a;
    const auto channel = [&](quint32 c) { return (c * a + 255u * inv + 127u) / 255u; };
    return 0xff000000u | channel((p >> 16) & 0xffu) << 16 | channel((p >> 8) & 0xffu) << 8 | channel(p & 0xffu);
}
// Where the rows of an upright JPEG decoded through our own libjpeg path go instead of a new bitmap
// (decoder/DecoderProcess.h's loadToSurface): called once with the size; a null `first` refuses.
using JpegRowsFunction = std::function<jpeg_codec::RowTarget(int width, int height)>;
// loadImageFile's work on an open, random-access device (a QFile, or a QBuffer when fuzzing or
// testing from memory); the name only supplies the suffix rules.
// With a thumbnail box the bitmap is only for scaling down to a thumbnail: a JPEG may decode reduced
// (see jpegThumbnailScale), 24-bit colour stays 24-bit, and scan line 0 is the bottom row (FreeImage's
// own order, which spares the flip); everything else is as without.
// A reduced JPEG also gives what its pixels stand for in the full image through *geometry (block 1
// and the bitmap's own size otherwise).
// With `uprightJpegRows` (and no thumbnail box), an upright JPEG that our path decodes goes into its
// rows, and the bitmap returned is a 1 x 1 holder of the metadata and the density (the function was
// called); everything else loads as without it.
FIBITMAP* loadImageFromDevice(QIODevice& device, const QString& fileName, ImageLoadStatus* status = nullptr,
                              const ThumbnailBox* thumbnail = nullptr, AreaGeometry* geometry = nullptr,
                              const JpegRowsFunction* uprightJpegRows = nullptr);
// The denominator (1, 2, 4 or 8) of the reduced JPEG decode for a thumbnail: the largest whose
// decoded image is still at least kThumbnailDecodeMargin times the thumbnail's size each way, so the
// thumbnail's resampling always averages several decoded pixels (the codec library's reduced inverse
// DCT is an exact block mean only at 1/8; at 1/4 and 1/2 its pixels carry small errors near edges,
// which the averaging shrinks). width and height are the coded size; with
// transposed (EXIF orientations 5 to 8) the image is shown with its sides swapped.
constexpr int kThumbnailDecodeMargin = 3;
int jpegThumbnailScale(int width, int height, bool transposed, const ThumbnailBox& thumbnail);
// Whether a FreeImage format is one the editor decodes (the open dialogs' formats).
bool isOfferedFormat(int freeImageFormat);
// The format of a file from its content, else from its suffix when the content names none.
int detectFormat(QIODevice& device, const QString& fileName);
// Checks the header of a file of that format against the size limits and against the pixels its
// bytes can plausibly hold, before any decoding allocates. The device is left at an unknown
// position. ImageLoadError::None when decoding may go ahead.
ImageLoadError checkDeclaredSize(QIODevice& device, int freeImageFormat, ImageLoadStatus* status);
// The steps after decoding: orientation (not for camera raw, FreeImage format 34), conversion to
// 32 bits (not for camera raw), then the vertical flip to top-row-first. The orientation is an EXIF
// value (1 to 8), or -1 for the bitmap's EXIF Orientation tag. Takes ownership of the bitmap and
// returns the result (null on failure).
// forThumbnail keeps 24-bit colour and leaves out the flip (scan line 0 stays the bottom row).
FIBITMAP* finishLoadedBitmap(FIBITMAP* bitmap, int freeImageFormat, int orientation = -1, bool forThumbnail = false);
// A JPEG decoded straight into the final 32-bit bitmap with the pixels and metadata of the codec
// library's own loader (with JPEG_ACCURATE: accurate DCT, smoothed chroma) followed by
// finishLoadedBitmap. *handled is false (and nothing is set) for a
// colour layout left to the codec library's path (CMYK, YCCK). With `uprightRows` (and no thumbnail
// box), an upright image goes into those rows as loadImageFromDevice says.
FIBITMAP* loadJpeg(QIODevice& device, ImageLoadStatus* status, bool* handled,
                   const ThumbnailBox* thumbnail = nullptr, AreaGeometry* geometry = nullptr,
                   const JpegRowsFunction* uprightRows = nullptr);
// A bitmap file through our own reader (imaging/codecs/BmpCodec.h) into the final 32-bit bitmap.
// Layouts it leaves aside (embedded JPEG or PNG, OS/2 2.x headers), which the codec library cannot
// read either, are Unsupported.
FIBITMAP* loadBmp(QIODevice& device, ImageLoadStatus* status);
// An icon file's largest image (ties: the deepest colour) with its AND mask as transparency, through
// our own reader (imaging/codecs/IcoCodec.h); PNG images inside go through the PNG path.
FIBITMAP* loadIco(QIODevice& device, ImageLoadStatus* status);
// Writes top-down 0xAARRGGBB pixels as a JPEG file straight through libjpeg, with the bytes of the
// codec library's writer over exportImage's 24-bit bitmap. *handled is false (and nothing is
// written) for metadata only the codec library's writer handles (IPTC, a colour profile). Throws
// std::bad_alloc when memory runs out; the old file then stays.
bool exportJpeg(const QString& fileName, const unsigned int* pixels, int width, int height, unsigned dotsPerMetre,
                int quality, const ImageMetadata* metadata, bool* handled);
// Decodes DDS bytes into a 32-bit bitmap (top row in scan line 0) after checking the header and the
// length (imaging/codecs/DdsCodec.h); null with the cause in *status otherwise (a valid layout we do
// not read is Unsupported with its name).
FIBITMAP* loadDds(const QByteArray& bytes, ImageLoadStatus* status = nullptr);
// Encodes top-down 0xAARRGGBB pixels as a binary PGM (P5, largest value 255): each pixel composited
// over white, then its Rec. 709 luma (0.2126 R + 0.7152 G + 0.0722 B), rounded. Empty on failure.
QByteArray encodePgm(const unsigned int* pixels, int width, int height);
// Encodes B, G, R, A pixels as a DDS file into the device, DXT5 with alpha, else DXT1; false for
// pixels it cannot encode or a failed write; throws std::bad_alloc when memory runs out.
bool encodeDds(QIODevice& out, const unsigned int* pixels, int width, int height, bool storeAlpha);
// Whether the DDS bytes hold a first image our reader decodes (a header it reads, data enough).
bool validDdsHeader(const QByteArray& bytes);
} // namespace imagefile_detail
