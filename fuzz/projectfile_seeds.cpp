// Writes a few small valid project files (every layer kind) as the fuzzer's seed corpus.
#include "document/layers/AdjustmentLayer.h"
#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/layers/TextLayer.h"
#include "effects/EffectsRegistry.h"
#include "filters/FilterRegistry.h"
#include "filters/PointFilter.h"
#include "imaging/Gradient.h"
#include "imaging/TextureCache.h"

#include <FreeImage.h>

#include <QDir>
#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>

int main(int argc, char** argv)
{
    // The offscreen platform is chosen before the QGuiApplication is built, so the seeds can be
    // written without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The output directory is the only argument: exit code 2 without it, 1 if it cannot be
    // created.
    if (argc < 2) return 2;
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral("."))) return 1;

    {
        // No layer is inserted, so this seed is a project of only its 8×6 size.
        Project p(8, 6);
        saveProjectFile(dir.filePath(QStringLiteral("empty.mvx")), &p);
    }
    {
        Project p(12, 8);
        auto* bitmap = new BitmapLayer(&p, 5, 4);
        // The 5×4 layer has 20 pixels, each with a different value; the unsigned product wraps
        // modulo 2^32, so i = 1 gives 0x80102030 * 2 = 0x100204060, stored as 0x00204060.
        for (int i = 0; i < 20; ++i)
            bitmap->pixels()->bits()[i] = 0x80102030u * unsigned(i + 1);
        // The mask covers only part of the 5×4 layer: 3×2 pixels starting at (1, 1).
        auto* mask = new ImageSurface(QRect(1, 1, 3, 2));
        mask->fill(0xff808080u);
        mask->setMono(true);
        bitmap->setMask(mask);
        p.insertLayer(bitmap, nullptr);
        saveProjectFile(dir.filePath(QStringLiteral("bitmap.mvx")), &p);
    }
    {
        Project p(40, 20);
        auto* text = new TextLayer(&p);
        text->setPositionDirect(10.5f, 4.0f);
        QTextCursor cursor(text->document());
        QTextCharFormat bold;
        bold.setFontWeight(700);
        bold.setFontPointSize(9);
        // Two runs with different character formats in the first block, then a second block, so
        // the saved text has both mixed formats and more than one paragraph.
        cursor.insertText(QStringLiteral("Ab"), bold);
        cursor.insertText(QStringLiteral("c"), QTextCharFormat());
        cursor.insertBlock();
        cursor.insertText(QStringLiteral("d"));
        p.insertLayer(text, nullptr);
        saveProjectFile(dir.filePath(QStringLiteral("text.mvx")), &p);
    }
    {
        Project p(6, 5);
        FIBITMAP* raw = FreeImage_AllocateT(FIT_RGB16, 3, 2);
        for (int y = 0; y < 2; ++y) {
            auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(raw, y));
            for (int x = 0; x < 3; ++x)
                row[x] = FIRGB16{WORD(1000 * x), WORD(20000 + y), WORD(60000)};
        }
        auto* layer = new CameraRawLayer(&p, raw);
        layer->setExposure(0.5f);
        layer->rgbLevels()->setShadows(0.25f);
        p.insertLayer(layer, nullptr);
        saveProjectFile(dir.filePath(QStringLiteral("raw.mvx")), &p);
    }
    // One project per generator adjustment layer, each with parameters away from the defaults.
    {
        // The texture cache and both registries are set up before createFilter is called, and torn
        // down again after the loop.
        TextureCache::create();
        registerFilters();
        registerEffects();
        const struct
        {
            const char* className;
            QVariantMap params;
        } generators[] = {
            {"GenerateFractalNoise", {{"size", 12.5f}, {"detail", 0.6f}, {"seed", 1234}}},
            {"FilmGrainFilter", {{"amount", 0.7f}}},
            {"GenerateGrid", {{"size", 5}, {"thickness", 0.3f}, {"keepAlpha", true}}},
            {"GenerateFill", {{"colour", QColor(200, 30, 60, 255)}, {"keepAlpha", true}}},
            {"GenerateGradient",
             {{"Base", QVariantMap{{"startPos", QPoint(1, 2)}, {"endPos", QPoint(7, 4)}, {"type", 1}, {"reverse", true}}},
              {"Gradient", QVariantList{QVariantMap{{"Col", QColor(10, 20, 30)}, {"Alpha", 1.0f}, {"Pos", 0.0f}},
                                        QVariantMap{{"Col", QColor(250, 200, 100)}, {"Alpha", 0.5f}, {"Pos", 1.0f}}}}}},
        };
        for (const auto& g : generators) {
            Project p(9, 7);
            auto* filter = qobject_cast<PointFilter*>(createFilter(QString::fromLatin1(g.className)));
            // A class name that yields no PointFilter is skipped and writes no file.
            if (!filter) continue;
            filter->setIsAdjustmentLayer(true);
            filter->setParams(g.params);
            auto* layer = new AdjustmentLayer(&p, filter);
            layer->setName(filter->name());
            p.insertLayer(layer, nullptr);
            // The file name carries the class name, for example adjustment-GenerateGrid.mvx.
            saveProjectFile(dir.filePath(QStringLiteral("adjustment-%1.mvx").arg(QLatin1String(g.className))), &p);
        }
        // The live filters are deleted before the texture cache is destroyed.
        deleteLiveFilters();
        TextureCache::destroy();
    }
    return 0;
}
