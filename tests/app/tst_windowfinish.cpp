// The window as a user sees it, through the real documents: every layer kind's thumbnail in the
// layer panel, the filter dialogs' titles and Color Fill's colour chooser, every label of the tool
// bars and dialogs within its box at the interface scales, and the welcome screen's tiles. One main
// window and one engine for the dialog documents serve every row.
#include "app/ColourController.h"
#include "app/ConfirmCloseProjectController.h"
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/FilterAction.h"
#include "app/MainView.h"
#include "app/MessageDialog.h"
#include "app/Morvanta.h"
#include "app/SaveProjectController.h"
#include "app/Startup.h"
#include "app/dialogs/NewProjectController.h"
#include "app/dialogs/PreferencesController.h"
#include "app/dialogs/ResizeControllers.h"
#include "app/dialogs/SmallDialogControllers.h"
#include "app/recent/RecentThumbnails.h"
#include "document/layers/AdjustmentLayer.h"
#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "document/Project.h"
#include "document/layers/TextLayer.h"
#include "effects/EffectsRegistry.h"
#include "filters/Filter.h"
#include "filters/FilterRegistry.h"
#include "filters/PointFilter.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageProvider.h"
#include "imaging/ObjectModel.h"
#include "imaging/TextureCache.h"
#include "items/ColourPicker.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/ImagePreviewItem.h"
#include "items/Resources.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolsModel.h"
#include "document/Tool.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QAnimationDriver>
#include <QElapsedTimer>
#include <QTimer>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <FreeImage.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

const double Scales[] = {1.0, 1.5, 2.0};

// Drives the declarative animations in real time, and lets a test jump ahead so that entrance and
// switching animations have run before it measures, without waiting for them.
class SkippingAnimationDriver : public QAnimationDriver
{
public:
    SkippingAnimationDriver()
    {
        m_clock.start();
        m_tick.setInterval(16);
        QObject::connect(&m_tick, &QTimer::timeout, this, [this] { advance(); });
    }
    qint64 elapsed() const override { return m_clock.elapsed() + m_skipped; }
    void skip(int ms)
    {
        m_skipped += ms;
        advance();
    }

protected:
    void start() override
    {
        QAnimationDriver::start();
        m_tick.start();
    }
    void stop() override
    {
        m_tick.stop();
        QAnimationDriver::stop();
    }

private:
    QElapsedTimer m_clock;
    QTimer m_tick;
    qint64 m_skipped = 0;
};

// Stands in for the dialog window around "Qml/DialogView.qml": keeps the title the document gives.
class DialogStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title MEMBER m_title NOTIFY titleChanged)
public:
    QString m_title = QStringLiteral("Morvanta");
    Q_INVOKABLE QQuickItem* toolTipItem() const { return nullptr; }
    Q_INVOKABLE void close(int) {}
    Q_INVOKABLE void startDrag() {}
    Q_INVOKABLE void drag() {}
    Q_INVOKABLE void endDrag() {}
Q_SIGNALS:
    void titleChanged();
};

bool isText(const QQuickItem* item)
{
    return item->inherits("QQuickText");
}

void collectItems(QQuickItem* item, QList<QQuickItem*>& out)
{
    if (!item) return;
    out << item;
    for (QQuickItem* child : item->childItems())
        collectItems(child, out);
}

void polishTree(QQuickItem* item)
{
    for (QQuickItem* child : item->childItems())
        polishTree(child);
    item->ensurePolished();
}

void collectTexts(QQuickItem* item, QList<QQuickItem*>& out)
{
    if (!item) return;
    if (isText(item)) out << item;
    for (QQuickItem* child : item->childItems())
        collectTexts(child, out);
}

// The box a label must stay within: its nearest ancestor whose width is its own, not the sum of its
// children's (a row or column that only lines its children up has no box of its own).
QQuickItem* boxOf(QQuickItem* text, QQuickItem* top)
{
    for (QQuickItem* a = text->parentItem(); a; a = a->parentItem()) {
        const bool contentSized = a->inherits("QQuickBasePositioner") && std::abs(a->width() - a->implicitWidth()) < 0.5;
        if (!contentSized && a->width() > 0.5) return a;
        if (a == top) return a;
    }
    return nullptr;
}

QString describe(QQuickItem* item)
{
    QString name = item->objectName();
    if (name.isEmpty()) name = QString::fromLatin1(item->metaObject()->className());
    if (QQmlContext* c = qmlContext(item)) name += QStringLiteral(" in ") + c->baseUrl().fileName();
    return name;
}

// Whether a text is on screen: visible, not faded out, and not wholly outside a clipping ancestor
// (a page of a paged list scrolled away).
bool shows(QQuickItem* t, QQuickItem* top)
{
    if (!t->isVisible()) return false;
    for (QQuickItem* a = t; a; a = a->parentItem()) {
        if (a->opacity() <= 0.01) return false;
        if (a != t && a->clip()) {
            const QRectF r = t->mapRectToItem(a, QRectF(0, 0, std::max(t->width(), t->implicitWidth()), t->height()));
            if (!r.intersects(QRectF(0, 0, a->width(), a->height()))) return false;
        }
        if (a == top) break;
    }
    return true;
}

// Every label under `top` whose text runs out of its box (or, centred in it, comes within 2 pixels
// of its sides): the text's implicit width placed by its alignment, in the box's coordinates. Texts
// that wrap or elide by design are left out.
QStringList unfitLabels(QQuickItem* top)
{
    QStringList bad;
    QList<QQuickItem*> texts;
    collectTexts(top, texts);
    for (QQuickItem* t : texts) {
        const QString text = t->property("text").toString();
        if (text.trimmed().isEmpty() || !shows(t, top)) continue;
        if (t->property("wrapMode").toInt() != 0 || t->property("elide").toInt() != 3) continue;
        QQuickItem* box = boxOf(t, top);
        if (!box) continue;
        const double iw = t->implicitWidth();
        const double w = t->width();
        const int align = t->property("effectiveHorizontalAlignment").toInt();
        double offset = 0;
        if (align & Qt::AlignRight)
            offset = w - iw;
        else if (align & Qt::AlignHCenter)
            offset = (w - iw) / 2;
        const double x0 = t->mapToItem(box, QPointF(offset, 0)).x();
        const double x1 = t->mapToItem(box, QPointF(offset + iw, 0)).x();
        const double left = x0, right = box->width() - x1;
        const bool centred = box == t->parentItem() && std::abs(left - right) < 1.5;
        const double need = centred ? 2.0 : -0.5;
        // Nor may a row of controls run out of the bar or page that holds them.
        const double topX0 = t->mapToItem(top, QPointF(offset, 0)).x();
        const double topX1 = t->mapToItem(top, QPointF(offset + iw, 0)).x();
        if (top->width() > 0.5 && (topX0 < -0.5 || topX1 > top->width() + 0.5)) {
            bad << QStringLiteral("\"%1\" (%2) lies at %3..%4, outside the %5 px of %6")
                       .arg(text, describe(t))
                       .arg(topX0, 0, 'f', 1)
                       .arg(topX1, 0, 'f', 1)
                       .arg(top->width(), 0, 'f', 1)
                       .arg(describe(top));
            continue;
        }
        if (left < need || right < need)
            bad << QStringLiteral("\"%1\" (%2) is %3 px wide at %4..%5 in %6, %7 px wide")
                       .arg(text, describe(t))
                       .arg(iw, 0, 'f', 1)
                       .arg(x0, 0, 'f', 1)
                       .arg(x1, 0, 'f', 1)
                       .arg(describe(box))
                       .arg(box->width(), 0, 'f', 1);
    }
    return bad;
}

QQuickItem* findNamed(QQuickItem* root, const QString& name)
{
    if (!root) return nullptr;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name) return child;
        if (QQuickItem* found = findNamed(child, name)) return found;
    }
    return nullptr;
}

QList<QQuickItem*> findAllNamed(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> found;
    if (!root) return found;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name) found << child;
        found << findAllNamed(child, name);
    }
    return found;
}

// The image an image preview item shows.
QImage shownImage(const ImagePreviewItem* item)
{
    return item->imageProvider() ? item->imageProvider()->image() : QImage();
}

// What an image preview item draws, at its size.
QImage painted(ImagePreviewItem* item)
{
    QImage out(int(item->width()), int(item->height()), QImage::Format_ARGB32);
    out.fill(0xff404040u);
    QPainter p(&out);
    item->paint(&p);
    return out;
}

int differingPixels(const QImage& a, const QImage& b)
{
    int n = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++n;
    return n;
}

// The mean colour of an image's opaque pixels.
QColor meanColour(const QImage& image)
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    const QImage im = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x) {
            const QRgb p = im.pixel(x, y);
            if (qAlpha(p) < 255) continue;
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++n;
        }
    if (!n) return QColor();
    return QColor(int(r / n), int(g / n), int(b / n));
}

QImage solid(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

QQuickItem* layerRow(QQuickItem* root, int idx)
{
    if (!root) return nullptr;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == QLatin1String("layerRow") && child->property("layerIdx").toInt() == idx &&
            !child->property("isGhost").toBool())
            return child;
        if (QQuickItem* found = layerRow(child, idx)) return found;
    }
    return nullptr;
}

} // namespace

class TestWindowFinish : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void declarativeTypes_data();
    void declarativeTypes();
    void layerThumbnails();
    void filterDialogs_data();
    void filterDialogs();
    void colourFillChooser();
    void dialogLabels_data();
    void dialogLabels();
    void toolBars_data();
    void toolBars();
    void thumbnailFollowsThePreview();
    void welcomeTiles();

private:
    // Loads a controller's document in "Qml/DialogView.qml" on the shared engine, as the dialog host
    // does; the stand-in keeps the title.
    QQuickItem* loadDialog(QObject* controller, DialogStandIn* dialog);
    Project* newProject(const QImage& image);

    // Runs the animations on (entrances, pages sliding in) in `steps` of 400 ms, laying rows and
    // columns out after each, then returns the labels under `top` that do not fit.
    QStringList settledUnfitLabels(QQuickItem* top, int steps = 4);

    std::unique_ptr<SkippingAnimationDriver> m_animations;
    std::unique_ptr<Morvanta> m_window;
    std::unique_ptr<QQuickWindow> m_dialogWindow;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQmlComponent> m_dialogView;
    // The document the dialog documents work on (not in the window).
    std::unique_ptr<Project> m_dialogProject;
    QList<QQmlContext*> m_contexts;
};

void TestWindowFinish::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
    QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
    QSettings().clear();
    QDir(recentThumbnailFolder()).removeRecursively();
    initMorvantaResources();
    registerDeclarativeTypes();
    initColourTables();
    TextureCache::create();
    initCursors(96);
    registerFilters();
    registerEffects();
    m_animations = std::make_unique<SkippingAnimationDriver>();
    m_animations->install();
    // The dialog host registers its types with its first dialog.
    delete createDialog(nullptr, qmlUrl(QStringLiteral("Qml/DialogView.qml")), nullptr, false);

    m_window = std::make_unique<Morvanta>(QStringList{QStringLiteral("morvanta")});
    m_window->setWindowState(Qt::WindowNoState);
    m_window->resize(1280, 800);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    // The dialog documents are shown in one window of their own, so that they lay out as on screen.
    m_dialogWindow = std::make_unique<QQuickWindow>();
    m_dialogWindow->resize(900, 900);
    m_dialogWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialogWindow.get()));
    m_engine = std::make_unique<QQmlEngine>();
    m_dialogView = std::make_unique<QQmlComponent>(m_engine.get(), QUrl(QStringLiteral("qrc:///Qml/DialogView.qml")));
    m_dialogProject = std::make_unique<Project>(solid(640, 480, 0xff808080u), nullptr);
    QVERIFY2(m_dialogView->isReady(), qPrintable(m_dialogView->errorString()));
}

void TestWindowFinish::cleanupTestCase()
{
    qDeleteAll(m_contexts);
    m_dialogView.reset();
    m_dialogProject.reset();
    m_dialogWindow.reset();
    m_engine.reset();
    if (m_window) m_window->closeAllProjects();
    m_window.reset();
    QSettings().clear();
    QDir(recentThumbnailFolder()).removeRecursively();
    deleteLiveFilters();
    freeCursors();
    TextureCache::destroy();
    freeColourTables();
    if (m_animations) m_animations->uninstall();
    m_animations.reset();
}

void TestWindowFinish::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError")));
}

void TestWindowFinish::cleanup()
{
    m_window->setUiScale(1.0f);
    m_window->resize(1280, 800);
    m_window->closeAllProjects();
}

Project* TestWindowFinish::newProject(const QImage& image)
{
    auto* project = new Project(image, nullptr);
    m_window->addProject(project);
    return project;
}

QQuickItem* TestWindowFinish::loadDialog(QObject* controller, DialogStandIn* dialog)
{
    auto* context = new QQmlContext(m_engine->rootContext());
    m_contexts << context;
    QString buttonBar = controller->property("buttonBarControls").toString();
    if (buttonBar.isEmpty()) buttonBar = QStringLiteral("Dialogs/OkCancelButtons.qml");
    context->setContextProperty(QStringLiteral("app"), m_window.get());
    context->setContextProperty(QStringLiteral("project"), m_window->project() ? m_window->project() : m_dialogProject.get());
    context->setContextProperty(QStringLiteral("dialog"), dialog);
    context->setContextProperty(QStringLiteral("view"), dialog);
    context->setContextProperty(QStringLiteral("controller"), controller);
    context->setContextProperty(QStringLiteral("buttonBarQml"), buttonBar);
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    auto* root = qobject_cast<QQuickItem*>(m_dialogView->create(context));
    if (root) {
        root->setParentItem(m_dialogWindow->contentItem());
        polishTree(root);
    }
    return root;
}

QStringList TestWindowFinish::settledUnfitLabels(QQuickItem* top, int steps)
{
    // Up to 1.6 seconds of animation, the rows and columns laid out after every step as a frame
    // would (children first, their sizes feeding their parents').
    QQuickItem* root = top;
    while (root->parentItem())
        root = root->parentItem();
    for (int i = 0; i < steps; ++i) {
        // Animations that were just started register through queued calls; nothing is drawn here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        m_animations->skip(400);
        polishTree(root);
    }
    return unfitLabels(top);
}

// ---- The declarative module ----

void TestWindowFinish::declarativeTypes_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("LevelInfo") << "LevelInfo";
    QTest::newRow("LevelsFilter") << "LevelsFilter";
    QTest::newRow("GradientStop") << "GradientStop";
}

// Documents know the types (they read their properties and enums) but cannot create them.
void TestWindowFinish::declarativeTypes()
{
    QFETCH(QString, type);
    QQmlComponent component(m_engine.get());
    component.setData(("import Morvanta 1.0\n" + type + " {}\n").toUtf8(), QUrl(QStringLiteral("qrc:/typetest.qml")));
    QVERIFY(component.isError());
    QVERIFY2(!component.errorString().contains(QStringLiteral("is not a type")), qPrintable(component.errorString()));
    QVERIFY2(component.errorString().contains(QStringLiteral("not creatable")) ||
                 component.errorString().contains(QStringLiteral("uncreatable")) ||
                 component.errorString().contains(QStringLiteral("Cannot create")),
             qPrintable(component.errorString()));
    if (type == QLatin1String("LevelsFilter")) {
        QQmlComponent enums(m_engine.get());
        enums.setData("import QtQml\nimport Morvanta 1.0\nQtObject { property int mode: LevelsFilter.SetWhitePoint }\n",
                      QUrl(QStringLiteral("qrc:/enumtest.qml")));
        std::unique_ptr<QObject> o(enums.create());
        QVERIFY2(o, qPrintable(enums.errorString()));
        QCOMPARE(o->property("mode").toInt(), 2);
    }
}

// ---- Layer thumbnails ----

// Each kind of layer shows a real image in its row of the layer panel: not the "No Image"
// placeholder, and for a bitmap layer its own pixels.
void TestWindowFinish::layerThumbnails()
{
    Project* project = newProject(solid(120, 80, 0xff2060e0u));
    auto* text = new TextLayer(project);
    project->insertLayer(text, nullptr);
    Filter* levels = createFilter(QStringLiteral("LevelsFilter"));
    QVERIFY(levels);
    static_cast<PointFilter*>(levels)->setIsAdjustmentLayer(true);
    auto* adjustment = new AdjustmentLayer(project, static_cast<PointFilter*>(levels));
    project->insertLayer(adjustment, nullptr);
    FIBITMAP* raw = FreeImage_AllocateT(FIT_RGB16, 120, 80);
    QVERIFY(raw);
    for (int y = 0; y < 80; ++y) {
        auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(raw, y));
        for (int x = 0; x < 120; ++x)
            row[x] = FIRGB16{WORD(x * 500), WORD(30000), WORD(y * 700)};
    }
    auto* rawLayer = new CameraRawLayer(project, raw); // takes the bitmap
    project->insertLayer(rawLayer, nullptr);
    m_window->updateActions();
    m_window->setIsLayersPanelVisible(true);

    // The placeholder, as an item without a provider draws it.
    ImagePreviewItem empty;
    empty.setSize(QSizeF(50, 50));
    const QImage placeholder = painted(&empty);

    QQuickItem* root = m_window->mainView()->rootObject();
    const QStringList kinds{QStringLiteral("camera raw"), QStringLiteral("adjustment"), QStringLiteral("text"),
                            QStringLiteral("bitmap")};
    for (int idx = 0; idx < kinds.size(); ++idx) {
        QQuickItem* row = nullptr;
        QTRY_VERIFY2((row = layerRow(root, idx)) != nullptr, qPrintable(kinds.at(idx)));
        auto* thumb = row->findChild<ImagePreviewItem*>(QStringLiteral("layerThumbnail"));
        QVERIFY(thumb);
        QTRY_VERIFY2_WITH_TIMEOUT(!shownImage(thumb).isNull(),
                                  qPrintable(kinds.at(idx) + QStringLiteral(": no image")), 10000);
        const QImage shown = painted(thumb);
        QVERIFY2(differingPixels(shown, placeholder) > 50 * 50 / 2,
                 qPrintable(kinds.at(idx) + QStringLiteral(" shows the placeholder")));
        QVERIFY2(!shownImage(thumb).isNull() && shownImage(thumb).width() >= 16,
                 qPrintable(kinds.at(idx)));
    }
    // The bitmap layer's thumbnail is its pixels.
    auto* bitmapThumb = layerRow(root, 3)->findChild<ImagePreviewItem*>(QStringLiteral("layerThumbnail"));
    QTRY_VERIFY_WITH_TIMEOUT(meanColour(shownImage(bitmapThumb)) == QColor(0x20, 0x60, 0xe0), 10000);
}

// ---- Filter dialogs ----

void TestWindowFinish::filterDialogs_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("title");
    // The title of each filter's dialog is the name the user chose it by; a few titles are fixed
    // otherwise ("Add Film Grain" for Film Grain, "Median" for Smooth (Median)).
    const QHash<QString, QString> fixed{{QStringLiteral("FilmGrainFilter"), QStringLiteral("Add Film Grain")},
                                        {QStringLiteral("HistogramFilter"), QStringLiteral("Median")}};
    QSet<QString> seen;
    for (FilterAction* a : m_window->findChildren<FilterAction*>()) {
        const QString cls = a->className();
        if (seen.contains(cls) || !a->filter() || a->filter()->controls().isEmpty()) continue;
        seen.insert(cls);
        QString text = a->text();
        if (text.endsWith(QLatin1String("..."))) text.chop(3);
        QTest::newRow(qPrintable(cls)) << cls << fixed.value(cls, text);
    }
    QVERIFY(seen.size() > 50);
}

// Every filter dialog is titled with its filter's name, and every label of it fits its box at each
// interface scale.
void TestWindowFinish::filterDialogs()
{
    QFETCH(QString, className);
    QFETCH(QString, title);
    Project* project = m_dialogProject.get();
    Filter* filter = createFilter(className);
    QVERIFY(filter);
    filter->setTarget(project, filter->isSelectionFilter() ? nullptr : project->currentLayer()->paintSurface());
    DialogStandIn dialog;
    std::unique_ptr<QQuickItem> root(loadDialog(filter, &dialog));
    QVERIFY2(root, qPrintable(m_dialogView->errorString()));
    QCOMPARE(dialog.m_title, title);
    QQuickItem* content = nullptr;
    for (QQuickItem* loader : findAllNamed(root.get(), QString()))
        if (loader->inherits("QQuickLoader") && loader->property("item").value<QQuickItem*>() &&
            loader->property("source").toUrl().toString().contains(QLatin1String("FilterDialogs"))) {
            content = loader->property("item").value<QQuickItem*>();
            break;
        }
    QVERIFY(content);
    // A document with a second page of settings (the lens flare's) shows it too.
    const bool twoPages = content->metaObject()->indexOfProperty("advanced") >= 0;
    for (double scale : Scales) {
        m_window->setUiScale(float(scale));
        for (bool advanced : {false, true}) {
            if (advanced && !twoPages) continue;
            if (twoPages) content->setProperty("advanced", advanced);
            // The scale only scales the page: after the first, one step lays it out again.
            const QStringList bad = settledUnfitLabels(content, scale == Scales[0] || twoPages ? 4 : 1);
            QVERIFY2(bad.isEmpty(), qPrintable(QStringLiteral("at %1: ").arg(scale) + bad.join(QStringLiteral("; "))));
        }
    }
    filter->setTarget(nullptr, nullptr);
    destroyFilter(filter);
}

// Color Fill's dialog holds the colour chooser: it opens with the filter's colour and writes every
// change to it.
void TestWindowFinish::colourFillChooser()
{
    Project* project = newProject(solid(64, 48, 0xff808080u));
    Filter* fill = createFilter(QStringLiteral("GenerateFill"));
    QVERIFY(fill);
    fill->setTarget(project, project->currentLayer()->paintSurface());
    fill->setProperty("colour", QColor(10, 200, 30));
    DialogStandIn dialog;
    std::unique_ptr<QQuickItem> root(loadDialog(fill, &dialog));
    QVERIFY(root);
    QQuickItem* chooser = findNamed(root.get(), QStringLiteral("colourControls"));
    QVERIFY2(chooser, "no colour chooser in the Color Fill dialog");
    auto* picker = chooser->findChild<ColourPicker*>(QStringLiteral("colourPicker"));
    QVERIFY(picker);
    QCOMPARE(picker->colour(), QColor(10, 200, 30));
    // Opening wrote nothing back.
    QCOMPARE(fill->property("colour").value<QColor>(), QColor(10, 200, 30));
    QVERIFY(QMetaObject::invokeMethod(chooser, "setHex", Q_ARG(QVariant, QStringLiteral("ff8000"))));
    QCOMPARE(fill->property("colour").value<QColor>(), QColor(0xff, 0x80, 0x00));
    picker->setColour(QColor(0, 0, 255));
    QCOMPARE(fill->property("colour").value<QColor>(), QColor(0, 0, 255));
    fill->setTarget(nullptr, nullptr);
    destroyFilter(fill);
}

// ---- Other dialogs ----

void TestWindowFinish::dialogLabels_data()
{
    QTest::addColumn<QString>("document");
    for (const char* d : {"About", "ClearSelection", "GridOptions", "NewProject", "ResizeImage", "ResizeCanvas",
                          "Preferences", "SaveProject", "ConfirmCloseProject", "Colour", "Message"})
        QTest::newRow(d) << QString::fromLatin1(d);
}

// Every label of the window's own dialogs fits its box at each interface scale.
void TestWindowFinish::dialogLabels()
{
    QFETCH(QString, document);
    Project* project = m_dialogProject.get();
    std::unique_ptr<QObject> controller;
    if (document == QLatin1String("About")) controller = std::make_unique<AboutController>();
    if (document == QLatin1String("ClearSelection")) controller = std::make_unique<ClearSelectionController>();
    if (document == QLatin1String("GridOptions")) controller = std::make_unique<GridOptionsController>(m_window->canvas());
    if (document == QLatin1String("NewProject")) controller = std::make_unique<NewProjectController>();
    if (document == QLatin1String("ResizeImage")) controller = std::make_unique<ResizeImageController>(project);
    if (document == QLatin1String("ResizeCanvas")) controller = std::make_unique<ResizeCanvasController>(project);
    if (document == QLatin1String("Preferences")) controller = std::make_unique<PreferencesController>(m_window.get());
    if (document == QLatin1String("SaveProject"))
        controller = std::make_unique<SaveProjectController>(project, SaveSettings());
    if (document == QLatin1String("ConfirmCloseProject"))
        controller = std::make_unique<ConfirmCloseProjectController>(project);
    if (document == QLatin1String("Colour"))
        controller = std::make_unique<ColourController>(QColor(200, 100, 50), nullptr, QByteArray());
    if (document == QLatin1String("Message"))
        controller = std::make_unique<MessageDialog>(QStringLiteral("Confirm Overwrite"),
                                                     QStringLiteral("photo.jpg already exists\n Do you want to replace it?"),
                                                     QStringLiteral("Dialogs/OkCancelButtons.qml"), QStringLiteral("Replace"),
                                                     QStringLiteral("Cancel"), QLatin1String(MessageDialog::WarningIcon));
    QVERIFY(controller);
    DialogStandIn dialog;
    std::unique_ptr<QQuickItem> root(loadDialog(controller.get(), &dialog));
    QVERIFY2(root, qPrintable(m_dialogView->errorString()));
    QVERIFY2(dialog.m_title != QLatin1String("Morvanta") && !dialog.m_title.isEmpty(), qPrintable(document));
    // A page that shows itself after a moment (the about box) is measured once it has.
    QQuickItem* page = findNamed(root.get(), QString());
    for (QQuickItem* item : findAllNamed(root.get(), QString()))
        if (item->metaObject()->indexOfProperty("shown") >= 0 && item->metaObject()->indexOfMethod("setController(QVariant)") >= 0)
            page = item;
    if (page && page->metaObject()->indexOfProperty("shown") >= 0) QTRY_VERIFY(page->property("shown").toBool());
    for (double scale : Scales) {
        m_window->setUiScale(float(scale));
        const QStringList bad = settledUnfitLabels(root.get(), scale == Scales[0] ? 4 : 1);
        QVERIFY2(bad.isEmpty(), qPrintable(QStringLiteral("at %1: ").arg(scale) + bad.join(QStringLiteral("; "))));
    }
}

// ---- Tool bars ----

void TestWindowFinish::toolBars_data()
{
    QTest::addColumn<double>("scale");
    for (double s : Scales)
        QTest::addRow("scale %.1f", s) << s;
}

// Every tool's bar at the bottom of the window, with its pop-up panels, keeps each label within its
// box and the bar: at each interface scale, in a window of the editor's first size at that scale.
void TestWindowFinish::toolBars()
{
    QFETCH(double, scale);
    Project* project = newProject(solid(400, 300, 0xff808080u));
    Q_UNUSED(project);
    // The editor's first window (1280 x 800) on a screen dense enough for the scale.
    m_window->resize(int(1280 * scale), int(800 * scale));
    m_window->setUiScale(float(scale));
    QTRY_COMPARE(m_window->mainView()->width(), int(1280 * scale));
    QQuickItem* root = m_window->mainView()->rootObject();
    QQuickItem* bar = findNamed(root, QStringLiteral("toolControls"));
    QVERIFY(bar);
    QStringList bad;
    const QList<QObject*> tools = m_window->toolRegistry()->tools()->objects();
    QVERIFY(tools.size() >= 20);
    for (QObject* o : tools) {
        auto* tool = qobject_cast<Tool*>(o);
        if (!tool || !tool->showInToolPanel()) continue;
        m_window->setTool(tool);
        QTRY_COMPARE(bar->property("tool").value<QObject*>(), static_cast<QObject*>(tool));
        QQuickItem* controls = bar->property("item").value<QQuickItem*>();
        if (tool->basicControls().isEmpty()) {
            // A tool without settings says so in the bar.
            QQuickItem* hint = findNamed(root, QStringLiteral("toolHint"));
            QVERIFY(hint);
            QVERIFY2(hint->isVisible() && !hint->property("text").toString().isEmpty(), qPrintable(tool->toolName()));
            if (hint->x() + hint->implicitWidth() > bar->x() + bar->width())
                bad << QStringLiteral("%1: the hint (%2 px at %3) runs out of the bar (%4 px at %5)")
                           .arg(tool->toolName())
                           .arg(hint->implicitWidth())
                           .arg(hint->x())
                           .arg(bar->width())
                           .arg(bar->x());
            continue;
        }
        QVERIFY2(controls, qPrintable(tool->toolName()));
        QCOMPARE(controls->property("tool").value<QObject*>(), static_cast<QObject*>(tool));
        for (const QString& b : settledUnfitLabels(controls))
            bad << tool->toolName() + QStringLiteral(": ") + b;
        // Then with its pop-up panels open: the brush presets on their advanced page, the colour
        // panel, the font list.
        QList<QQuickItem*> popups;
        QList<QQuickItem*> all;
        collectItems(controls, all);
        for (QQuickItem* item : all) {
            const QMetaObject* meta = item->metaObject();
            if (meta->indexOfProperty("advancedShown") >= 0 && meta->indexOfProperty("shown") >= 0) {
                item->setProperty("shown", true);
                item->setProperty("advancedShown", true);
                popups << item;
            } else if (meta->indexOfProperty("isVisible") >= 0 && meta->indexOfMethod("toggleVisible()") >= 0) {
                item->setProperty("isVisible", true);
                popups << item;
            }
        }
        if (!popups.isEmpty()) {
            settledUnfitLabels(controls);
            for (QQuickItem* popup : popups)
                for (const QString& b : unfitLabels(popup))
                    bad << tool->toolName() + QStringLiteral(" (open panel): ") + b;
        }
        for (QQuickItem* popup : popups) {
            if (popup->metaObject()->indexOfProperty("advancedShown") >= 0) {
                popup->setProperty("advancedShown", false);
                popup->setProperty("shown", false);
            } else {
                popup->setProperty("isVisible", false);
            }
        }
    }
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QStringLiteral("\n"))));
}

// ---- Welcome screen ----

// A document whose preview its first pass has not reached yet (just opened) gets its file's
// thumbnail once the preview shows it, and the tile follows.
void TestWindowFinish::thumbnailFollowsThePreview()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.png"));
    QVERIFY(solid(120, 80, 0xffe02020u).save(path));
    auto* project = new Project(solid(120, 80, 0xffe02020u), nullptr);
    project->setSaved(QFileInfo(path).absoluteFilePath(), SaveSettings());
    QVERIFY(project->isThumbnailDirty());
    m_window->addRecentFile(project);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // The window takes the document now: its passes composite the preview.
    m_window->addProject(project);
    QQuickItem* root = m_window->mainView()->rootObject();
    const auto tileColour = [&] {
        for (QQuickItem* item : findAllNamed(root, QStringLiteral("recentPreview")))
            if (item->property("tooltip").toString() == canonical)
                return meanColour(shownImage(qobject_cast<ImagePreviewItem*>(item)));
        return QColor();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(tileColour() == QColor(0xe0, 0x20, 0x20),
                              qPrintable(QStringLiteral("the tile shows %1")
                                             .arg(tileColour().isValid() ? tileColour().name()
                                                                         : QStringLiteral("nothing opaque"))),
                              20000);
    QCOMPARE(meanColour(readRecentThumbnail(recentThumbnailPath(canonical))), QColor(0xe0, 0x20, 0x20));
}

// Each tile shows its own file's thumbnail and name, also for two files of the same name in two
// folders opened one after the other; with no recent files the screen says so.
void TestWindowFinish::welcomeTiles()
{
    QSettings().remove(QStringLiteral("RecentFiles"));
    m_window->updateRecentFilesMenu();
    QQuickItem* root = m_window->mainView()->rootObject();
    QQuickItem* none = findNamed(root, QStringLiteral("noRecentFiles"));
    QVERIFY2(none, "the welcome screen says nothing without recent files");
    QTRY_VERIFY(none->isVisible());

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a")) && QDir(dir.path()).mkpath(QStringLiteral("b")));
    const QString a = dir.filePath(QStringLiteral("a/photo.png"));
    const QString b = dir.filePath(QStringLiteral("b/photo.png"));
    QVERIFY(solid(300, 200, 0xffe02020u).save(a));
    QVERIFY(solid(300, 200, 0xff2020e0u).save(b));
    for (const QString& path : {a, b}) {
        Project* p = m_window->openProjectFile(path);
        QVERIFY(p);
        QVERIFY(m_window->closeProject(p));
    }
    QVERIFY(!none->isVisible());
    const QHash<QString, QColor> expected{{QFileInfo(a).canonicalFilePath(), QColor(0xe0, 0x20, 0x20)},
                                          {QFileInfo(b).canonicalFilePath(), QColor(0x20, 0x20, 0xe0)}};
    QList<QQuickItem*> previews;
    QTRY_COMPARE((previews = findAllNamed(root, QStringLiteral("recentPreview"))).size(), 2);
    for (QQuickItem* item : previews) {
        auto* preview = qobject_cast<ImagePreviewItem*>(item);
        QVERIFY(preview);
        const QString path = preview->property("tooltip").toString();
        QVERIFY2(expected.contains(path), qPrintable(path));
        QTRY_VERIFY_WITH_TIMEOUT(!shownImage(preview).isNull(), 20000);
        const QColor seen = meanColour(shownImage(preview));
        QVERIFY2(seen == expected.value(path),
                 qPrintable(QStringLiteral("%1 shows %2").arg(path, seen.isValid() ? seen.name() : QStringLiteral("nothing opaque"))));
        // The name shows without hovering.
        QQuickItem* name = findNamed(preview->parentItem(), QStringLiteral("recentName"));
        QVERIFY(name);
        QCOMPARE(name->property("text").toString(), QStringLiteral("photo.png"));
        QVERIFY(name->isVisible() && name->opacity() > 0.5);
    }

    // Another picture of the same name copied over the first file: its tile shows the new picture,
    // not the thumbnail kept from before.
    QFile::remove(a);
    QVERIFY(solid(300, 200, 0xff20c020u).save(a));
    {
        QFile f(a);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
    }
    m_window->updateRecentFilesMenu();
    QTRY_COMPARE((previews = findAllNamed(root, QStringLiteral("recentPreview"))).size(), 2);
    for (QQuickItem* item : previews) {
        auto* preview = qobject_cast<ImagePreviewItem*>(item);
        if (preview->property("tooltip").toString() != QFileInfo(a).canonicalFilePath()) continue;
        QTRY_VERIFY2_WITH_TIMEOUT(meanColour(shownImage(preview)) == QColor(0x20, 0xc0, 0x20),
                                  qPrintable(meanColour(shownImage(preview)).name()), 20000);
    }
}

QTEST_MAIN(TestWindowFinish)
#include "tst_windowfinish.moc"
