#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/DocumentFiles.h"
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/commands/HistoryCommand.h"
#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/UndoStack.h"
#include "imaging/ImageFile.h"
#include "items/ImageCanvasItem.h"
#include "tools/CropTool.h"
#include "tools/ToolRegistry.h"
#include "tools/transform/TransformTool.h"

#include "support/InProcessEditor.h"
#include "support/XSession.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// The whole editor under a private X server, driven by real X input (xdotool): open a photo, pick
// the crop tool with Q, drag a crop, apply it with Return and save the result as a PNG of the crop's
// size; and the transform tool, picked through the window, moves the picture by a drag and Return.
namespace {
QAction* action(Morvanta* window, const char* name)
{
    return window->findChild<QAction*>(QLatin1String(name));
}
} // namespace

class TestCropSmoke : public QObject
{
    Q_OBJECT
public:
    TestCropSmoke() : m_xs(&session()) {}
    // A private X server for the whole run, started before the application (Qt Test calls this first).
    static void initMain() { session().startServerForThisProcess({700, 1, 0, 200}); }

private Q_SLOTS:
    void initTestCase() { inprocess::clearSettings(); }
    void cleanupTestCase() { inprocess::clearSettings(); }

    void cropSaveAndTransform()
    {
        const QString missing = m_xs->missingProgram(XSession::Server | XSession::Input);
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        QVERIFY2(m_xs->serverRunning(), qPrintable(m_xs->error()));
        QVERIFY(m_dir.isValid());
        m_photo = m_dir.filePath(QStringLiteral("photo.jpg"));
        QImage image(160, 120, QImage::Format_ARGB32);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                image.setPixel(x, y, ((x / 10 + y / 10) % 2) ? 0xffd04040u : 0xff4040d0u);
        QVERIFY(inprocess::saveJpeg(m_photo, image));

        const int result = inprocess::runEditor({}, [this](Morvanta* window) { scenario(window); });
        if (QTest::currentTestFailed()) return;
        QCOMPARE(result, 0);
        const QImage png(m_dir.filePath(QStringLiteral("photo.png")));
        QCOMPARE(png.size(), m_cropSize);
    }

private:
    // The screen position of an image point.
    static QPoint screenPoint(Morvanta* window, float x, float y)
    {
        ImageCanvasItem* canvas = window->canvas();
        const QPointF inItem = canvas->imageToView(x, y);
        const QPointF inScene = canvas->mapToScene(inItem);
        return window->mainView()->mapToGlobal(inScene.toPoint());
    }

    // The visible items at a screen point, topmost last, with the buttons they take.
    static QString itemsAt(Morvanta* window, const QPoint& global)
    {
        const QPointF scene = window->mainView()->mapFromGlobal(global);
        QStringList names;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            const QList<QQuickItem*> children = item->childItems();
            for (qsizetype i = children.size() - 1; i >= 0; --i) {
                QQuickItem* child = children.at(i);
                if (!child->isVisible() || !child->contains(child->mapFromScene(scene))) continue;
                names << QStringLiteral("%1 \"%2\" (buttons %3%4)")
                             .arg(QString::fromLatin1(child->metaObject()->className()), child->objectName())
                             .arg(int(child->acceptedMouseButtons()))
                             .arg(child->isEnabled() ? QString() : QStringLiteral(", disabled"));
                walk(child);
            }
        };
        if (QQuickItem* root = window->mainView()->rootObject()) walk(root);
        return names.join(QStringLiteral(" > "));
    }

    bool dragOnScreen(Morvanta* window, QPointF from, QPointF to)
    {
        const QPoint a = screenPoint(window, float(from.x()), float(from.y()));
        const QPoint m = screenPoint(window, float((from.x() + to.x()) / 2), float((from.y() + to.y()) / 2));
        const QPoint b = screenPoint(window, float(to.x()), float(to.y()));
        // The editor takes the events in order (the callers wait for the tool's state).
        bool ok = m_xs->moveTo(a);
        ok = ok && m_xs->xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
        ok = ok && m_xs->moveTo(m);
        ok = ok && m_xs->moveTo(b);
        ok = ok && m_xs->xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
        return ok;
    }

    void scenario(Morvanta* window)
    {
        QVERIFY(QTest::qWaitForWindowExposed(window));
        FileDialogHooks hooks;
        hooks.openFiles = [&](QWidget*, const QString&, const QString&, const QString&, const QString&) {
            return QStringList{m_photo};
        };
        setFileDialogHooks(hooks);
        action(window, "actionOpen_Project")->trigger();
        Project* project = window->project();
        QVERIFY(project);
        QCOMPARE(project->width(), 160);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));

        // Q picks the crop tool.
        QVERIFY(m_xs->key(QStringLiteral("q")));
        QTRY_VERIFY(qobject_cast<CropTool*>(window->currentTool()));
        auto* crop = static_cast<CropTool*>(window->currentTool());

        const QPoint dragStart = screenPoint(window, 20.5f, 15.5f);
        QVERIFY(dragOnScreen(window, QPointF(20.5, 15.5), QPointF(120.5, 95.5)));
        QTRY_VERIFY2(crop->hasActiveCrop(), qPrintable(QStringLiteral("no crop after a drag from %1, %2; there now: %3")
                                                           .arg(dragStart.x())
                                                           .arg(dragStart.y())
                                                           .arg(itemsAt(window, dragStart))));
        const QRect rect = crop->cropRect();
        QVERIFY2(std::abs(rect.width() - 100) <= 3 && std::abs(rect.height() - 80) <= 3,
                 qPrintable(QStringLiteral("%1 x %2").arg(rect.width()).arg(rect.height())));
        QVERIFY(m_xs->key(QStringLiteral("Return")));
        QTRY_COMPARE(project->width(), rect.width());
        QCOMPARE(project->height(), rect.height());
        QCOMPARE(project->undoStack()->count(), 1);
        QVERIFY(!crop->hasActiveCrop());
        m_cropSize = rect.size();

        // The transform tool, picked through the window: move the picture right and accept.
        Tool* transform = window->toolRegistry()->tool("BasicTransformTool");
        QVERIFY(transform);
        window->setTool(transform);
        QCOMPARE(window->currentTool(), transform);
        QVERIFY(transform->hasLayerPreview());
        auto* basic = static_cast<BasicTransformTool*>(transform);
        const float startX = basic->positionX();
        QVERIFY(dragOnScreen(window, QPointF(30.5, 30.5), QPointF(45.5, 30.5)));
        QTRY_VERIFY(basic->positionX() > startX + 10);
        QVERIFY(m_xs->key(QStringLiteral("Return")));
        QTRY_COMPARE(window->currentTool(), static_cast<Tool*>(crop));
        QCOMPARE(project->undoStack()->count(), 2);
        QCOMPARE(project->undoStack()->command(1)->name(), QStringLiteral("Transform"));
        project->undo();
        QCOMPARE(project->undoStack()->index(), 1);

        // Saved as PNG by the editor's own save path.
        SaveSettings png;
        png.format = SaveSettings::Png;
        QVERIFY(saveDocument(project, m_dir.filePath(QStringLiteral("photo.png")), png));
        // Nothing left unsaved, so closing asks no question.
        project->undoStack()->setClean();
        window->close();
    }

    // The server outlives the application, as it did when main() owned it.
    static XSession& session()
    {
        static XSession xs(QStringLiteral("crop"));
        return xs;
    }

    XSession* m_xs;
    QTemporaryDir m_dir;
    QString m_photo;
    QSize m_cropSize;
};

QTEST_MAIN(TestCropSmoke)

#include "tst_cropsmoke.moc"
