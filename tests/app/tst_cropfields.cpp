// The crop tool in the real main window: a frame dragged on the canvas is the rectangle the box
// selection draws for the same gesture, whichever way it goes and at any zoom, in the tool, in its
// number fields and in the crop applied; Tab walks the number fields in order, and once a field is
// left (Tab out of the last one, Return or a click on the canvas) the editor's keys work again.
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/CommandRegistry.h"
#include "document/layers/Layer.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageSurface.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/Resources.h"
#include "tools/CropTool.h"
#include "tools/ToolRegistry.h"
#include "tools/selection/BoxSelectTool.h"

#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

constexpr int ImageW = 400, ImageH = 300;

// Where a gesture leaves the number field being edited.
enum class Leave
{
    TabThroughTheFields,
    TabsAtOnce,
    ReturnKey,
    CanvasClick
};

QQuickItem* findByProperty(QQuickItem* item, const char* property, const QString& value)
{
    if (!item) return nullptr;
    if (item->property(property).toString() == value) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findByProperty(child, property, value)) return found;
    return nullptr;
}

// The text editor inside a number field.
QQuickItem* editorOf(QQuickItem* entry)
{
    if (!entry) return nullptr;
    for (QQuickItem* item : entry->findChildren<QQuickItem*>())
        if (QByteArray(item->metaObject()->className()).startsWith("QQuickTextInput")) return item;
    return nullptr;
}

} // namespace

class TestCropFields : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerCommands();
        m_window = std::make_unique<Morvanta>(QStringList{QStringLiteral("morvanta")});
        m_window->resize(900, 700);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    void cleanupTestCase()
    {
        m_window.reset();
        QSettings().clear();
        freeCursors();
        freeColourTables();
    }
    // Every row starts on a document of its own.
    void cleanup()
    {
        if (!m_window) return;
        if (Project* p = m_window->project()) p->undoStack()->setClean();
        m_window->closeAllProjects();
    }

    void frameIsTheBoxSelection_data();
    void frameIsTheBoxSelection();
    void fieldsTabAndLeave_data();
    void fieldsTabAndLeave();

private:
    // A fresh 400 x 300 document shown at the zoom, the view centred on `centre` (image pixels).
    Project* openDocument(float zoom, QPointF centre)
    {
        QImage image(ImageW, ImageH, QImage::Format_ARGB32);
        for (int y = 0; y < ImageH; ++y)
            for (int x = 0; x < ImageW; ++x)
                image.setPixel(x, y, qRgba(x % 256, y % 256, 128, 255));
        auto* project = new Project(image);
        m_window->addProject(project);
        ImageCanvasItem* canvas = m_window->canvas();
        if (!canvas || m_window->project() != project) return nullptr;
        // The welcome screen fades out over the canvas and takes the pointer until it is gone.
        auto* welcome =
            m_window->mainView()->rootObject()->findChild<QQuickItem*>(QStringLiteral("welcomeScreen"));
        if (welcome && !QTest::qWaitFor([&] { return !welcome->isVisible(); })) return nullptr;
        setView(zoom, centre);
        return project;
    }
    void setView(float zoom, QPointF centre)
    {
        ImageCanvasItem* canvas = m_window->canvas();
        canvas->setZoom(zoom);
        canvas->setPan(float(centre.x() - ImageW / 2.0), float(centre.y() - ImageH / 2.0));
    }
    // The window point over an image pixel's top-left corner; false when the view does not map it
    // back to exactly that point (the gesture would then not hit the corner the row names).
    bool windowPoint(QPoint pixel, QPoint* out) const
    {
        ImageCanvasItem* canvas = m_window->canvas();
        const QPoint v = canvas->imageToView(Vec2f(float(pixel.x()), float(pixel.y())));
        const Vec2f back = canvas->viewToImage(v);
        *out = canvas->mapToScene(QPointF(v)).toPoint();
        return back.x == float(pixel.x()) && back.y == float(pixel.y());
    }
    bool drag(QPoint from, QPoint to)
    {
        QPoint a, b;
        if (!windowPoint(from, &a) || !windowPoint(to, &b)) return false;
        QWidget* view = m_window->mainView();
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, a);
        QTest::mouseMove(view, (a + b) / 2);
        QTest::mouseMove(view, b);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, b);
        return true;
    }
    QQuickItem* field(const char* property)
    {
        auto* controls =
            m_window->mainView()->rootObject()->findChild<QQuickItem*>(QStringLiteral("toolControls"));
        QQuickItem* item = controls ? controls->property("item").value<QQuickItem*>() : nullptr;
        return findByProperty(item, "propname", QString::fromLatin1(property));
    }
    static QString fieldValues(const QList<QQuickItem*>& fields)
    {
        QStringList out;
        for (QQuickItem* f : fields)
            out << (f ? f->property("value").toString() : QStringLiteral("none"));
        return out.join(QLatin1Char(' '));
    }

    std::unique_ptr<Morvanta> m_window;
};

void TestCropFields::frameIsTheBoxSelection_data()
{
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QRect>("expected");
    // A drag between two pixels' top-left corners spans [left, right) x [top, bottom) of them. At
    // zoom 1/4 a view pixel covers four image pixels: the corners are on multiples of four.
    struct Size
    {
        const char* name;
        float zoom;
        QPoint topLeft, bottomRight;
    };
    const Size sizes[] = {{"zoom 1/4", 0.25f, {48, 40}, {248, 220}},
                          {"zoom 1", 1.0f, {50, 40}, {250, 220}},
                          {"zoom 3", 3.0f, {50, 40}, {150, 120}}};
    for (const Size& s : sizes) {
        const QPoint tl = s.topLeft, br = s.bottomRight, tr(br.x(), tl.y()), bl(tl.x(), br.y());
        const QRect expected(tl, br - QPoint(1, 1));
        QTest::addRow("%s, down and right", s.name) << tl << br << s.zoom << expected;
        QTest::addRow("%s, up and left", s.name) << br << tl << s.zoom << expected;
        QTest::addRow("%s, down and left", s.name) << tr << bl << s.zoom << expected;
        QTest::addRow("%s, up and right", s.name) << bl << tr << s.zoom << expected;
    }
}

void TestCropFields::frameIsTheBoxSelection()
{
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    QFETCH(float, zoom);
    QFETCH(QRect, expected);
    // By hand: [50, 250) x [40, 220) reads X 50, Y 40, W 200, H 180.
    QCOMPARE(expected.width(), std::abs(release.x() - press.x()));
    const QPointF centre = QRectF(expected).center();
    Project* project = openDocument(zoom, centre);
    QVERIFY(project);

    // The box selection's rectangle for the gesture, then left without a selection.
    auto* box = qobject_cast<BoxSelectTool*>(m_window->toolRegistry()->tool("BoxSelectTool"));
    QVERIFY(box);
    m_window->setTool(box);
    QVERIFY2(drag(press, release), "the gesture's pixels are not on the canvas at this view");
    QTRY_COMPARE(box->rect(), expected);
    const QRect selected = box->rect();
    QTest::keyClick(m_window->mainView(), Qt::Key_Escape);
    QTRY_VERIFY(project->selection()->isClear());

    auto* crop = qobject_cast<CropTool*>(m_window->toolRegistry()->tool("CropTool"));
    QVERIFY(crop);
    m_window->setTool(crop);
    QVERIFY(!crop->hasActiveCrop());
    setView(zoom, centre);
    QVERIFY2(drag(press, release), "the gesture's pixels are not on the canvas at this view");
    QTRY_VERIFY(crop->hasActiveCrop());
    QCOMPARE(crop->cropRect(), expected);
    QCOMPARE(crop->cropRect(), selected);

    // The fields read the same.
    const QList<QQuickItem*> fields = {field("positionX"), field("positionY"), field("sizeX"),
                                       field("sizeY")};
    const QString wanted = QStringLiteral("%1 %2 %3 %4")
                               .arg(expected.x())
                               .arg(expected.y())
                               .arg(expected.width())
                               .arg(expected.height());
    QTRY_COMPARE(fieldValues(fields), wanted);

    // Applied: the picture is the crop's size and its first pixel the crop's top-left pixel.
    QTest::keyClick(m_window->mainView(), Qt::Key_Return);
    QTRY_COMPARE(QSize(project->width(), project->height()), expected.size());
    QCOMPARE(project->undoStack()->count(), 1);
    const QImage after = project->currentLayer()->pixelSurface()->toImage();
    QCOMPARE(after.pixel(0, 0), qRgba(expected.x() % 256, expected.y() % 256, 128, 255));
}

void TestCropFields::fieldsTabAndLeave_data()
{
    QTest::addColumn<int>("leave");
    QTest::newRow("Tab through the fields and out of the last") << int(Leave::TabThroughTheFields);
    QTest::newRow("Tabs typed at once, past the last field") << int(Leave::TabsAtOnce);
    QTest::newRow("Return") << int(Leave::ReturnKey);
    QTest::newRow("click on the canvas") << int(Leave::CanvasClick);
}

void TestCropFields::fieldsTabAndLeave()
{
    QFETCH(int, leave);
    Project* project = openDocument(1.0f, QPointF(150, 130));
    QVERIFY(project);
    // One step to undo; the name changes nothing on the screen.
    const QString name = project->currentLayer()->name();
    m_window->setWithUndo(QStringLiteral("Rename Layer"), project->currentLayer(), QStringLiteral("name"),
                          QStringLiteral("Photo"));
    QCOMPARE(project->undoStack()->index(), 1);

    auto* crop = qobject_cast<CropTool*>(m_window->toolRegistry()->tool("CropTool"));
    QVERIFY(crop);
    m_window->setTool(crop);
    QVERIFY(drag(QPoint(50, 40), QPoint(250, 220)));
    QTRY_VERIFY(crop->hasActiveCrop());
    const QList<QQuickItem*> fields = {field("positionX"), field("positionY"), field("sizeX"),
                                       field("sizeY")};
    for (QQuickItem* f : fields)
        QVERIFY(f && editorOf(f));
    // The fields fade in with the crop.
    QTRY_VERIFY(fields[0]->isVisible() && fields[0]->parentItem()->opacity() == 1.0);

    // Into X with a click on its box, the value typed over.
    QWidget* view = m_window->mainView();
    QQuickItem* x = fields[0];
    const qreal boxLeft = x->property("labelWidth").toReal() + 4;
    const QPointF inBox(boxLeft + (x->width() - 22 - boxLeft) / 2, x->height() / 2);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, x->mapToScene(inBox).toPoint());
    QTRY_VERIFY(editorOf(x)->hasActiveFocus());
    QTest::keyClicks(view, QStringLiteral("60"));

    switch (Leave(leave)) {
    case Leave::TabThroughTheFields:
        for (int i = 1; i < fields.size(); ++i) {
            QTest::keyClick(view, Qt::Key_Tab);
            QTRY_VERIFY2(editorOf(fields[i])->hasActiveFocus(),
                         qPrintable(QStringLiteral("Tab %1 did not reach field %2").arg(i).arg(i + 1)));
        }
        QTest::keyClick(view, Qt::Key_Tab);
        break;
    case Leave::TabsAtOnce:
        // Faster than a field opens its editor after taking the focus: none opens behind the keys.
        for (int i = 0; i < fields.size(); ++i)
            QTest::keyClick(view, Qt::Key_Tab);
        for (QQuickItem* f : fields) {
            auto* timer = f->findChild<QObject*>(QStringLiteral("openEditorTimer"));
            QVERIFY(timer);
            QTRY_VERIFY(!timer->property("running").toBool());
        }
        break;
    case Leave::ReturnKey:
        QTest::keyClick(view, Qt::Key_Return);
        break;
    case Leave::CanvasClick: {
        // Outside the crop, away from its handles: the crop stays as it is.
        QPoint at;
        QVERIFY(windowPoint(QPoint(300, 260), &at));
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
        break;
    }
    }
    for (QQuickItem* f : fields)
        QTRY_VERIFY(!editorOf(f)->hasActiveFocus() && !f->property("isEditing").toBool());
    QCOMPARE(crop->positionX(), 60);
    QCOMPARE(crop->cropRect(), QRect(60, 40, 200, 180));

    // The editor's keys are back: Ctrl+Z takes back the rename, the crop stays.
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    QTRY_COMPARE(project->undoStack()->index(), 0);
    QCOMPARE(project->currentLayer()->name(), name);
    QVERIFY(crop->hasActiveCrop());
    // And the crop's own keys: Right moves it a pixel.
    QTest::keyClick(view, Qt::Key_Right);
    QTRY_COMPARE(crop->positionX(), 61);
}

QTEST_MAIN(TestCropFields)

#include "tst_cropfields.moc"
