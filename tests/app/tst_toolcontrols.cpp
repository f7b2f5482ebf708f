#include "imaging/ColourTables.h"
#include "items/BrushPreviewItem.h"
#include "items/Resources.h"
#include "tools/BrushSettings.h"
#include "tools/CloneTool.h"
#include "tools/EraserBrush.h"
#include "tools/SpotHealTool.h"
#include "tools/PaintBrush.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtTest>

#include <memory>

// The brush and eraser controls documents load, bind to the tool's settings and write them without
// undo.
class TestToolControls : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void setNoUndo(QObject* target, const QString& property, const QVariant& value)
    {
        target->setProperty(property.toUtf8().constData(), value);
        ++noUndoWrites;
    }
    int noUndoWrites = 0;

private Q_SLOTS:
    void initTestCase()
    {
        initColourTables();
        initMorvantaResources();
        qmlRegisterUncreatableType<BrushSettings>("Morvanta", 1, 0, "BrushSettings", QString());
        qmlRegisterType<BrushPreviewItem>("Morvanta", 1, 0, "BrushPreview");
    }
    void cleanupTestCase() { freeColourTables(); }

    void documentsLoad_data()
    {
        QTest::addColumn<bool>("eraser");
        QTest::newRow("paintbrush") << false;
        QTest::newRow("eraser") << true;
    }

    void otherBrushDocumentsLoad_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("clone") << 0;
        QTest::newRow("spot heal") << 1;
    }

    // The clone and spot-heal controls load, bind the size slider and (clone) the keep check box.
    void otherBrushDocumentsLoad()
    {
        QFETCH(int, which);
        std::unique_ptr<BrushTool> tool(which == 0 ? static_cast<BrushTool*>(new CloneTool) : new SpotHealTool);
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), this);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:///Qml/") + tool->basicControls()));
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        item->setProperty("tool", QVariant::fromValue<QObject*>(tool.get()));
        QQuickItem* size = nullptr;
        QQuickItem* keep = nullptr;
        for (QQuickItem* child : item->findChildren<QQuickItem*>()) {
            if (child->property("propname").toString() == QLatin1String("size")) size = child;
            if (child->property("propname").toString() == QLatin1String("keepSamplePoint")) keep = child;
        }
        QVERIFY(size);
        QCOMPARE(size->property("maximum").toDouble(), which == 0 ? 500.0 : 100.0);
        QCOMPARE(size->property("value").toDouble(), double(tool->settings()->size()));
        QCOMPARE(keep != nullptr, which == 0);
        if (keep) {
            static_cast<CloneTool*>(tool.get())->setKeepSamplePoint(true);
            QVERIFY(keep->property("isChecked").toBool());
        }
    }

    void documentsLoad()
    {
        QFETCH(bool, eraser);
        std::unique_ptr<BrushTool> tool(eraser ? static_cast<BrushTool*>(new EraserBrush) : new PaintBrush);
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), this);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:///Qml/") + tool->basicControls()));
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        item->setProperty("tool", QVariant::fromValue<QObject*>(tool.get()));
        QCOMPARE(item->property("settings").value<QObject*>(), static_cast<QObject*>(tool->settings()));
        if (!eraser) {
            // The blend-mode box follows the settings and writes a new choice without undo.
            QQuickItem* combo = nullptr;
            for (QQuickItem* child : item->findChildren<QQuickItem*>())
                if (child->property("selected").isValid() && child->property("model").isValid() &&
                    child->property("tooltip").toString() == QLatin1String("Blend Mode"))
                    combo = child;
            QVERIFY(combo);
            tool->settings()->setBlendMode(3);
            QCOMPARE(combo->property("selected").toInt(), 3);
            combo->setProperty("selected", 5);
            QCOMPARE(tool->settings()->blendMode(), 5);
            QCOMPARE(noUndoWrites, 1);
            noUndoWrites = 0;
        }
    }
};

QTEST_MAIN(TestToolControls)
#include "tst_toolcontrols.moc"
