// Commands on camera-raw layers: quarter turns, flips, resamples, straightening and duplicates make
// their new images before the command runs, off the calling thread (the window's held work), and put
// them in place at once. Every turn and flip lands each sample where a per-sample reference puts it, a
// resample matches a slow evaluation of its filter, the reduced copies are those of the new image, and
// undo and redo give back the images they replaced sample for sample, through the window's undo (which
// prepares the step) and through the project's own (which makes it in place).
#include "document/Project.h"
#include "document/UndoStack.h"
#include "document/commands/CanvasCommands.h"
#include "document/commands/LayerCommands.h"
#include "document/commands/RedoCommandCommand.h"
#include "document/commands/StrokeCommand.h"
#include "document/commands/TransformCommands.h"
#include "document/commands/UndoCommandCommand.h"
#include "document/commands/CommandThread.h"
#include "document/Tool.h"
#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "imaging/pyramid/RawHalving.h"
#include "support/CommandShell.h"
#include "support/SolidStroke.h"

#include <QtTest>

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// A 48-bit image's samples, row 0 the image's scan line 0.
struct Samples
{
    int w = 0, h = 0;
    std::vector<quint16> v; // red, green, blue per sample

    quint16 at(int x, int y, int c) const { return v[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)]; }
    bool operator==(const Samples& o) const { return w == o.w && h == o.h && v == o.v; }
};

Samples samplesOf(FIBITMAP* image)
{
    Samples s;
    if (!image) return s;
    s.w = int(FreeImage_GetWidth(image));
    s.h = int(FreeImage_GetHeight(image));
    for (int y = 0; y < s.h; ++y) {
        const auto* row = reinterpret_cast<const FIRGB16*>(FreeImage_GetScanLine(image, y));
        for (int x = 0; x < s.w; ++x) {
            s.v.push_back(row[x].red);
            s.v.push_back(row[x].green);
            s.v.push_back(row[x].blue);
        }
    }
    return s;
}

FIBITMAP* imageOf(const Samples& s)
{
    FIBITMAP* image = FreeImage_AllocateT(FIT_RGB16, s.w, s.h);
    for (int y = 0; y < s.h; ++y) {
        auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(image, y));
        for (int x = 0; x < s.w; ++x)
            row[x] = FIRGB16{s.at(x, y, 0), s.at(x, y, 1), s.at(x, y, 2)};
    }
    return image;
}

// Distinct, uneven samples: no turn or flip maps the image onto itself by chance.
Samples pattern(int w, int h)
{
    Samples s;
    s.w = w;
    s.h = h;
    quint32 k = 0x9e3779b9u;
    for (int i = 0; i < w * h * 3; ++i) {
        k ^= k << 13, k ^= k >> 17, k ^= k << 5;
        s.v.push_back(quint16(k >> 7));
    }
    return s;
}

// The quarter turns and flips by their definition: (x, y) of the result takes the source sample named.
Samples turned(const Samples& s, int op)
{
    const bool swap = op == RotateCW90 || op == RotateCCW90;
    Samples t;
    t.w = swap ? s.h : s.w;
    t.h = swap ? s.w : s.h;
    for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x) {
            int sx = x, sy = y;
            if (op == RotateCW90) sx = y, sy = s.h - 1 - x;
            if (op == Rotate180) sx = s.w - 1 - x, sy = s.h - 1 - y;
            if (op == RotateCCW90) sx = s.w - 1 - y, sy = x;
            if (op == FlipHorizontal) sx = s.w - 1 - x;
            if (op == FlipVertical) sy = s.h - 1 - y;
            for (int c = 0; c < 3; ++c)
                t.v.push_back(s.at(sx, sy, c));
        }
    return t;
}

// Mitchell and Netravali's cubic, B = C = 1/3, from its published form.
double mitchell(double x)
{
    constexpr double B = 1.0 / 3.0, C = 1.0 / 3.0;
    x = std::fabs(x);
    if (x < 1.0)
        return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6.0;
    if (x < 2.0)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x +
                (8 * B + 24 * C)) /
               6.0;
    return 0.0;
}

// The weights of a side of n samples resampled to m: output i centred on (i + 0.5) n / m, the kernel
// stretched by n / m when shrinking, the weights inside the image scaled to sum to 1.
std::vector<std::vector<double>> sideWeights(int n, int m)
{
    const double scale = double(m) / double(n), squeeze = std::min(1.0, scale);
    std::vector<std::vector<double>> w(size_t(m), std::vector<double>(size_t(n), 0.0));
    for (int i = 0; i < m; ++i) {
        const double centre = (i + 0.5) / scale;
        double sum = 0.0;
        for (int j = 0; j < n; ++j) {
            const double d = (j + 0.5 - centre) * squeeze;
            if (std::fabs(d) >= 2.0) continue;
            w[size_t(i)][size_t(j)] = mitchell(d);
            sum += w[size_t(i)][size_t(j)];
        }
        for (double& v : w[size_t(i)])
            v /= sum;
    }
    return w;
}

Samples resampledReference(const Samples& s, int w, int h)
{
    const auto wx = sideWeights(s.w, w), wy = sideWeights(s.h, h);
    Samples t;
    t.w = w;
    t.h = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0.0;
                for (int j = 0; j < s.h; ++j) {
                    if (wy[size_t(y)][size_t(j)] == 0.0) continue;
                    for (int i = 0; i < s.w; ++i)
                        sum += wy[size_t(y)][size_t(j)] * wx[size_t(x)][size_t(i)] * s.at(i, j, c);
                }
                t.v.push_back(quint16(std::clamp(std::lround(sum), 0L, 65535L)));
            }
    return t;
}

// The largest difference between two images of one size (-1 when the sizes differ).
int largestDifference(const Samples& a, const Samples& b)
{
    if (a.w != b.w || a.h != b.h) return -1;
    int most = 0;
    for (size_t i = 0; i < a.v.size(); ++i)
        most = std::max(most, std::abs(int(a.v[i]) - int(b.v[i])));
    return most;
}

// The layer's reduced copies' samples, level 1 to 4.
std::vector<Samples> copiesOf(const CameraRawLayer* layer)
{
    std::vector<Samples> levels;
    for (int l = 1; l <= CameraRawLayer::ReducedLevels; ++l)
        levels.push_back(samplesOf(layer->reducedCopy(l)));
    return levels;
}

// The copies made afresh from an image.
std::vector<Samples> copiesMadeFrom(const Samples& s)
{
    FIBITMAP* image = imageOf(s);
    RawReducedCopies copies = makeRawReducedCopies(image, 1);
    std::vector<Samples> levels;
    for (FIBITMAP* level : copies.level)
        levels.push_back(samplesOf(level));
    FreeImage_Unload(image);
    return levels;
}

struct RawProject
{
    std::unique_ptr<Project> project;
    CameraRawLayer* raw = nullptr;
    std::unique_ptr<CommandShell> shell;

    RawProject(const Samples& s, int canvasW, int canvasH)
    {
        project = makeActiveProject(canvasW, canvasH);
        shell = std::make_unique<CommandShell>(project.get());
        raw = new CameraRawLayer(project.get(), imageOf(s));
        project->insertLayer(raw, nullptr);
        project->setCurrentLayer(raw);
    }
    void undo(bool prepared)
    {
        if (prepared)
            shell->runCommand(new UndoCommandCommand(QStringLiteral("Undo")), nullptr);
        else
            project->undo();
    }
    void redo(bool prepared)
    {
        if (prepared)
            shell->runCommand(new RedoCommandCommand(QStringLiteral("Redo")), nullptr);
        else
            project->redo();
    }
};

} // namespace

class TestRawLayerCommands : public QObject
{
    Q_OBJECT

private slots:
    void turnsFlipsAndResamples_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<QString>("command");
        const QList<QPair<int, int>> sizes{{6, 4}, {5, 3}, {4, 7}, {1, 6}, {7, 1}, {1, 1}};
        const QStringList commands{
            QStringLiteral("rotate90"),    QStringLiteral("rotate180"),   QStringLiteral("rotate270"),
            QStringLiteral("flipH"),       QStringLiteral("flipV"),       QStringLiteral("layer rotate90"),
            QStringLiteral("layer flipV"), QStringLiteral("resize down"), QStringLiteral("resize up")};
        for (const auto& [w, h] : sizes)
            for (const QString& command : commands)
                if (command != QLatin1String("resize down") || w > 1 || h > 1)
                    QTest::addRow("%dx%d %s", w, h, qPrintable(command)) << w << h << command;
    }
    void turnsFlipsAndResamples()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(QString, command);
        const Samples original = pattern(w, h);
        RawProject p(original, w, h);
        const std::vector<Samples> originalCopies = copiesOf(p.raw);
        const QRect originalBounds = p.raw->bounds();
        QVERIFY(originalCopies == copiesMadeFrom(original));

        Samples expected;
        int tolerance = 0;
        HistoryCommand* c = nullptr;
        const bool resize = command.startsWith(QLatin1String("resize"));
        if (resize) {
            const QSize size = command.endsWith(QLatin1String("down"))
                                   ? QSize(std::max(1, w / 2), std::max(1, h / 2))
                                   : QSize(2 * w + 1, h + 3);
            c = new ResizeImageCommand(QRect(QPoint(0, 0), size), 72);
            expected = resampledReference(original, size.width(), size.height());
            tolerance = 1;
        } else {
            const bool layerOnly = command.startsWith(QLatin1String("layer"));
            int op = RotateCW90;
            if (command.endsWith(QLatin1String("rotate90"))) {
                op = RotateCW90;
                c = new Rotate90Command(!layerOnly);
            } else if (command.endsWith(QLatin1String("rotate180"))) {
                op = Rotate180;
                c = new Rotate180Command(!layerOnly);
            } else if (command.endsWith(QLatin1String("rotate270"))) {
                op = RotateCCW90;
                c = new Rotate270Command(!layerOnly);
            } else if (command.endsWith(QLatin1String("flipH"))) {
                op = FlipHorizontal;
                c = new FlipHorizontalCommand(!layerOnly);
            } else {
                op = FlipVertical;
                c = new FlipVerticalCommand(!layerOnly);
            }
            expected = turned(original, op);
        }
        p.shell->runCommand(c, nullptr);
        QCOMPARE(p.shell->steps(), 1);
        // The new image was made as held work, before the command ran.
        QCOMPARE(p.shell->heldLabels.size(), 1);
        const Samples done = samplesOf(p.raw->rawImage());
        const int difference = largestDifference(done, expected);
        QVERIFY2(difference >= 0 && difference <= tolerance,
                 qPrintable(QStringLiteral("largest difference %1").arg(difference)));
        QCOMPARE(p.raw->bounds().size(), QSize(done.w, done.h));
        QVERIFY(copiesOf(p.raw) == copiesMadeFrom(done));
        const QRect doneBounds = p.raw->bounds();

        // Undo and redo, prepared by the window's steps and then by the project's own.
        for (const bool prepared : {true, false}) {
            p.undo(prepared);
            QVERIFY(samplesOf(p.raw->rawImage()) == original);
            QCOMPARE(p.raw->bounds(), originalBounds);
            QVERIFY(copiesOf(p.raw) == originalCopies);
            p.redo(prepared);
            QVERIFY(samplesOf(p.raw->rawImage()) == done);
            QCOMPARE(p.raw->bounds(), doneBounds);
            QVERIFY(copiesOf(p.raw) == copiesMadeFrom(done));
        }
        // A resample's undo and redo exchange the two images kept; a turn's make the turn again, held.
        QCOMPARE(p.shell->heldLabels.size(), resize ? 1 : 3);
    }

    void duplicateCopiesImageAndCopies_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::newRow("even") << 40 << 24;
        QTest::newRow("odd") << 33 << 17;
        QTest::newRow("one row") << 9 << 1;
    }
    void duplicateCopiesImageAndCopies()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        const Samples original = pattern(w, h);
        RawProject p(original, w + 6, h + 2);
        p.raw->setPosition(QPoint(3, 1));
        p.raw->setExposure(0.75f);
        p.shell->runCommand(new DuplicateLayerCommand, nullptr);
        QCOMPARE(p.shell->steps(), 1);
        QCOMPARE(p.shell->heldLabels.size(), 1);
        QCOMPARE(p.project->layers().size(), 2);
        auto* copy = qobject_cast<CameraRawLayer*>(p.project->currentLayer());
        QVERIFY(copy && copy != p.raw);
        QVERIFY(copy->rawImage() != p.raw->rawImage());
        QVERIFY(samplesOf(copy->rawImage()) == original);
        QCOMPARE(copy->bounds(), p.raw->bounds());
        QCOMPARE(copy->exposure(), 0.75f);
        QVERIFY(copiesOf(copy) == copiesMadeFrom(original));
        QVERIFY(copy->layerThumbnail());
        p.undo(true);
        QCOMPARE(p.project->layers().size(), 1);
        QVERIFY(samplesOf(p.raw->rawImage()) == original);
    }

    // A stroke that has ended but still waits in the command thread's queue is a step before the
    // command: what the command prepares (the flattened picture, the copy of a layer's mask) holds it.
    // The project lock is held while the stroke is queued and the command runs, so that only landing
    // the queue first can put the stroke in; it is let go once the command's held work has started.
    void preparingSeesQueuedStrokes_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("flatten over a camera-raw layer") << "flatten";
        QTest::newRow("duplicate a camera-raw layer with a painted mask") << "duplicate";
    }
    void preparingSeesQueuedStrokes()
    {
        QFETCH(QString, command);
        const bool flatten = command == QLatin1String("flatten");
        const int w = 30, h = 20;
        const unsigned int paint = 0xff2a6b1cu;
        const QRect stroke(6, 4, 9, 7);
        RawProject p(pattern(w, h), w, h);
        if (flatten) {
            auto* top = new BitmapLayer(p.project.get(), w, h);
            p.project->insertLayer(top, nullptr);
            p.project->setCurrentLayer(top);
        } else {
            auto* mask = new ImageSurface(QRect(0, 0, w, h));
            mask->fillRect(0xffffffffu, StepRect(mask->rect(), 1));
            p.raw->setMask(mask);
            p.raw->setIsMaskSelected(true);
            QCOMPARE(p.raw->paintSurface(), mask);
        }
        p.project->strokeBuffer()->fillRect(0xff000000u, StepRect(stroke, 1));
        Tool tool;
        bool queuedWhenHeld = true;
        {
            QMutexLocker lock(&p.project->mutex());
            auto* paintStroke = new StrokeCommand(&tool, new SolidStroke(paint));
            paintStroke->setName(QStringLiteral("Paint"));
            paintStroke->setDirtyRegion(stroke);
            p.shell->runCommand(paintStroke, &tool);
            QVERIFY(p.project->commandThread()->hasUnexecutedCommands());
            p.shell->whileHeld = [&] {
                if (!lock.isLocked()) return;
                queuedWhenHeld = p.project->commandThread()->hasUnexecutedCommands();
                lock.unlock();
            };
            if (flatten)
                p.shell->runCommand(new FlattenImageCommand, nullptr);
            else
                p.shell->runCommand(new DuplicateLayerCommand, nullptr);
            p.shell->whileHeld = nullptr;
        }
        QCOMPARE(p.shell->heldLabels.size(), 1);
        QVERIFY2(!queuedWhenHeld, "the command was prepared with a stroke still queued");
        QCOMPARE(p.shell->steps(), 2);
        const QPoint inside = stroke.center(), outside(w - 2, h - 2);
        auto check = [&] {
            if (flatten) {
                QCOMPARE(p.project->layers().size(), 1);
                ImageSurface* pixels = p.project->layers().at(0)->pixelSurface();
                QVERIFY(pixels);
                QCOMPARE(pixels->pixel(inside.x(), inside.y()), paint);
                QVERIFY(pixels->pixel(outside.x(), outside.y()) != paint);
            } else {
                QCOMPARE(p.project->layers().size(), 2);
                Layer* copy = p.project->currentLayer();
                QVERIFY(copy != p.raw && qobject_cast<CameraRawLayer*>(copy));
                QVERIFY(copy->mask() && copy->mask() != p.raw->mask());
                QCOMPARE(copy->mask()->pixel(inside.x(), inside.y()), paint);
                QCOMPARE(copy->mask()->pixel(outside.x(), outside.y()), 0xffffffffu);
            }
        };
        check();
        if (QTest::currentTestFailed()) return;
        // The history holds the stroke before the command: undo, undo, redo, redo gives the same result.
        p.undo(true);
        p.undo(true);
        QCOMPARE(p.shell->steps(), 0);
        p.redo(true);
        p.redo(true);
        QCOMPARE(p.shell->steps(), 2);
        check();
    }

    void straightenExchangesImages()
    {
        const Samples original = pattern(31, 20);
        RawProject p(original, 31, 20);
        const QRect bounds = p.raw->bounds();
        const std::vector<Samples> copies = copiesOf(p.raw);
        p.shell->runCommand(new RotateLayerCommand(0.3f), nullptr);
        QCOMPARE(p.shell->steps(), 1);
        QCOMPARE(p.shell->heldLabels.size(), 1);
        const Samples done = samplesOf(p.raw->rawImage());
        const QRect doneBounds = p.raw->bounds();
        // A turn of 0.3 rad needs a larger image, centred on the old one.
        QVERIFY(done.w > original.w && done.h > original.h);
        // (placed in whole pixels: the centres agree to within half a pixel a side)
        QVERIFY((QRectF(doneBounds).center() - QRectF(bounds).center()).manhattanLength() <= 1.0);
        QVERIFY(copiesOf(p.raw) == copiesMadeFrom(done));
        for (int i = 0; i < 2; ++i) {
            p.undo(i == 0);
            QVERIFY(samplesOf(p.raw->rawImage()) == original);
            QCOMPARE(p.raw->bounds(), bounds);
            QVERIFY(copiesOf(p.raw) == copies);
            p.redo(i == 0);
            QVERIFY(samplesOf(p.raw->rawImage()) == done);
            QCOMPARE(p.raw->bounds(), doneBounds);
        }
    }

    // Merging a camera-raw layer down, flattening it and converting it to 8 bits develop it beforehand,
    // off the calling thread; the picture stays as it was, and undo brings the layer back.
    void developingKeepsThePicture_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("merge down") << "merge";
        QTest::newRow("flatten") << "flatten";
        QTest::newRow("convert to 8-bit") << "convert";
    }
    void developingKeepsThePicture()
    {
        QFETCH(QString, command);
        const int w = 40, h = 26;
        RawProject p(pattern(37, 23), w, h);
        p.raw->setPosition(QPoint(2, 1));
        p.raw->setOpacity(0.6f);
        p.raw->setExposure(0.5f);
        auto* bottom = new BitmapLayer(p.project.get(), w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                bottom->pixels()->setPixel(
                    x, y, 0xff000000u | unsigned(x * 6) << 16 | unsigned(y * 9) << 8 | 0x40u);
        bottom->pixels()->markChanged();
        p.project->insertLayer(bottom, bottom); // at the bottom
        p.project->setCurrentLayer(p.raw);
        const QRect canvas(0, 0, w, h);
        auto picture = [&] {
            ImageSurface s(canvas);
            p.project->renderVisibleLayers(&s, StepRect(canvas, 1));
            std::vector<unsigned int> v;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    v.push_back(s.pixel(x, y));
            return v;
        };
        const std::vector<unsigned int> before = picture();
        if (command == QLatin1String("merge"))
            p.shell->runCommand(new MergeDownCommand, nullptr);
        else if (command == QLatin1String("flatten"))
            p.shell->runCommand(new FlattenImageCommand, nullptr);
        else
            p.shell->runCommand(new RasteriseLayerCommand, nullptr);
        QCOMPARE(p.shell->steps(), 1);
        QCOMPARE(p.shell->heldLabels.size(), 1);
        QCOMPARE(p.project->layers().size(), command == QLatin1String("convert") ? 2 : 1);
        for (Layer* layer : p.project->layers())
            QVERIFY(!qobject_cast<CameraRawLayer*>(layer));
        QVERIFY(picture() == before);
        p.undo(true);
        QCOMPARE(p.project->layers().size(), 2);
        QVERIFY(p.project->layers().contains(p.raw));
        QVERIFY(picture() == before);
    }

    // Auto reads the copies the command replaces: pressed over and over while a turn is made, it never
    // reads freed memory (the sanitizers watch), and pressed after it, it reads the turned image's.
    void autoExposeDuringTurn()
    {
        const Samples original = pattern(640, 420);
        RawProject p(original, 640, 420);
        int pressed = 0;
        p.shell->whileHeld = [&] {
            p.raw->autoExpose();
            ++pressed;
        };
        p.shell->runCommand(new Rotate90Command(true), nullptr);
        p.shell->whileHeld = nullptr;
        QVERIFY(pressed > 0);
        QCOMPARE(p.shell->steps(), 1);
        const Samples done = samplesOf(p.raw->rawImage());
        QVERIFY(done == turned(original, RotateCW90));
        const std::vector<Samples> levels = copiesMadeFrom(done);
        FIBITMAP* level4 = imageOf(levels.back());
        const RawAutoExposure expected = CameraRawLayer::computeAutoExposure(level4);
        FreeImage_Unload(level4);
        const RawAutoExposure after = CameraRawLayer::computeAutoExposure(p.raw->reducedCopy(4));
        QCOMPARE(after.exposure, expected.exposure);
        QCOMPARE(after.blackLevel, expected.blackLevel);
    }
};

QTEST_MAIN(TestRawLayerCommands)
#include "tst_rawlayercommands.moc"
