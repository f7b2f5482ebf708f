// Printing a 6000 x 4000 project to a PDF file (the editor's print path: composite, copy, one page at
// high resolution, image placed as large as fits), beside Qt's own PDF writer drawing a ready image
// (no composite, no copy: the ceiling of the print path) and, when present, cairo's PDF surface
// painting the same pixels (the peer). A plain copy of the composite's bytes is the memory ceiling.
// Counters: Mpx/s of the document and the PDF size.

#include "app/dialogs/Printing.h"
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "imaging/ImageSurface.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#ifdef MORVANTA_HAVE_CAIRO
#include <cairo-pdf.h>
#include <cairo.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr double kPixels = double(kWidth) * kHeight;

// A photo-like opaque layer: gradients and waves.
Project* sharedProject()
{
    static std::unique_ptr<Project> project;
    if (!project) {
        project = std::make_unique<Project>(kWidth, kHeight);
        auto* layer = new BitmapLayer(project.get(), kWidth, kHeight);
        unsigned int* px = layer->pixels()->bits();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double fx = double(x) / kWidth, fy = double(y) / kHeight;
                const int r = std::clamp(int(255 * fx), 0, 255);
                const int g = std::clamp(int(128 + 100 * std::sin(fx * 9 + fy * 5)), 0, 255);
                const int b = std::clamp(int(255 * fy * (1 - fx)), 0, 255);
                px[size_t(y) * kWidth + x] = 0xff000000u | (unsigned(r) << 16) | (unsigned(g) << 8) | unsigned(b);
            }
        project->insertLayer(layer, nullptr);
        project->mergedSurface(); // composited once, outside the timings
    }
    return project.get();
}

const QImage& sharedImage()
{
    static QImage image;
    if (image.isNull()) {
        const ImageSurface* merged = sharedProject()->mergedSurface();
        image = merged->toImage().convertToFormat(QImage::Format_ARGB32);
    }
    return image;
}

QString pdfPath()
{
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("print.pdf"));
}

void BM_PrintProject(benchmark::State& state)
{
    Project* project = sharedProject();
    for (auto _ : state) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdfPath());
        printer.setPageSize(QPageSize(QPageSize::A4));
        if (!printProject(project, &printer)) state.SkipWithError("printing failed");
    }
    state.counters["PDF MB"] = double(QFile(pdfPath()).size()) / 1e6;
    state.counters["Mpx/s"] = benchmark::Counter(kPixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_QtPdfWriterReadyImage(benchmark::State& state)
{
    const QImage& image = sharedImage();
    for (auto _ : state) {
        QPdfWriter writer(pdfPath());
        writer.setResolution(1200);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        const QRect target = printTargetRect(image.size(), painter.viewport());
        painter.setViewport(target);
        painter.setWindow(0, 0, image.width(), image.height());
        painter.drawImage(0, 0, image);
        painter.end();
    }
    state.counters["PDF MB"] = double(QFile(pdfPath()).size()) / 1e6;
    state.counters["Mpx/s"] = benchmark::Counter(kPixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

#ifdef MORVANTA_HAVE_CAIRO
void BM_CairoPdfPeer(benchmark::State& state)
{
    const QImage& image = sharedImage(); // opaque: ARGB32 and cairo's premultiplied ARGB32 agree
    const QByteArray path = pdfPath().toLocal8Bit();
    for (auto _ : state) {
        const double pageW = 595.28, pageH = 841.89; // A4 in points
        cairo_surface_t* pdf = cairo_pdf_surface_create(path.constData(), pageW, pageH);
        cairo_t* cr = cairo_create(pdf);
        cairo_surface_t* src = cairo_image_surface_create_for_data(
            const_cast<uchar*>(image.constBits()), CAIRO_FORMAT_ARGB32, image.width(), image.height(),
            int(image.bytesPerLine()));
        const double scale = std::min(pageW / image.width(), pageH / image.height());
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, src, 0, 0);
        cairo_paint(cr);
        cairo_surface_destroy(src);
        cairo_destroy(cr);
        cairo_surface_finish(pdf);
        if (cairo_surface_status(pdf) != CAIRO_STATUS_SUCCESS) state.SkipWithError("cairo failed");
        cairo_surface_destroy(pdf);
    }
    state.counters["PDF MB"] = double(QFile(pdfPath()).size()) / 1e6;
    state.counters["Mpx/s"] = benchmark::Counter(kPixels * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CairoPdfPeer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
#endif

void BM_CopyComposite(benchmark::State& state)
{
    const QImage& image = sharedImage();
    std::vector<uchar> copy(size_t(image.sizeInBytes()));
    for (auto _ : state) {
        std::memcpy(copy.data(), image.constBits(), copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["Mpx/s"] = benchmark::Counter(kPixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_PrintProject)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_QtPdfWriterReadyImage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopyComposite)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

int main(int argc, char** argv)
{
    // QPrinter needs a GUI application; the offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
