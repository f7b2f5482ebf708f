#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/DocumentFiles.h"
#include "app/FilterEditor.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/UndoStack.h"
#include "document/layers/Layer.h"
#include "filters/Filter.h"
#include "filters/FilterCompute.h"
#include "imaging/ImageFile.h"
#include "imaging/ObjectModel.h"

#include "support/InProcessEditor.h"
#include "support/ModalDialogs.h"
#include "support/XSession.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The whole editor under a private X server: start-up, open a JPEG through the Open entry, blur it
// in the Gaussian blur's dialog, undo and redo, save it as a project and reopen it, export a PNG, all
// through the real dialogs, then check the files.

namespace {

QImage surfaceImage(const ImageSurface* s)
{
    return QImage(reinterpret_cast<const uchar*>(s->constBits()), s->width(), s->height(),
                  QImage::Format_ARGB32)
        .copy();
}

QImage layerImage(Project* p)
{
    return surfaceImage(p->currentLayer()->pixelSurface());
}

QAction* action(Morvanta* window, const char* name)
{
    return window->findChild<QAction*>(QLatin1String(name));
}

// Presses a key in a dialog once the dialog is the window with the keyboard and its content holds the
// focus. Qt counts a dialog as active while the window it belongs to is (qWaitForWindowActive passes
// then), and on a busy machine the window system may hand the keyboard to the dialog only later.
void pressKey(QDialog* dialog, Qt::Key key)
{
    DialogView* view = viewOf(dialog);
    QVERIFY(view);
    dialog->raise();
    dialog->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (QApplication::activeWindow() != dialog) return false;
            if (!view->hasFocus()) view->setFocus();
            return view->quickWindow()->activeFocusItem() != nullptr;
        }(),
        60000);
    QTest::keyClick(view, key);
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
public:
    TestEndToEnd() : m_xs(&session()) {}
    // A private X server for the whole run, started before the application (Qt Test calls this first).
    static void initMain() { session().startServerForThisProcess({300, 1, 0, 400}); }

private Q_SLOTS:
    void initTestCase() { inprocess::clearSettings(); }
    void cleanupTestCase() { inprocess::clearSettings(); }

    void openBlurSaveReopenExport()
    {
        const QString missing = m_xs->missingProgram(XSession::Server);
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        QVERIFY2(m_xs->serverRunning(), qPrintable(m_xs->error()));
        QVERIFY(m_dir.isValid());
        // A photo with detail for the blur to soften: a checkerboard of 8-pixel squares.
        m_photo = m_dir.filePath(QStringLiteral("photo.jpg"));
        QImage image(96, 64, QImage::Format_ARGB32);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x)
                image.setPixel(x, y, ((x / 8 + y / 8) % 2) ? 0xffe0e0e0u : 0xff202020u);
        QVERIFY(inprocess::saveJpeg(m_photo, image));

        QStringList steps;
        StartupOptions options;
        options.record = [&](const QString& step) { steps << step; };
        const int result = inprocess::runEditor(options, [this](Morvanta* window) { scenario(window); });
        if (QTest::currentTestFailed()) return;
        QCOMPARE(result, 0);
        QVERIFY(steps.contains(QStringLiteral("releaseCodec")));

        // The files on disk.
        initImageFileLibrary();
        Project* reopened = nullptr;
        QCOMPARE(loadProjectFile(m_dir.filePath(QStringLiteral("photo.mvx")), &reopened), 0);
        QCOMPARE(reopened->width(), 96);
        QCOMPARE(reopened->layers().size(), 1);
        QCOMPARE(layerImage(reopened), m_blurred);
        delete reopened;
        const QImage png(m_dir.filePath(QStringLiteral("photo.png")));
        QCOMPARE(png.size(), QSize(96, 64));
        QCOMPARE(png.convertToFormat(QImage::Format_ARGB32), m_blurred);
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files),
                 QStringList({QStringLiteral("photo.jpg"), QStringLiteral("photo.mvx"),
                              QStringLiteral("photo.png")}));
    }

private:
    void scenario(Morvanta* window)
    {
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QString nextOpen = m_photo;
        FileDialogHooks hooks;
        hooks.openFiles = [&](QWidget*, const QString&, const QString&, const QString&, const QString&) {
            return QStringList{nextOpen};
        };
        setFileDialogHooks(hooks);

        // Open the JPEG.
        action(window, "actionOpen_Project")->trigger();
        Project* project = window->project();
        QVERIFY(project);
        QCOMPARE(project->filename(), m_photo);
        const QImage original = layerImage(project);

        // The Gaussian blur with its dialog: the control sets the radius, Return accepts.
        action(window, "actionGaussian_Blur")->trigger();
        QVERIFY(window->isEditingAFilter());
        QDialog* dialog = window->filterEditor()->dialog();
        QVERIFY(dialog && dialog->isVisible());
        QTRY_VERIFY(viewOf(dialog)->rootObject());
        QTRY_COMPARE(dialog->windowTitle(), QStringLiteral("Gaussian Blur"));
        QQuickItem* slider = nullptr;
        QTRY_VERIFY([&] {
            for (QQuickItem* item : viewOf(dialog)->rootObject()->findChildren<QQuickItem*>())
                if (item->property("propname").toString() == QLatin1String("radius")) slider = item;
            return slider != nullptr;
        }());
        QMetaObject::invokeMethod(slider, "setValue", Q_ARG(QVariant, QVariant(3.0)));
        Filter* blur = window->activeFilter();
        QCOMPARE(blur->property("radius").toFloat(), 3.0f);
        QVERIFY(window->filterEditor()->compute());
        // Return accepts at once, as a user would: the commit waits for (or restarts) the background
        // computation itself, so the test never races the debounce against render passes on a busy machine.
        pressKey(dialog, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isEditingAFilter(), 60000);
        QCOMPARE(project->undoStack()->count(), 1);
        m_blurred = layerImage(project);
        QVERIFY(m_blurred != original);

        // Undo and redo.
        project->undo();
        QCOMPARE(layerImage(project), original);
        project->redo();
        QCOMPARE(layerImage(project), m_blurred);

        // Save as a project through the real save dialog: it proposes photo.mvx in the photo's folder.
        onNextModalDialog([](QDialog* d) { pressKey(d, Qt::Key_Return); });
        action(window, "actionSave_Project_As")->trigger();
        const QString mvx = m_dir.filePath(QStringLiteral("photo.mvx"));
        QVERIFY(QFileInfo::exists(mvx));
        QCOMPARE(project->filename(), mvx);
        QVERIFY(project->undoStack()->isClean());

        // Reopen it.
        action(window, "actionClose")->trigger();
        QCOMPARE(window->openProjects()->count(), 0);
        nextOpen = mvx;
        action(window, "actionOpen_Project")->trigger();
        project = window->project();
        QVERIFY(project);
        QCOMPARE(project->filename(), mvx);
        QCOMPARE(layerImage(project), m_blurred);

        // Export PNG: the format chosen in the dialog's format list.
        onNextModalDialog([](QDialog* d) {
            QQuickItem* formats =
                viewOf(d)->rootObject()->findChild<QQuickItem*>(QStringLiteral("formatBox"));
            // As a pick in the list does: the entry shown and the choice sent to the dialog.
            if (formats) {
                formats->setProperty("selected", 2);
                QMetaObject::invokeMethod(formats, "activated", Q_ARG(int, 2));
            }
            pressKey(d, Qt::Key_Return);
        });
        action(window, "actionSave_Project_As")->trigger();
        QVERIFY(QFileInfo::exists(m_dir.filePath(QStringLiteral("photo.png"))));
        QCOMPARE(window->documentFiles()->saveSettings().format, 2);
        window->close();
    }

    // The server outlives the application, as it did when main() owned it.
    static XSession& session()
    {
        static XSession xs(QStringLiteral("endtoend"));
        return xs;
    }

    XSession* m_xs;
    QTemporaryDir m_dir;
    QString m_photo;
    QImage m_blurred;
};

QTEST_MAIN(TestEndToEnd)

#include "tst_endtoend.moc"
