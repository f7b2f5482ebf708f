#pragma once

// A private X server with the real editor on it, for the window tests: finds the programs they need,
// starts Xvfb on a free display, starts the editor with an environment of its own (configuration and
// runtime folders in the test's temporary folder), drives it with xdotool, takes screenshots with
// ImageMagick's import and, on failure, stops everything and reports with the program's output and a
// saved screenshot. Editor and server stop with the session (declare it after the temporary folder it
// uses, so that it goes first).

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class XSession
{
public:
    // The first display tried is base + (pid * step + offset) % span; the first one without a lock
    // file from there is taken. Each test has numbers of its own, so that tests running side by side
    // seldom try the same ones.
    struct Displays
    {
        int base = 500;
        int step = 1;
        int offset = 0;
        int span = 400;
    };

    // `name` names the screenshot saved on failure: morvanta-<name>-failure.png in the temporary folder.
    explicit XSession(const QString& name);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // The programs a test needs: Xvfb, ImageMagick's import, xdotool; a window manager (openbox) for
    // the tests that ask for one.
    enum Program { Server = 1, Screenshots = 2, Input = 4, AllPrograms = Server | Screenshots | Input, WindowManager = 8 };
    // Empty when the programs named are all there; otherwise why the test is skipped.
    QString missingProgram(int programs = AllPrograms);

    // The size of the screen of the server started next (1280 x 900 unless set).
    void setScreenSize(const QSize& size) { m_screenSize = size; }
    QSize screenSize() const { return m_screenSize; }
    // Starts the server (1280 x 900 or the size set, 24 bits, no TCP) and waits up to ten seconds for its socket, then
    // makes the editor's environment with its folders in `folder`, where screenshots go too. False
    // with error() set when the server did not start or come up.
    bool startServer(const QString& folder, const Displays& displays);
    // For a test that runs the editor inside its own process: call in main() before the application
    // is made. Starts the server as startServer() does and points this process at it (DISPLAY, the xcb
    // platform and, unless one is chosen, Qt Quick's software renderer); xdotool then drives the same
    // display. False with error() set when Xvfb is missing or the server did not start or come up.
    bool startServerForThisProcess(const Displays& displays);
    bool serverRunning() const { return m_server.state() == QProcess::Running; }
    // Starts openbox on the server (after startServer, before the editor) and waits up to ten seconds
    // until it manages the screen: windows then get frames, titles and focus as on a desktop. False
    // with error() set otherwise. It stops with the server.
    bool startWindowManager();
    // False when a window manager was started by startWindowManager and has ended since.
    bool windowManagerRunning() const
    {
        return m_windowManager.program().isEmpty() || m_windowManager.state() == QProcess::Running;
    }
    // Starts the editor (or `program`, another build of it) with these arguments, its output and
    // errors merged: false with error() set when it did not start.
    bool startEditor(const QStringList& arguments, const QString& program = QString());
    QString error() const { return m_error; }

    QProcessEnvironment& environment() { return m_env; }
    QString displayName() const { return m_displayName; }
    QProcess& editor() { return m_editor; }
    QProcess& server() { return m_server; }
    bool editorRunning() const { return m_editor.state() == QProcess::Running; }

    // The whole screen in RGB32, or a null image when import failed.
    QImage grab();
    // Runs xdotool, waiting up to `timeout` ms; true when it ended well. Its standard output goes to
    // `output` when given.
    bool xdo(const QStringList& arguments, QByteArray* output = nullptr, int timeout = 10000);
    // A key (xdotool's names, "ctrl+z"), or a run of them into the focused window.
    bool key(const QString& keys) { return xdo({QStringLiteral("key"), keys}); }
    bool click(const QPoint& p);
    // xdotool's standard output, trimmed: empty when it failed.
    QString xdoText(const QStringList& arguments);
    // The first visible window whose name matches `name` (a pattern, as xdotool searches), or empty.
    QString findWindow(const QString& name);
    // A window's place and size on the screen (xdotool's window id).
    QRect windowGeometry(const QString& window);
    // Focuses the first visible window whose name matches `window` (the editor's main window by
    // default) and then sends it a key, in a call of its own: keys chained after the window search
    // were lost on a quiet machine.
    bool focusAndKey(const QString& keys, const QString& window = QStringLiteral("Morvanta"));
    // The pointer to a point of the screen, once it is there.
    bool moveTo(const QPoint& p);
    // Drags with the left button in steps of `step` pixels along x, `pause` ms apart: the pauses set the
    // drag's speed (each move an event of its own), they wait for nothing.
    bool dragAlongX(int y, int x0, int x1, int step, int pause);
    // Presses the left button at `from` and moves to `to` in `steps` equal moves, `pause` ms apart (the
    // drag's speed), then rests `settle` ms (a held drag); the button stays down.
    bool pressAndDrag(const QPoint& from, const QPoint& to, int steps, int pause, int settle = 0);
    // The same, and lets the button go.
    bool drag(const QPoint& from, const QPoint& to, int steps, int pause, int settle = 0);

    // Waits, handling events, until `condition` holds (polled every `poll` ms) or `timeout` ms have
    // passed: whether it held. The way every window test waits for the state it checks.
    static bool waitUntil(const std::function<bool()>& condition, int timeout = 60000, int poll = 50);
    // The first visible window whose name matches `name` once there is one, or empty after `timeout` ms.
    QString waitForWindow(const QString& name, int timeout = 60000);
    // Waits until no visible window's name matches `name`: false when one still does after `timeout` ms.
    bool waitForNoWindow(const QString& name, int timeout = 60000);
    // Gives the window (xdotool's id) the input focus and waits until the server has it there.
    bool focusWindow(const QString& window);
    // The screen inside `area` (the whole screen when null) once it differs from `before` (a grab taken
    // earlier) and then shows the same in two grabs in a row; a null image after `timeout` ms, with
    // `seen` (when given) the last grab.
    QImage waitForChange(const QImage& before, const QRect& area = QRect(), int timeout = 60000, QImage* seen = nullptr);
    // The screen inside `area` once it differs from `before`, settled or not (for what moves on its own,
    // such as a selection's outline); null after `timeout` ms.
    QImage waitForDifference(const QImage& before, const QRect& area = QRect(), int timeout = 60000);
    // The window (xdotool's id) once it is drawn (more than a few colours: text, controls) and still in
    // two grabs in a row: its controls are loaded and take keys. Its part of the screen, or null after
    // `timeout` ms.
    QImage waitForDrawn(const QString& window, int timeout = 60000);
    // The same for a part of the screen.
    QImage waitForDrawn(const QRect& area, int timeout = 60000);
    // The screen inside `area` once two grabs in a row show the same; null after `timeout` ms.
    QImage waitForStill(const QRect& area = QRect(), int timeout = 60000);
    // Sends a key (or a run of them) and waits for the screen inside `area` to change and settle: the
    // settled screen, or null (the key was sent but nothing changed within `timeout` ms).
    QImage keyAndWaitForChange(const QString& keys, const QRect& area = QRect(), int timeout = 60000);

    // Sends the keys one by one, each once the screen has changed and settled after the one before (a
    // menu opened, its highlight moved): false at the first that changed nothing.
    bool keysEachChanging(const QStringList& keys, int timeout = 60000);

    // Types into the first visible window whose name matches `window`, one key per call with the window
    // focused first, each key once the window shows what the one before did (a number entry opens its
    // editor on the first key: a key sent before that would be lost). False at the first key that
    // changed nothing in the window.
    bool typeInto(const QString& window, const QStringList& keys, int timeout = 60000);

    // Polls the screen every 500 ms for up to 60 tries while the editor runs until at least `pixels`
    // pixels show `colour` (see colourBox()); their box, or a null rectangle. `shot` keeps the last
    // screenshot.
    QRect waitForColour(QRgb colour, int pixels, QImage* shot);
    // Takes a screenshot every `pause` ms (the first after `firstPause` ms, `pause` when negative)
    // while the editor runs, up to `attempts` times, until `condition` holds for one: false when none
    // did. `shot` keeps the last screenshot.
    bool waitForScreen(const std::function<bool(const QImage&)>& condition, int attempts, int pause, QImage* shot,
                       int firstPause = -1);

    // Stops the editor (terminate, then kill after ten seconds) and the server. With a failure:
    // saves `shot` when there is one and fails the test with the failure and the program's output.
    void finish(const QString& failure = QString(), const QImage& shot = QImage());
    // finish() kills the editor at once instead of asking it to quit (for tests that leave it with a
    // question open or unsaved changes).
    void killEditorAtFinish() { m_killEditor = true; }
    // Saves the screenshot where finish() would.
    void saveFailureShot(const QImage& shot) const;
    // What the editor wrote (output and errors) until finish() stopped it.
    QByteArray programOutput() const { return m_output; }

private:
    bool launchServer(const Displays& displays);

    QString m_name;
    QString m_xvfb;
    QString m_grabber;
    QString m_xdotool;
    QString m_shotPath;
    QString m_displayName;
    QString m_error;
    QProcessEnvironment m_env;
    QByteArray m_output;
    bool m_killEditor = false;
    QSize m_screenSize{1280, 900};
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_editor;
    QString m_openbox;
};

// Pixel searches on screenshots (RGB32).
namespace screen {

// The navigator's copy of the image in the top-right corner of a screenshot.
QRect navigatorArea(const QImage& shot);
// The bounding box of the pixels of one colour inside `within` (the whole shot when null), and how
// many there are. The navigator's copy of the image and `alsoLeftOut` are left out.
QRect colourBox(const QImage& shot, QRgb colour, int* count, const QRect& within = QRect(),
                const QRect& alsoLeftOut = QRect());
// Pixels of one colour inside a rectangle.
int countColour(const QImage& shot, const QRect& r, QRgb colour);
// Pixels darker than `below` (grey level) inside a rectangle.
int darkPixels(const QImage& shot, const QRect& r, int below = 40);
// The bounding box of the pixels darker than `below` inside a rectangle.
QRect darkBox(const QImage& shot, const QRect& r, int below);

} // namespace screen
