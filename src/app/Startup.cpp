#include "app/Startup.h"

#include "app/Morvanta.h"
#include "app/instance/SingleApplication.h"
#include "app/open/DecodeAhead.h"
#include "document/layers/CameraRawLayer.h"
#include "document/Histogram.h"
#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/layers/ToneEQLevels.h"
#include "document/commands/CommandRegistry.h"
#include "document/Tool.h"
#include "effects/EffectsRegistry.h"
#include "filters/Filter.h"
#include "filters/adjustments/LevelsFilter.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageProvider.h"
#include "imaging/Spline1D.h"
#include "imaging/TextureCache.h"
#include "items/BrushPreviewItem.h"
#include "items/GradientPreviewItem.h"
#include "imaging/Gradient.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/InterfaceItems.h"
#include "items/ToneEQItem.h"
#include "items/Resources.h"
#include "tools/BrushDabSurface.h"
#include "tools/BrushPresetManager.h"
#include "tools/BrushSettings.h"

#include <QFileInfo>
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QProgressDialog>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQml>

#include <functional>
#include <memory>
#include <optional>

void registerDeclarativeTypes()
{
    static bool done = false;
    if (done) return;
    done = true;
    const char* uri = "Morvanta";
    // Creatable items; the rest of the table's items register here as their libraries land.
    qmlRegisterType<ImageCanvasItem>(uri, 1, 0, "ImageCanvas");
    qmlRegisterType<BrushPreviewItem>(uri, 1, 0, "BrushPreview");
    registerInterfaceItemTypes(uri);
    // Types documents read but never create.
    const QString none;
    qmlRegisterUncreatableType<Project>(uri, 1, 0, "Project", none);
    qmlRegisterUncreatableType<Layer>(uri, 1, 0, "Layer", none);
    qmlRegisterUncreatableType<Filter>(uri, 1, 0, "Filter", none);
    qmlRegisterUncreatableType<Tool>(uri, 1, 0, "Tool", none);
    qmlRegisterUncreatableType<BrushSettings>(uri, 1, 0, "BrushSettings", none);
    qmlRegisterUncreatableType<BrushPreset>(uri, 1, 0, "BrushPreset", none);
    qmlRegisterUncreatableType<BrushPresetPage>(uri, 1, 0, "BrushPresetPage", none);
    qmlRegisterUncreatableType<BrushDabSurface>(uri, 1, 0, "BrushDabSurface", none);
    qmlRegisterUncreatableType<ImageProvider>(uri, 1, 0, "ImageProvider", none);
    qmlRegisterUncreatableType<Histogram>(uri, 1, 0, "Histogram", none);
    qmlRegisterUncreatableType<Spline1D>(uri, 1, 0, "Spline1D", none);
    qmlRegisterUncreatableType<LevelInfo>(uri, 1, 0, "LevelInfo", none);
    qmlRegisterUncreatableType<LevelsFilter>(uri, 1, 0, "LevelsFilter", none);
    qmlRegisterUncreatableType<Gradient>(uri, 1, 0, "Gradient", none);
    qmlRegisterUncreatableType<GradientStop>(uri, 1, 0, "GradientStop", none);
    registerToneEQTypes(uri);
}

Morvanta* createMainWindow(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    auto* window = new Morvanta(args);
    mainWindow = window;
    return window;
}

// The program writes nothing to standard output or standard error, the framework's messages included.
static void discardMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// What a second launch shows when the running editor takes a while to take its files (it may be
// loading a large project): after a few seconds a small window says so, and Cancel stops waiting.
class HandOffNotice
{
public:
    bool operator()(qint64 waitedMs)
    {
        if (!m_dialog && waitedMs >= NoticeAfterMs) {
            m_dialog = std::make_unique<QProgressDialog>(
                QApplication::translate("QApplication", "Morvanta is busy. Waiting for it to open the files…"),
                QApplication::translate("QApplication", "Cancel"), 0, 0);
            m_dialog->setWindowTitle(QStringLiteral("Morvanta"));
            m_dialog->setMinimumDuration(0);
            m_dialog->show();
        }
        if (!m_dialog) return true;
        QCoreApplication::processEvents();
        return !m_dialog->wasCanceled();
    }

private:
    static constexpr qint64 NoticeAfterMs = 3000;
    std::unique_ptr<QProgressDialog> m_dialog;
};

static void showRefusal(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.setDefaultButton(static_cast<QPushButton*>(nullptr));
    box.exec();
}

int morvantaMain(int argc, char** argv, const StartupOptions& options)
{
    auto record = [&](const char* step) {
        if (options.record) options.record(QString::fromLatin1(step));
    };

    detectCpuFeatures(options.cpuId);
    record("cpu");
    initImageFileLibrary();
    raiseImageAllocationLimit();
    record("codec");
    QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
    QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
    record("names");

    std::optional<QApplication> ownApp;
    if (!QCoreApplication::instance()) {
        qInstallMessageHandler(discardMessage);
        ownApp.emplace(argc, argv);
        // Every item paints through QPainter: the software scene graph draws the window the same on
        // every desktop, with or without a working OpenGL driver.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    record("application");

    // A second launch hands its files to the editor already running for this user and display.
    const QString key = options.instanceKey ? *options.instanceKey
                                            : SingleApplication::instanceKey(QStringLiteral("Morvanta_1.6.0"));
    std::optional<SingleApplication> single;
    if (!key.isEmpty()) {
        single.emplace(key);
        QStringList files;
        for (int i = 1; i < argc; ++i)
            files << QString::fromLocal8Bit(argv[i]);
        // A running editor is waited for however long it takes to answer; the launch becomes the
        // first instance only when nobody listens. (Another launch may take the name in between:
        // then the files go to it.)
        HandOffNotice notice;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (single->sendMessage(files, std::ref(notice)) || single->wasStopped()) {
                record("handOff");
                shutdownImageFileLibrary();
                return 0;
            }
            if (single->listen()) break;
        }
        record("instance");
    }

    if (!cpuHasSse2) {
        const QString title = QApplication::translate("QApplication", "CPU Not Supported");
        const QString text =
            QApplication::translate("QApplication", "Sorry, Morvanta requires a cpu with SSE2 support");
        if (options.refuse)
            options.refuse(title, text);
        else
            showRefusal(title, text);
        shutdownImageFileLibrary();
        return -1;
    }

    // The first file on the command line, when it is an image, starts decoding now, beside the
    // making of the window below.
    for (int i = 1; i < argc; ++i) {
        const QFileInfo info(QString::fromLocal8Bit(argv[i]));
        if (!info.exists() || !info.isFile()) continue;
        if (info.suffix() != QLatin1String("mvx")) startDecodeAhead(info.absoluteFilePath());
        break;
    }
    record("decodeAhead");

    initMorvantaResources();
    Project::setCameraRawLayerFactory(&CameraRawLayer::createForBitmap);
    registerDeclarativeTypes();
    record("types");
    initColourTables();
    record("colourTables");
    TextureCache::create();
    record("textureCache");
    // The brush presets' dab table, before the window (which loads the built-in pages).
    std::optional<BrushPresetManager> brushPresets;
    if (!BrushPresetManager::instance()) brushPresets.emplace();
    registerCommands();
    record("commands");
    registerFilters();
    registerEffects();
    record("filters");
    initCursors();
    record("cursors");

    QFontDatabase::addApplicationFont(QStringLiteral(":/UI/Fonts/OpenSans-Regular.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/UI/Fonts/Aldrich-Regular.ttf"));
    QFont font(QStringLiteral("Open Sans"), 9);
    font.setStyle(QFont::StyleNormal);
    QApplication::setFont(font);
    record("fonts");

    Morvanta* window = createMainWindow(argc, argv);
    if (single) QObject::connect(&*single, &SingleApplication::messageAvailable, window, &Morvanta::onAppMsgReceived);
    record("window");
    window->show();
    record("show");
    const int result = options.runEventLoop ? options.runEventLoop(window) : QApplication::exec();
    record("loop");

    dropDecodesAhead();
    // Every project (and so every render and command thread) is gone before the registries.
    window->closeAllProjects();
    record("closeProjects");
    delete window;
    mainWindow = nullptr;
    record("deleteWindow");
    deleteLiveFilters();
    record("deleteFilters");
    unregisterCommands();
    record("unregisterCommands");
    freeCursors();
    record("freeCursors");
    // The presets' brushes hold papers from the texture cache: they go before it.
    brushPresets.reset();
    TextureCache::destroy();
    record("destroyTextureCache");
    freeColourTables();
    record("freeColourTables");
    shutdownImageFileLibrary();
    record("releaseCodec");
    return result;
}
