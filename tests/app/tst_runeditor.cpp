#include <QFile>
#include <QProcess>
#include <QtTest>

// The start script run by `make run`: where the editor cannot start (no display at all, or a display
// that cannot be opened), it says so in one line naming a desktop session and Xvfb, and exits non-zero.
class TestRunEditor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cannotStartSaysWhy_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("platform");
        QTest::newRow("no display at all") << QString() << QString();
        QTest::newRow("a display that is not there") << QStringLiteral(":9877") << QStringLiteral("xcb");
    }
    void cannotStartSaysWhy()
    {
        QFETCH(QString, display);
        QFETCH(QString, platform);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
        if (!platform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral("bash"), {QStringLiteral(MORVANTA_SOURCE_DIR "/scripts/run-editor.sh"),
                                           QStringLiteral(MORVANTA_BUILD_DIR)});
        QVERIFY(run.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(run.readAll());
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() != 0, qPrintable(output));
        const QStringList lines = output.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QLatin1String("display")) && lines.first().contains(QLatin1String("Xvfb")),
                 qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TestRunEditor)
#include "tst_runeditor.moc"
