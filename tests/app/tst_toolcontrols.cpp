#include "imaging/ColourTables.h"
#include "items/InterfaceItems.h"
#include "items/Resources.h"
#include "tools/BrushSettings.h"
#include "tools/EraserBrush.h"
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
        registerInterfaceItemTypes("Morvanta");
    }
    void cleanupTestCase() { freeColourTables(); }

    void documentsLoad_data()
    {
        QTest::addColumn<bool>("eraser");
        QTest::newRow("paintbrush") << false;
        QTest::newRow("eraser") << true;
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
                if (child->property("selected").isValid() && child->property("model").isValid())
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
