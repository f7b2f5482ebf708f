/*
 * Each test builds a TextTool and a QQmlEngine whose "app" context property is this test object,
 * loads a controls document from the resources, hands it the tool through its "tool" property,
 * then finds items by tooltip or property and drives them through invoked methods, checking the
 * tool's state afterwards. The test object also serves as the app object: it lists font families,
 * records colour-pick requests and writes properties directly. initTestCase must run before any
 * document loads.
 */
#include "imaging/ColourTables.h"
#include "items/InterfaceItems.h"
#include "items/Resources.h"
#include "tools/TextTool.h"

#include <QFontDatabase>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtTest>

#include <memory>

// The text tool's controls document and its font list: they load, show the tool's settings, write
// them, and keep the keyboard away from the text while a pop-up has it.
class TestTextControls : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE QStringList fontFamilies() const { return QFontDatabase::families(); }
    // QStringList::indexOf gives -1 for a family that is not installed.
    Q_INVOKABLE int fontFamilyIndex(const QString& family) const { return int(fontFamilies().indexOf(family)); }
    // Only records what was asked for; no dialog opens, so a colour pick leaves the tool's colour
    // unchanged.
    Q_INVOKABLE void pickColourFromDialog(QObject* target, const QString& property)
    {
        colourTarget = target;
        colourProperty = property;
    }
    // Writes straight to the property by its UTF-8 name, so a control's change reaches the tool at
    // once.
    Q_INVOKABLE void setNoUndo(QObject* target, const QString& property, const QVariant& value)
    {
        target->setProperty(property.toUtf8().constData(), value);
    }
    Q_INVOKABLE void focusView() {}
    QObject* colourTarget = nullptr;
    QString colourProperty;

private:
    // Searches every descendant and returns the first whose tooltip matches exactly, or null when
    // none does.
    static QQuickItem* withTooltip(QObject* root, const QString& tooltip)
    {
        for (QQuickItem* child : root->findChildren<QQuickItem*>())
            if (child->property("tooltip").toString() == tooltip) return child;
        return nullptr;
    }
    // Calls the item's clicked function with one empty QVariant argument instead of sending mouse
    // events.
    static void click(QQuickItem* button) { QMetaObject::invokeMethod(button, "clicked", Q_ARG(QVariant, QVariant())); }

private Q_SLOTS:
    void initTestCase()
    {
        initColourTables();
        initMorvantaResources();
        registerInterfaceItemTypes("Morvanta");
    }
    void cleanupTestCase() { freeColourTables(); }

    void flagButtons_data()
    {
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("property");
        QTest::newRow("bold") << "Bold" << "bold";
        QTest::newRow("italic") << "Italic" << "italic";
        QTest::newRow("underline") << "Underline" << "underline";
        QTest::newRow("strike through") << "Strike Through" << "strikeThrough";
    }
    void flagButtons()
    {
        QFETCH(QString, tooltip);
        QFETCH(QString, property);
        TextTool tool;
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), this);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:///Qml/") + tool.basicControls()));
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        // The tool is set after creation, so the controls must pick it up through their bindings.
        item->setProperty("tool", QVariant::fromValue<QObject*>(&tool));
        QQuickItem* button = withTooltip(item.get(), tooltip);
        QVERIFY(button);
        const QByteArray name = property.toLatin1();
        // The button starts unchecked, so two clicks turn the flag on and then off again.
        QVERIFY(!button->property("isChecked").toBool());
        click(button);
        QVERIFY(tool.property(name.constData()).toBool());
        QVERIFY(button->property("isChecked").toBool());
        click(button);
        QVERIFY(!tool.property(name.constData()).toBool());
    }

    void sizeAlignmentAndColour()
    {
        TextTool tool;
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), this);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:///Qml/") + tool.basicControls()));
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        item->setProperty("tool", QVariant::fromValue<QObject*>(&tool));
        QQuickItem* size = withTooltip(item.get(), QStringLiteral("Font Size"));
        QVERIFY(size);
        // 24 is the tool's default size.
        QCOMPARE(size->property("value").toDouble(), 24.0);
        QMetaObject::invokeMethod(size, "setValue", Q_ARG(QVariant, 5000.0));
        // 5000 is limited to 4096 on its way into the tool.
        QCOMPARE(tool.pointSize(), 4096.0f);
        // Editing the size keeps the keys from the text, and gives them back when done.
        size->setProperty("isEditing", true);
        QVERIFY(tool.isKeyboardBlocked());
        size->setProperty("isEditing", false);
        QVERIFY(!tool.isKeyboardBlocked());
        // The three alignment buttons, checked by the tool's alignment.
        QList<QQuickItem*> aligns;
        // The alignment buttons are the items whose image name contains "Align"; the third one
        // found must set alignment 2.
        for (QQuickItem* child : item->findChildren<QQuickItem*>())
            if (child->property("unselectedImage").toString().contains(QLatin1String("Align"))) aligns << child;
        QCOMPARE(aligns.size(), 3);
        click(aligns.at(2));
        QCOMPARE(tool.align(), 2);
        QVERIFY(aligns.at(2)->property("isChecked").toBool());
        QVERIFY(!aligns.at(0)->property("isChecked").toBool());
        // The family field names the tool's family.
        QQuickItem* font = withTooltip(item.get(), QStringLiteral("Font Family: ") + tool.fontFamily());
        QVERIFY(font);
    }

    // The list shows every family, follows the tool's family, sets it while moving and holds the
    // keyboard while shown.
    void fontList()
    {
        TextTool tool;
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), this);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:///Qml/Widgets/FontList.qml")));
        std::unique_ptr<QObject> list(component.create());
        QVERIFY2(list, qPrintable(component.errorString()));
        list->setProperty("tool", QVariant::fromValue<QObject*>(&tool));
        const QStringList families = fontFamilies();
        // Two families are needed so that index 1 differs from index 0.
        QVERIFY(families.size() >= 2);
        // Set before showing, so the list must open at index 1.
        tool.setFontFamily(families.at(1));
        QMetaObject::invokeMethod(list.get(), "show");
        QVERIFY(tool.isKeyboardBlocked());
        QCOMPARE(list->property("families").toStringList(), families);
        QQuickItem* view = nullptr;
        for (QQuickItem* child : list->findChildren<QQuickItem*>())
            if (child->inherits("QQuickListView")) view = child;
        QVERIFY(view);
        QCOMPARE(view->property("currentIndex").toInt(), 1);
        // Moving the current index sets the tool's family while the list is still shown.
        view->setProperty("currentIndex", 0);
        QCOMPARE(tool.fontFamily(), families.at(0));
        // The other way round: a change in the tool moves the view to the last index.
        tool.setFontFamily(families.last());
        QCOMPARE(view->property("currentIndex").toInt(), int(families.size()) - 1);
        QMetaObject::invokeMethod(list.get(), "hide");
        QVERIFY(!tool.isKeyboardBlocked());
        // Hiding the list keeps the last family set rather than restoring an earlier one.
        QCOMPARE(tool.fontFamily(), families.last());
    }
};

QTEST_MAIN(TestTextControls)
#include "tst_textcontrols.moc"
