#include "items/InterfaceItems.h"
#include "items/Resources.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRegularExpression>
#include <QtTest>

// Stands in for the main window where a widget writes through the command glue.
class GlueRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList calls;
    Q_INVOKABLE void setNoUndo(QObject* target, const QString& name, const QVariant& value)
    {
        calls << QStringLiteral("setNoUndo");
        target->setProperty(name.toUtf8().constData(), value);
    }
    Q_INVOKABLE void setWithUndo(const QString&, QObject* target, const QString& name, const QVariant& value)
    {
        calls << QStringLiteral("setWithUndo");
        target->setProperty(name.toUtf8().constData(), value);
    }
};

class Target : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double amount MEMBER m_amount NOTIFY amountChanged)
    Q_PROPERTY(bool flag MEMBER m_flag NOTIFY flagChanged)
public:
    double m_amount = 20;
    bool m_flag = false;
Q_SIGNALS:
    void amountChanged();
    void flagChanged();
};

class TestWidgets : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        initMorvantaResources();
        registerInterfaceItemTypes("Morvanta");
    }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("."))); }

    void everyWidgetLoads_data()
    {
        QTest::addColumn<QString>("file");
        const QStringList files = QDir(QStringLiteral(":/Qml/Widgets")).entryList({QStringLiteral("*.qml")});
        QVERIFY(files.size() >= 23);
        for (const QString& f : files)
            QTest::newRow(qPrintable(f)) << f;
    }
    void everyWidgetLoads()
    {
        QFETCH(QString, file);
        QQmlEngine engine;
        GlueRecorder glue;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), &glue);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Qml/Widgets/") + file));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY(object);
    }

    void sliderBarMapping()
    {
        QQmlEngine engine;
        GlueRecorder glue;
        Target target;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), &glue);
        engine.rootContext()->setContextProperty(QStringLiteral("testTarget"), &target);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport \"qrc:/Qml/Widgets\"\n"
                          "SliderUpDown { target: testTarget; propname: \"amount\"; sliderMid: 20 }",
                          QUrl(QStringLiteral("qrc:/Qml/test.qml")));
        std::unique_ptr<QObject> slider(component.create());
        QVERIFY2(slider, qPrintable(component.errorString()));
        QVariant pos, value;
        QMetaObject::invokeMethod(slider.get(), "barPosition", Q_RETURN_ARG(QVariant, pos),
                                  Q_ARG(QVariant, 20.0));
        QCOMPARE(pos.toDouble(), 0.5);
        QMetaObject::invokeMethod(slider.get(), "valueAt", Q_RETURN_ARG(QVariant, value),
                                  Q_ARG(QVariant, 0.5));
        QCOMPARE(value.toDouble(), 20.0);
        // Typed values are clamped to the range and written without history.
        QMetaObject::invokeMethod(slider.get(), "setValue", Q_ARG(QVariant, 250.0));
        QCOMPARE(target.m_amount, 100.0);
        QCOMPARE(glue.calls, QStringList({QStringLiteral("setNoUndo")}));
    }

    // The text box clips its text to its inner area: that area holds a whole line, so no glyph is cut.
    void textEditBoxShowsWholeLines()
    {
        QQmlEngine engine;
        GlueRecorder glue;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), &glue);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport \"qrc:/Qml/Widgets\"\n"
                          "TextEditBox { width: 260; text: \"photo18.mvx Tgjpq\" }",
                          QUrl(QStringLiteral("qrc:/Qml/test3.qml")));
        std::unique_ptr<QObject> box(component.create());
        QVERIFY2(box, qPrintable(component.errorString()));
        auto* input = box->findChild<QQuickItem*>(QStringLiteral("input"));
        QVERIFY(input);
        QVERIFY(input->property("clip").toBool());
        const qreal line = input->property("contentHeight").toReal();
        QVERIFY(line > 0);
        QVERIFY2(input->height() >= line, qPrintable(QStringLiteral("%1 pixels for a line of %2").arg(input->height()).arg(line)));
    }

    void comboBoxWithoutTheSelectedEntryShowsNothing()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport \"qrc:/Qml/Widgets\"\n"
                          "ComboBox { model: [ { name: \"One\" } ]; selected: 3 }",
                          QUrl(QStringLiteral("qrc:/Qml/test2.qml")));
        std::unique_ptr<QObject> box(component.create());
        QVERIFY2(box, qPrintable(component.errorString()));
        QVariant shown, first;
        QMetaObject::invokeMethod(box.get(), "entryName", Q_RETURN_ARG(QVariant, shown), Q_ARG(QVariant, 3));
        QMetaObject::invokeMethod(box.get(), "entryName", Q_RETURN_ARG(QVariant, first), Q_ARG(QVariant, 0));
        QCOMPARE(shown.toString(), QString());
        QCOMPARE(first.toString(), QStringLiteral("One"));
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
