#include "imaging/codecs/PngWriter.h"

#include "imaging/AllocationFault.h"
#include "imaging/ImageFile.h"
#include "imaging/blocks/OrderedPieces.h"
#include "imaging/WorkerPool.h"

#include <QByteArray>
#include <QIODevice>
#include <QThreadPool>

#include <FreeImage.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <utility>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// libpng's IDAT chunk size (its zlib output buffer) and its default zlib settings under the codec
// library's writer: memory level 8, window 15 bits (narrowed below), the filtered strategy.
constexpr int kIdatChunk = 8192;
constexpr int kDefaultLevel = 6;
constexpr int kMemLevel = 8;
constexpr int kMaxWindowBits = 15;
// About this much filtered data a piece: large enough that the piece's own Huffman tables, its sync
// flush and its primed dictionary cost little, small enough for a few pieces a thread on a photo.
constexpr qint64 kPieceBytes = qint64(256) << 10;

// The codec library's flags: a zlib level in the low four bits; these two it handles otherwise.
constexpr int kNoCompressionFlag = 0x0100;
constexpr int kInterlacedFlag = 0x0200;

// ---- the header chunks, written by libpng ----

// Where libpng writes the header chunks; a failed allocation is noted here and ends libpng's work
// through its own error path (no exception may cross its frames).
struct HeaderBuffer
{
    QByteArray* out;
    bool outOfMemory = false;
};

void appendToBuffer(png_structp png, png_bytep data, size_t length)
{
    auto* buffer = static_cast<HeaderBuffer*>(png_get_io_ptr(png));
    try {
        allocationPoint();
        buffer->out->append(reinterpret_cast<const char*>(data), qsizetype(length));
    } catch (const std::bad_alloc&) {
        buffer->outOfMemory = true;
    }
    if (buffer->outOfMemory) png_error(png, "out of memory");
}

void flushNothing(png_structp) {}

[[noreturn]] void failHeader(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void dropWarning(png_structp, png_const_charp) {}

// The signature and every chunk before the image data, as the codec library's writer has libpng write
// them. Only plain data lives between the jump point and the library's calls. Throws std::bad_alloc
// when the buffer could not grow.
bool writeHeaderChunks(QByteArray* out, png_uint_32 width, png_uint_32 height, bool rgba, png_uint_32 dotsPerMetre,
                       png_text* texts, int textCount, const png_time* modified)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, failHeader, dropWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    HeaderBuffer buffer{out};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (buffer.outOfMemory) throw std::bad_alloc();
        return false;
    }
    png_set_write_fn(png, &buffer, appendToBuffer, flushNothing);
    if (dotsPerMetre > 0) png_set_pHYs(png, info, dotsPerMetre, dotsPerMetre, PNG_RESOLUTION_METER);
    png_set_IHDR(png, info, width, height, 8, rgba ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    // One at a time, as the codec library adds them.
    for (int i = 0; i < textCount; ++i)
        png_set_text(png, info, &texts[i], 1);
    if (modified) png_set_tIME(png, info, modified);
    png_write_info(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The texts the codec library's writer takes from a bitmap's metadata: every comment, then the XMP
// packet, as uncompressed iTXt; and the EXIF DateTime as the modification time. (Its colour profile
// would go in iCCP, but a bitmap made for export never carries one: the metadata clone leaves it.)
bool headerChunks(QByteArray* out, int width, int height, bool rgba, unsigned dotsPerMetre, FIBITMAP* metadata)
{
    static char xmpKeyword[] = "XML:com.adobe.xmp";
    std::vector<png_text> texts;
    auto addText = [&texts](FITAG* tag, char* key) {
        png_text t;
        std::memset(&t, 0, sizeof t);
        t.compression = PNG_ITXT_COMPRESSION_NONE;
        t.key = key;
        t.text = static_cast<char*>(const_cast<void*>(FreeImage_GetTagValue(tag)));
        t.text_length = FreeImage_GetTagLength(tag);
        t.itxt_length = FreeImage_GetTagLength(tag);
        texts.push_back(t);
    };
    png_time modified{};
    bool hasTime = false;
    if (metadata) {
        FITAG* tag = nullptr;
        if (FIMETADATA* handle = FreeImage_FindFirstMetadata(FIMD_COMMENTS, metadata, &tag)) {
            do
                addText(tag, const_cast<char*>(FreeImage_GetTagKey(tag)));
            while (FreeImage_FindNextMetadata(handle, &tag));
            FreeImage_FindCloseMetadata(handle);
        }
        tag = nullptr;
        FreeImage_GetMetadata(FIMD_XMP, metadata, "XMLPacket", &tag);
        if (tag && FreeImage_GetTagLength(tag)) addText(tag, xmpKeyword);
        tag = nullptr;
        FreeImage_GetMetadata(FIMD_EXIF_MAIN, metadata, "DateTime", &tag);
        if (tag && FreeImage_GetTagLength(tag) && FreeImage_GetTagValue(tag)) {
            const QByteArray value(static_cast<const char*>(FreeImage_GetTagValue(tag)),
                                   qsizetype(FreeImage_GetTagLength(tag)));
            int year, month, day, hour, minute, second;
            if (std::sscanf(value.constData(), "%4d:%02d:%02d %2d:%02d:%02d", &year, &month, &day, &hour, &minute,
                            &second) == 6) {
                modified.year = png_uint_16(year);
                modified.month = png_byte(month);
                modified.day = png_byte(day);
                modified.hour = png_byte(hour);
                modified.minute = png_byte(minute);
                modified.second = png_byte(second);
                hasTime = true;
            }
        }
    }
    return writeHeaderChunks(out, png_uint_32(width), png_uint_32(height), rgba, dotsPerMetre, texts.data(),
                             int(texts.size()), hasTime ? &modified : nullptr);
}

// ---- rows ----

bool hasTransparency(const unsigned int* pixels, qint64 count)
{
    for (qint64 i = 0; i < count; ++i)
        if ((pixels[i] >> 24) != 0xffu) return true;
    return false;
}

// libpng's filter values and the set the codec library's writer allows.
enum Filter : uchar
{
    FilterNone = 0,
    FilterSub = 1,
    FilterPaeth = 4,
};
constexpr unsigned kTryNone = 1, kTrySub = 2, kTryPaeth = 4;

// The filters libpng tries for an image of that size: Paeth needs a row above and a pixel to the
// left, Sub a pixel to the left (libpng drops them for a single row or column).
unsigned filtersFor(int width, int height)
{
    unsigned filters = kTryNone | kTrySub | kTryPaeth;
    if (height == 1) filters &= ~kTryPaeth;
    if (width == 1) filters &= ~(kTrySub | kTryPaeth);
    return filters;
}

// libpng's measure of a filtered byte: its distance from zero, bytes of 128 and more being negative.
inline unsigned weight(uchar v)
{
    return v < 128 ? v : 256u - v;
}

inline int paethPredictor(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Filters one row as libpng does: of the filters tried, the one whose bytes have the smallest sum of
// weights, the earlier (None, Sub, Paeth) on a tie; only one filter is written as it is. `prev` is the
// unfiltered row above (zeros for the first). out receives the filter byte and the row.
class RowFilter
{
public:
    RowFilter(qint64 rowBytes, int bpp, unsigned filters)
        : m_rowBytes(rowBytes), m_bpp(bpp), m_filters(filters), m_sub(size_t(rowBytes)), m_paeth(size_t(rowBytes))
    {
    }

    void filter(const uchar* raw, const uchar* prev, uchar* out)
    {
        const qint64 n = m_rowBytes;
        const int bpp = m_bpp;
        if (m_filters == kTryNone) {
            out[0] = FilterNone;
            std::memcpy(out + 1, raw, size_t(n));
            return;
        }
        quint64 best = ~quint64(0);
        const uchar* bestRow = raw;
        uchar bestFilter = FilterNone;
        if (m_filters & kTryNone) {
            quint64 sum = 0;
            for (qint64 i = 0; i < n; ++i)
                sum += weight(raw[i]);
            best = sum;
        }
        if (m_filters & kTrySub) {
            uchar* s = m_sub.data();
            quint64 sum = 0;
            for (qint64 i = 0; i < bpp && i < n; ++i) {
                s[i] = raw[i];
                sum += weight(s[i]);
            }
            for (qint64 i = bpp; i < n; ++i) {
                s[i] = uchar(raw[i] - raw[i - bpp]);
                sum += weight(s[i]);
            }
            if (sum < best) {
                best = sum;
                bestRow = s;
                bestFilter = FilterSub;
            }
        }
        if (m_filters & kTryPaeth) {
            uchar* p = m_paeth.data();
            quint64 sum = 0;
            for (qint64 i = 0; i < bpp && i < n; ++i) {
                p[i] = uchar(raw[i] - prev[i]);
                sum += weight(p[i]);
            }
            for (qint64 i = bpp; i < n; ++i) {
                p[i] = uchar(raw[i] - paethPredictor(raw[i - bpp], prev[i], prev[i - bpp]));
                sum += weight(p[i]);
            }
            if (sum < best) {
                best = sum;
                bestRow = p;
                bestFilter = FilterPaeth;
            }
        }
        out[0] = bestFilter;
        std::memcpy(out + 1, bestRow, size_t(n));
    }

private:
    qint64 m_rowBytes;
    int m_bpp;
    unsigned m_filters;
    std::vector<uchar> m_sub, m_paeth;
};

// ---- the deflate stream ----

// libpng's measure of the image data for its window choices: the filtered rows' bytes, or "large".
quint64 imageDataSize(qint64 rowBytes, int height)
{
    if (rowBytes < 32768 && height < 32768) return quint64(rowBytes + 1) * quint64(height);
    return 0xffffffffu;
}

// The window libpng gives deflate: 15 bits, narrowed for small images while the data and deflate's
// lookahead fit in half of it.
int windowBitsFor(quint64 dataSize)
{
    int bits = kMaxWindowBits;
    if (dataSize <= 16384) {
        quint64 half = quint64(1) << (bits - 1);
        while (dataSize + 262 <= half) {
            half >>= 1;
            --bits;
        }
    }
    return bits;
}

// The zlib header deflate writes for that window and level, then narrowed as libpng narrows the
// window it declares for small images (the data cannot reach further back than its own size).
void zlibHeader(int windowBits, int level, quint64 dataSize, uchar out[2])
{
    const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = ((8u + (unsigned(windowBits - 8) << 4)) << 8) | (levelFlags << 6);
    header += 31 - (header % 31);
    unsigned cmf = header >> 8, flg = header & 0xffu;
    if (dataSize <= 16384 && (cmf & 0x0f) == 8 && (cmf & 0xf0) <= 0x70) {
        unsigned info = cmf >> 4;
        unsigned halfWindow = 1u << (info + 7);
        if (dataSize <= halfWindow) {
            do {
                halfWindow >>= 1;
                --info;
            } while (info > 0 && dataSize <= halfWindow);
            cmf = (cmf & 0x0f) | (info << 4);
            unsigned check = flg & 0xe0;
            check += 0x1f - ((cmf << 8) + check) % 0x1f;
            flg = check;
        }
    }
    out[0] = uchar(cmf);
    out[1] = uchar(flg);
}

struct Piece
{
    QByteArray deflated;
    uLong adler = 1;
    qint64 length = 0; // filtered bytes
    bool ok = false;
};

struct Layout
{
    const ExportPixels* image;
    bool rgba;
    int bpp;
    qint64 rowBytes;
    unsigned filters;
    int level;
    int windowBits;
    int pieceRows;
    int pieces;
};

// One piece: its rows filtered (with the rows before it whose filtered bytes are its dictionary),
// then deflated raw from the dictionary on, ending with a sync flush or, for the last, the final block.
// A failed allocation throws std::bad_alloc (the ordered run catches it where the piece is made).
void makePiece(const Layout& l, int index, Piece* piece)
{
    const ExportPixels& im = *l.image;
    const qint64 rowLen = l.rowBytes + 1;
    const int first = index * l.pieceRows;
    const int end = std::min(im.height, first + l.pieceRows);
    const qint64 window = qint64(1) << l.windowBits;
    const int dictionaryRows = int(std::min<qint64>(first, (window + rowLen - 1) / rowLen));
    const int start = first - dictionaryRows;

    allocationPoint();
    std::vector<uchar> filtered(size_t((end - start) * rowLen));
    std::vector<uchar> above(size_t(l.rowBytes), 0), row(size_t(l.rowBytes));
    if (start > 0) exportRow(im, start - 1, l.rgba, above.data());
    RowFilter filter(l.rowBytes, l.bpp, l.filters);
    for (int y = start; y < end; ++y) {
        exportRow(im, y, l.rgba, row.data());
        filter.filter(row.data(), above.data(), filtered.data() + qint64(y - start) * rowLen);
        std::swap(row, above);
    }

    const uchar* data = filtered.data() + qint64(dictionaryRows) * rowLen;
    const qint64 length = qint64(end - first) * rowLen;
    const qint64 dictionary = std::min<qint64>(window, qint64(dictionaryRows) * rowLen);
    const bool last = end == im.height;

    z_stream z;
    std::memset(&z, 0, sizeof z);
    const int init = deflateInit2(&z, l.level, Z_DEFLATED, -l.windowBits, kMemLevel, Z_FILTERED);
    if (init == Z_MEM_ERROR) throw std::bad_alloc();
    if (init != Z_OK) return;
    if (dictionary > 0 && deflateSetDictionary(&z, data - dictionary, uInt(dictionary)) != Z_OK) {
        deflateEnd(&z);
        return;
    }
    // The stream is ended on every way out, a failed allocation included.
    struct EndDeflate
    {
        z_stream* z;
        ~EndDeflate() { deflateEnd(z); }
    } endDeflate{&z};
    allocationPoint();
    QByteArray out(qsizetype(deflateBound(&z, uLong(length)) + 64), Qt::Uninitialized);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(length);
    qsizetype produced = 0;
    int result = Z_OK;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = uInt(out.size() - produced);
        result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        produced = out.size() - qsizetype(z.avail_out);
        if (result == Z_STREAM_ERROR) break;
        const bool done = last ? result == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0);
        if (done) break;
        out.resize(out.size() + out.size() / 2 + 64);
    }
    if (result == Z_STREAM_ERROR) return;
    out.resize(produced);
    piece->deflated = std::move(out);
    piece->adler = adler32(adler32(0, nullptr, 0), data, uInt(length));
    piece->length = length;
    piece->ok = true;
}

// The zlib stream cut into IDAT chunks of libpng's size, the last holding what is left.
class IdatChunks
{
public:
    void add(const char* data, qint64 n)
    {
        while (n > 0) {
            const qint64 room = kIdatChunk - m_fill;
            const qint64 step = std::min(room, n);
            std::memcpy(m_chunk + m_fill, data, size_t(step));
            m_fill += step;
            data += step;
            n -= step;
            if (m_fill == kIdatChunk) emitChunk();
        }
    }
    void finish()
    {
        if (m_fill > 0) emitChunk();
    }
    // The chunks made so far, handed over.
    QByteArray take() { return std::exchange(m_out, QByteArray()); }

private:
    void emitChunk()
    {
        uchar head[8] = {uchar(m_fill >> 24), uchar(m_fill >> 16), uchar(m_fill >> 8), uchar(m_fill), 'I', 'D', 'A', 'T'};
        uLong crc = crc32(0, head + 4, 4);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(m_chunk), uInt(m_fill));
        const uchar tail[4] = {uchar(crc >> 24), uchar(crc >> 16), uchar(crc >> 8), uchar(crc)};
        m_out.append(reinterpret_cast<const char*>(head), 8);
        m_out.append(m_chunk, qsizetype(m_fill));
        m_out.append(reinterpret_cast<const char*>(tail), 4);
        m_fill = 0;
    }

    char m_chunk[kIdatChunk];
    qint64 m_fill = 0;
    QByteArray m_out;
};

bool writeAll(QIODevice& device, const QByteArray& bytes)
{
    return bytes.isEmpty() || device.write(bytes) == bytes.size();
}

} // namespace

int png_writer::defaultPieceRows(qint64 rowBytes)
{
    return int(std::clamp<qint64>(kPieceBytes / std::max<qint64>(rowBytes, 1), 1, 1 << 20));
}

bool png_writer::handlesFlags(int flags)
{
    return (flags & (kNoCompressionFlag | kInterlacedFlag)) == 0;
}

bool png_writer::write(QIODevice& device, const ExportPixels& image, int flags, FIBITMAP* metadata,
                       const SaveProgress& progress, int pieceRows)
{
    if (!image.pixels || image.width <= 0 || image.height <= 0 || !handlesFlags(flags)) return false;
    const bool rgba = image.storeAlpha && hasTransparency(image.pixels, qint64(image.width) * image.height);
    const int bpp = rgba ? 4 : 3;
    const qint64 bytesPerRow = qint64(image.width) * bpp;
    const int requested = flags & 0x0f;
    const int level = requested >= 1 && requested <= 9 ? requested : kDefaultLevel;

    QByteArray head;
    if (!headerChunks(&head, image.width, image.height, rgba, image.dotsPerMetre, metadata)) return false;
    if (!writeAll(device, head)) return false;

    const quint64 dataSize = imageDataSize(bytesPerRow, image.height);
    Layout l;
    l.image = &image;
    l.rgba = rgba;
    l.bpp = bpp;
    l.rowBytes = bytesPerRow;
    l.filters = filtersFor(image.width, image.height);
    l.level = level;
    l.windowBits = windowBitsFor(dataSize);
    l.pieceRows = pieceRows > 0 ? pieceRows : defaultPieceRows(bytesPerRow + 1);
    l.pieces = int((qint64(image.height) + l.pieceRows - 1) / l.pieceRows);

    IdatChunks idat;
    uchar zhead[2];
    zlibHeader(l.windowBits, level, dataSize, zhead);
    idat.add(reinterpret_cast<const char*>(zhead), 2);
    uLong adler = adler32(0, nullptr, 0);
    std::vector<Piece> pieces(size_t(l.pieces));
    const int threads = std::max(1, workerPool()->maxThreadCount());
    const bool ok = runOrderedPieces(
        l.pieces, 4 * threads, [&](int i) { makePiece(l, i, &pieces[size_t(i)]); },
        [&](int i) {
            Piece& p = pieces[size_t(i)];
            if (!p.ok) return false;
            allocationPoint();
            idat.add(p.deflated.constData(), p.deflated.size());
            adler = adler32_combine(adler, p.adler, z_off_t(p.length));
            p = Piece();
            if (i + 1 == l.pieces) {
                const uchar trailer[4] = {uchar(adler >> 24), uchar(adler >> 16), uchar(adler >> 8), uchar(adler)};
                idat.add(reinterpret_cast<const char*>(trailer), 4);
                idat.finish();
            }
            if (!writeAll(device, idat.take())) return false;
            if (progress) progress(double(i + 1) / l.pieces);
            return true;
        });
    if (!ok) return false;
    static const char iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', char(0xAE), 0x42, 0x60, char(0x82)};
    return device.write(iend, 12) == 12;
}
