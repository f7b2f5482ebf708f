/*
 * Previews the clipboard's image and drives the new-project dialog. The controller's one-second
 * timer calls ClipboardProvider::refresh, which either takes an immediate answer on the GUI thread
 * or starts one reader thread. That thread posts sizeDeclared and finishRead back to the
 * provider's thread, so the controller can propose the header's size first and the decoded size
 * later. The thread and the destructor share m_cancel. At Ok the dialog checks acceptError, and
 * runNewProjectDialog then builds the document with createProject.
 */
#include "app/dialogs/NewProjectController.h"

#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/MessageDialog.h"
#include "app/Morvanta.h"
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/commands/ClipboardAccess.h"
#include "imaging/ImageSurface.h"

#include <QCoreApplication>
#include <QDialog>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace {
// Sizes and resolutions beyond this are refused by the document anyway; the bound keeps the
// conversions inside int.
constexpr double kMaxValue = 1.0e9;

int clampToInt(double value)
{
    if (!std::isfinite(value)) return 1;
    return int(std::lround(std::clamp(value, 1.0, kMaxValue)));
}
} // namespace

ClipboardProvider::ClipboardProvider(QObject* parent) : ImageProvider(parent) {}

ClipboardProvider::~ClipboardProvider()
{
    // With no thread there is nothing to stop or wait for.
    if (!m_thread) return;
    // The reading looks at the flag at least every 50 ms and never waits for this thread.
    m_cancel = true;
    // The thread's lambda uses this and m_cancel, so it must end before the members are destroyed.
    m_thread->wait();
    delete m_thread;
}

bool ClipboardProvider::take(const ClipboardImage& offered)
{
    // Undecoded or null offers keep the stored image.
    if (offered.status != ClipboardImage::Decoded || offered.image.isNull()) return false;
    // Only a size change counts as a new image: a different picture of the same size is not taken.
    if (offered.image.size() == m_image.size()) return false;
    m_image = offered.image.convertToFormat(QImage::Format_ARGB32);
    Q_EMIT imageChanged();
    return true;
}

bool ClipboardProvider::refresh()
{
    // One read at a time, and a running read replaces nothing now, hence false.
    if (m_thread) return false;
    m_reading = clipboardAccess()->beginRead();
    // An immediate reading runs here on the GUI thread, and its result is taken before returning.
    if (m_reading->isImmediate()) {
        const ClipboardImage offered = m_reading->run();
        m_reading.reset();
        return take(offered);
    }
    // Only the destructor sets the flag, but it is cleared before each new thread.
    m_cancel = false;
    // A raw pointer is safe here because m_reading is reset only after the thread has been waited
    // for.
    ClipboardReading* reading = m_reading.get();
    m_thread = QThread::create([this, reading] {
        const ClipboardImage offered = reading->run(&m_cancel, [this](QSize size) {
            // Runs on the reading thread, so the signal is posted to the provider's thread to be
            // emitted there.
            QMetaObject::invokeMethod(this, [this, size] { Q_EMIT sizeDeclared(size); }, Qt::QueuedConnection);
        });
        // This is the thread's last step, so the wait in finishRead is short.
        QMetaObject::invokeMethod(this, [this, offered] { finishRead(offered); }, Qt::QueuedConnection);
    });
    m_thread->start();
    return false;
}

void ClipboardProvider::finishRead(const ClipboardImage& offered)
{
    // Ignores a call when no read is running.
    if (!m_thread) return;
    m_thread->wait(); // it has posted this as its last work
    delete m_thread;
    m_thread = nullptr;
    m_reading.reset();
    Q_EMIT readFinished(take(offered));
}

NewProjectController::NewProjectController(QObject* parent)
    : QObject(parent), m_clipboard(new ClipboardProvider(this)), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &NewProjectController::onTimerTicked);
    connect(m_clipboard, &ClipboardProvider::sizeDeclared, this, &NewProjectController::proposeClipboardSize);
    // A decoded size equal to the one the header declared is ignored by proposeClipboardSize.
    connect(m_clipboard, &ClipboardProvider::readFinished, this, [this](bool replaced) {
        if (!replaced) return;
        proposeClipboardSize(m_clipboard->image().size());
        Q_EMIT clipboardImageChanged();
        Q_EMIT paramChanged();
    });
    // The first poll runs at once, so a clipboard image is seen as soon as the dialog opens.
    m_timer->start(1000);
    onTimerTicked();
}

void NewProjectController::proposeClipboardSize(const QSize& size)
{
    // Re-proposing the same size on every tick would overwrite the user's edits. With 640x480
    // proposed and 1024 typed since, the next 640x480 returns here.
    if (size.isEmpty() || size == m_proposed) return;
    m_proposed = size;
    setProjectWidth(size.width());
    setProjectHeight(size.height());
}

void NewProjectController::setProjectWidth(int width)
{
    width = std::max(width, 1);
    if (width == m_width) return;
    m_width = width;
    Q_EMIT paramChanged();
}

void NewProjectController::setProjectHeight(int height)
{
    height = std::max(height, 1);
    if (height == m_height) return;
    m_height = height;
    Q_EMIT paramChanged();
}

void NewProjectController::setProjectDpi(int dpi)
{
    dpi = std::max(dpi, 1);
    if (dpi == m_dpi) return;
    m_dpi = dpi;
    Q_EMIT paramChanged();
}

bool NewProjectController::hasClipboardImage() const
{
    return !m_clipboard->image().isNull();
}

void NewProjectController::setCreateFromClipboard(bool fromClipboard)
{
    // paramChanged is still emitted when true is refused, so a bound checkbox falls back to false.
    if (fromClipboard == m_fromClipboard) return;
    const QImage image = m_clipboard->image();
    if (fromClipboard && !image.isNull()) {
        m_fromClipboard = true;
        setProjectWidth(image.width());
        setProjectHeight(image.height());
    } else {
        m_fromClipboard = false;
    }
    Q_EMIT paramChanged();
}

ImageProvider* NewProjectController::clipboardImage() const
{
    return m_clipboard;
}

void NewProjectController::setFillTransparent(bool transparent)
{
    if (transparent == m_fillTransparent) return;
    m_fillTransparent = transparent;
    Q_EMIT fillTransparentChanged();
}

void NewProjectController::setFillCol(const QColor& colour)
{
    if (colour == m_fillCol) return;
    m_fillCol = colour;
    Q_EMIT fillColChanged();
}

void NewProjectController::setUnits(int units)
{
    // Keeps the unit to the four known ones, 0 to 3.
    units = std::clamp(units, 0, 3);
    if (units == m_units) return;
    m_units = units;
    Q_EMIT paramChanged();
}

// At 300 dpi, 2.54 cm gives 2.54 / 2.54 * 300 = 300 pixels.
double NewProjectController::convertToPixels(double value, int units, int dpi)
{
    switch (units) {
    case 1:
        return value * dpi;
    case 2:
        return value / 2.54 * dpi;
    case 3:
        return value / 25.4 * dpi;
    default:
        return value;
    }
}

double NewProjectController::convertUnits(double value, int from, int to, int dpi)
{
    // Guards the divisions below against a resolution of 0.
    if (dpi < 1) dpi = 1;
    const double pixels = convertToPixels(value, from, dpi);
    switch (to) {
    case 1:
        return pixels / dpi;
    case 2:
        return pixels / dpi * 2.54;
    case 3:
        return pixels / dpi * 25.4;
    default:
        return pixels;
    }
}

int NewProjectController::pixelsFromField(double value) const
{
    return clampToInt(convertToPixels(value, m_units, m_dpi));
}

// For 600 px shown in mm at 300 dpi, this gives 600 / 300 * 25.4 = 50.8.
double NewProjectController::fieldWidth() const
{
    return convertUnits(m_width, 0, m_units, m_dpi);
}

void NewProjectController::setFieldWidth(double value)
{
    setProjectWidth(pixelsFromField(value));
}

double NewProjectController::fieldHeight() const
{
    return convertUnits(m_height, 0, m_units, m_dpi);
}

void NewProjectController::setFieldHeight(double value)
{
    setProjectHeight(pixelsFromField(value));
}

QString NewProjectController::pixelResText() const
{
    return QStringLiteral("%1x%2").arg(m_width).arg(m_height);
}

QString NewProjectController::imageSizeText() const
{
    // For 800x600, 800 * 600 * 4 / 1048576 = 1.83, which shows as "2Mb".
    const double mib = double(m_width) * double(m_height) * 4.0 / 1048576.0;
    return QString::number(mib, 'f', 0) + QStringLiteral("Mb");
}

void NewProjectController::onTimerTicked()
{
    // True only for an immediate replacement; a threaded read reports through readFinished
    // instead.
    if (!m_clipboard->refresh()) return;
    proposeClipboardSize(m_clipboard->image().size());
    Q_EMIT clipboardImageChanged();
    Q_EMIT paramChanged();
}

Project* NewProjectController::createProject(QString* error) const
{
    Project* project = nullptr;
    const QImage image = m_clipboard->image();
    if (m_fromClipboard && !image.isNull()) {
        // The document gets its own copy of the pixels, apart from the provider's image.
        project = new Project(image.copy(), nullptr);
    } else {
        project = new Project(m_width, m_height, nullptr);
        if (project->isValid()) {
            // A transparent background is a 0x0 layer, which has no pixels to fill.
            auto* layer = m_fillTransparent ? new BitmapLayer(project, 0, 0)
                                            : new BitmapLayer(project, m_width, m_height);
            if (!m_fillTransparent) layer->pixels()->fill(m_fillCol.rgba());
            layer->setName(QStringLiteral("Background"));
            layer->notifySurfacesChanged();
            project->insertLayer(layer, nullptr);
        }
    }
    // This one check covers both paths, and the error string is read before the project is
    // deleted.
    if (!project->isValid()) {
        if (error) *error = project->errorString();
        delete project;
        return nullptr;
    }
    project->setDpi(m_dpi);
    return project;
}

QString NewProjectController::acceptError() const
{
    const QImage image = m_clipboard->image();
    // Follows the same branch as createProject, so the check matches what would be built.
    if (m_fromClipboard && !image.isNull()) return Project::canvasSizeError(image.width(), image.height());
    return Project::canvasSizeError(m_width, m_height);
}

int runNewProjectDialog(Morvanta* window)
{
    NewProjectController controller;
    QDialog* dialog = createDialog(window, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &controller, false);
    const int result = runModalDialog(dialog);
    delete dialog;
    if (result != DialogView::Accept) return result;
    // The dialog's Ok refuses a size the document refuses (acceptError); an Accept that came another way
    // still makes nothing of it.
    QString error;
    // The dialog's result is returned even when the document could not be made.
    Project* project = controller.createProject(&error);
    if (!project) {
        MessageDialog::showWarning(QCoreApplication::translate("Morvanta", "New Project"), error, true);
        return result;
    }
    window->addProject(project);
    return result;
}
