#pragma once

#include "imaging/ImageFile.h"
#include "imaging/pyramid/RawHalving.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Raster files are decoded in a separate decoder process, so that a crash, a hang or a runaway
// allocation inside the codec libraries costs only that process. The parent starts its own helper
// executable (never one named by the environment or the file), hands it the open file as standard
// input, a memfd as descriptor 3 and the write end of a reply pipe as descriptor 4, and closes every
// other descriptor. The helper limits itself (address space, CPU time, no child processes), decodes
// with loadImageFromDevice, writes the pixels (and the serialised metadata) into the memfd and sends
// one length-framed reply. The parent kills the helper's process group when it stops working (a
// wall-clock deadline that a helper still using the CPU within its limit does not run out of: a busy
// machine slows a good file but never fails it) or on cancel, and treats the reply as untrusted: every size is checked against the image limits and
// against the sealed memfd before anything is read or allocated.

struct AreaGeometry;
struct FIBITMAP;
class QIODevice;
template <typename T> class ImageSurfaceBase;
using ImageSurface = ImageSurfaceBase<unsigned int>;

struct DecoderLimits
{
    // Address space the helper may add to what it holds at start.
    qint64 memoryBytes = qint64(4) << 30;
    // CPU seconds of the helper.
    int cpuSeconds = 60;
    // Wall-clock time after which the parent kills a helper that has not been working: it is extended
    // for as long as the helper keeps using the CPU (at least a twentieth of the time) or waits only for
    // a CPU, within cpuSeconds.
    int wallMilliseconds = 90000;
};

// The helper executable: "morvanta-decoder" beside the running program unless set here.
QString decoderExecutable();
// Sets the helper executable (the tests point it at their builds); empty restores the default.
void setDecoderExecutable(const QString& path);

// Decodes a raster file in the decoder process. The result is what loadImageFile gives, except that
// every image but camera raw (FIT_RGB16) is a 32-bit FIT_BITMAP. Null on failure with the cause in
// *status: the helper's own refusal (unsupported, too large, damaged), or DecoderStopped when it
// crashed, hung, hit a limit, could not be started or replied with anything out of bounds; Cancelled
// when *cancel became true (the helper is killed), up to the moment the pixels have been taken in.
// Blocks the calling thread; not for the GUI thread.
FIBITMAP* decodeImageIsolated(const QString& fileName, ImageLoadStatus* status,
                              const std::atomic_bool* cancel = nullptr, const DecoderLimits& limits = {});

// A decoded image as it comes from the decoder process, before it is made into a FreeImage bitmap:
// a 32-bit image's pixels as a surface (0xAARRGGBB words, rows top first), with a 1 x 1 bitmap that
// carries the resolution and the metadata (its size is not the image's); camera raw as its FIT_RGB16
// bitmap and no surface. Owns both.
struct DecodedImage
{
    FIBITMAP* bitmap = nullptr;
    ImageSurface* pixels = nullptr;
    // The bits per channel of the image as the file stored them (ImageLoadStatus::bitsPerChannel); 0
    // when the decoder did not tell.
    int bitsPerChannel = 0;
    // A camera raw image's reduced copies, when the decode's thread made them (makeReducedCopies).
    RawReducedCopies reducedCopies;

    DecodedImage() = default;
    DecodedImage(DecodedImage&& other) noexcept;
    DecodedImage& operator=(DecodedImage&& other) noexcept;
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;
    ~DecodedImage();

    bool isNull() const { return !bitmap; }
    // The image as one bitmap, as decodeImageIsolated gives it (the pixels are copied into it); null
    // when it cannot be allocated. Leaves this empty.
    FIBITMAP* takeBitmap();
    // For a camera raw image (a 48-bit bitmap without pixels), makes its reduced copies on the worker
    // pool; anything else keeps none. On the thread that decoded it, before the image is handed on.
    // Never throws: copies that memory or a cancel kept from being made are left out, the levels made
    // before them kept (makeRawReducedCopies).
    void makeReducedCopies(const std::atomic_bool* cancel = nullptr);
};

// decodeImageIsolated without making a bitmap of a 32-bit image: its pixels go from the shared
// memory straight into a surface, in memory that costs one page fault per 2 MiB (the opening of a
// large photo is otherwise mostly the clearing and first touch of fresh bitmaps).
DecodedImage decodeImageIsolatedToSurface(const QString& fileName, ImageLoadStatus* status,
                                          const std::atomic_bool* cancel = nullptr, const DecoderLimits& limits = {});

// decodeImageIsolatedToSurface for encoded bytes held in memory (an image another program put on the
// clipboard): they reach the helper as a file in memory, and `name` gives only the suffix rules
// (Targa and camera raw are told by their suffix alone).
DecodedImage decodeBytesIsolatedToSurface(const QByteArray& bytes, const QString& name, ImageLoadStatus* status,
                                          const std::atomic_bool* cancel = nullptr,
                                          const DecoderLimits& limits = {});

// The thumbnail of a file as the decoder process makes it: the image decoded (a JPEG reduced inside
// its decoder by 1/2, 1/4 or 1/8 where it stays at least kThumbnailDecodeMargin times the
// thumbnail's size each way, see jpegThumbnailScale) and scaled by area (imaging/pyramid/AreaScale.h) to box.sizeFor(its size),
// an ARGB32 image; null with the cause in status otherwise.
struct IsolatedThumbnail
{
    QImage image;
    ImageLoadStatus status;
};

// Thumbnails of several files, made one after another by one decoder process (one start for the
// batch), each file under the limits of one decode: the address space, the CPU seconds (counted
// afresh for each file) and the wall-clock deadline (from the previous file's reply). A file that
// crashes or stops the process is DecoderStopped and the files after it go to a new process;
// cancel stops the whole batch (the files not done are Cancelled). Results in the order of the
// files. Blocks the calling thread; not for the GUI thread.
constexpr int kMaxThumbnailBatch = 16;
QList<IsolatedThumbnail> decodeThumbnailsIsolated(const QStringList& fileNames, const ThumbnailBox& box,
                                                  const std::atomic_bool* cancel = nullptr,
                                                  const DecoderLimits& limits = {});

// In process: a raster file as decodeImageIsolatedToSurface gives it. An upright JPEG that our own
// path decodes goes straight into the surface's memory, which nobody clears first (a large buffer
// comes fresh from the kernel); anything else loads as loadImageFile gives it and a 32-bit image's
// rows are copied into the surface. The decoder process decodes so.
DecodedImage loadImageFileToSurface(const QString& fileName, ImageLoadStatus* status = nullptr);

namespace decoder_detail {

// loadImageFileToSurface's work on an open, random-access device (see loadImageFromDevice).
DecodedImage loadToSurface(QIODevice& device, const QString& fileName, ImageLoadStatus* status);

// The reply of the helper, after a 32-bit length frame (which must equal sizeof(DecoderReply)).
struct DecoderReply
{
    quint32 magic = 0;
    quint32 version = 0;
    qint32 error = 0;      // ImageLoadError
    qint32 pixelType = 0;  // 0: B, G, R, A bytes (32 bits); 1: R, G, B 16-bit words (camera raw)
    qint64 width = 0;      // decoded size, or the declared size of a refused file
    qint64 height = 0;
    qint64 fileSize = 0;   // for a refused file
    qint64 dotsPerMeterX = 0;
    qint64 dotsPerMeterY = 0;
    qint64 pixelBytes = 0;    // at offset 0 of the memfd, rows top first without gaps
    qint64 metadataBytes = 0; // right after the pixels
    qint64 dataOffset = 0;    // where the pixels start in the memfd: 0 for one decode; a thumbnail
                              // batch writes each file's pixels after the previous file's
    qint64 warnings = 0;      // bit 0: the file ended before the image (ImageLoadStatus::incomplete)
    qint64 bitsPerChannel = 0; // ImageLoadStatus::bitsPerChannel: 0 to 64
    char layout[kMaxLayoutText + 1] = {}; // ImageLoadStatus::layout, zero-terminated
};
constexpr quint32 kReplyMagic = 0x5244564du; // "MVDR"
constexpr quint32 kReplyVersion = 5;
// A reply's layout text as a status may hold it: empty unless it is zero-terminated printable ASCII.
QByteArray layoutOfReply(const DecoderReply& reply);
// Puts a status's layout text into a reply (cut to kMaxLayoutText characters).
void setReplyLayout(DecoderReply* reply, const QByteArray& layout);
constexpr qint64 kReplyIncomplete = 1;
// Serialised metadata beyond this is refused.
constexpr qint64 kMaxMetadataBytes = qint64(16) << 20;
constexpr int kMemfdDescriptor = 3;
constexpr int kReplyDescriptor = 4;

// Helper side. Checks the arguments ("--decode <file name> <memory bytes> <cpu seconds>"), applies
// the limits, runs `decode` on the file given as standard input, writes the result and the reply and
// leaves with _exit. `decode` returns the bitmap (owned by the caller) or null with the cause set.
// With "--thumbnails <landscape width> <portrait height> <memory bytes> <cpu seconds> <file name>..."
// it makes the thumbnails of the files given as descriptors kFirstBatchDescriptor, ... in order:
// each decoded with `reduced` (or `decode` when none is given), scaled by area into the memfd after
// the one before, one reply each (with the error of a file that failed), the CPU limit renewed for
// every file. A reduced decode gives rows as loadImageFromDevice does with a thumbnail box (bottom
// row first, 24 or 32 bits); a plain one as loadImageFile does.
using DecodeFunction = std::function<FIBITMAP*(int fileDescriptor, const QString& fileName, ImageLoadStatus* status)>;
using ReducedDecodeFunction = std::function<FIBITMAP*(int fileDescriptor, const QString& fileName,
                                                      ImageLoadStatus* status, const ThumbnailBox& box,
                                                      AreaGeometry* geometry)>;
int runDecoderHelper(int argc, char** argv, const DecodeFunction& decode, const ReducedDecodeFunction& reduced = {});
// The same with a decoder that gives a decoded image: a surface's rows go to the shared memory as they
// are. Thumbnails here need `reduced`.
using DecodeToSurfaceFunction =
    std::function<DecodedImage(int fileDescriptor, const QString& fileName, ImageLoadStatus* status)>;
int runDecoderHelperToSurface(int argc, char** argv, const DecodeToSurfaceFunction& decode,
                              const ReducedDecodeFunction& reduced = {});
constexpr int kFirstBatchDescriptor = 5;
// A thumbnail reply checked against the box and the memfd's size (sealed by the caller); null with
// the cause in *status otherwise.
QImage thumbnailFromReply(const DecoderReply& reply, int memfd, qint64 memfdSize, const ThumbnailBox& box,
                          ImageLoadStatus* status);
// Applies the helper's limits to the calling process; false when one could not be set.
bool applyDecoderLimits(qint64 memoryBytes, int cpuSeconds);
// Writes a complete reply frame to the descriptor; false on a short write.
bool writeReply(int fd, const DecoderReply& reply);
// Metadata of a bitmap to bytes and back; the reader checks every record and gives false (setting
// nothing further) at the first one out of bounds.
QByteArray serialiseMetadata(FIBITMAP* bitmap);
bool restoreMetadata(FIBITMAP* bitmap, const char* data, qint64 size);
// Turns a reply and the memfd holding its data into a bitmap, checking everything; null with the
// cause in *status otherwise. The memfd is sealed against shrinking and growing before it is read.
FIBITMAP* bitmapFromReply(const DecoderReply& reply, int memfd, ImageLoadStatus* status);
// The same as a decoded image: a 32-bit image's pixels into a surface when toSurface is set, else
// into the bitmap.
DecodedImage decodedFromReply(const DecoderReply& reply, int memfd, ImageLoadStatus* status, bool toSurface);

} // namespace decoder_detail
