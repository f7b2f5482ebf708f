// Saving a 24-megapixel photograph (6000 x 4000) as the editor saves it, beside the peers doing the
// same file work with the same settings on the same number of threads, writing to the same kind of
// destination (a file in one folder on tmpfs, so no side waits for a disk):
//
// - PNG at zlib level 6 with the filters None, Sub and Paeth tried per row (the codec library's
//   writer's settings, which ours keeps): ours (exportImage: rows deflated in pieces on the worker
//   pool and joined as parallel gzip joins them), libvips' vips_pngsave (compression 6, the same three
//   filters) and OpenCV's cv::imwrite (compression 6, the filtered strategy; its own filter choice).
//   Our single-stream file (the codec library's bytes) and FreeImage_Save itself (the path before)
//   are shown beside them with their sizes, so the cost of the pieces in bytes is in the table.
// - TIFF, RGBA (alpha stored, the default), LZW with horizontal differencing: ours (exportImage:
//   strips compressed by libtiff's own coder on the pool, the codec library's bytes), vips_tiffsave
//   and cv::imwrite with the same compression and predictor, and FreeImage_Save (before).
// - The project file (.mvx) of a one-layer document holding the photograph: ours (writeProjectFile),
//   beside zlib at the file's level 5 compressing the same channel planes on the same threads (the
//   work the format asks for, without the file).
//
// Threads: our worker pool, vips_concurrency_set and cv::setNumThreads all get the machine's cores.
// The photograph is made here, reproducibly: a 1/f-spectrum (fractal) scene, as natural images have,
// with objects of hard edges, and sensor noise; not flat colour or noise, which deflate too easily or
// not at all. Sides run in turn, a few rounds; the medians are compared. Aims (AIM lines):
// PNG within 2 s and faster than the best peer; TIFF and the project file within 1.5 s, TIFF faster
// than the best peer, the project file within 1.5 x zlib alone.

#if MORVANTA_HAVE_VIPS
// Before Qt: glib uses "signals" as a member name.
#include <vips/vips.h>
#endif

#include "BenchSupport.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/layers/BitmapLayer.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageSurface.h"
#include "imaging/WorkerPool.h"
#include "imaging/codecs/PngWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <zlib.h>

#if MORVANTA_HAVE_OPENCV_IMGCODECS
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <time.h>
#include <vector>

namespace {

constexpr int kWidth = bench::kPhotoWidth, kHeight = bench::kPhotoHeight;
constexpr int kRounds = 3;

// ---- the photograph ----

// Smooth value noise: random values on a lattice of `cell` pixels, interpolated with a smoothstep.
class Lattice
{
public:
    Lattice(int width, int height, int cell, quint32 seed) : m_cell(cell), m_cols(width / cell + 2)
    {
        const int rows = height / cell + 2;
        m_values.resize(size_t(m_cols) * rows);
        quint32 s = seed;
        for (float& v : m_values) {
            s = s * 1664525u + 1013904223u;
            v = float(s >> 8) / float(1 << 24) * 2.0f - 1.0f;
        }
    }
    float at(int x, int y) const
    {
        const int cx = x / m_cell, cy = y / m_cell;
        const float fx = smooth(float(x % m_cell) / m_cell), fy = smooth(float(y % m_cell) / m_cell);
        const float* r0 = &m_values[size_t(cy) * m_cols + cx];
        const float* r1 = r0 + m_cols;
        const float top = r0[0] + (r0[1] - r0[0]) * fx, bottom = r1[0] + (r1[1] - r1[0]) * fx;
        return top + (bottom - top) * fy;
    }

private:
    static float smooth(float t) { return t * t * (3 - 2 * t); }
    int m_cell, m_cols;
    std::vector<float> m_values;
};

// Octaves from 1024-pixel cells down to 4, the amplitude falling with the size (0.55 an octave: near a
// 1/f spectrum).
class Fractal
{
public:
    Fractal(int width, int height, quint32 seed)
    {
        for (int cell = 1024, o = 0; cell >= 4; cell /= 2, ++o)
            m_octaves.emplace_back(width, height, cell, seed + quint32(o) * 7919u);
    }
    float at(int x, int y) const
    {
        float sum = 0, amplitude = 1;
        for (const Lattice& l : m_octaves) {
            sum += amplitude * l.at(x, y);
            amplitude *= 0.55f;
        }
        return sum;
    }

private:
    std::vector<Lattice> m_octaves;
};

struct Shape
{
    float cx, cy, r; // a disc, or a box of half-size r when box
    bool box;
    float lift, tint;
};

// Opaque 0xFFRRGGBB pixels of the photograph, made on all cores.
const std::vector<unsigned int>& photograph()
{
    static const std::vector<unsigned int> pixels = [] {
        std::vector<unsigned int> px(size_t(kWidth) * kHeight);
        const Fractal luma(kWidth, kHeight, 11), chromaA(kWidth, kHeight, 23), chromaB(kWidth, kHeight, 37);
        std::vector<Shape> shapes;
        quint32 s = 99;
        auto rnd = [&s] {
            s = s * 1664525u + 1013904223u;
            return float(s >> 8) / float(1 << 24);
        };
        for (int i = 0; i < 160; ++i)
            shapes.push_back({rnd() * kWidth, rnd() * kHeight, 40 + rnd() * 500, rnd() < 0.4f, (rnd() - 0.5f) * 90,
                              (rnd() - 0.5f) * 40});
        const int threads = std::max(1, int(std::thread::hardware_concurrency()));
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                quint32 n = 1234567u + quint32(t) * 101u;
                for (int y = t; y < kHeight; y += threads)
                    for (int x = 0; x < kWidth; ++x) {
                        float l = 120 + 55 * luma.at(x, y), a = 25 * chromaA.at(x, y), b = 25 * chromaB.at(x, y);
                        for (const Shape& sh : shapes) {
                            const float dx = x - sh.cx, dy = y - sh.cy;
                            const bool inside = sh.box ? std::abs(dx) < sh.r && std::abs(dy) < sh.r * 0.6f
                                                       : dx * dx + dy * dy < sh.r * sh.r;
                            if (inside) {
                                l += sh.lift;
                                a += sh.tint;
                            }
                        }
                        // Sensor noise: a sum of uniforms, about 2 levels either way.
                        n = n * 1664525u + 1013904223u;
                        const float noise = float((n >> 8) & 0xff) / 64.0f + float((n >> 16) & 0xff) / 64.0f - 4.0f;
                        auto level = [](float v) { return unsigned(std::clamp(std::lround(v), 0L, 255L)); };
                        const unsigned r = level(l + a + noise), g = level(l - 0.5f * a + 0.4f * b + noise),
                                       bl = level(l - b + noise);
                        px[size_t(y) * kWidth + x] = 0xff000000u | r << 16 | g << 8 | bl;
                    }
            });
        for (std::thread& w : workers)
            w.join();
        return px;
    }();
    return pixels;
}

// ---- the destination ----

// One folder on tmpfs for every side.
const QString& folder()
{
    static const QString path = [] {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        static QTemporaryDir dir(base + QStringLiteral("/morvanta-savebench-XXXXXX"));
        return dir.path();
    }();
    return path;
}

QString fileFor(const char* name)
{
    return folder() + QLatin1Char('/') + QLatin1String(name);
}

double megabytes(const QString& file)
{
    return double(QFile(file).size()) / 1e6;
}

// ---- rounds ----

struct Side
{
    Side(std::string n, QString f, std::function<bool()> r, int maxRounds = kRounds)
        : name(std::move(n)), file(std::move(f)), run(std::move(r)), rounds(maxRounds)
    {
    }
    std::string name;
    QString file; // whose size is reported
    std::function<bool()> run;
    int rounds;
    std::vector<double> seconds, cpu;
    double median() const { return bench::median(seconds); }
};

// The CPU time of the whole process (every thread), in seconds.
double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Every side once a round, in turn; prints the medians, sizes and ratios to the first side (ours).
// False when a side failed.
bool runSides(const char* title, std::vector<Side>& sides)
{
    for (int r = 0; r < kRounds; ++r)
        for (Side& side : sides) {
            if (r >= side.rounds) continue;
            const auto t0 = bench::Clock::now();
            const double c0 = processCpuSeconds();
            if (!side.run()) {
                std::printf("%s: %s failed\n", title, side.name.c_str());
                return false;
            }
            side.seconds.push_back(bench::secondsSince(t0));
            side.cpu.push_back(processCpuSeconds() - c0);
        }
    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray average = load.open(QIODevice::ReadOnly) ? load.readLine().trimmed() : QByteArray("-");
    std::printf("\n%s\n(%d threads each; medians of up to %d interleaved rounds; load average %s)\n", title,
                bench::allThreads(), kRounds, average.constData());
    const double ours = sides[0].median();
    for (const Side& side : sides) {
        std::printf("  %-52s %9s  cpu %9s  %8.2f MB", side.name.c_str(), bench::timeText(side.median()).c_str(),
                    bench::timeText(bench::median(side.cpu)).c_str(), megabytes(side.file));
        if (&side != &sides[0]) std::printf("   ours / this %.2f", ours / side.median());
        std::printf("\n");
    }
    return true;
}

#if MORVANTA_HAVE_VIPS
VipsImage* vipsImage(int bands)
{
    static std::vector<unsigned char> rgb, rgba;
    std::vector<unsigned char>& bytes = bands == 3 ? rgb : rgba;
    if (bytes.empty()) {
        const auto& px = photograph();
        bytes.resize(px.size() * size_t(bands));
        for (size_t i = 0; i < px.size(); ++i) {
            unsigned char* o = bytes.data() + i * size_t(bands);
            o[0] = (px[i] >> 16) & 0xff, o[1] = (px[i] >> 8) & 0xff, o[2] = px[i] & 0xff;
            if (bands == 4) o[3] = px[i] >> 24;
        }
    }
    return vips_image_new_from_memory(bytes.data(), bytes.size(), kWidth, kHeight, bands, VIPS_FORMAT_UCHAR);
}
#endif

#if MORVANTA_HAVE_OPENCV_IMGCODECS
const cv::Mat& cvImage(int channels)
{
    static cv::Mat bgr, bgra;
    cv::Mat& m = channels == 3 ? bgr : bgra;
    if (m.empty()) {
        const auto& px = photograph();
        m.create(kHeight, kWidth, channels == 3 ? CV_8UC3 : CV_8UC4);
        for (int y = 0; y < kHeight; ++y) {
            unsigned char* o = m.ptr<unsigned char>(y);
            for (int x = 0; x < kWidth; ++x, o += channels) {
                const unsigned p = px[size_t(y) * kWidth + x];
                o[0] = p & 0xff, o[1] = (p >> 8) & 0xff, o[2] = (p >> 16) & 0xff;
                if (channels == 4) o[3] = p >> 24;
            }
        }
    }
    return m;
}
#endif

// FreeImage's own save of the bitmap the exporter used to build (the path before our writers).
bool freeImageSave(FREE_IMAGE_FORMAT format, const QString& file)
{
    const auto& px = photograph();
    FIBITMAP* dib = FreeImage_ConvertFromRawBits(reinterpret_cast<BYTE*>(const_cast<unsigned*>(px.data())), kWidth,
                                                 kHeight, kWidth * 4, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                                 FI_RGBA_BLUE_MASK, TRUE);
    if (!dib) return false;
    const bool ok = FreeImage_Save(format, dib, QFile::encodeName(file).constData(), 0);
    FreeImage_Unload(dib);
    return ok;
}

SaveSettings settingsFor(int format)
{
    SaveSettings s;
    s.format = format;
    return s; // the defaults: alpha stored
}

// ---- PNG ----

void comparePng()
{
    const auto& px = photograph();
    const QString ours = fileFor("ours.png"), single = fileFor("single.png"), vips = fileFor("vips.png"),
                  opencv = fileFor("opencv.png"), before = fileFor("freeimage.png");
    std::vector<Side> sides;
    sides.push_back({"ours: exportImage (pieces on the pool)", ours, [&] {
                         return exportImage(ours, px.data(), kWidth, kHeight, 72, settingsFor(SaveSettings::Png),
                                            nullptr);
                     }});
    sides.push_back({"ours: one stream (the codec library's bytes)", single, [&] {
                         QSaveFile file(single);
                         ExportPixels image;
                         image.pixels = px.data();
                         image.width = kWidth;
                         image.height = kHeight;
                         image.dotsPerMetre = 2834;
                         return file.open(QIODevice::WriteOnly) &&
                                png_writer::write(file, image, 0, nullptr, {}, kHeight) && file.commit();
                     }});
#if MORVANTA_HAVE_VIPS
    sides.push_back({"vips_pngsave (compression 6, None|Sub|Paeth)", vips, [&] {
                         VipsImage* image = vipsImage(3);
                         const int rc = vips_pngsave(image, QFile::encodeName(vips).constData(), "compression", 6,
                                                     "filter",
                                                     VIPS_FOREIGN_PNG_FILTER_NONE | VIPS_FOREIGN_PNG_FILTER_SUB |
                                                         VIPS_FOREIGN_PNG_FILTER_PAETH,
                                                     nullptr);
                         g_object_unref(image);
                         return rc == 0;
                     }});
#endif
#if MORVANTA_HAVE_OPENCV_IMGCODECS
    sides.push_back({"cv::imwrite (compression 6, filtered strategy)", opencv, [&] {
                         return cv::imwrite(QFile::encodeName(opencv).toStdString(), cvImage(3),
                                            {cv::IMWRITE_PNG_COMPRESSION, 6, cv::IMWRITE_PNG_STRATEGY,
                                             cv::IMWRITE_PNG_STRATEGY_FILTERED});
                     }});
#endif
    sides.push_back({"FreeImage_Save (before; one round)", before, [&] { return freeImageSave(FIF_PNG, before); }, 1});
    if (!runSides("PNG save 6000 x 4000 photograph, RGB, zlib level 6", sides)) {
        bench::printAimUnmeasured("PNG save 6000x4000 photo (level 6)", "a side failed", 1.0);
        return;
    }
    const double t = sides[0].median();
    const double growth = 100.0 * (megabytes(ours) / megabytes(single) - 1.0);
    std::printf("  pieces: %.2f MB against one stream's %.2f MB (%+.2f %%)\n", megabytes(ours), megabytes(single),
                growth);
    bench::printAimLine("PNG save 6000x4000 photo (level 6), within 2 s", bench::timeText(t), "budget 2 s", t / 2.0,
                        1.0);
    double best = 0;
    std::string bestName;
    for (size_t i = 2; i + 1 < sides.size(); ++i)
        if (best == 0 || sides[i].median() < best) best = sides[i].median(), bestName = sides[i].name;
    if (best > 0)
        bench::printAim("PNG save 6000x4000 photo vs best peer", t, bestName.substr(0, bestName.find(' ')), best, 1.0);
    else
        bench::printAimUnmeasured("PNG save 6000x4000 photo vs best peer", "no peer built", 1.0);
}

// ---- TIFF ----

void compareTiff()
{
    const auto& px = photograph();
    const QString ours = fileFor("ours.tif"), vips = fileFor("vips.tif"), opencv = fileFor("opencv.tif"),
                  before = fileFor("freeimage.tif");
    std::vector<Side> sides;
    sides.push_back({"ours: exportImage (strips on the pool)", ours, [&] {
                         return exportImage(ours, px.data(), kWidth, kHeight, 72, settingsFor(SaveSettings::Tiff),
                                            nullptr);
                     }});
#if MORVANTA_HAVE_VIPS
    sides.push_back({"vips_tiffsave (RGBA, LZW, horizontal predictor)", vips, [&] {
                         VipsImage* image = vipsImage(4);
                         const int rc = vips_tiffsave(image, QFile::encodeName(vips).constData(), "compression",
                                                      VIPS_FOREIGN_TIFF_COMPRESSION_LZW, "predictor",
                                                      VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL, nullptr);
                         g_object_unref(image);
                         return rc == 0;
                     }});
#endif
#if MORVANTA_HAVE_OPENCV_IMGCODECS
    sides.push_back({"cv::imwrite (BGRA, LZW, its horizontal predictor)", opencv, [&] {
                         return cv::imwrite(QFile::encodeName(opencv).toStdString(), cvImage(4),
                                            {cv::IMWRITE_TIFF_COMPRESSION, 5});
                     }});
#endif
    sides.push_back({"FreeImage_Save (before; one round)", before, [&] { return freeImageSave(FIF_TIFF, before); }, 1});
    if (!runSides("TIFF save 6000 x 4000 photograph, RGBA, LZW + horizontal differencing", sides)) {
        bench::printAimUnmeasured("TIFF save 6000x4000 photo (RGBA, LZW)", "a side failed", 1.0);
        return;
    }
    const double t = sides[0].median();
    bench::printAimLine("TIFF save 6000x4000 photo (RGBA, LZW), within 1.5 s", bench::timeText(t), "budget 1.5 s",
                        t / 1.5, 1.0);
    double best = 0;
    std::string bestName;
    for (size_t i = 1; i + 1 < sides.size(); ++i)
        if (best == 0 || sides[i].median() < best) best = sides[i].median(), bestName = sides[i].name;
    if (best > 0)
        bench::printAim("TIFF save 6000x4000 photo vs best peer", t, bestName.substr(0, bestName.find(' ')), best, 1.0);
    else
        bench::printAimUnmeasured("TIFF save 6000x4000 photo vs best peer", "no peer built", 1.0);
}

// ---- the project file ----

void compareProject()
{
    const auto& px = photograph();
    std::unique_ptr<Project> project(new Project(kWidth, kHeight));
    auto* layer = new BitmapLayer(project.get(), kWidth, kHeight);
    std::copy(px.begin(), px.end(), layer->pixels()->bits());
    project->insertLayer(layer, nullptr);
    const QString ours = fileFor("ours.mvx"), planesFile = fileFor("zlib-planes.bin");

    // The planes the file holds: every strip of the layer, channel by channel, compressed at level 5
    // by as many threads as the pool has, then written in order.
    const int strip = surfaceStripHeight(kWidth);
    std::vector<QByteArray> planes;
    for (int y = 0; y < kHeight; y += strip)
        for (int c = 0; c < 4; ++c)
            planes.push_back(layer->pixels()->extractChannel(0, y, kWidth, std::min(strip, kHeight - y), c));
    std::vector<Side> sides;
    sides.push_back({"ours: writeProjectFile (one layer)", ours, [&] {
                         return writeProjectFile(ours, project.get()) == ProjectFile_Ok;
                     }});
    sides.push_back({"zlib level 5 of the same planes, same threads", planesFile, [&] {
                         std::vector<std::vector<unsigned char>> out(planes.size());
                         std::atomic<size_t> next{0};
                         std::vector<std::thread> workers;
                         for (int t = 0; t < bench::allThreads(); ++t)
                             workers.emplace_back([&] {
                                 for (size_t i; (i = next.fetch_add(1)) < planes.size();) {
                                     uLongf n = compressBound(uLong(planes[i].size()));
                                     out[i].resize(n);
                                     compress2(out[i].data(), &n, reinterpret_cast<const Bytef*>(planes[i].constData()),
                                               uLong(planes[i].size()), 5);
                                     out[i].resize(n);
                                 }
                             });
                         for (std::thread& w : workers)
                             w.join();
                         QSaveFile file(planesFile);
                         if (!file.open(QIODevice::WriteOnly)) return false;
                         for (const auto& o : out)
                             file.write(reinterpret_cast<const char*>(o.data()), qint64(o.size()));
                         return file.commit();
                     }});
    if (!runSides("Project file save, one 6000 x 4000 layer", sides)) {
        bench::printAimUnmeasured(".mvx save 6000x4000 one layer", "a side failed", 1.0);
        return;
    }
    const double t = sides[0].median();
    bench::printAimLine(".mvx save 6000x4000 one layer, within 1.5 s", bench::timeText(t), "budget 1.5 s", t / 1.5,
                        1.0);
    bench::printAim(".mvx save 6000x4000 one layer vs zlib alone", t, "zlib level 5, same planes and threads",
                    sides[1].median(), 1.5);
}

void BM_CopyPass(benchmark::State& state)
{
    const auto& px = photograph();
    std::vector<unsigned int> target(px.size());
    bench::copyPass(state, px.data(), target.data(), px.size() * 4, double(px.size()));
}

} // namespace

BENCHMARK(BM_CopyPass)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
    vips_concurrency_set(bench::allThreads());
#endif
#if MORVANTA_HAVE_OPENCV_IMGCODECS
    cv::setNumThreads(bench::allThreads());
#endif
    bench::PoolThreads threads(0);
    initImageFileLibrary();
    if (!bench::runBenchmarks(argc, argv)) return 1;
    photograph();
    // MORVANTA_SAVE_BENCH=png, tiff or mvx runs one comparison only.
    const QByteArray only = qgetenv("MORVANTA_SAVE_BENCH");
    if (only.isEmpty() || only == "png") comparePng();
    if (only.isEmpty() || only == "tiff") compareTiff();
    if (only.isEmpty() || only == "mvx") compareProject();
    std::printf("(the machine is shared: figures of one run compare with each other only)\n");
    return 0;
}
