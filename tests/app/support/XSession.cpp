/*
 * Runs a virtual X server (Xvfb) on a display number derived from the process id, optionally a
 * window manager (openbox) and the editor as child processes, and drives them through external
 * tools: ImageMagick's import grabs the root window and xdotool moves the pointer, types keys and
 * finds windows. missingProgram (or startServerForThisProcess) looks the tools up first;
 * startServer or startServerForThisProcess then fills m_env, the environment every later child
 * gets, before startEditor launches the editor. The wait helpers poll screenshots or xdotool
 * through waitUntil or waitForScreen, keeping the event loop running with QTest::qWait. finish and
 * the destructor end the editor, the window manager and the server in that order, and finish turns
 * a non-empty failure into a test failure carrying the editor's output.
 */
#include "XSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

XSession::XSession(const QString& name) : m_name(name) {}

XSession::~XSession()
{
    // The editor is killed as a QProcess going out of scope kills it; the server is asked to end first,
    // so that it takes its lock file and socket with it.
    if (m_editor.state() != QProcess::NotRunning) {
        m_editor.kill();
        m_editor.waitForFinished();
    }
    // The window manager gets a 10 s grace to end on terminate and is killed only if it lingers.
    if (m_windowManager.state() != QProcess::NotRunning) {
        m_windowManager.terminate();
        if (!m_windowManager.waitForFinished(10000)) m_windowManager.kill();
    }
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(10000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }
}

// Each requested flag looks its tool up on PATH and keeps the path for later calls; the first
// missing one's message comes back, or an empty string when all are found. The order decides which
// absence is reported: with both Xvfb and xdotool absent, only Xvfb is named.
QString XSession::missingProgram(int programs)
{
    if (programs & Server) {
        m_xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (m_xvfb.isEmpty()) return QStringLiteral("Xvfb is not installed");
    }
    if (programs & Screenshots) {
        m_grabber = QStandardPaths::findExecutable(QStringLiteral("import"));
        if (m_grabber.isEmpty()) return QStringLiteral("ImageMagick's import is not installed");
    }
    if (programs & Input) {
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (m_xdotool.isEmpty()) return QStringLiteral("xdotool is not installed");
    }
    if (programs & WindowManager) {
        m_openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (m_openbox.isEmpty()) return QStringLiteral("openbox is not installed");
    }
    return QString();
}

bool XSession::startWindowManager()
{
    // Falls back to its own lookup when missingProgram was not asked for WindowManager.
    if (m_openbox.isEmpty()) m_openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (m_openbox.isEmpty()) {
        m_error = QStringLiteral("openbox is not installed");
        return false;
    }
    QProcessEnvironment env = m_env;
    // HOME is the folder holding the screenshot file, so openbox's home-relative files land there
    // rather than in the user's home.
    env.insert(QStringLiteral("HOME"), QFileInfo(m_shotPath).absolutePath());
    m_windowManager.setProcessEnvironment(env);
    m_windowManager.setProcessChannelMode(QProcess::MergedChannels);
    m_windowManager.start(m_openbox, {QStringLiteral("--sm-disable")});
    if (!m_windowManager.waitForStarted(10000)) {
        m_error = QStringLiteral("openbox did not start");
        return false;
    }
    // A window manager announces itself on the root window; xdotool sees it as the active desktop.
    for (int i = 0; i < 100; ++i) {
        if (!xdoText({QStringLiteral("get_desktop")}).isEmpty()) return true;
        // An openbox that has exited will not come up; the loop stops so its merged output can go
        // into the error.
        if (m_windowManager.state() != QProcess::Running) break;
        QTest::qWait(100);
    }
    m_error = QStringLiteral("openbox did not take the screen: ") + QString::fromLocal8Bit(m_windowManager.readAll());
    return false;
}

namespace {

// Whether a server listens on the Unix socket at path: a socket file left by a server that is ending
// (or was killed) refuses the connection.
bool acceptsConnections(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // The path plus its terminating zero must fit sun_path, hence >=; a longer one counts as not
    // listening.
    if (size_t(name.size()) >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // SOCK_CLOEXEC keeps the probe's descriptor from being inherited by a child started at the
    // same moment.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A successful connect means the server listens; the descriptor is closed either way, so the
    // probe never stays connected.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

} // namespace

bool XSession::launchServer(const Displays& displays)
{
    // The first number is base + (pid * step + offset) mod span, so parallel test processes tend
    // to start apart: with base 10, step 7, offset 3, span 50 and pid 1000, 7003 mod 50 is 3 and
    // display 13 is tried first.
    int display = displays.base + int((getpid() * displays.step + displays.offset) % displays.span);
    // Another test may start a server on the same number at the same moment: the server that has the
    // number writes its process id into the lock file. Ours gives up when it loses; the next number is
    // tried then.
    for (int tries = 0; tries < 20; ++tries, ++display) {
        // Numbers whose lock file exists are skipped without a try; the loop's own ++display also
        // moves past a number that was lost.
        while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
            ++display;
        m_displayName = QStringLiteral(":%1").arg(display);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        // -noreset: the server stays as it is when its last client leaves (a probe, an xdotool call
        // between programs), instead of resetting while the next one connects. -ardelay: a key typed
        // by xdotool on a loaded machine may be held down for longer than the default repeat delay
        // (660 ms) before its release comes; the server must not repeat it ("clonee").
        m_server.start(m_xvfb, {m_displayName, QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("%1x%2x24").arg(m_screenSize.width()).arg(m_screenSize.height()), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                QStringLiteral("-noreset"), QStringLiteral("-ardelay"), QStringLiteral("30000")});
        // A server process that cannot be started at all is not retried on another number.
        if (!m_server.waitForStarted(10000)) {
            m_error = QStringLiteral("the X server did not start");
            return false;
        }
        const QString lock = QStringLiteral("/tmp/.X%1-lock").arg(display);
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
        // The server's process id is what a lock file written by our server contains.
        const qint64 pid = m_server.processId();
        const auto ours = [&] {
            QFile f(lock);
            // The lock file is written before the server listens, and a socket file may be left from
            // the last server on this number: ours once it takes connections.
            return f.open(QIODevice::ReadOnly) && f.readAll().trimmed().toLongLong() == pid &&
                   acceptsConnections(socket);
        };
        QElapsedTimer clock;
        clock.start();
        // Before the application is made there are no events to handle while waiting.
        while (!ours() && m_server.state() == QProcess::Running && clock.elapsed() < 30000) {
            if (QCoreApplication::instance())
                QTest::qWait(50);
            else
                QThread::msleep(50);
        }
        if (ours()) return true;
        // A server still running yet not ready after 30 s is a failure, not a reason to try
        // another number.
        if (m_server.state() == QProcess::Running) {
            m_error = QStringLiteral("the X server did not come up on %1").arg(m_displayName);
            return false;
        }
        // Our server exited (it lost the lock race): it is reaped and the next number is tried.
        m_server.waitForFinished();
    }
    // Reached after 20 tries in which our server exited.
    m_error = QStringLiteral("no free display for the X server");
    return false;
}

// m_xvfb must already be set by missingProgram(Server): unlike startServerForThisProcess, this
// does not look it up. Children get DISPLAY, the xcb platform, and config and runtime folders
// under `folder`, so the editor's settings stay in the test's folder; AddressSanitizer leak
// reports are turned off for them.
bool XSession::startServer(const QString& folder, const Displays& displays)
{
    m_shotPath = QDir(folder).filePath(QStringLiteral("shot.png"));
    if (!launchServer(displays)) return false;
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("DISPLAY"), m_displayName);
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(folder).filePath(QStringLiteral("config")));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    m_env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return true;
}

// Sets this process's own environment so the application made afterwards connects to the new
// server; launchServer copes with no application existing yet.
bool XSession::startServerForThisProcess(const Displays& displays)
{
    if (m_xvfb.isEmpty()) m_xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (m_xvfb.isEmpty()) {
        m_error = QStringLiteral("Xvfb is not installed");
        return false;
    }
    if (!launchServer(displays)) return false;
    qputenv("DISPLAY", m_displayName.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Xvfb has no accelerated OpenGL: the declarative views render in software.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    // Taken after the qputenv calls, so the xdotool and import children inherit the new DISPLAY.
    m_env = QProcessEnvironment::systemEnvironment();
    // Screenshots of this process's own windows need a file too.
    if (m_shotPath.isEmpty())
        m_shotPath = QDir::temp().filePath(QStringLiteral("morvanta-%1-shot-%2.png").arg(m_name).arg(QCoreApplication::applicationPid()));
    return true;
}

bool XSession::startEditor(const QStringList& arguments, const QString& program)
{
    m_editor.setProcessEnvironment(m_env);
    m_editor.setProcessChannelMode(QProcess::MergedChannels);
    // With no program given, the editor executable of this build tree is run.
    m_editor.start(program.isEmpty() ? QStringLiteral(MORVANTA_EXECUTABLE) : program, arguments);
    if (!m_editor.waitForStarted(10000)) {
        m_error = QStringLiteral("the editor did not start");
        return false;
    }
    return true;
}

// A null image comes back when import fails or takes longer than 20 s; callers test isNull. RGB32
// lets the screen helpers read scan lines as QRgb and compare pixels by value.
QImage XSession::grab()
{
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.start(m_grabber, {QStringLiteral("-window"), QStringLiteral("root"), m_shotPath});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return QImage();
    return QImage(m_shotPath).convertToFormat(QImage::Format_RGB32);
}

bool XSession::xdo(const QStringList& arguments, QByteArray* output, int timeout)
{
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.start(m_xdotool, arguments);
    // Success needs a normal exit with code 0 within the timeout; the output is still read on
    // failure.
    const bool ok = p.waitForFinished(timeout) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output) *output = p.readAllStandardOutput();
    return ok;
}

bool XSession::moveTo(const QPoint& p)
{
    // --sync: back once the pointer is there, so a click that follows lands on the spot. A pointer
    // already there does not move, and with a button held xdotool would wait for the move forever.
    QPoint at(-1, -1);
    // Parses the X= and Y= lines of the --shell output; if the query fails, `at` stays (-1, -1)
    // and the move goes ahead.
    for (const QString& line : xdoText({QStringLiteral("getmouselocation"), QStringLiteral("--shell")}).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("X="))) at.setX(line.mid(2).toInt());
        if (line.startsWith(QLatin1String("Y="))) at.setY(line.mid(2).toInt());
    }
    if (at == p) return true;
    return xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()), QString::number(p.y())});
}

bool XSession::click(const QPoint& p)
{
    // Clicks only once the pointer has reached the spot.
    return moveTo(p) && xdo({QStringLiteral("click"), QStringLiteral("1")});
}

QString XSession::xdoText(const QStringList& arguments)
{
    QByteArray output;
    // Failure and empty output both give an empty string.
    if (!xdo(arguments, &output)) return QString();
    return QString::fromLocal8Bit(output).trimmed();
}

QString XSession::findWindow(const QString& name)
{
    // Only the first id is kept when several visible windows match.
    return xdoText({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name})
        .section(QLatin1Char('\n'), 0, 0);
}

// Lines missing from the output leave the rectangle's defaults, so a failed query yields a null
// rectangle.
QRect XSession::windowGeometry(const QString& window)
{
    const QString out = xdoText({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    QRect r;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const int v = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QLatin1String("X="))) r.moveLeft(v);
        if (line.startsWith(QLatin1String("Y="))) r.moveTop(v);
        if (line.startsWith(QLatin1String("WIDTH="))) r.setWidth(v);
        if (line.startsWith(QLatin1String("HEIGHT="))) r.setHeight(v);
    }
    return r;
}

bool XSession::focusAndKey(const QString& keys, const QString& window)
{
    // The search walks the whole window tree: a window that goes meanwhile (a busy window closing, a
    // tooltip) fails it with BadWindow, so it is asked again until the window has the focus.
    const bool focused = waitUntil(
        [&] {
            return xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), window,
                        QStringLiteral("windowfocus"), QStringLiteral("--sync")});
        },
        20000, 100);
    // The keys are sent only after the window has the focus.
    return focused && key(keys);
}

// With a positive step, x runs from x0 while it stays at or below x1: x0 100, x1 130, step 20
// moves to 100 and 120 and releases at 120, never reaching 130.
bool XSession::dragAlongX(int y, int x0, int x1, int step, int pause)
{
    if (!moveTo(QPoint(x0, y))) return false;
    if (!xdo({QStringLiteral("mousedown"), QStringLiteral("1")})) return false;
    for (int x = x0; x <= x1; x += step) {
        if (!moveTo(QPoint(x, y))) return false;
        QTest::qWait(pause);
    }
    return xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
}

// Leaves button 1 held; drag releases it, other callers must. Each step's point is rounded from an
// exact fraction: from (0,0) to (10,0) in 3 steps visits x 3, 7 and 10, so the last step lands
// exactly on `to`.
bool XSession::pressAndDrag(const QPoint& from, const QPoint& to, int steps, int pause, int settle)
{
    if (!moveTo(from)) return false;
    if (!xdo({QStringLiteral("mousedown"), QStringLiteral("1")})) return false;
    for (int i = 1; i <= steps; ++i) {
        if (!moveTo(from + (to - from) * i / steps)) return false;
        QTest::qWait(pause);
    }
    if (settle > 0) QTest::qWait(settle);
    return true;
}

bool XSession::drag(const QPoint& from, const QPoint& to, int steps, int pause, int settle)
{
    return pressAndDrag(from, to, steps, pause, settle) && xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
}

// Up to 60 grabs 500 ms apart, about 30 s; the box comes from the matching grab, or a null
// rectangle when none matched.
QRect XSession::waitForColour(QRgb colour, int pixels, QImage* shot)
{
    QRect box;
    const auto shown = [&](const QImage& s) {
        int count = 0;
        box = screen::colourBox(s, colour, &count);
        return count >= pixels;
    };
    return waitForScreen(shown, 60, 500, shot) ? box : QRect();
}

// `shot` must not be null, as it is written on every attempt. The check stops at once when the
// editor is not running, so this suits only an editor started by startEditor.
bool XSession::waitForScreen(const std::function<bool(const QImage&)>& condition, int attempts, int pause,
                             QImage* shot, int firstPause)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        QTest::qWait(attempt == 0 && firstPause >= 0 ? firstPause : pause);
        if (m_editor.state() != QProcess::Running) return false;
        *shot = grab();
        if (!shot->isNull() && condition(*shot)) return true;
    }
    return false;
}

bool XSession::waitUntil(const std::function<bool()>& condition, int timeout, int poll)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The condition is checked before any wait, so one already true returns without delay.
        if (condition()) return true;
        if (clock.elapsed() >= timeout) return false;
        QTest::qWait(poll);
    }
}

QString XSession::waitForWindow(const QString& name, int timeout)
{
    QString window;
    // The id found is kept from inside the condition; it stays empty on timeout.
    waitUntil([&] { return !(window = findWindow(name)).isEmpty(); }, timeout, 100);
    return window;
}

bool XSession::waitForNoWindow(const QString& name, int timeout)
{
    return waitUntil([&] { return findWindow(name).isEmpty(); }, timeout, 100);
}

bool XSession::focusWindow(const QString& window)
{
    if (!xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window})) return false;
    // The windowfocus request is confirmed by reading back the focused window until it equals
    // `window`, for up to 10 s.
    return waitUntil([&] { return xdoText({QStringLiteral("getwindowfocus")}) == window; }, 10000);
}

// Settled means two grabs in a row equal to each other and different from `before`: grabs B, C, C
// after A return C at the third grab. A null image means it never settled within the timeout.
QImage XSession::waitForChange(const QImage& before, const QRect& area, int timeout, QImage* seen)
{
    const auto part = [&area](const QImage& shot) { return area.isNull() || shot.isNull() ? shot : shot.copy(area); };
    const QImage from = part(before);
    QImage last, settled;
    waitUntil(
        [&] {
            // An editor that ended shows nothing more.
            if (!m_editor.program().isEmpty() && m_editor.state() != QProcess::Running) return true;
            const QImage now = part(grab());
            // `seen` holds the latest crop even when the wait times out, for a failure shot.
            if (seen) *seen = now;
            const bool still = !now.isNull() && now == last;
            last = now;
            if (still && now != from) settled = now;
            return !settled.isNull();
        },
        timeout, 100);
    return settled;
}

QImage XSession::waitForDifference(const QImage& before, const QRect& area, int timeout)
{
    const auto part = [&area](const QImage& shot) { return area.isNull() || shot.isNull() ? shot : shot.copy(area); };
    const QImage from = part(before);
    QImage differing;
    waitUntil(
        [&] {
            const QImage now = part(grab());
            // Unlike waitForChange, returns the first differing crop without waiting for the
            // screen to settle.
            if (!now.isNull() && now != from) differing = now;
            return !differing.isNull();
        },
        timeout, 100);
    return differing;
}

QImage XSession::waitForDrawn(const QString& window, int timeout)
{
    return waitForDrawn(windowGeometry(window), timeout);
}

QImage XSession::waitForDrawn(const QRect& area, int timeout)
{
    QImage last, drawn;
    waitUntil(
        [&] {
            QImage now = grab();
            // An empty area never counts as drawn, so the wait runs its full timeout.
            if (now.isNull() || area.isEmpty()) return false;
            now = now.copy(area);
            QSet<QRgb> colours;
            // Every other row is sampled and counting stops at 16 distinct colours; drawn means at
            // least 16 and the same crop as the grab before.
            for (int y = 0; y < now.height() && colours.size() < 16; y += 2) {
                const QRgb* line = reinterpret_cast<const QRgb*>(now.constScanLine(y));
                for (int x = 0; x < now.width() && colours.size() < 16; ++x)
                    colours.insert(line[x] & 0xffffff);
            }
            if (colours.size() >= 16 && now == last) drawn = now;
            last = now;
            return !drawn.isNull();
        },
        timeout, 100);
    return drawn;
}

QImage XSession::waitForStill(const QRect& area, int timeout)
{
    QImage last, settled;
    waitUntil(
        [&] {
            QImage now = grab();
            // A null area compares the whole screen.
            if (!area.isNull() && !now.isNull()) now = now.copy(area);
            if (!now.isNull() && now == last) settled = now;
            last = now;
            return !settled.isNull();
        },
        timeout, 100);
    return settled;
}

QImage XSession::keyAndWaitForChange(const QString& keys, const QRect& area, int timeout)
{
    // Grabbed before the key, so the change waited for is the key's.
    const QImage before = grab();
    if (before.isNull() || !key(keys)) return QImage();
    return waitForChange(before, area, timeout);
}

bool XSession::keysEachChanging(const QStringList& keys, int timeout)
{
    // Each key must change the whole screen within the timeout, or the rest are not sent.
    for (const QString& k : keys)
        if (keyAndWaitForChange(k, QRect(), timeout).isNull()) return false;
    return true;
}

bool XSession::typeInto(const QString& window, const QStringList& keys, int timeout)
{
    const QString id = findWindow(window);
    if (id.isEmpty()) return false;
    // The window's area is read once; each key focuses the window again before it is typed.
    const QRect area = windowGeometry(id);
    for (const QString& k : keys) {
        const QImage before = grab();
        if (before.isNull() || !focusAndKey(k, window)) return false;
        if (waitForChange(before, area, timeout).isNull()) return false;
    }
    return true;
}

void XSession::saveFailureShot(const QImage& shot) const
{
    if (!shot.isNull()) shot.save(QDir::temp().filePath(QStringLiteral("morvanta-%1-failure.png").arg(m_name)));
}

void XSession::finish(const QString& failure, const QImage& shot)
{
    // An editor that has ended already: how, for the failure message.
    QString ended;
    // Set only when the editor had already ended before finish, so the message tells how it ended.
    if (!m_editor.program().isEmpty() && m_editor.state() != QProcess::Running) {
        m_editor.waitForFinished(1000);
        ended = m_editor.exitStatus() == QProcess::CrashExit
                    ? QStringLiteral("; the editor crashed")
                    : QStringLiteral("; the editor ended with %1").arg(m_editor.exitCode());
    }
    // Read before the editor is ended; kept in m_output as well.
    m_output = m_editor.readAll();
    const QByteArray& output = m_output;
    if (m_killEditor) {
        m_editor.kill();
        m_editor.waitForFinished(10000);
    } else {
        m_editor.terminate();
        if (!m_editor.waitForFinished(10000)) m_editor.kill();
    }
    // A window manager that ended before the test let it go: how, for the failure message.
    QString managerEnded;
    if (!m_windowManager.program().isEmpty() && m_windowManager.state() == QProcess::NotRunning)
        managerEnded = QStringLiteral("; the window manager had ended (%1): %2")
                           .arg(m_windowManager.exitStatus() == QProcess::CrashExit
                                    ? QStringLiteral("crashed")
                                    : QStringLiteral("exit code %1").arg(m_windowManager.exitCode()),
                                QString::fromLocal8Bit(m_windowManager.readAll()).trimmed());
    if (m_windowManager.state() != QProcess::NotRunning) {
        m_windowManager.terminate();
        if (!m_windowManager.waitForFinished(10000)) m_windowManager.kill();
    }
    // The server is asked to end and given 10 s; it is not killed here.
    m_server.terminate();
    m_server.waitForFinished(10000);
    // An empty failure means a passing test: only the cleanup happens.
    if (failure.isEmpty()) return;
    saveFailureShot(shot);
    const QString message = failure + ended + managerEnded + QStringLiteral("; program output: ") +
                            QString::fromLocal8Bit(output);
    QTest::qFail(qPrintable(message), __FILE__, __LINE__);
}

namespace screen {

// The top-right 330 x 260 pixels of the shot, which colourBox leaves out of every search.
QRect navigatorArea(const QImage& shot)
{
    // At most 200 x 120 (and its zoom slider) 16 below the menu bar, 56 from the right edge, with room
    // for its frame and its view switcher sliding out.
    return QRect(shot.width() - 330, 0, 330, 260);
}

// A null `within` means the whole shot; any other area is clipped to the shot. Pixels in the
// navigator area or in alsoLeftOut are skipped, alpha is ignored, and `count` receives the number
// of matches; the box is null when none match.
QRect colourBox(const QImage& shot, QRgb colour, int* count, const QRect& within, const QRect& alsoLeftOut)
{
    QRect box;
    *count = 0;
    const QRect navigator = navigatorArea(shot);
    const QRect area = within.isNull() ? shot.rect() : (within & shot.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            if (navigator.contains(x, y) || alsoLeftOut.contains(x, y)) continue;
            if ((line[x] & 0xffffff) == (colour & 0xffffff)) {
                box |= QRect(x, y, 1, 1);
                ++*count;
            }
        }
    }
    return box;
}

int countColour(const QImage& shot, const QRect& r, QRgb colour)
{
    int n = 0;
    // The rectangle is clipped to the shot before its scan lines are read.
    const QRect area = r & shot.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x)
            n += (line[x] & 0xffffff) == (colour & 0xffffff);
    }
    return n;
}

// Counts pixels whose grey level is below `below`; unlike countColour, r is used as given, without
// clipping to the shot.
int darkPixels(const QImage& shot, const QRect& r, int below)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(shot.pixel(x, y)) < below) ++n;
    return n;
}

QRect darkBox(const QImage& shot, const QRect& r, int below)
{
    QRect box;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(shot.pixel(x, y)) < below) box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace screen
