#include "imaging/codecs/TiffWriter.h"

#include "imaging/AllocationFault.h"
#include "imaging/blocks/OrderedPieces.h"
#include "imaging/WorkerPool.h"

#include <QByteArray>
#include <QIODevice>
#include <QThreadPool>

#include <FreeImage.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr qint64 kPieceBytes = qint64(256) << 10;

// ---- libtiff over a device, and over memory ----

tmsize_t deviceRead(thandle_t handle, void* buffer, tmsize_t size)
{
    const qint64 got = static_cast<QIODevice*>(handle)->read(static_cast<char*>(buffer), qint64(size));
    return got < 0 ? 0 : tmsize_t(got);
}

// libtiff's callbacks let no exception through its frames: a device that cannot take the bytes is a
// short write.
tmsize_t deviceWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    qint64 written = -1;
    try {
        written = static_cast<QIODevice*>(handle)->write(static_cast<const char*>(buffer), qint64(size));
    } catch (const std::bad_alloc&) {
        written = -1;
    }
    return written < 0 ? 0 : tmsize_t(written);
}

toff_t deviceSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* device = static_cast<QIODevice*>(handle);
    qint64 target = qint64(offset);
    if (whence == SEEK_CUR)
        target += device->pos();
    else if (whence == SEEK_END)
        target += device->size();
    if (target < 0 || !device->seek(target)) return toff_t(-1);
    return toff_t(target);
}

int closeNothing(thandle_t)
{
    return 0;
}

toff_t deviceSize(thandle_t handle)
{
    return toff_t(static_cast<QIODevice*>(handle)->size());
}

int mapNothing(thandle_t, void**, toff_t*)
{
    return 0;
}

void unmapNothing(thandle_t, void*, toff_t) {}

// A file in memory for one piece's strips, grown without clearing what will be written over. Growing
// throws std::bad_alloc when it cannot; libtiff's writes into it note that instead (outOfMemory) and
// come back short.
struct MemoryFile
{
    std::unique_ptr<unsigned char[]> bytes;
    qint64 size = 0;
    qint64 capacity = 0;
    qint64 pos = 0;
    bool outOfMemory = false;

    void reserve(qint64 n)
    {
        if (n <= capacity) return;
        allocationPoint();
        auto grown = std::make_unique_for_overwrite<unsigned char[]>(size_t(n));
        if (size > 0) std::memcpy(grown.get(), bytes.get(), size_t(size));
        bytes = std::move(grown);
        capacity = n;
    }
};

tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* f = static_cast<MemoryFile*>(handle);
    const qint64 n = std::clamp<qint64>(f->size - f->pos, 0, qint64(size));
    if (n > 0) std::memcpy(buffer, f->bytes.get() + f->pos, size_t(n));
    f->pos += n;
    return tmsize_t(n);
}

tmsize_t memoryWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* f = static_cast<MemoryFile*>(handle);
    const qint64 end = f->pos + qint64(size);
    if (end > f->capacity) {
        try {
            f->reserve(std::max(end, 2 * f->capacity));
        } catch (const std::bad_alloc&) {
            f->outOfMemory = true;
            return 0;
        }
    }
    if (f->pos > f->size) std::memset(f->bytes.get() + f->size, 0, size_t(f->pos - f->size)); // a gap seeked over
    std::memcpy(f->bytes.get() + f->pos, buffer, size_t(size));
    f->pos = end;
    f->size = std::max(f->size, end);
    return size;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence)
{
    auto* f = static_cast<MemoryFile*>(handle);
    qint64 target = qint64(offset);
    if (whence == SEEK_CUR)
        target += f->pos;
    else if (whence == SEEK_END)
        target += f->size;
    if (target < 0) return toff_t(-1);
    f->pos = target;
    return toff_t(target);
}

toff_t memorySize(thandle_t handle)
{
    return toff_t(static_cast<MemoryFile*>(handle)->size);
}

// ---- the layout ----

struct Layout
{
    const ExportPixels* image;
    int samples; // 3 or 4
    qint64 scanline;
    int rowsPerStrip;
    int strips;
    int piecesStrips; // strips a piece
    int pieces;
};

// The fields every strip's coding depends on, as the codec library's writer sets them.
void setCodingFields(TIFF* tif, int width, int height, int samples, int rowsPerStrip)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (samples == 4) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (rowsPerStrip > 0) TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip));
}

struct Piece
{
    MemoryFile file;                                // the piece's own file
    std::vector<std::pair<qint64, qint64>> strips; // each strip's offset and size in it
    bool ok = false;
};

// One group of strips compressed by libtiff in a file of its own in memory: the strips' bytes are
// those libtiff writes for them in the whole file (the coder starts afresh at every strip). A failed
// allocation throws std::bad_alloc once libtiff's handle is freed (the ordered run catches it where
// the piece is made).
void makePiece(const Layout& l, int index, Piece* piece)
{
    const ExportPixels& im = *l.image;
    const int firstStrip = index * l.piecesStrips;
    const int endStrip = std::min(l.strips, firstStrip + l.piecesStrips);
    const int firstRow = firstStrip * l.rowsPerStrip;
    const int endRow = std::min(im.height, endStrip * l.rowsPerStrip);

    MemoryFile& file = piece->file;
    const qint64 raw = qint64(endRow - firstRow) * l.scanline;
    file.reserve(raw + raw / 4 + 65536);
    allocationPoint();
    std::vector<unsigned char> rows(size_t(l.scanline) * size_t(l.rowsPerStrip));
    TIFF* tif = TIFFClientOpen("", "w", &file, memoryRead, memoryWrite, memorySeek, closeNothing, memorySize,
                               mapNothing, unmapNothing);
    if (!tif) return;
    setCodingFields(tif, im.width, endRow - firstRow, l.samples, l.rowsPerStrip);
    bool ok = true;
    for (int s = firstStrip; s < endStrip && ok; ++s) {
        const int y0 = s * l.rowsPerStrip, y1 = std::min(im.height, y0 + l.rowsPerStrip);
        for (int y = y0; y < y1; ++y)
            exportRow(im, y, l.samples == 4, rows.data() + qint64(y - y0) * l.scanline);
        ok = TIFFWriteEncodedStrip(tif, uint32_t(s - firstStrip), rows.data(), tmsize_t(qint64(y1 - y0) * l.scanline)) >= 0;
    }
    for (int s = 0; s < endStrip - firstStrip && ok; ++s) {
        int err = 0;
        const qint64 offset = qint64(TIFFGetStrileOffsetWithErr(tif, uint32_t(s), &err));
        const qint64 size = qint64(TIFFGetStrileByteCountWithErr(tif, uint32_t(s), &err));
        ok = !err && offset >= 0 && size >= 0 && offset + size <= file.size;
        try {
            piece->strips.emplace_back(offset, size);
        } catch (const std::bad_alloc&) {
            file.outOfMemory = true;
            ok = false;
        }
    }
    // Frees the handle; the directory libtiff adds to the memory file on the way is never read.
    TIFFCleanup(tif);
    if (file.outOfMemory) throw std::bad_alloc();
    piece->ok = ok;
}

} // namespace

bool tiff_writer::handles(int flags, FIBITMAP* metadata)
{
    if (flags != 0) return false;
    if (!metadata) return true;
    const FIICCPROFILE* profile = FreeImage_GetICCProfile(metadata);
    return FreeImage_GetMetadataCount(FIMD_IPTC, metadata) == 0 &&
           FreeImage_GetMetadataCount(FIMD_GEOTIFF, metadata) == 0 && (!profile || profile->size == 0);
}

bool tiff_writer::write(QIODevice& device, const ExportPixels& image, FIBITMAP* metadata,
                        const SaveProgress& progress, int pieceStrips)
{
    if (!image.pixels || image.width <= 0 || image.height <= 0) return false;
    TIFF* tif = TIFFClientOpen("", "w", &device, deviceRead, deviceWrite, deviceSeek, closeNothing, deviceSize,
                               mapNothing, unmapNothing);
    if (!tif) return false;

    Layout l;
    l.image = &image;
    l.samples = image.storeAlpha ? 4 : 3;
    l.scanline = qint64(image.width) * l.samples;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    setCodingFields(tif, image.width, image.height, l.samples, 0);
    l.rowsPerStrip = int(std::clamp<uint32_t>(TIFFDefaultStripSize(tif, uint32_t(-1)), 1, uint32_t(INT32_MAX)));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(l.rowsPerStrip));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    // Whole dots per inch, rounded, as the codec library's writer stores them.
    const double dpi = double((unsigned long)(0.5 + 0.0254 * image.dotsPerMetre));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, dpi);
    if (metadata) {
        FITAG* xmp = nullptr;
        FreeImage_GetMetadata(FIMD_XMP, metadata, "XMLPacket", &xmp);
        if (xmp && FreeImage_GetTagValue(xmp))
            TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(FreeImage_GetTagLength(xmp)), FreeImage_GetTagValue(xmp));
    }

    l.strips = int((qint64(image.height) + l.rowsPerStrip - 1) / l.rowsPerStrip);
    const qint64 stripBytes = l.scanline * l.rowsPerStrip;
    l.piecesStrips = pieceStrips > 0 ? pieceStrips : int(std::clamp<qint64>(kPieceBytes / stripBytes, 1, 1 << 20));
    l.pieces = (l.strips + l.piecesStrips - 1) / l.piecesStrips;

    // A failed allocation unwinds past the handle: it is freed without writing anything more.
    struct FreeOnUnwind
    {
        TIFF* tif;
        ~FreeOnUnwind()
        {
            if (tif) TIFFCleanup(tif);
        }
    } guard{tif};
    std::vector<Piece> pieces(size_t(l.pieces));
    const int threads = std::max(1, workerPool()->maxThreadCount());
    bool ok = runOrderedPieces(
        l.pieces, 4 * threads, [&](int i) { makePiece(l, i, &pieces[size_t(i)]); },
        [&](int i) {
            Piece& p = pieces[size_t(i)];
            if (!p.ok) return false;
            for (size_t s = 0; s < p.strips.size(); ++s) {
                const uint32_t strip = uint32_t(i * l.piecesStrips + int(s));
                if (TIFFWriteRawStrip(tif, strip, p.file.bytes.get() + p.strips[s].first, tmsize_t(p.strips[s].second)) < 0)
                    return false;
            }
            p = Piece();
            if (progress) progress(double(i + 1) / l.pieces);
            return true;
        });
    // The directory follows the image data, as the codec library's writer leaves it.
    guard.tif = nullptr;
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}
