#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageProvider.h"
#include "imaging/ObjectModel.h"
#include "items/CursorTable.h"
#include "items/ImagePreviewItem.h"
#include "items/Resources.h"
#include "support/SharedWindow.h"
#include "tools/ToolRegistry.h"

#include <QQuickItem>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The project chooser a hand-off of two files shows: it has the keyboard, Escape, Return or Enter
// hides it; the preview of a 6000 x 4 photo (a preview side under one pixel by the plain scale) shows
// the photo's pixels, not "No Image".

namespace {

constexpr QRgb kThin = qRgb(30, 160, 90);

QQuickItem* chooser(Morvanta& window)
{
    QQuickItem* root = window.mainView()->rootObject();
    return root ? root->findChild<QQuickItem*>(QStringLiteral("projectChooser")) : nullptr;
}

// The previews under an item, through the visual tree (a repeater's tiles are not its QObject children).
void previews(QQuickItem* item, QList<ImagePreviewItem*>* found)
{
    if (auto* preview = qobject_cast<ImagePreviewItem*>(item)) found->append(preview);
    for (QQuickItem* child : item->childItems())
        previews(child, found);
}

bool isShown(QQuickItem* item)
{
    return item && item->property("state").toString() == QLatin1String("visible");
}

} // namespace

class TestProjectChooser : public QObject
{
    Q_OBJECT
    std::unique_ptr<SharedWindow> m_shared;
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        initImageFileLibrary();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerFilters();
        m_shared = std::make_unique<SharedWindow>();
        QVERIFY(m_dir.isValid());
        QImage thin(6000, 4, QImage::Format_RGB32);
        thin.fill(kThin);
        QVERIFY(thin.save(m_dir.filePath(QStringLiteral("thin.png"))));
        QImage plain(300, 200, QImage::Format_RGB32);
        plain.fill(qRgb(200, 40, 40));
        QVERIFY(plain.save(m_dir.filePath(QStringLiteral("plain.png"))));
    }
    void cleanupTestCase()
    {
        m_shared.reset();
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError")));
    }

    void handOffShowsAChooserTheKeyboardHides_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("tool"); // the canvas's tool: the box selection and crop tools take
                                           // Escape and Return themselves
        for (const char* tool : {"", "BoxSelectTool", "CropTool"}) {
            const QString name = *tool ? QString::fromLatin1(tool) : QStringLiteral("first tool");
            QTest::newRow(qPrintable(QStringLiteral("Escape, %1").arg(name)))
                << int(Qt::Key_Escape) << QString::fromLatin1(tool);
            QTest::newRow(qPrintable(QStringLiteral("Return, %1").arg(name)))
                << int(Qt::Key_Return) << QString::fromLatin1(tool);
            QTest::newRow(qPrintable(QStringLiteral("Enter, %1").arg(name)))
                << int(Qt::Key_Enter) << QString::fromLatin1(tool);
        }
    }
    void handOffShowsAChooserTheKeyboardHides()
    {
        QFETCH(int, key);
        QFETCH(QString, tool);
        Morvanta& window = m_shared->window();
        if (!tool.isEmpty()) {
            Tool* chosen = window.toolRegistry()->tool(tool.toLatin1().constData());
            QVERIFY(chosen);
            window.setTool(chosen);
        }
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // The thin photo last: the current document, whose passes make its preview.
        window.onAppMsgReceived(
            {m_dir.filePath(QStringLiteral("plain.png")), m_dir.filePath(QStringLiteral("thin.png"))});
        QCOMPARE(window.openProjects()->count(), 2);
        QQuickItem* shown = chooser(window);
        QVERIFY(shown);
        QTRY_VERIFY(isShown(shown));
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(shown->hasActiveFocus());

        // The thin photo's tile shows its pixels.
        auto* thin = static_cast<Project*>(window.openProjects()->objects().at(1));
        QCOMPARE(window.project(), thin);
        ImagePreviewItem* tile = nullptr;
        QList<ImagePreviewItem*> tiles;
        previews(shown, &tiles);
        for (ImagePreviewItem* item : tiles)
            if (item->imageProvider() == thin->preview()) tile = item;
        QVERIFY(tile);
        const auto previewIs = [&] {
            const QImage image = tile->imageProvider()->image();
            return image.height() == 1 && image.width() >= 1 && image.pixel(0, 0) == kThin &&
                   image.pixel(image.width() - 1, 0) == kThin;
        };
        QTRY_VERIFY2(previewIs(), qPrintable(QStringLiteral("preview %1 x %2, %3")
                                                 .arg(tile->imageProvider()->image().width())
                                                 .arg(tile->imageProvider()->image().height())
                                                 .arg(tile->imageProvider()->image().isNull()
                                                          ? 0u
                                                          : tile->imageProvider()->image().pixel(0, 0),
                                                      8, 16)));
        QVERIFY2(
            tile->imageWidth() >= 1 && tile->imageHeight() >= 1,
            qPrintable(QStringLiteral("shown %1 x %2").arg(tile->imageWidth()).arg(tile->imageHeight())));

        QTest::keyClick(window.windowHandle(), Qt::Key(key));
        QTRY_VERIFY(!isShown(shown));
        // The key went to the chooser alone: both documents are still open.
        QCOMPARE(window.openProjects()->count(), 2);
    }
};

QTEST_MAIN(TestProjectChooser)
#include "tst_projectchooser.moc"
