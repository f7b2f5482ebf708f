#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "app/dialogs/PreferencesController.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "items/CursorTable.h"
#include "items/Resources.h"

#include <QDialog>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

// The interface scale chosen in Preferences: applied at once (the dialog is built again at the new
// size), remembered under "UIScale", and taken back by anything but Ok.

namespace {
QQuickItem* scaleSelect(QDialog* dialog)
{
    auto* view = dialog->findChild<DialogView*>();
    return view && view->rootObject() ? view->rootObject()->findChild<QQuickItem*>(QStringLiteral("uiScaleSelect"))
                                      : nullptr;
}
} // namespace

class TestPreferences : public QObject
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
        registerFilters();
    }
    void cleanupTestCase()
    {
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }
    void cleanup() { QSettings().clear(); }

    // Each step of a dialog session: the entry the user picks (-1: none), then how that dialog ends
    // when nothing reopened it (1 Ok, 0 Cancel).
    void scale_data()
    {
        QTest::addColumn<float>("start");
        QTest::addColumn<QList<int>>("picks");
        QTest::addColumn<int>("ending");
        QTest::addColumn<QList<int>>("shownEntries");
        QTest::addColumn<float>("finalScale");
        QTest::newRow("2.0 then Ok") << 1.0f << QList<int>{2, -1} << 1 << QList<int>{0, 2} << 2.0f;
        QTest::newRow("2.0 then Cancel") << 1.0f << QList<int>{2, -1} << 0 << QList<int>{0, 2} << 1.0f;
        QTest::newRow("same entry") << 1.0f << QList<int>{0} << 0 << QList<int>{0} << 1.0f;
        QTest::newRow("1.5, 2.0, Cancel") << 1.0f << QList<int>{1, 2, -1} << 0 << QList<int>{0, 1, 2} << 1.0f;
        QTest::newRow("stored 1.5") << 1.5f << QList<int>{-1} << 1 << QList<int>{1} << 1.5f;
        QTest::newRow("2.0 back to 1.0, Ok") << 2.0f << QList<int>{0, -1} << 1 << QList<int>{2, 0} << 1.0f;
    }
    void scale()
    {
        QFETCH(float, start);
        QFETCH(QList<int>, picks);
        QFETCH(int, ending);
        QFETCH(QList<int>, shownEntries);
        QFETCH(float, finalScale);
        QSettings().setValue(QStringLiteral("UIScale"), start);
        auto window = std::make_unique<Morvanta>(QStringList{QStringLiteral("morvanta")});
        QCOMPARE(window->uiScale(), start);
        QList<int> shown;
        QList<float> dialogScales;
        setModalDialogRunner([&](QDialog* dialog) {
            QQuickItem* select = scaleSelect(dialog);
            if (!select) return int(DialogView::Reject);
            shown << select->property("selected").toInt();
            dialogScales << window->uiScale();
            const int pick = picks.isEmpty() ? -1 : picks.takeFirst();
            if (pick >= 0) select->setProperty("selected", pick);
            // A changed scale closed this dialog to build it again.
            if (dialog->result() == QDialog::Accepted && !dialog->isVisible() && pick >= 0 &&
                shown.last() != pick)
                return dialog->result();
            return ending;
        });
        window->onShowPreferences();
        setModalDialogRunner({});
        QCOMPARE(shown, shownEntries);
        QCOMPARE(window->uiScale(), finalScale);
        QCOMPARE(QSettings().value(QStringLiteral("UIScale")).toFloat(), finalScale);
        // Every dialog after the first is built at the scale chosen in the one before.
        for (int i = 1; i < dialogScales.size(); ++i)
            QCOMPARE(dialogScales.at(i), (QList<float>{1.0f, 1.5f, 2.0f}).at(shownEntries.at(i)));
    }

    // Every change of the window's scale is remembered.
    void scaleStored()
    {
        Morvanta window(QStringList{QStringLiteral("morvanta")});
        window.setUiScale(1.5f);
        QCOMPARE(QSettings().value(QStringLiteral("UIScale")).toFloat(), 1.5f);
        window.setUiScale(1.0f);
        QCOMPARE(QSettings().value(QStringLiteral("UIScale")).toFloat(), 1.0f);
    }
};

QTEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
