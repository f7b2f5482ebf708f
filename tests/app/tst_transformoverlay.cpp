// The transform tools' handles on the canvas of the real main window: while a transform runs its
// frame, corner and edge handles and (for Rotate/Scale) its pivot are drawn, also where they stand out
// past the picture; once it ends - by Accept or Cancel in the tool bar, Return, Escape, undo or another
// tool - none of them may stay on the screen.
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/UndoStack.h"
#include "document/commands/CommandRegistry.h"
#include "document/layers/Layer.h"
#include "imaging/ColourTables.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/Resources.h"
#include "tools/ToolRegistry.h"
#include "tools/transform/TransformTool.h"

#include <QAction>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

constexpr QRgb Fill = 0xff3366ccu;
constexpr int ImageW = 1600, ImageH = 1200;
// Half the side of the square compared around a handle: a handle is at most 8 view pixels across
// (12 when hovered) and the pivot's cross 16.
constexpr int Half = 9;

enum class Ending
{
    AcceptButton,
    CancelButton,
    ReturnKey,
    EscapeKey,
    Undo,
    OtherTool
};

QQuickItem* findButton(QQuickItem* item, const QString& text)
{
    if (!item) return nullptr;
    if (item->isVisible() && item->property("text").toString() == text &&
        item->metaObject()->indexOfSignal("clicked()") >= 0)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findButton(child, text)) return found;
    return nullptr;
}

QString rgbText(QRgb c)
{
    return QStringLiteral("#%1").arg(c & 0xffffffu, 6, 16, QLatin1Char('0'));
}

} // namespace

class TestTransformOverlay : public QObject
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
    }
    void cleanupTestCase()
    {
        QSettings().clear();
        freeCursors();
        freeColourTables();
    }

    // One main window at a time: the next row's is made after this one's is gone.
    void cleanup()
    {
        if (m_window && m_window->project()) m_window->project()->undoStack()->setClean();
        m_window.reset();
    }

    void handlesLeaveWithTheTransform_data();
    void handlesLeaveWithTheTransform();

private:
    QImage grab() const
    {
        return m_window->mainView()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
    QPoint viewPoint(QPointF imagePoint) const
    {
        ImageCanvasItem* canvas = m_window->canvas();
        return canvas->mapToScene(canvas->imageToView(float(imagePoint.x()), float(imagePoint.y())))
            .toPoint();
    }
    // The spots of `at` whose square differs (`differ`) or agrees with `reference`, as text.
    QString spotsThat(bool differ, const QImage& shot, const QImage& reference, const QList<QPoint>& at) const
    {
        QStringList out;
        for (const QPoint& p : at) {
            const QRect square(p - QPoint(Half, Half), QSize(2 * Half + 1, 2 * Half + 1));
            int first = -1;
            QRgb seen = 0, was = 0;
            for (int y = square.top(); y <= square.bottom() && first < 0; ++y)
                for (int x = square.left(); x <= square.right() && first < 0; ++x)
                    if (shot.pixel(x, y) != reference.pixel(x, y)) {
                        first = y * shot.width() + x;
                        seen = shot.pixel(x, y);
                        was = reference.pixel(x, y);
                    }
            if ((first >= 0) == differ)
                out << (differ ? QStringLiteral("(%1, %2) shows %3 where %4 was")
                                     .arg(p.x())
                                     .arg(p.y())
                                     .arg(rgbText(seen), rgbText(was))
                               : QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y()));
        }
        return out.join(QStringLiteral("; "));
    }

    std::unique_ptr<Morvanta> m_window;
};

void TestTransformOverlay::handlesLeaveWithTheTransform_data()
{
    QTest::addColumn<QByteArray>("toolClass");
    QTest::addColumn<int>("ending");
    QTest::newRow("Accept button") << QByteArray("BasicTransformTool") << int(Ending::AcceptButton);
    QTest::newRow("Return") << QByteArray("BasicTransformTool") << int(Ending::ReturnKey);
    QTest::newRow("Cancel button") << QByteArray("BasicTransformTool") << int(Ending::CancelButton);
    QTest::newRow("Escape") << QByteArray("BasicTransformTool") << int(Ending::EscapeKey);
    QTest::newRow("undo") << QByteArray("BasicTransformTool") << int(Ending::Undo);
    QTest::newRow("another tool") << QByteArray("BasicTransformTool") << int(Ending::OtherTool);
    QTest::newRow("corner pin, Return") << QByteArray("FreeTransformTool") << int(Ending::ReturnKey);
}

void TestTransformOverlay::handlesLeaveWithTheTransform()
{
    QFETCH(QByteArray, toolClass);
    QFETCH(int, ending);
    m_window = std::make_unique<Morvanta>(QStringList{QStringLiteral("morvanta")});
    m_window->resize(900, 700);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QImage image(ImageW, ImageH, QImage::Format_ARGB32);
    image.fill(Fill);
    auto* project = new Project(image);
    m_window->addProject(project);
    // One step to undo, so that undo runs during the transform; the name changes nothing on the screen.
    m_window->setWithUndo(QStringLiteral("Rename Layer"), project->currentLayer(), QStringLiteral("name"),
                          QStringLiteral("Photo"));
    ImageCanvasItem* canvas = m_window->canvas();
    QVERIFY(canvas);
    QTRY_VERIFY(canvas->zoom() < 1.0f);
    // The welcome screen fades out over the canvas and takes the pointer until it is gone.
    auto* welcome =
        m_window->mainView()->rootObject()->findChild<QQuickItem*>(QStringLiteral("welcomeScreen"));
    QVERIFY(welcome);
    QTRY_VERIFY2(!welcome->isVisible(), "the welcome screen stays over the canvas");
    const QRect imageRect(viewPoint(QPointF(0, 0)), viewPoint(QPointF(ImageW, ImageH)) - QPoint(1, 1));
    QImage before;
    QVERIFY2(QTest::qWaitFor([&] {
                 before = grab();
                 return before.pixel(imageRect.center()) == (Fill | 0xff000000u);
             }),
             qPrintable(QStringLiteral("the picture did not show: %1 at its centre")
                            .arg(rgbText(before.pixel(imageRect.center())))));

    Tool* tool = m_window->toolRegistry()->tool(toolClass.constData());
    QVERIFY(tool);
    Tool* previous = m_window->currentTool();
    m_window->setTool(tool);
    QCOMPARE(m_window->currentTool(), tool);
    auto* transform = static_cast<TransformTool*>(tool);
    QVERIFY(transform->hasLayerPreview());
    QWidget* view = m_window->mainView();

    // Shape the transform so that handles stand out past the picture.
    if (auto* basic = qobject_cast<BasicTransformTool*>(tool)) {
        // The pivot, dragged from the centre to the left of the picture, then a turn about it.
        const QPoint from = viewPoint(QPointF(basic->positionX(), basic->positionY()));
        const QPoint to = viewPoint(QPointF(-ImageW / 10.0, ImageH / 2.0));
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(view, from - QPoint(10, 0));
        QTest::mouseMove(view, to);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
        QVERIFY2(basic->positionX() < -ImageW / 20.0,
                 qPrintable(QStringLiteral("the pivot is at %1 after the drag from (%2, %3)")
                                .arg(basic->positionX())
                                .arg(from.x())
                                .arg(from.y())));
        basic->setRotation(0.3f);
    } else {
        // The top-left corner dragged up and to the left.
        const QPoint from = viewPoint(transform->corners()[0]);
        const QPoint to = from - QPoint(40, 30);
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(view, from - QPoint(5, 5));
        QTest::mouseMove(view, to);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
        QVERIFY2(
            transform->corners()[0].x() < -ImageW / 40.0,
            qPrintable(
                QStringLiteral("the corner is at x %1 after the drag").arg(transform->corners()[0].x())));
    }
    // The pointer rests inside the picture, away from every handle.
    QTest::mouseMove(view, imageRect.center() + QPoint(5, 25));

    // The handles drawn in the backdrop around the picture.
    QList<QPoint> spots;
    for (int i = 0; i < 8; ++i)
        spots << viewPoint(transform->handle(i));
    QPoint pivot(-1, -1);
    if (auto* basic = qobject_cast<BasicTransformTool*>(tool))
        spots << (pivot = viewPoint(QPointF(basic->positionX(), basic->positionY())));
    // Only where nothing but the canvas lies over the square (the tool panel, bars, navigator and tips
    // cover parts of it), as at the middle of the picture.
    const QRect clearOfPicture = imageRect.adjusted(-Half - 3, -Half - 3, Half + 3, Half + 3);
    const QRect inView = QRect(QPoint(0, 0), before.size()).adjusted(Half, Half, -Half, -Half);
    auto* mainView = m_window->mainView();
    QQuickItem* bare = mainView->itemAt(imageRect.center());
    auto onBareCanvas = [&](const QPoint& p) {
        for (const QPoint d : {QPoint(0, 0), QPoint(-Half, -Half), QPoint(Half, -Half), QPoint(-Half, Half),
                               QPoint(Half, Half)})
            if (mainView->itemAt(p + d) != bare) return false;
        return true;
    };
    spots.erase(std::remove_if(spots.begin(), spots.end(),
                               [&](const QPoint& p) {
                                   return clearOfPicture.contains(p) || !inView.contains(p) ||
                                          !onBareCanvas(p);
                               }),
                spots.end());
    QVERIFY2(spots.size() >= 3, qPrintable(QStringLiteral("only %1 handles stand out").arg(spots.size())));
    QVERIFY2(pivot.x() < 0 || spots.contains(pivot), "the pivot is not on the bare canvas");

    QImage shot;
    QVERIFY2(QTest::qWaitFor([&] {
                 shot = grab();
                 return spotsThat(false, shot, before, spots).isEmpty();
             }),
             qPrintable(QStringLiteral("no handle drawn at %1").arg(spotsThat(false, shot, before, spots))));

    switch (Ending(ending)) {
    case Ending::AcceptButton:
    case Ending::CancelButton: {
        QQuickItem* button = findButton(m_window->mainView()->rootObject(),
                                        Ending(ending) == Ending::AcceptButton ? QStringLiteral("Accept")
                                                                               : QStringLiteral("Cancel"));
        QVERIFY(button);
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        break;
    }
    case Ending::ReturnKey:
        QTest::keyClick(view, Qt::Key_Return);
        break;
    case Ending::EscapeKey:
        QTest::keyClick(view, Qt::Key_Escape);
        break;
    case Ending::Undo:
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        break;
    case Ending::OtherTool:
        m_window->setTool(m_window->toolRegistry()->tool("CropTool"));
        break;
    }
    QTRY_VERIFY2(m_window->currentTool() != tool, "the transform tool is still current");
    if (Ending(ending) != Ending::OtherTool) QCOMPARE(m_window->currentTool(), previous);
    QVERIFY(!transform->hasLayerPreview());

    // Every handle's square shows the backdrop again, as before the transform.
    const bool cleared = QTest::qWaitFor(
        [&] {
            shot = grab();
            return spotsThat(true, shot, before, spots).isEmpty();
        },
        10000);
    QVERIFY2(cleared,
             qPrintable(QStringLiteral("handles still drawn: %1").arg(spotsThat(true, shot, before, spots))));
}

QTEST_MAIN(TestTransformOverlay)

#include "tst_transformoverlay.moc"
