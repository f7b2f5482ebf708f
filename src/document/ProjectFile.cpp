#include "document/ProjectFile.h"

#include "document/Project.h"
#include "document/layers/AdjustmentLayer.h"
#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "document/layers/TextLayer.h"
#include "document/layers/ToneEQLevels.h"
#include "filters/FilterRegistry.h"
#include "filters/PointFilter.h"
#include "imaging/AllocationFault.h"
#include "imaging/ChunkStream.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageSurface.h"
#include "imaging/OpenStages.h"
#include "imaging/WorkerPool.h"
#include "imaging/blocks/OrderedPieces.h"

#include <FreeImage.h>
#include <zlib.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStorageInfo>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr quint32 kMvx = ChunkStream::startWord("Mvx");
constexpr quint32 kMvo = ChunkStream::startWord("Mvo");
constexpr quint32 kHdr = ChunkStream::startWord("Hdr");
constexpr quint32 kLyr = ChunkStream::startWord("Lyr");
constexpr quint32 kThm = ChunkStream::startWord("Thm");
constexpr quint32 kMsk = ChunkStream::startWord("Msk");
constexpr quint32 kBmp = ChunkStream::startWord("Bmp");
constexpr quint32 kTxt = ChunkStream::startWord("Txt");
constexpr quint32 kAdj = ChunkStream::startWord("Adj");
constexpr quint32 kRaw = ChunkStream::startWord("Raw");
constexpr quint32 kTil = ChunkStream::startWord("Til");
constexpr quint32 kBlk = ChunkStream::startWord("Blk");
constexpr quint32 kFrg = ChunkStream::startWord("Frg");
constexpr quint32 kPar = ChunkStream::startWord("Par");
constexpr quint32 kEQL = ChunkStream::startWord("EQL");
constexpr quint32 kEQR = ChunkStream::startWord("EQR");
constexpr quint32 kEQG = ChunkStream::startWord("EQG");
constexpr quint32 kEQB = ChunkStream::startWord("EQB");

constexpr quint32 tag(std::string_view t)
{
    return ChunkStream::tagWord(t);
}

constexpr int kMaxStripBytes = 10 * 1024 * 1024;
constexpr int kRawTile = 1024;
// Positions beyond this are refused, so that position + size never leaves the int range.
constexpr int kMaxPosition = 1 << 24;
// A deflate stream expands at most 1032 times: a plane of n bytes needs n / 1032 bytes of the file.
constexpr qint64 kMaxInflateRatio = 1032;
constexpr qint64 kPixelAllowance = 1 << 16;
// Free space below which a failed write is taken for a full disk.
constexpr qint64 kFullDiskMargin = 1 << 20;
// Font sizes and spacings beyond these are clamped when read (text layout would overflow).
constexpr double kMaxPointSize = 4000.0;
constexpr double kMaxSpacing = 1000.0;

// The zlib stream of qCompress: a 4-byte big-endian length, then compress2 at the level.
QByteArray compressPlane(const QByteArray& plane, int level = 5)
{
    uLongf bound = compressBound(uLong(plane.size()));
    allocationPoint();
    QByteArray out(qsizetype(bound) + 4, Qt::Uninitialized);
    auto* o = reinterpret_cast<uchar*>(out.data());
    const quint32 n = quint32(plane.size());
    o[0] = uchar(n >> 24), o[1] = uchar(n >> 16), o[2] = uchar(n >> 8), o[3] = uchar(n);
    const int result = compress2(o + 4, &bound, reinterpret_cast<const Bytef*>(plane.constData()),
                                 uLong(plane.size()), level);
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result != Z_OK) return QByteArray();
    out.resize(qsizetype(bound) + 4);
    return out;
}

// Whether a qCompress block declares exactly expected bytes, and its compressed size could hold them.
bool plausiblePlane(const QByteArray& data, qint64 expected)
{
    if (data.size() < 4 || expected <= 0 || expected > 0x7fffffff) return false;
    const auto* d = reinterpret_cast<const uchar*>(data.constData());
    const quint32 declared = quint32(d[0]) << 24 | quint32(d[1]) << 16 | quint32(d[2]) << 8 | quint32(d[3]);
    if (qint64(declared) != expected) return false;
    // The compressed size bounds the output too: refuse before allocating what it cannot hold.
    return expected <= qint64(data.size() - 4) * kMaxInflateRatio + 64;
}

// Inflates a qCompress block that must hold exactly expected bytes; null otherwise.
QByteArray uncompressPlane(const QByteArray& data, qint64 expected)
{
    if (!plausiblePlane(data, expected)) return QByteArray();
    const auto* d = reinterpret_cast<const uchar*>(data.constData());
    QByteArray out(qsizetype(expected), Qt::Uninitialized);
    uLongf outLen = uLongf(expected);
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen, d + 4, uLong(data.size() - 4)) != Z_OK ||
        qint64(outLen) != expected)
        return QByteArray();
    return out;
}

// Compressed planes made ahead of the one being written: enough to keep every pool thread busy while
// the file is written in order, few enough to bound the memory in flight (a plane is at most 10 MiB).
int planesAhead()
{
    return 2 * std::max(1, workerPool()->maxThreadCount());
}

// The progress of a save, counted in compressed planes (the bulk of its work): every plane of every
// surface and camera-raw tile, reported as it is written.
struct WriteProgress
{
    const SaveProgress* callback = nullptr;
    qint64 total = 0;
    qint64 written = 0;

    void planeWritten()
    {
        ++written;
        if (callback && *callback && total > 0) (*callback)(std::min(1.0, double(written) / double(total)));
    }
};

// ---- weights ----

struct WeightPair
{
    int file;
    int qt;
};
constexpr WeightPair kWeights[] = {{0, 100},  {12, 200}, {25, 300}, {50, 400}, {57, 500},
                                   {63, 600}, {75, 700}, {81, 800}, {87, 900}};

// ---- writing ----

void writeColourValue(ChunkStream& cs, std::string_view t, unsigned int argb)
{
    cs.writeColour(t, QColor::fromRgba(argb));
}

void writeTextElement(ChunkStream& cs, TextLayer* layer)
{
    cs.beginElement("Txt");
    const QPointF p = layer->position();
    cs.writePoint("Posn", float(p.x()), float(p.y()));
    cs.writeInt("Algn", layer->align());
    cs.writeTransform("Trfm", layer->transform());
    QTextDocument* doc = layer->document();
    for (QTextBlock block = doc ? doc->begin() : QTextBlock(); block.isValid(); block = block.next()) {
        cs.beginElement("Blk");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat f = fragment.charFormat();
            cs.beginElement("Frg");
            cs.writeString("Font", f.font().family());
            cs.writeFloat("PtSz", float(f.doubleProperty(QTextFormat::FontPointSize)));
            cs.writeInt("Wght", f.hasProperty(QTextFormat::FontWeight)
                                    ? qtWeightToFile(f.intProperty(QTextFormat::FontWeight))
                                    : 50);
            cs.writeBool("Itlc", f.fontItalic());
            cs.writeBool("UndL", f.fontUnderline());
            cs.writeBool("StkT", f.fontStrikeOut());
            cs.writeFloat("LtSp", float(f.doubleProperty(QTextFormat::FontLetterSpacing)));
            cs.writeFloat("WdSp", float(f.doubleProperty(QTextFormat::FontWordSpacing)));
            cs.writeColour("ClrF", f.foreground().color());
            cs.writeString("Text", fragment.text());
            cs.endElement("Frg");
        }
        cs.endElement("Blk");
    }
    cs.endElement("Txt");
}

void writeAdjustmentElement(ChunkStream& cs, AdjustmentLayer* layer)
{
    cs.beginElement("Adj");
    Filter* filter = layer->filter();
    cs.writeString("Fltr", filter ? QString::fromLatin1(filter->metaObject()->className()) : QString());
    cs.writeVariant("Par", filter ? filter->getParams() : QVariant(QVariantMap()));
    cs.endElement("Adj");
}

struct RawJob
{
    const CameraRawLayer* layer;
    int x, y, w, h, channel;
};

void writeRawElement(ChunkStream& cs, CameraRawLayer* layer, WriteProgress* progress)
{
    cs.beginElement("Raw");
    const QRect r = layer->rawRect();
    cs.writeInt("XPos", r.x());
    cs.writeInt("YPos", r.y());
    cs.writeInt("XRes", r.width());
    cs.writeInt("YRes", r.height());
    cs.writeFloat("Aptr", layer->aperture());
    cs.writeFloat("FLen", layer->focalLength());
    cs.writeFloat("SSpd", layer->shutterSpeed());
    cs.writeFloat("ISO ", layer->iso());
    cs.writeFloat("Exps", layer->exposure());
    cs.writeFloat("Blck", layer->blackLevel());
    cs.writeFloat("Fill", layer->fillLight());
    cs.writeFloat("Recv", layer->recovery());
    cs.writeFloat("Temp", layer->temperatureAdjust());
    cs.writeFloat("Vibr", layer->vibrance());
    cs.writeFloat("Ctst", layer->contrast());
    cs.writeFloat("Clar", layer->clarity());
    cs.writeFloat("CrPr", layer->crossProcess());
    cs.writeVariant("EQL", layer->rgbLevels()->toVariant());
    cs.writeVariant("EQR", layer->redLevels()->toVariant());
    cs.writeVariant("EQG", layer->greenLevels()->toVariant());
    cs.writeVariant("EQB", layer->blueLevels()->toVariant());
    const int w = r.width(), h = r.height();
    if (layer->rawImage() && w > 0 && h > 0) {
        // Tiles in file order, each plane compressed on the pool and written in order as soon as it
        // and those before it are ready; bytes as if done one by one.
        std::vector<RawJob> tiles;
        for (int y = 0; y < h; y += kRawTile)
            for (int x = 0; x < w; x += kRawTile)
                tiles.push_back({layer, x, y, std::min(kRawTile, w - x), std::min(kRawTile, h - y), 0});
        std::vector<QByteArray> planes(tiles.size() * 3);
        runOrderedPieces(
            int(planes.size()), planesAhead(),
            [&](int i) {
                const RawJob& j = tiles[size_t(i / 3)];
                allocationPoint();
                planes[size_t(i)] = compressPlane(j.layer->rawTileData(j.x, j.y, j.w, j.h, i % 3));
            },
            [&](int i) {
                const RawJob& j = tiles[size_t(i / 3)];
                if (i % 3 == 0) {
                    cs.beginElement("Til");
                    cs.writeInt("XPos", j.x);
                    cs.writeInt("YPos", j.y);
                    cs.writeInt("XRes", j.w);
                    cs.writeInt("YRes", j.h);
                }
                allocationPoint();
                cs.writeBytes("Data", planes[size_t(i)]);
                planes[size_t(i)] = QByteArray();
                if (i % 3 == 2) cs.endElement("Til");
                if (progress) progress->planeWritten();
                return true;
            });
    }
    cs.endElement("Raw");
}

void writeSurface(ChunkStream& cs, std::string_view id, const ImageSurfaceBase<unsigned int>* surface,
                  WriteProgress* progress);

// The planes a surface is stored in: its strips times its channels.
qint64 surfacePlanes(const ImageSurfaceBase<unsigned int>* surface)
{
    const int w = surface->width(), h = surface->height();
    if (w <= 0 || h <= 0) return 0;
    const int strip = surfaceStripHeight(w);
    return qint64((h + strip - 1) / strip) * (surface->isMono() ? 1 : 4);
}

// The planes a layer is stored in: its mask's, its pixels' or its camera-raw tiles'.
qint64 layerPlanes(Layer* layer)
{
    qint64 planes = layer->mask() ? surfacePlanes(layer->mask()) : 0;
    if (layer->layerType() == Layer::LayerType_Paint) {
        if (auto* b = qobject_cast<BitmapLayer*>(layer)) planes += surfacePlanes(b->pixels());
    } else if (layer->layerType() == Layer::LayerType_CameraRaw) {
        if (auto* c = qobject_cast<CameraRawLayer*>(layer); c && c->rawImage()) {
            const QRect r = c->rawRect();
            if (r.width() > 0 && r.height() > 0)
                planes += 3 * qint64((r.width() + kRawTile - 1) / kRawTile) *
                          ((r.height() + kRawTile - 1) / kRawTile);
        }
    }
    return planes;
}

void writeLayer(ChunkStream& cs, Layer* layer, WriteProgress* progress)
{
    cs.beginElement("Lyr");
    cs.writeInt("Type", int(layer->layerType()));
    cs.writeString("Name", layer->name());
    cs.writeFloat("Opac", layer->opacity());
    cs.writeBool("Slct", layer->isSelected());
    cs.writeBool("Vsbl", layer->isVisible());
    cs.writeBool("MLnk", layer->isMaskLinked());
    cs.writeBool("MEnb", layer->isMaskEnabled());
    cs.writeInt("BMod", int(layer->blendMode()));
    if (layer->mask()) writeSurface(cs, "Msk", layer->mask(), progress);
    switch (layer->layerType()) {
    case Layer::LayerType_Paint:
        if (auto* b = qobject_cast<BitmapLayer*>(layer)) writeSurface(cs, "Bmp", b->pixels(), progress);
        break;
    case Layer::LayerType_Text:
        if (auto* t = qobject_cast<TextLayer*>(layer)) writeTextElement(cs, t);
        break;
    case Layer::LayerType_Adjustment:
        if (auto* a = qobject_cast<AdjustmentLayer*>(layer)) writeAdjustmentElement(cs, a);
        break;
    case Layer::LayerType_CameraRaw:
        if (auto* c = qobject_cast<CameraRawLayer*>(layer)) writeRawElement(cs, c, progress);
        break;
    default:
        break;
    }
    cs.endElement("Lyr");
}

// The whole file into a device; false when a write failed.
bool writeProject(QIODevice* device, Project* project, const SaveProgress& progressCallback)
{
    WriteProgress progress;
    progress.callback = &progressCallback;
    for (Layer* layer : project->layers())
        progress.total += layerPlanes(layer);
    QDataStream ds(device);
    ChunkStream cs(&ds);
    cs.beginElement("Mvx");
    cs.beginElement("Hdr");
    cs.writeString("Vers", QStringLiteral("1.6.0"));
    cs.writeInt("XRes", project->width());
    cs.writeInt("YRes", project->height());
    cs.writeInt("PDpi", project->dpi());
    cs.writeColour("UCol", project->userColour());
    cs.endElement("Hdr");
    cs.beginElement("Abt");
    cs.writeBytes("Text", projectFileDescription());
    cs.endElement("Abt");
    QByteArray png;
    {
        QImage preview;
        {
            Project::PyramidDisplayLock lock(project);
            if (ImageSurface* s = project->previewSurface()) preview = s->toImage();
        }
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!preview.isNull()) preview.save(&buffer, "PNG");
    }
    cs.beginElement("Thm");
    cs.writeBytes("Data", png);
    cs.endElement("Thm");
    for (Layer* layer : project->layers()) {
        writeLayer(cs, layer, &progress);
        if (ds.status() != QDataStream::Ok) return false;
    }
    cs.endElement("Mvx");
    if (progress.written == 0 && progressCallback) progressCallback(1.0);
    return ds.status() == QDataStream::Ok;
}

// ---- reading ----

// Reading state shared by the element readers: the stream and the pixel budget.
// Room for the compressed planes of the tiles being gathered, taken in order from blocks mapped
// straight from the kernel (advised for huge pages: a few page faults for tens of megabytes),
// rewound once those tiles are inflated and given back whole when the reading ends. The planes never
// pass through the C library's heap, which would keep their pages after the load: the planes of a
// large layer are tens of megabytes in pieces of about a megabyte, and glibc serves such pieces from
// its heap once it has freed the first few.
class PlaneStaging
{
public:
    PlaneStaging() = default;
    PlaneStaging(const PlaneStaging&) = delete;
    PlaneStaging& operator=(const PlaneStaging&) = delete;
    ~PlaneStaging()
    {
        for (const Block& b : m_blocks)
            unmapLargeMemory(b.data, b.size);
    }

    // Room for n bytes that stays valid until rewind(); null when the memory cannot be had.
    char* take(qsizetype n)
    {
        const size_t bytes = size_t(std::max<qsizetype>(n, 1));
        for (; m_current < m_blocks.size(); ++m_current) {
            Block& b = m_blocks[m_current];
            if (b.size - b.used >= bytes) {
                char* at = b.data + b.used;
                b.used += bytes;
                return at;
            }
        }
        const size_t size = std::max(bytes, kBlockBytes);
        auto* p = static_cast<char*>(mapLargeMemory(size));
        if (!p) return nullptr;
        m_blocks.push_back({p, size, bytes});
        m_current = m_blocks.size() - 1;
        return p;
    }

    // Everything taken is free again (the blocks stay mapped for the next tiles).
    void rewind()
    {
        for (Block& b : m_blocks)
            b.used = 0;
        m_current = 0;
    }

private:
    static constexpr size_t kBlockBytes = size_t(16) << 20;
    struct Block
    {
        char* data;
        size_t size;
        size_t used;
    };
    std::vector<Block> m_blocks;
    size_t m_current = 0;
};

struct Reader
{
    ChunkStream& cs;
    qint64 pixelBudget;
    RawLayerFinish rawFinish = RawLayerFinish::InReader;
    PlaneStaging staging{};
    // How to wait for work on the pool (none: block); whether that wait gave the reading up.
    const ProjectReadWait* wait = nullptr;
    bool cancelled = false;

    bool fail()
    {
        cs.setError();
        return false;
    }
    bool ok() const { return !cs.hasError(); }
    // Charges a surface or image of w x h pixels; false (error set) when it cannot be valid.
    bool charge(int w, int h)
    {
        if (w == 0 || h == 0) return w >= 0 && h >= 0 ? true : fail();
        if (!Project::isValidCanvasSize(w, h)) return fail();
        pixelBudget -= qint64(w) * h;
        return pixelBudget >= 0 ? true : fail();
    }
    static bool validPosition(int p) { return p >= -kMaxPosition && p <= kMaxPosition; }

    // The next word; for an end word, whether it closes `end` (else the error is set).
    quint32 next() { return cs.readTag(); }
    bool isEnd(quint32 word, quint32 end)
    {
        if (!ChunkStream::isElementEnd(word)) return false;
        if (word != end) fail();
        return true;
    }
};

struct PlaneData
{
    QRect rect; // relative to the surface or image
    int plane;
    QByteArray compressed;
};

// Waits for work handed to the pool as the reading's caller asks, then until it has ended (which
// rethrows what it threw). False, with the error set, when the wait gave the reading up.
template <typename T> bool waitForPool(Reader& rd, QFuture<T>& work)
{
    const bool goOn = !rd.wait || !*rd.wait || (*rd.wait)([&work] { return work.isFinished(); });
    work.waitForFinished();
    if (goOn) return true;
    rd.cancelled = true;
    return rd.fail();
}

// Decompresses the planes of a tile on the pool; null entries are planes of the wrong size (or all of
// them when the wait gave the reading up).
QList<QByteArray> inflatePlanes(Reader& rd, const std::vector<PlaneData>& planes, int bytesPerSample)
{
    if (planes.size() == 1 && !rd.wait)
        return {uncompressPlane(planes[0].compressed,
                                qint64(planes[0].rect.width()) * planes[0].rect.height() * bytesPerSample)};
    QFuture<QByteArray> work =
        QtConcurrent::mapped(workerPool(), planes, [bytesPerSample](const PlaneData& p) {
            openStage(OpenStage::ProjectPixels);
            return uncompressPlane(p.compressed, qint64(p.rect.width()) * p.rect.height() * bytesPerSample);
        });
    if (!waitForPool(rd, work)) return QList<QByteArray>(qsizetype(planes.size()));
    return work.results();
}

// Reads the planes of one Til into `tile` without inflating them; the tile must lie inside a
// surface of w x h. False (error set) when it is malformed.
bool readTilePlanes(Reader& rd, int w, int h, int maxPlanes, std::vector<PlaneData>* tile)
{
    int x = 0, y = 0, tw = 0, th = 0, plane = 0;
    const quint32 end = ChunkStream::endWord("Til");
    while (rd.ok()) {
        const quint32 word = rd.next();
        if (!rd.ok() || rd.isEnd(word, end)) break;
        switch (word) {
        case tag("XPos"):
            x = rd.cs.readInt();
            break;
        case tag("YPos"):
            y = rd.cs.readInt();
            break;
        case tag("XRes"):
            tw = rd.cs.readInt();
            break;
        case tag("YRes"):
            th = rd.cs.readInt();
            break;
        case tag("Data"): {
            char* room = nullptr;
            const qint64 n =
                rd.cs.readBytesInto([&](qsizetype length) { return room = rd.staging.take(length); });
            if (!rd.ok()) break;
            // A view on the staging room, valid until the tile is inflated.
            QByteArray data = n >= 0 ? QByteArray::fromRawData(room, qsizetype(n)) : QByteArray();
            if (tw <= 0 || th <= 0 || x < 0 || y < 0 || qint64(x) + tw > w || qint64(y) + th > h ||
                plane >= maxPlanes) {
                rd.fail();
                break;
            }
            tile->push_back({QRect(x, y, tw, th), plane++, std::move(data)});
            break;
        }
        default:
            rd.cs.skipElement(word);
            break;
        }
    }
    return rd.ok();
}

// Writes a tile's planes into a surface: the four planes of a colour strip in one pass, anything
// else plane by plane.
void insertSurfacePlanes(ImageSurfaceBase<unsigned int>* surface, const std::vector<PlaneData>& planes,
                         const QList<QByteArray>& raw)
{
    const bool whole = !surface->isMono() && planes.size() == 4 && planes[0].rect == planes[1].rect &&
                       planes[0].rect == planes[2].rect && planes[0].rect == planes[3].rect;
    if (!whole) {
        for (size_t i = 0; i < planes.size(); ++i) {
            const QRect& r = planes[i].rect;
            surface->insertChannel(r.x(), r.y(), r.width(), r.height(), planes[i].plane, raw[qsizetype(i)]);
        }
        return;
    }
    const QRect r = planes[0].rect;
    const auto* b = reinterpret_cast<const uchar*>(raw[0].constData());
    const auto* g = reinterpret_cast<const uchar*>(raw[1].constData());
    const auto* red = reinterpret_cast<const uchar*>(raw[2].constData());
    const auto* a = reinterpret_cast<const uchar*>(raw[3].constData());
    for (int row = 0; row < r.height(); ++row) {
        unsigned int* out = surface->bits() + qsizetype(r.y() + row) * surface->width() + r.x();
        const qsizetype o = qsizetype(row) * r.width();
        for (int x = 0; x < r.width(); ++x)
            out[x] = unsigned(b[o + x]) | unsigned(g[o + x]) << 8 | unsigned(red[o + x]) << 16 |
                     unsigned(a[o + x]) << 24;
    }
}

// Whether the tiles are four-plane colour strips of the full width that never overlap, so that
// they can be inflated and written in any order, at once; `cover` tells whether they fill every row.
bool independentStrips(const std::vector<std::vector<PlaneData>>& tiles, int w, int h, bool* cover)
{
    std::vector<std::pair<int, int>> rows; // top, height
    rows.reserve(tiles.size());
    for (const std::vector<PlaneData>& t : tiles) {
        if (t.size() != 4) return false;
        const QRect r = t[0].rect;
        if (r.x() != 0 || r.width() != w) return false;
        for (const PlaneData& p : t)
            if (p.rect != r) return false;
        rows.emplace_back(r.y(), r.height());
    }
    std::sort(rows.begin(), rows.end());
    qint64 next = 0;
    bool gapless = true;
    for (const auto& [top, height] : rows) {
        if (top < next) return false; // overlaps the one before
        gapless = gapless && top == next;
        next = qint64(top) + height;
    }
    *cover = gapless && next == h;
    return true;
}

// One plane of a strip inflated piece by piece: it accepts exactly what uncompressPlane accepts (a
// stream of exactly the declared bytes that ends with a valid check) without a buffer of the plane.
class PlaneStream
{
public:
    PlaneStream() = default;
    PlaneStream(const PlaneStream&) = delete;
    PlaneStream& operator=(const PlaneStream&) = delete;
    ~PlaneStream()
    {
        if (m_open) inflateEnd(&m_zs);
    }

    bool open(const QByteArray& data, qint64 expected)
    {
        if (!plausiblePlane(data, expected)) return false;
        m_zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData())) + 4;
        m_zs.avail_in = uInt(data.size() - 4);
        m_open = inflateInit(&m_zs) == Z_OK;
        return m_open;
    }

    // The next n bytes of the plane into out; last says they are its final bytes, after which the
    // stream must end without more output.
    bool read(uchar* out, uInt n, bool last)
    {
        if (m_ended) return false;
        m_zs.next_out = out;
        m_zs.avail_out = n;
        while (m_zs.avail_out > 0) {
            const int ret = inflate(&m_zs, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                m_ended = true;
                return m_zs.avail_out == 0 && last;
            }
            if (ret != Z_OK || (m_zs.avail_in == 0 && m_zs.avail_out > 0)) return false;
        }
        if (!last) return true;
        // The plane is complete: what follows may only close the stream (one spare byte catches more).
        uchar spare = 0;
        m_zs.next_out = &spare;
        m_zs.avail_out = 1;
        for (;;) {
            const int ret = inflate(&m_zs, Z_NO_FLUSH);
            if (m_zs.avail_out == 0) return false;
            if (ret == Z_STREAM_END) return m_ended = true;
            if (ret != Z_OK || m_zs.avail_in == 0) return false;
        }
    }

private:
    z_stream m_zs{};
    bool m_open = false;
    bool m_ended = false;
};

// Inflates a four-plane strip straight into the surface's rows, the planes side by side a few
// kilobytes at a time (no buffer of a plane: on the pool's threads those would stay in the C
// library's heaps after the load); false when a plane is damaged. The rows may be partly written then.
bool inflateStrip(unsigned int* bits, int surfaceWidth, const std::vector<PlaneData>& tile)
{
    const QRect r = tile[0].rect;
    const qint64 total = qint64(r.width()) * r.height();
    std::array<PlaneStream, 4> streams;
    for (size_t p = 0; p < 4; ++p)
        if (!streams[p].open(tile[p].compressed, total)) return false;
    constexpr qint64 kPiece = 8192;
    std::array<std::array<uchar, kPiece>, 4> piece;
    int x = 0, row = 0;
    for (qint64 done = 0; done < total;) {
        const qint64 n = std::min(kPiece, total - done);
        const bool last = done + n == total;
        for (size_t p = 0; p < 4; ++p)
            if (!streams[p].read(piece[p].data(), uInt(n), last)) return false;
        const uchar *b = piece[0].data(), *g = piece[1].data(), *red = piece[2].data(), *a = piece[3].data();
        for (qint64 i = 0; i < n;) {
            unsigned int* out = bits + qsizetype(r.y() + row) * surfaceWidth + r.x();
            const int run = int(std::min<qint64>(n - i, r.width() - x));
            for (int k = 0; k < run; ++k, ++i)
                out[x + k] =
                    unsigned(b[i]) | unsigned(g[i]) << 8 | unsigned(red[i]) << 16 | unsigned(a[i]) << 24;
            x += run;
            if (x == r.width()) {
                x = 0;
                ++row;
            }
        }
        done += n;
    }
    return true;
}

void readSurface(Reader& rd, std::string_view id, ImageSurfaceBase<unsigned int>* surface)
{
    // Watchers (thumbnails) hear of the surface once, when it is complete.
    const QSignalBlocker blocker(surface);
    int x = 0, y = 0, w = 0;
    // The tiles are gathered and inflated together on the pool once the element ends (or before
    // any other word changes what they are written into). A new size is allocated only then: when
    // strips cover it all, without the fill they would overwrite.
    std::vector<std::vector<PlaneData>> tiles;
    bool pending = false;
    QRect pendingRect;
    unsigned int pendingFill = 0;
    const auto allocatePending = [&] {
        if (!pending) return;
        pending = false;
        // The size as it was declared, filled with the outside colour of that moment.
        const unsigned int outside = surface->outsideColour();
        surface->setOutsideColour(pendingFill);
        surface->resizeTo(pendingRect);
        surface->setOutsideColour(outside);
        if (surface->rect() != pendingRect) rd.fail(); // no memory
    };
    const auto inflateTiles = [&] {
        if (tiles.empty() || !rd.ok()) {
            tiles.clear();
            return;
        }
        const int sw = pending ? pendingRect.width() : surface->width();
        const int sh = pending ? pendingRect.height() : surface->height();
        bool cover = false;
        if (!surface->isMono() && independentStrips(tiles, sw, sh, &cover)) {
            unsigned int* fresh = nullptr;
            if (pending && cover) {
                fresh = ImageSurface::allocBuffer(sw, sh);
                if (!fresh) {
                    rd.fail();
                    tiles.clear();
                    return;
                }
            } else {
                allocatePending();
                if (!rd.ok()) {
                    tiles.clear();
                    return;
                }
            }
            unsigned int* bits = fresh ? fresh : surface->bits();
            std::vector<unsigned char> done(tiles.size(), 0);
            const std::vector<PlaneData>* first = tiles.data();
            QFuture<void> work =
                QtConcurrent::map(workerPool(), tiles, [&done, first, bits, sw](std::vector<PlaneData>& t) {
                    openStage(OpenStage::ProjectPixels);
                    done[size_t(&t - first)] = inflateStrip(bits, sw, t) ? 1 : 0;
                    // Its compressed bytes go as soon as it is inflated, not once every strip is: the
                    // surface fills while they empty, so a layer's load never holds both whole.
                    std::vector<PlaneData>().swap(t);
                });
            const bool ok = waitForPool(rd, work) &&
                            std::all_of(done.begin(), done.end(), [](unsigned char d) { return d != 0; });
            if (fresh) {
                if (ok) {
                    pending = false;
                    surface->adoptBuffer(fresh, pendingRect);
                } else {
                    ImageSurface::freeBuffer(fresh, sw, sh);
                }
            }
            if (!ok) rd.fail();
            tiles.clear();
            return;
        }
        // Anything else in file order, each tile's planes inflated together.
        allocatePending();
        for (const std::vector<PlaneData>& t : tiles) {
            if (!rd.ok()) break;
            const QList<QByteArray> raw = inflatePlanes(rd, t, 1);
            if (std::any_of(raw.begin(), raw.end(), [](const QByteArray& r) { return r.isNull(); })) {
                rd.fail();
                break;
            }
            insertSurfacePlanes(surface, t, raw);
        }
        tiles.clear();
    };
    // The staged compressed bytes are free again once the gathered tiles are inflated.
    const auto flushTiles = [&] {
        inflateTiles();
        rd.staging.rewind();
    };
    const quint32 end = ChunkStream::endWord(id);
    while (rd.ok()) {
        const quint32 word = rd.next();
        if (!rd.ok() || rd.isEnd(word, end)) break;
        if (word != kTil) flushTiles();
        if (!rd.ok()) break;
        switch (word) {
        case tag("XPos"):
            x = rd.cs.readInt();
            break;
        case tag("YPos"):
            y = rd.cs.readInt();
            break;
        case tag("XRes"):
            w = rd.cs.readInt();
            break;
        case tag("YRes"): {
            const int h = rd.cs.readInt();
            if (!rd.ok()) break;
            if (!Reader::validPosition(x) || !Reader::validPosition(y) || !rd.charge(w, h)) break;
            const QRect target(x, y, w, h);
            const bool empty = w == 0 || h == 0;
            if (!empty && surface->isResizable() && target != (pending ? pendingRect : surface->rect())) {
                // A second size replaces a first one still unallocated only after that one exists.
                allocatePending();
                if (!rd.ok()) break;
                if (target != surface->rect()) {
                    pending = true;
                    pendingRect = target;
                    pendingFill = surface->outsideColour();
                }
                break;
            }
            allocatePending();
            if (!rd.ok()) break;
            surface->resizeTo(target);
            if (!empty && surface->rect() != target) rd.fail(); // no memory, or not resizable
            if (empty && !surface->isEmpty()) rd.fail();
            // A surface without pixels keeps the origin and size it was written with.
            if (empty && rd.ok()) {
                surface->x = x;
                surface->y = y;
                surface->w = w;
                surface->h = h;
            }
            break;
        }
        case tag("BCol"):
            surface->setOutsideColour(rd.cs.readColour().rgba());
            break;
        case tag("Mono"):
            surface->setMono(rd.cs.readBool());
            break;
        case kTil: {
            const int planes = 4; // a mono surface turns every plane into grey
            std::vector<PlaneData> tile;
            const int sw = pending ? pendingRect.width() : surface->width();
            const int sh = pending ? pendingRect.height() : surface->height();
            if (readTilePlanes(rd, sw, sh, planes, &tile) && !tile.empty()) tiles.push_back(std::move(tile));
            break;
        }
        default:
            rd.cs.skipElement(word);
            break;
        }
    }
    flushTiles();
    if (rd.ok()) allocatePending();
}

bool readText(Reader& rd, TextLayer* layer)
{
    QTextDocument* doc = layer->document();
    // The loaded text is no edit the user can undo; it is laid out once at the end.
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    bool firstBlock = true;
    {
        const QSignalBlocker blocker(doc);
        const quint32 end = ChunkStream::endWord("Txt");
        while (rd.ok()) {
            const quint32 word = rd.next();
            if (!rd.ok() || rd.isEnd(word, end)) break;
            switch (word) {
            case tag("Posn"): {
                const QPointF p = rd.cs.readPoint();
                auto trunc = [](double v) {
                    return std::isfinite(v) ? std::clamp(std::trunc(v), -1.0e9, 1.0e9) : 0.0;
                };
                layer->setPositionDirect(float(trunc(p.x())), float(trunc(p.y())));
                break;
            }
            case tag("Algn"):
                layer->setAlign(rd.cs.readInt());
                break;
            case tag("Trfm"):
                layer->setTransform(rd.cs.readTransform());
                break;
            case kBlk: {
                if (!firstBlock) cursor.insertBlock();
                firstBlock = false;
                const quint32 blkEnd = ChunkStream::endWord("Blk");
                while (rd.ok()) {
                    const quint32 w = rd.next();
                    if (!rd.ok() || rd.isEnd(w, blkEnd)) break;
                    if (w != kFrg) {
                        rd.cs.skipElement(w);
                        continue;
                    }
                    QTextCharFormat format;
                    QString text;
                    const quint32 frgEnd = ChunkStream::endWord("Frg");
                    while (rd.ok()) {
                        const quint32 a = rd.next();
                        if (!rd.ok() || rd.isEnd(a, frgEnd)) break;
                        switch (a) {
                        case tag("Font"):
                            format.setFontFamilies(QStringList{rd.cs.readString()});
                            break;
                        case tag("PtSz"): {
                            const double v = rd.cs.readFloat();
                            if (v > 0.0) format.setFontPointSize(std::min(v, kMaxPointSize));
                            break;
                        }
                        case tag("Wght"): {
                            const int v = rd.cs.readInt();
                            if (v != 50) format.setFontWeight(fileWeightToQt(v));
                            break;
                        }
                        case tag("Itlc"):
                            format.setFontItalic(rd.cs.readBool());
                            break;
                        case tag("UndL"):
                            format.setUnderlineStyle(rd.cs.readBool() ? QTextCharFormat::SingleUnderline
                                                                      : QTextCharFormat::NoUnderline);
                            break;
                        case tag("StkT"):
                            format.setFontStrikeOut(rd.cs.readBool());
                            break;
                        case tag("LtSp"): {
                            const double v = rd.cs.readFloat();
                            if (std::isfinite(v) && v != 0.0)
                                format.setFontLetterSpacing(std::clamp(v, -kMaxSpacing, kMaxSpacing));
                            break;
                        }
                        case tag("WdSp"): {
                            const double v = rd.cs.readFloat();
                            if (std::isfinite(v) && v != 0.0)
                                format.setFontWordSpacing(std::clamp(v, -kMaxSpacing, kMaxSpacing));
                            break;
                        }
                        case tag("ClrF"):
                            format.setForeground(QBrush(rd.cs.readColour()));
                            break;
                        case tag("Text"):
                            text = rd.cs.readString();
                            break;
                        default:
                            rd.cs.skipElement(a);
                            break;
                        }
                    }
                    if (rd.ok()) cursor.insertText(text, format);
                }
                break;
            }
            default:
                rd.cs.skipElement(word);
                break;
            }
        }
    }
    doc->setUndoRedoEnabled(true);
    if (!rd.ok()) return false;
    layer->update();
    return true;
}

bool readAdjustment(Reader& rd, AdjustmentLayer* layer)
{
    Filter* filter = nullptr;
    QVariant params;
    const quint32 end = ChunkStream::endWord("Adj");
    while (rd.ok()) {
        const quint32 word = rd.next();
        if (!rd.ok() || rd.isEnd(word, end)) break;
        if (word == tag("Fltr")) {
            const QString name = rd.cs.readString();
            if (filter) destroyFilter(filter);
            filter = rd.ok() ? createFilter(name) : nullptr;
        } else if (word == kPar) {
            params = rd.cs.readVariant("Par", nullptr);
        } else {
            rd.cs.skipElement(word);
        }
    }
    // Only a known point filter can be an adjustment layer's.
    auto* point = qobject_cast<PointFilter*>(filter);
    if (!rd.ok() || !point) {
        if (filter) destroyFilter(filter);
        return rd.fail();
    }
    layer->setFilter(point);
    layer->setAccepted(true);
    if (params.isValid()) point->setParams(params);
    point->setIsAdjustmentLayer(true);
    return true;
}

// Whether the tiles of a camera-raw image may be inflated at once, in any order: no two of them
// write the same pixels. (Past a few thousand tiles they are taken in file order without asking.)
bool disjointTiles(const std::vector<std::vector<PlaneData>>& tiles)
{
    constexpr size_t kMaxCompared = 4096;
    if (tiles.size() > kMaxCompared) return false;
    std::vector<QRect> bounds;
    bounds.reserve(tiles.size());
    for (const std::vector<PlaneData>& t : tiles) {
        QRect r;
        for (const PlaneData& p : t)
            r |= p.rect;
        for (const QRect& b : bounds)
            if (b.intersects(r)) return false;
        bounds.push_back(r);
    }
    return true;
}

// Inflates one plane of a camera-raw tile straight into its channel of the image (big-endian 16-bit
// samples, three words apart in a row), a few kilobytes at a time; false when the plane is damaged.
bool inflateRawPlane(FIBITMAP* image, const PlaneData& p)
{
    const QRect r = p.rect;
    const qint64 total = qint64(r.width()) * r.height() * 2;
    PlaneStream stream;
    if (p.plane < 0 || p.plane > 2 || !stream.open(p.compressed, total)) return false;
    constexpr qint64 kPiece = 8192; // even: no sample is split between two pieces
    std::array<uchar, kPiece> piece;
    int x = 0, row = 0;
    for (qint64 done = 0; done < total;) {
        const qint64 n = std::min(kPiece, total - done);
        if (!stream.read(piece.data(), uInt(n), done + n == total)) return false;
        for (qint64 i = 0; i < n;) {
            WORD* out = reinterpret_cast<WORD*>(
                            reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(image, r.y() + row)) + r.x()) +
                        p.plane;
            const int run = int(std::min<qint64>((n - i) / 2, r.width() - x));
            for (int k = 0; k < run; ++k, i += 2)
                out[3 * (x + k)] = WORD(unsigned(piece[size_t(i)]) << 8 | piece[size_t(i + 1)]);
            x += run;
            if (x == r.width()) {
                x = 0;
                ++row;
            }
        }
        done += n;
    }
    return true;
}

// A camera-raw image of w x h, all samples 0, made on the pool (allocating and clearing a large image
// takes a while); null when the memory cannot be had or the wait gave the reading up.
FIBITMAP* allocateRawImage(Reader& rd, int w, int h)
{
    FIBITMAP* raw = nullptr;
    QFuture<void> work = QtConcurrent::run(workerPool(), [&raw, w, h] {
        raw = FreeImage_AllocateT(FIT_RGB16, w, h);
        if (raw)
            for (int row = 0; row < h; ++row)
                std::memset(FreeImage_GetScanLine(raw, row), 0, size_t(w) * sizeof(FIRGB16));
    });
    if (!waitForPool(rd, work) && raw) {
        FreeImage_Unload(raw);
        raw = nullptr;
    }
    return raw;
}

// Puts the gathered tiles of a camera-raw layer's image in place: those that do not overlap inflated
// together on the pool, each straight into the image; others in file order.
void inflateRawTiles(Reader& rd, CameraRawLayer* layer, std::vector<std::vector<PlaneData>>& tiles)
{
    if (tiles.empty() || !rd.ok()) {
        tiles.clear();
        return;
    }
    FIBITMAP* image = layer->rawImage();
    if (disjointTiles(tiles)) {
        std::vector<unsigned char> done(tiles.size(), 0);
        const std::vector<PlaneData>* first = tiles.data();
        QFuture<void> work =
            QtConcurrent::map(workerPool(), tiles, [&done, first, image](std::vector<PlaneData>& t) {
                openStage(OpenStage::ProjectPixels);
                bool ok = true;
                for (const PlaneData& p : t)
                    ok = ok && inflateRawPlane(image, p);
                done[size_t(&t - first)] = ok ? 1 : 0;
            });
        if (waitForPool(rd, work) &&
            !std::all_of(done.begin(), done.end(), [](unsigned char d) { return d != 0; }))
            rd.fail();
        tiles.clear();
        return;
    }
    for (const std::vector<PlaneData>& t : tiles) {
        if (!rd.ok()) break;
        const QList<QByteArray> raw = inflatePlanes(rd, t, 2);
        if (std::any_of(raw.begin(), raw.end(), [](const QByteArray& r) { return r.isNull(); })) {
            rd.fail();
            break;
        }
        for (size_t i = 0; i < t.size(); ++i)
            layer->setRawTileData(t[i].rect.x(), t[i].rect.y(), t[i].rect.width(), t[i].rect.height(),
                                  t[i].plane, raw[qsizetype(i)]);
    }
    tiles.clear();
}

bool readRaw(Reader& rd, CameraRawLayer* layer)
{
    // The tiles are gathered, their compressed bytes staged, and put in place together once the
    // element ends, before any other word, or once the staged bytes pass kRawBatchBytes.
    constexpr qint64 kRawBatchBytes = qint64(64) << 20;
    std::vector<std::vector<PlaneData>> tiles;
    qint64 staged = 0;
    const auto flushTiles = [&] {
        inflateRawTiles(rd, layer, tiles);
        rd.staging.rewind();
        staged = 0;
    };
    int x = 0, y = 0, w = 0, h = 0;
    float shot[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const quint32 end = ChunkStream::endWord("Raw");
    auto levels = [&](ToneEQLevels* l, std::string_view id) {
        const QVariant v = rd.cs.readVariant(id, nullptr);
        if (rd.ok()) l->fromVariant(v);
    };
    while (rd.ok()) {
        const quint32 word = rd.next();
        if (!rd.ok() || rd.isEnd(word, end)) break;
        if (word != kTil) flushTiles();
        if (!rd.ok()) break;
        switch (word) {
        case tag("XPos"):
            x = rd.cs.readInt();
            break;
        case tag("YPos"):
            y = rd.cs.readInt();
            break;
        case tag("XRes"):
            w = rd.cs.readInt();
            break;
        case tag("YRes"):
            h = rd.cs.readInt();
            break;
        case tag("Aptr"):
            shot[0] = rd.cs.readFloat();
            break;
        case tag("FLen"):
            shot[1] = rd.cs.readFloat();
            break;
        case tag("SSpd"):
            shot[2] = rd.cs.readFloat();
            break;
        case tag("ISO "):
            shot[3] = rd.cs.readFloat();
            break;
        case tag("Exps"):
            layer->setExposure(rd.cs.readFloat());
            break;
        case tag("Blck"):
            layer->setBlackLevel(rd.cs.readFloat());
            break;
        case tag("Fill"):
            layer->setFillLight(rd.cs.readFloat());
            break;
        case tag("Recv"):
            layer->setRecovery(rd.cs.readFloat());
            break;
        case tag("Temp"):
            layer->setTemperatureAdjust(rd.cs.readFloat());
            break;
        case tag("Vibr"):
            layer->setVibrance(rd.cs.readFloat());
            break;
        case tag("Ctst"):
            layer->setContrast(rd.cs.readFloat());
            break;
        case tag("Clar"):
            layer->setClarity(rd.cs.readFloat());
            break;
        case tag("CrPr"):
            layer->setCrossProcess(rd.cs.readFloat());
            break;
        case kEQL:
            levels(layer->rgbLevels(), "EQL");
            break;
        case kEQR:
            levels(layer->redLevels(), "EQR");
            break;
        case kEQG:
            levels(layer->greenLevels(), "EQG");
            break;
        case kEQB:
            levels(layer->blueLevels(), "EQB");
            break;
        case kTil: {
            if (!layer->rawImage()) {
                if (w <= 0 || h <= 0 || !Reader::validPosition(x) || !Reader::validPosition(y) ||
                    !rd.charge(w, h)) {
                    rd.fail();
                    break;
                }
                FIBITMAP* raw = allocateRawImage(rd, w, h);
                if (!raw) {
                    rd.fail();
                    break;
                }
                layer->attachRawImage(raw);
                layer->setPosition(QPoint(x, y));
            }
            const QRect r = layer->rawRect();
            std::vector<PlaneData> tile;
            if (readTilePlanes(rd, r.width(), r.height(), 3, &tile) && !tile.empty()) {
                for (const PlaneData& p : tile)
                    staged += p.compressed.size();
                tiles.push_back(std::move(tile));
                if (staged > kRawBatchBytes) flushTiles();
            }
            break;
        }
        default:
            rd.cs.skipElement(word);
            break;
        }
    }
    flushTiles();
    if (!rd.ok()) return false;
    for (float& s : shot)
        if (!std::isfinite(s)) s = 0.0f;
    layer->setShotData(shot[0], shot[1], shot[2], shot[3]);
    if (rd.rawFinish == RawLayerFinish::InReader) layer->buildReducedCopies();
    return true;
}

// Reads a layer after its start id; null (error set) when it is malformed.
Layer* readLayer(Reader& rd, Project* project)
{
    if (rd.next() != tag("Type") || !rd.ok()) {
        rd.fail();
        return nullptr;
    }
    const int type = rd.cs.readInt();
    if (!rd.ok()) return nullptr;
    std::unique_ptr<Layer> layer;
    switch (type) {
    case Layer::LayerType_Paint:
        layer.reset(new BitmapLayer(project, 0, 0));
        break;
    case Layer::LayerType_Text:
        layer.reset(new TextLayer(project));
        break;
    case Layer::LayerType_Adjustment:
        layer.reset(new AdjustmentLayer(project, nullptr));
        break;
    case Layer::LayerType_CameraRaw:
        layer.reset(new CameraRawLayer(project, nullptr));
        break;
    default:
        rd.fail();
        return nullptr;
    }
    bool maskEnabled = layer->isMaskEnabled();
    bool hasContent = false;
    const quint32 end = ChunkStream::endWord("Lyr");
    while (rd.ok()) {
        const quint32 word = rd.next();
        if (!rd.ok() || rd.isEnd(word, end)) break;
        switch (word) {
        case tag("Name"):
            layer->setName(rd.cs.readString());
            break;
        case tag("Opac"): {
            const float v = rd.cs.readFloat();
            layer->setOpacity(std::isnan(v) ? 1.0f : std::clamp(v, 0.0f, 1.0f));
            break;
        }
        case tag("Slct"):
            layer->setIsSelected(rd.cs.readBool());
            break;
        case tag("Vsbl"):
            layer->setIsVisible(rd.cs.readBool());
            break;
        case tag("MLnk"):
            layer->setIsMaskLinked(rd.cs.readBool());
            break;
        case tag("MEnb"):
            maskEnabled = rd.cs.readBool();
            break;
        case tag("BMod"): {
            // A mode this version does not know blends as Normal.
            const int mode = rd.cs.readInt();
            if (rd.ok())
                layer->setBlendMode(
                    mode < 0 || mode > Layer::BlendMode_Exclusion ? int(Layer::BlendMode_Normal) : mode);
            break;
        }
        case kMsk: {
            auto* mask = new ImageSurface(0, 0);
            readSurface(rd, "Msk", mask);
            ImageSurface* old = layer->mask();
            layer->setMask(mask);
            delete old;
            break;
        }
        case kBmp:
            if (type != Layer::LayerType_Paint || hasContent) {
                rd.fail();
                break;
            }
            hasContent = true;
            readSurface(rd, "Bmp", static_cast<BitmapLayer*>(layer.get())->pixels());
            break;
        case kTxt:
            if (type != Layer::LayerType_Text || hasContent) {
                rd.fail();
                break;
            }
            hasContent = true;
            readText(rd, static_cast<TextLayer*>(layer.get()));
            break;
        case kAdj:
            if (type != Layer::LayerType_Adjustment || hasContent) {
                rd.fail();
                break;
            }
            hasContent = true;
            readAdjustment(rd, static_cast<AdjustmentLayer*>(layer.get()));
            break;
        case kRaw:
            if (type != Layer::LayerType_CameraRaw || hasContent) {
                rd.fail();
                break;
            }
            hasContent = true;
            readRaw(rd, static_cast<CameraRawLayer*>(layer.get()));
            break;
        default:
            rd.cs.skipElement(word);
            break;
        }
    }
    if (!rd.ok()) return nullptr;
    layer->setIsMaskEnabled(maskEnabled);
    if (type == Layer::LayerType_Paint) static_cast<BitmapLayer*>(layer.get())->pixels()->markChanged();
    return layer.release();
}

Project* readHeader(Reader& rd)
{
    int w = 0, h = 0, dpi = 72;
    QColor colour;
    const quint32 end = ChunkStream::endWord("Hdr");
    while (rd.ok()) {
        const quint32 word = rd.next();
        if (!rd.ok() || rd.isEnd(word, end)) break;
        switch (word) {
        case tag("XRes"):
            w = rd.cs.readInt();
            break;
        case tag("YRes"):
            h = rd.cs.readInt();
            break;
        case tag("PDpi"):
            dpi = rd.cs.readInt();
            break;
        case tag("UCol"):
            colour = rd.cs.readColour();
            break;
        default:
            rd.cs.skipElement(word);
            break;
        }
    }
    if (!rd.ok()) return nullptr;
    // The canvas is allocated at once: it must be one the file's bytes could plausibly fill.
    if (!Project::isValidCanvasSize(w, h) || qint64(w) * h > rd.pixelBudget) {
        rd.fail();
        return nullptr;
    }
    auto* project = new Project(w, h, nullptr);
    project->setUserColour(colour);
    project->setDpi(dpi);
    return project;
}

int readProject(QIODevice* device, Project** out, RawLayerFinish rawFinish = RawLayerFinish::InReader,
                const ProjectReadWait* wait = nullptr)
{
    QDataStream ds(device);
    ChunkStream cs(&ds);
    const quint32 root = cs.readElementTag();
    if (cs.hasError() || (root != kMvx && root != kMvo)) return ProjectFile_UnknownFormat;
    const quint32 rootEnd = root | 0x80000000u;
    // Every surface and raw image must be fillable from the bytes of the file.
    const qint64 size = device->isSequential() ? device->bytesAvailable() : device->size();
    Reader rd{cs, size * kMaxInflateRatio + kPixelAllowance, rawFinish};
    rd.wait = wait;
    std::unique_ptr<Project> project;
    bool closed = false;
    while (rd.ok()) {
        if (ds.status() != QDataStream::Ok) break;
        const quint32 word = rd.next();
        if (!rd.ok()) break;
        if (word == rootEnd) {
            closed = true;
            break;
        }
        if (word == kHdr) {
            if (project) {
                rd.fail();
                break;
            }
            project.reset(readHeader(rd));
        } else if (word == kLyr) {
            if (!project) {
                rd.fail();
                break;
            }
            Layer* layer = readLayer(rd, project.get());
            if (layer) project->insertLayer(layer, layer);
        } else if (ChunkStream::isElementStart(word)) {
            cs.skipElement(word);
        } else {
            // A value directly in the root, or an end that closes nothing open.
            rd.fail();
        }
    }
    if (rd.cancelled) return ProjectFile_Cancelled;
    // A root closed without a header is no project.
    if (!closed || !rd.ok() || !project) return ProjectFile_Malformed;
    // The camera-raw layers' thumbnails are developed once the whole file has been read: a damaged
    // file costs no developing.
    if (rawFinish == RawLayerFinish::InReader)
        for (Layer* layer : project->layers())
            if (auto* raw = qobject_cast<CameraRawLayer*>(layer)) raw->ensureThumbnail();
    *out = project.release();
    return ProjectFile_Ok;
}

// A stored thumbnail is a small PNG: one declaring more than 4096 pixels a side is not decoded.
bool plausibleThumbnailPng(const QByteArray& png)
{
    constexpr int kMaxThumbnailSide = 4096;
    if (png.size() < 24 || !png.startsWith("\x89PNG\r\n\x1a\n") || png.mid(12, 4) != "IHDR") return false;
    const auto be32 = [&](int at) {
        return quint32(quint8(png[at])) << 24 | quint32(quint8(png[at + 1])) << 16 |
               quint32(quint8(png[at + 2])) << 8 | quint32(quint8(png[at + 3]));
    };
    const quint32 w = be32(16), h = be32(20);
    return w >= 1 && h >= 1 && w <= kMaxThumbnailSide && h <= kMaxThumbnailSide;
}

QImage readThumbnail(QIODevice* device)
{
    QDataStream ds(device);
    ChunkStream cs(&ds);
    const quint32 root = cs.readElementTag();
    if (cs.hasError() || (root != kMvx && root != kMvo)) return QImage();
    const quint32 rootEnd = root | 0x80000000u;
    QImage image;
    while (!cs.hasError() && ds.status() == QDataStream::Ok) {
        const quint32 word = cs.readTag();
        if (cs.hasError() || word == rootEnd) break;
        if (word != kThm) {
            cs.skipElement(word);
            continue;
        }
        const quint32 end = ChunkStream::endWord("Thm");
        while (!cs.hasError()) {
            const quint32 w = cs.readTag();
            if (cs.hasError() || ChunkStream::isElementEnd(w)) break;
            if (w != tag("Data")) {
                cs.skipElement(w);
                continue;
            }
            const QByteArray png = cs.readBytes();
            if (cs.hasError()) break;
            if (!plausibleThumbnailPng(png)) continue;
            // Through the image bridge: a malformed PNG is a null image, and nothing is printed.
            QBuffer buffer;
            buffer.setData(png);
            buffer.open(QIODevice::ReadOnly);
            FIBITMAP* bmp = imagefile_detail::loadImageFromDevice(buffer, QStringLiteral("thumbnail.png"));
            if (bmp) {
                const int iw = int(FreeImage_GetWidth(bmp)), ih = int(FreeImage_GetHeight(bmp));
                QImage decoded(iw, ih, QImage::Format_ARGB32);
                if (!decoded.isNull() && FreeImage_GetBPP(bmp) == 32)
                    for (int y = 0; y < ih; ++y)
                        std::memcpy(decoded.scanLine(y), FreeImage_GetScanLine(bmp, y), size_t(iw) * 4);
                FreeImage_Unload(bmp);
                image = decoded;
            }
        }
        Q_UNUSED(end);
        break;
    }
    return image;
}

} // namespace

// ---- public ----

int fileWeightToQt(int fileWeight)
{
    const int w = std::clamp(fileWeight, 0, 99);
    for (size_t i = 1; i < std::size(kWeights); ++i) {
        const WeightPair a = kWeights[i - 1], b = kWeights[i];
        if (w <= b.file) return a.qt + (w - a.file) * (b.qt - a.qt) / (b.file - a.file);
    }
    return 900;
}

int qtWeightToFile(int qtWeight)
{
    const int w = std::clamp(qtWeight, 100, 900);
    for (size_t i = 1; i < std::size(kWeights); ++i) {
        const WeightPair a = kWeights[i - 1], b = kWeights[i];
        if (w <= b.qt) return a.file + ((w - a.qt) * (b.file - a.file) + (b.qt - a.qt) / 2) / (b.qt - a.qt);
    }
    return 87;
}

QByteArray projectFileDescription()
{
    return QByteArrayLiteral(
        "Morvanta Binary File\n"
        "File format details:\n"
        "There are two kinds of structures: elements and attributes.\n"
        "Elements have both opening and closing tags and can contain both attributes and other nested "
        "elements\n"
        "Attributes have an opening tag, a data size in bytes (u32), and then some binary data of that "
        "length.\n"
        "Element start tags are 4 bytes long, one byte to mark it as an opening tag (0x00), followed by 3 id "
        "bytes, 0x00XXXXXX\n"
        "Element end tags are the same as their corresponding opening tag, except the high byte is 0x80, "
        "instead "
        "of 0x00\n"
        "Attribute tags are 4 bytes (usually all ascii).\n"
        "The file is stored in big endian format.\n"
        "Tags are not aligned to 4 bytes.\n"
        "All floating point values are stored as 4 byte floats.\n"
        "Strings are stored as utf8, and are not zero terminated (the length is stored explicitly).\n"
        "Image data is stored as 8bit sRgb, each channel separately (in BRGA order) and compressed with "
        "zlib.\n");
}

int surfaceStripHeight(int width)
{
    int rows = 1024;
    while (rows > 1 && qint64(width) * 4 * rows > kMaxStripBytes)
        rows /= 2;
    return rows;
}

void writeSurfaceElement(ChunkStream& cs, std::string_view id, const ImageSurfaceBase<unsigned int>* surface)
{
    writeSurface(cs, id, surface, nullptr);
}

namespace {

void writeSurface(ChunkStream& cs, std::string_view id, const ImageSurfaceBase<unsigned int>* surface,
                  WriteProgress* progress)
{
    cs.beginElement(id);
    cs.writeInt("XPos", surface->x);
    cs.writeInt("YPos", surface->y);
    cs.writeInt("XRes", surface->width());
    cs.writeInt("YRes", surface->height());
    writeColourValue(cs, "BCol", surface->outsideColour());
    cs.writeBool("Mono", surface->isMono());
    const int w = surface->width(), h = surface->height();
    if (w > 0 && h > 0) {
        const int stripHeight = surfaceStripHeight(w);
        const int planes = surface->isMono() ? 1 : 4;
        const int strips = (h + stripHeight - 1) / stripHeight;
        // Every plane of every strip is compressed on the pool and written in order as soon as it
        // and those before it are ready, so the bytes are those of a serial writer while the pool
        // never waits for the file, and the memory in flight stays a few planes.
        std::vector<QByteArray> data(size_t(strips) * size_t(planes));
        runOrderedPieces(
            int(data.size()), planesAhead(),
            [&](int i) {
                const int y = (i / planes) * stripHeight;
                allocationPoint();
                data[size_t(i)] =
                    compressPlane(surface->extractChannel(0, y, w, std::min(stripHeight, h - y), i % planes));
            },
            [&](int i) {
                const int y = (i / planes) * stripHeight;
                if (i % planes == 0) {
                    cs.beginElement("Til");
                    cs.writeInt("XPos", 0);
                    cs.writeInt("YPos", y);
                    cs.writeInt("XRes", w);
                    cs.writeInt("YRes", std::min(stripHeight, h - y));
                }
                allocationPoint();
                cs.writeBytes("Data", data[size_t(i)]);
                data[size_t(i)] = QByteArray();
                if (i % planes == planes - 1) cs.endElement("Til");
                if (progress) progress->planeWritten();
                return true;
            });
    }
    cs.endElement(id);
}

} // namespace

void readSurfaceElement(ChunkStream& cs, std::string_view id, ImageSurfaceBase<unsigned int>* surface)
{
    Reader rd{cs, cs.bytesLeft() * kMaxInflateRatio + kPixelAllowance};
    readSurface(rd, id, surface);
}

int saveProjectFile(const QString& path, Project* project)
{
    if (!project) return ProjectFile_CannotOpen;
    // Strokes still queued are part of the document: they land before it is written.
    project->flushCommands();
    const int result = writeProjectFile(path, project);
    if (result == ProjectFile_Ok) project->undoStack()->setClean();
    return result;
}

int writeProjectFile(const QString& path, Project* project, const SaveProgress& progress)
{
    if (!project) return ProjectFile_CannotOpen;
    QMutexLocker lock(&project->mutex());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return ProjectFile_CannotOpen;
    // Qt reports a full disk as a short write without an error code: a failed write on a file system
    // with (almost) nothing left counts as not enough space.
    auto failure = [&file, &path] {
        const QStorageInfo storage(QFileInfo(path).absolutePath());
        const bool full = file.error() == QFileDevice::ResourceError ||
                          (storage.isValid() && storage.bytesAvailable() < kFullDiskMargin);
        return full ? ProjectFile_NoSpace : ProjectFile_CannotOpen;
    };
    bool written = false;
    try {
        written = writeProject(&file, project, progress) && file.flush();
    } catch (const std::bad_alloc&) {
        // Thrown on this thread once every piece of the save has stopped (runOrderedPieces).
        file.cancelWriting();
        return ProjectFile_NoMemory;
    }
    if (!written || file.error() != QFileDevice::NoError) {
        const int code = failure();
        file.cancelWriting();
        return code;
    }
    if (!file.commit()) return failure();
    return ProjectFile_Ok;
}

int loadProjectFile(const QString& path, Project** project, RawLayerFinish rawFinish,
                    const ProjectReadWait& wait)
{
    if (!QFileInfo::exists(path)) return ProjectFile_NotFound;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return ProjectFile_CannotOpen;
    Project* result = nullptr;
    const int code = readProject(&file, &result, rawFinish, wait ? &wait : nullptr);
    if (code == ProjectFile_Ok && project)
        *project = result;
    else if (code == ProjectFile_Ok)
        delete result;
    return code;
}

void finishCameraRawLayers(Project* project, const std::atomic_bool* cancel)
{
    if (!project) return;
    for (Layer* layer : project->layers()) {
        auto* raw = qobject_cast<CameraRawLayer*>(layer);
        if (!raw || !raw->rawImage()) continue;
        openStage(OpenStage::ProjectFinish);
        if (cancel && cancel->load()) return;
        if (!raw->hasReducedCopies()) raw->buildReducedCopies(cancel);
        raw->ensureThumbnail();
    }
}

int loadProjectData(const QByteArray& data, Project** project)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    Project* result = nullptr;
    const int code = readProject(&buffer, &result);
    if (code == ProjectFile_Ok && project)
        *project = result;
    else if (code == ProjectFile_Ok)
        delete result;
    return code;
}

QImage loadProjectThumbnail(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    return readThumbnail(&file);
}

QImage loadProjectThumbnailData(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) return QImage();
    return readThumbnail(&buffer);
}

QString projectFileErrorText(int code)
{
    switch (code) {
    case ProjectFile_Ok:
        return QCoreApplication::translate("QApplication", "");
    case ProjectFile_CannotOpen:
        return QCoreApplication::translate("QApplication", "Permission denied");
    case ProjectFile_NotFound:
        return QCoreApplication::translate("QApplication", "File does not exist");
    case ProjectFile_UnknownFormat:
        return QCoreApplication::translate("QApplication", "Unrecognised format");
    case ProjectFile_Malformed:
        return QCoreApplication::translate("QApplication", "The file is damaged or incomplete");
    case ProjectFile_NoSpace:
        return QCoreApplication::translate("QApplication", "Not enough space");
    case ProjectFile_NoMemory:
        return QCoreApplication::translate("QApplication", "Not enough memory");
    default:
        return QCoreApplication::translate("QApplication", "Unknown error");
    }
}
