/*
 * Tests that each tool's basic-controls QML document loads and stays in step with its tool in both
 * directions. Each test builds the document in a fresh engine, with this test object exposed as
 * the "app" context property, and sets the document's "tool" property. It then finds child items
 * by properties such as propname, tooltip, selected and model, and changes values on either side.
 * The object gives QML a preset manager and records picked presets and counted property writes, so
 * the tests can check what the controls asked the application to do. initTestCase must register
 * the shared QML types before any document is built.
 */
#include "imaging/ColourTables.h"
#include "items/BrushPreviewItem.h"
#include "items/InterfaceItems.h"
#include "items/Resources.h"
#include "tools/BrushSettings.h"
#include "tools/BrushPresetManager.h"
#include "tools/CloneTool.h"
#include "tools/CropTool.h"
#include "tools/GradientTool.h"
#include "tools/transform/TransformTool.h"
#include "items/GradientPreviewItem.h"
#include "document/layers/Layer.h"
#include "imaging/Gradient.h"
#include "tools/EraserBrush.h"
#include "tools/SpotHealTool.h"
#include "tools/PaintBrush.h"
#include "tools/StraightenTool.h"
#include "tools/WarpTool.h"

#include <QKeyEvent>

#include "tools/MoveTool.h"
#include "tools/selection/BoxSelectTool.h"
#include "tools/selection/LassoSelectTool.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

// The brush and eraser controls documents load, bind to the tool's settings and write them without
// undo.
class TestToolControls : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject* brushPresetManager READ brushPresetManager CONSTANT)
public:
    // Null except while a preset test runs; the preset documents read it through the "app" context
    // property as they load.
    QObject* brushPresetManager() const { return presetManager; }
    // Records each preset the QML hands over, in order, so a test can check both how many picks
    // were made and which preset was picked.
    Q_INVOKABLE void setBrushPreset(QObject* preset) { pickedPresets << preset; }
    // Points to a manager living on a preset test's stack, so each such test sets it back to null
    // before returning.
    QObject* presetManager = nullptr;
    QList<QObject*> pickedPresets;

    // Writes the property by name through Qt's meta-object system and counts the write, so tests
    // can check that one choice in a control leads to exactly one write.
    Q_INVOKABLE void setNoUndo(QObject* target, const QString& property, const QVariant& value)
    {
        // The name is converted to UTF-8 because setProperty takes a C string; a name the target
        // does not declare becomes a dynamic property, not an error.
        target->setProperty(property.toUtf8().constData(), value);
        ++noUndoWrites;
    }
    // Slots run in declaration order and documentsLoad runs last without clearing this first, so
    // every earlier test that writes must set it back to 0.
    int noUndoWrites = 0;

private Q_SLOTS:
    // Colour tables and resources come first, then the types the brush documents import from
    // "Morvanta" 1.0; the other tests register their own extra types.
    void initTestCase()
    {
        initColourTables();
        initMorvantaResources();
        qmlRegisterUncreatableType<BrushSettings>("Morvanta", 1, 0, "BrushSettings", QString());
        qmlRegisterType<BrushPreviewItem>("Morvanta", 1, 0, "BrushPreview");
        registerInterfaceItemTypes("Morvanta");
    }
    void cleanupTestCase() { freeColourTables(); }

    // One row per brush document: false loads the paintbrush controls, true the eraser controls.
    void documentsLoad_data()
    {
        QTest::addColumn<bool>("eraser");
        QTest::newRow("paintbrush") << false;
        QTest::newRow("eraser") << true;
    }

    // A click on a tile of the preset grid hands that preset to the window.
    void presetGridPicksPreset()
    {
        // BrushPreset is registered here because the preset grid names that type; registering it
        // again in presetPanelPicksPreset is harmless.
        qmlRegisterUncreatableType<BrushPreset>("Morvanta", 1, 0, "BrushPreset", QString());
        BrushPresetManager manager;
        // The tile positions checked below rely on this file's first page, so a failed load stops
        // the test at once.
        QVERIFY(manager.loadPresetFile(QStringLiteral(":/Presets/Basic.mvb")));
        // Set before setSource, because the property is CONSTANT and QML reads it only once, while
        // the view loads.
        presetManager = &manager;
        QQuickView view;
        view.rootContext()->setContextProperty(QStringLiteral("app"), this);
        view.setSource(QUrl(QStringLiteral("qrc:///Qml/ToolControls/BrushPresets.qml")));
        // On failure, the message shows the first QML error, or nothing if the view reported none.
        QVERIFY2(view.rootObject(), qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
        // Both the root item and the window are fixed at 400 x 300, so the tile grid's pixel
        // layout is known.
        view.rootObject()->setSize(QSizeF(400, 300));
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Fifth tile of the first row: 9 + 4 x 78 + 35 across, 9 + 35 down.
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(9 + 4 * 78 + 35, 9 + 35));
        // preset(4) is the fifth entry, counting from zero, which matches the fifth tile clicked.
        QCOMPARE(pickedPresets.size(), 1);
        QCOMPARE(pickedPresets.first(), static_cast<QObject*>(manager.page(0)->preset(4)));
        // Cleared so later tests start with no manager and no recorded picks.
        presetManager = nullptr;
        pickedPresets.clear();
    }

    // The same through the panel that pops up above the paintbrush controls.
    void presetPanelPicksPreset()
    {
        qmlRegisterUncreatableType<BrushPreset>("Morvanta", 1, 0, "BrushPreset", QString());
        BrushPresetManager manager;
        QVERIFY(manager.loadPresetFile(QStringLiteral(":/Presets/Basic.mvb")));
        presetManager = &manager;
        PaintBrush tool;
        QQuickView view;
        view.rootContext()->setContextProperty(QStringLiteral("app"), this);
        // The host document is written into a temporary directory so that a Loader can place
        // Brush.qml in a 30-pixel row at the bottom of a 600 x 500 window, leaving room for the
        // panel to open above it.
        QTemporaryDir dir;
        QFile host(dir.filePath(QStringLiteral("host.qml")));
        QVERIFY(host.open(QIODevice::WriteOnly));
        host.write("import QtQuick\nItem { width: 600; height: 500\n"
                   "Loader { objectName: \"loader\"; y: 470; width: 600; height: 30\n"
                   "source: \"qrc:///Qml/ToolControls/Brush.qml\" } }\n");
        host.close();
        view.setSource(QUrl::fromLocalFile(host.fileName()));
        QVERIFY2(view.rootObject(), qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
        view.resize(600, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* loader = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("loader"));
        QVERIFY(loader);
        // The Loader's item property holds the loaded root, here the brush controls.
        QQuickItem* controls = loader->property("item").value<QQuickItem*>();
        QVERIFY(controls);
        // The tool is set after loading, as in the other tests, so the controls bind to it only
        // once it is given.
        controls->setProperty("tool", QVariant::fromValue<QObject*>(&tool));
        // Open the panel with the preset button (its left edge is 48 pixels in).
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(48 + 30, 470 + 15));
        // The panel fades in and its body slides up: the tiles are in place once both have ended.
        QQuickItem* panel = nullptr;
        // Found by class-name prefix, since a QML-defined type's meta-object class name begins
        // with its type name; if several match, the last one found is used.
        for (QQuickItem* item : controls->findChildren<QQuickItem*>())
            if (QByteArray(item->metaObject()->className()).startsWith("BrushPresetsPanel")) panel = item;
        QVERIFY(panel);
        // Both the fade and the slide must be finished; the failure message reports the opacity
        // and the body's y, or -1 when the panel has no children yet.
        QTRY_VERIFY2(panel->opacity() == 1.0 && !panel->childItems().isEmpty() && panel->childItems().first()->y() == 0.0,
                     qPrintable(QStringLiteral("panel opacity %1, body at %2")
                                    .arg(panel->opacity())
                                    .arg(panel->childItems().isEmpty() ? -1.0 : panel->childItems().first()->y())));
        // Panel: 400 x 300 ending 12 above the row; fifth tile of the first row.
        const QPoint tile(9 + 4 * 78 + 35, 470 - 12 - 300 + 9 + 35);
        // The tile works out to (356, 202): x = 9 + 312 + 35, and y = 470 - 12 - 300 + 9 + 35.
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, tile);
        QCOMPARE(pickedPresets.size(), 1);
        QCOMPARE(pickedPresets.first(), static_cast<QObject*>(manager.page(0)->preset(4)));
        presetManager = nullptr;
        pickedPresets.clear();
    }

    // Row 0 is the clone tool, row 1 the spot-heal tool.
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
        // The static_cast gives both branches of the conditional a common BrushTool type; the
        // unique_ptr owns whichever tool is made.
        std::unique_ptr<BrushTool> tool(which == 0 ? static_cast<BrushTool*>(new CloneTool) : new SpotHealTool);
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), this);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:///Qml/") + tool->basicControls()));
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        item->setProperty("tool", QVariant::fromValue<QObject*>(tool.get()));
        QQuickItem* size = nullptr;
        QQuickItem* keep = nullptr;
        // Controls are told apart by their propname; if several children share a name, the last
        // one found wins.
        for (QQuickItem* child : item->findChildren<QQuickItem*>()) {
            if (child->property("propname").toString() == QLatin1String("size")) size = child;
            if (child->property("propname").toString() == QLatin1String("keepSamplePoint")) keep = child;
        }
        QVERIFY(size);
        // The size slider's maximum is 500 for the clone tool and 100 for spot heal.
        QCOMPARE(size->property("maximum").toDouble(), which == 0 ? 500.0 : 100.0);
        QCOMPARE(size->property("value").toDouble(), double(tool->settings()->size()));
        QCOMPARE(keep != nullptr, which == 0);
        if (keep) {
            // keep is found only in the clone row, so the tool here is a CloneTool; the check box
            // must follow the tool's change.
            static_cast<CloneTool*>(tool.get())->setKeepSamplePoint(true);
            QVERIFY(keep->property("isChecked").toBool());
        }
    }

    // The gradient controls load with the blend-mode list: the box follows the tool's mode (by its
    // place in the list) and writes a choice without undo; the ramp type buttons and strip bind.
    void gradientControlsLoad()
    {
        // The gradient document names these three types, so they are registered before it is
        // built.
        qmlRegisterType<GradientPreviewItem>("Morvanta", 1, 0, "GradientPreview");
        qmlRegisterUncreatableType<Gradient>("Morvanta", 1, 0, "Gradient", QString());
        qmlRegisterUncreatableType<Layer>("Morvanta", 1, 0, "Layer", QString());
        GradientTool tool;
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), this);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:///Qml/") + tool.basicControls()));
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        item->setProperty("tool", QVariant::fromValue<QObject*>(&tool));
        QQuickItem* combo = nullptr;
        QList<GradientPreviewItem*> previews = item->findChildren<GradientPreviewItem*>();
        for (QQuickItem* child : item->findChildren<QQuickItem*>())
            if (child->property("tooltip").toString() == QLatin1String("Blend Mode")) combo = child;
        QVERIFY(combo);
        QVERIFY(!previews.isEmpty());
        bool showsRamp = false;
        // Pointer comparison: at least one preview must show the tool's own gradient object.
        for (GradientPreviewItem* p : previews) showsRamp = showsRamp || p->gradient() == tool.gradient();
        QVERIFY(showsRamp);
        // Multiply is the third entry (after Normal and a separator); Screen the eighth.
        tool.setBlendMode(Layer::BlendMode_Multiply);
        QCOMPARE(combo->property("selected").toInt(), 2);
        // Cleared so that only the write caused by the choice below is counted.
        noUndoWrites = 0;
        // Index 7 must come back as Screen, written through setNoUndo exactly once.
        combo->setProperty("selected", 7);
        QCOMPARE(tool.blendMode(), int(Layer::BlendMode_Screen));
        QCOMPARE(noUndoWrites, 1);
        noUndoWrites = 0;
    }

    // The straighten controls show the angle in degrees and "Auto Crop"; while the angle field is
    // edited the tool lets Escape and Return pass.
    void straightenControlsLoad()
    {
        StraightenTool tool;
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), this);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:///Qml/") + tool.basicControls()));
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        item->setProperty("tool", QVariant::fromValue<QObject*>(&tool));
        QQuickItem* angle = nullptr;
        QQuickItem* crop = nullptr;
        for (QQuickItem* child : item->findChildren<QQuickItem*>()) {
            if (child->property("propname").toString() == QLatin1String("angle")) angle = child;
            if (child->property("propname").toString() == QLatin1String("autoCrop")) crop = child;
        }
        QVERIFY(angle && crop);
        // π/18 radians is 10 degrees, which the angle field must show to within 1e-4.
        tool.setAngle(float(M_PI / 18.0));
        QVERIFY(std::fabs(angle->property("value").toDouble() - 10.0) < 1e-4);
        // Auto Crop starts checked, so the tool's default must be true.
        QVERIFY(crop->property("isChecked").toBool());
        tool.setAutoCrop(false);
        QVERIFY(!crop->property("isChecked").toBool());
        // While the field is being edited, keyPressed returns false and Escape is left for the
        // field.
        angle->setProperty("isEditing", true);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QVERIFY(!tool.keyPressed(nullptr, nullptr, &escape));
        angle->setProperty("isEditing", false);
        // With editing over, the tool takes Escape, and the angle goes back to 0.
        QVERIFY(tool.keyPressed(nullptr, nullptr, &escape));
        QCOMPARE(tool.angle(), 0.0f);
    }

    // The warp controls: the mode box follows the tool and writes a choice; the size slider shows the
    // diameter.
    void warpControlsLoad()
    {
        WarpTool tool;
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), this);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:///Qml/") + tool.basicControls()));
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        item->setProperty("tool", QVariant::fromValue<QObject*>(&tool));
        QQuickItem* combo = nullptr;
        QQuickItem* size = nullptr;
        for (QQuickItem* child : item->findChildren<QQuickItem*>()) {
            // The mode box is the child that has both a selected and a model property.
            if (child->property("selected").isValid() && child->property("model").isValid()) combo = child;
            if (child->property("propname").toString() == QLatin1String("radius")) size = child;
        }
        QVERIFY(combo && size);
        // The slider shows the diameter: 120 here, and after setRadius(25) it shows 50.
        QCOMPARE(size->property("value").toDouble(), 120.0);
        tool.setMode(WarpTool::Rotate);
        // Rotate is at index 2 in the box, and index 1 must map back to Scale.
        QCOMPARE(combo->property("selected").toInt(), 2);
        combo->setProperty("selected", 1);
        QCOMPARE(tool.mode(), WarpTool::Scale);
        tool.setRadius(25.0f);
        QCOMPARE(size->property("value").toDouble(), 50.0);
    }

    // The transform and crop controls load; their number entries bind to the tool and block the
    // tool's arrow keys while edited; the crop's aspect box writes the lock.
    void transformAndCropControlsLoad()
    {
        BasicTransformTool transform;
        CropTool crop;
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), this);
        // Both documents are built in one engine, and each item is destroyed at the end of its
        // loop pass.
        for (Tool* tool : std::initializer_list<Tool*>{&transform, &crop}) {
            QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:///Qml/") + tool->basicControls()));
            std::unique_ptr<QObject> item(component.create());
            QVERIFY2(item, qPrintable(component.errorString()));
            item->setProperty("tool", QVariant::fromValue<QObject*>(tool));
            QStringList bound;
            QQuickItem* aspect = nullptr;
            QQuickItem* entry = nullptr;
            for (QQuickItem* child : item->findChildren<QQuickItem*>()) {
                const QString name = child->property("propname").toString();
                // A number entry is any child with a propname and a suffix property; names are
                // collected in the order the search finds them, and the first entry found is the
                // one edited.
                if (!name.isEmpty() && child->property("suffix").isValid()) {
                    bound << name;
                    if (!entry) entry = child;
                }
                // The aspect box is matched the same way as the other combo boxes, by having both
                // model and selected.
                if (child->property("model").isValid() && child->property("selected").isValid()) aspect = child;
            }
            QVERIFY(entry);
            entry->setProperty("isEditing", true);
            if (tool == &transform) {
                QCOMPARE(bound, (QStringList{"scaleX", "scaleY", "rotation"}));
                // Editing any number entry must make the transform tool report its keyboard as
                // blocked.
                QVERIFY(transform.isKeyboardBlocked());
                // A scale of 1.5 shows as 150, since the entry gives the scale in percent.
                transform.setScaleX(1.5f);
                QCOMPARE(entry->property("value").toDouble(), 150.0);
            } else {
                QCOMPARE(bound, (QStringList{"positionX", "positionY", "sizeX", "sizeY"}));
                QVERIFY(aspect);
                // Index 2 sets a 3 x 2 lock, and index 0 sets (-1, -1).
                aspect->setProperty("selected", 2);
                QCOMPARE(crop.aspectLock(), QSize(3, 2));
                aspect->setProperty("selected", 0);
                QCOMPARE(crop.aspectLock(), QSize(-1, -1));
            }
            // Reset so the tool is not left with its keyboard blocked after this pass.
            entry->setProperty("isEditing", false);
        }
    }

    // Box and ellipse show Accept and Cancel; the lasso does not.
    void selectionControlsLoad_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("buttons");
        QTest::newRow("box") << 0 << true;
        QTest::newRow("ellipse") << 1 << true;
        QTest::newRow("lasso") << 2 << false;
    }

    // The selection controls show the combine mode, write a clicked mode straight to the tool, bind
    // the feather slider and show Accept and Cancel (box and ellipse) only while a shape is pending.
    void selectionControlsLoad()
    {
        QFETCH(int, which);
        QFETCH(bool, buttons);
        std::unique_ptr<SelectionToolBase> tool;
        if (which == 0) tool = std::make_unique<BoxSelectTool>();
        if (which == 1) tool = std::make_unique<EllipseSelectTool>();
        if (which == 2) tool = std::make_unique<LassoSelectTool>();
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), this);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:///Qml/") + tool->basicControls()));
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        item->setProperty("tool", QVariant::fromValue<QObject*>(tool.get()));
        // Indexed by each tooltip's position in tips: 0 Replace, 1 Add, 2 Remove.
        QQuickItem* modes[3] = {};
        QQuickItem* feather = nullptr;
        QQuickItem* accept = nullptr;
        const QStringList tips = {QStringLiteral("Replace Selection"), QStringLiteral("Add To Selection"),
                                  QStringLiteral("Remove From Selection")};
        for (QQuickItem* child : item->findChildren<QQuickItem*>()) {
            // indexOf returns -1 for any other tooltip, and such children are skipped.
            const int m = int(tips.indexOf(child->property("tooltip").toString()));
            if (m >= 0) modes[m] = child;
            if (child->property("propname").toString() == QLatin1String("featherSize")) feather = child;
            // Requiring a highlighted property picks out the Accept button rather than some other
            // item whose text is "Accept".
            if (child->property("text").toString() == QLatin1String("Accept") &&
                child->property("highlighted").isValid())
                accept = child;
        }
        QVERIFY(modes[0] && modes[1] && modes[2] && feather);
        QCOMPARE(accept != nullptr, buttons);
        QVERIFY(modes[0]->property("isChecked").toBool());
        // Setting mode 2 from the tool must check Remove and uncheck Replace, so the buttons
        // behave as one exclusive group.
        tool->setCombineMode(2);
        QVERIFY(modes[2]->property("isChecked").toBool());
        QVERIFY(!modes[0]->property("isChecked").toBool());
        // Emits the button's clicked signal directly, with an empty QVariant argument;
        // invokeMethod returns false if no such signal exists.
        QVERIFY(QMetaObject::invokeMethod(modes[1], "clicked", Q_ARG(QVariant, QVariant())));
        QCOMPARE(tool->combineMode(), 1);
        QCOMPARE(feather->property("maximum").toDouble(), 250.0);
        tool->setFeatherSize(12);
        QCOMPARE(feather->property("value").toDouble(), 12.0);
        // With no shape pending, the buttons' container is fully transparent.
        if (accept) QCOMPARE(accept->parentItem()->property("opacity").toDouble(), 0.0);
    }

    void moveControlsLoad()
    {
        MoveTool tool;
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), this);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:///Qml/") + tool.basicControls()));
        QQuickItem parent;
        // beginCreate and completeCreate let the item get a parent item before its creation
        // finishes; item is declared after parent, so it is destroyed first.
        std::unique_ptr<QObject> item(component.beginCreate(engine.rootContext()));
        QVERIFY2(item, qPrintable(component.errorString()));
        // Assumes the document's root is a QQuickItem; qobject_cast gives null otherwise.
        qobject_cast<QQuickItem*>(item.get())->setParentItem(&parent);
        component.completeCreate();
        item->setProperty("tool", QVariant::fromValue<QObject*>(&tool));
        QQuickItem* snap = nullptr;
        for (QQuickItem* child : item->findChildren<QQuickItem*>())
            if (child->property("propname").toString() == QLatin1String("snapEnabled")) snap = child;
        QVERIFY(snap);
        QCOMPARE(snap->property("label").toString(), QStringLiteral("Enable Snapping"));
        QVERIFY(snap->property("isChecked").toBool());
        tool.setSnapEnabled(false);
        QVERIFY(!snap->property("isChecked").toBool());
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
        // The document's settings property must be the very settings object the tool holds.
        QCOMPARE(item->property("settings").value<QObject*>(), static_cast<QObject*>(tool->settings()));
        if (!eraser) {
            // The blend-mode box follows the settings and writes a new choice without undo.
            QQuickItem* combo = nullptr;
            // All three checks must hold, so the box is picked out from other combo boxes.
            for (QQuickItem* child : item->findChildren<QQuickItem*>())
                if (child->property("selected").isValid() && child->property("model").isValid() &&
                    child->property("tooltip").toString() == QLatin1String("Blend Mode"))
                    combo = child;
            QVERIFY(combo);
            // Here the settings' blend-mode value and the box index are the same number: 3 shows
            // as 3, and choosing 5 writes 5.
            tool->settings()->setBlendMode(3);
            QCOMPARE(combo->property("selected").toInt(), 3);
            combo->setProperty("selected", 5);
            QCOMPARE(tool->settings()->blendMode(), 5);
            // Passes only if every earlier test left the counter at 0.
            QCOMPARE(noUndoWrites, 1);
            noUndoWrites = 0;
        }
    }
};

// Creates the application and runs the private slots in the order they are declared.
QTEST_MAIN(TestToolControls)
#include "tst_toolcontrols.moc"
