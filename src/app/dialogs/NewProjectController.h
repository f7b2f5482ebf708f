#pragma once

#include "document/commands/ClipboardAccess.h"
#include "imaging/ImageProvider.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>

class Morvanta;
class Project;
class QThread;
class QTimer;

// The image on the system clipboard, as the new-project dialog previews it. Holds one ARGB32 image,
// null at first. Another program's image is fetched and decoded on a thread of the provider's own
// (one read at a time), so the dialog never waits for it: its size comes first, from the header
// (sizeDeclared), the image when decoded (readFinished). GUI thread only; a read under way is
// cancelled and waited for when the provider goes.
class ClipboardProvider : public ImageProvider
{
    Q_OBJECT
public:
    explicit ClipboardProvider(QObject* parent = nullptr);
    ~ClipboardProvider() override;
    QImage image() const override { return m_image; }
    // Reads the clipboard's image unless a read is under way, and takes it when it decodes and its
    // size differs from the stored one's (a new image of the same size is not taken; damaged or
    // missing data keeps the stored one). True when the stored image was replaced at once (the answer
    // was known: imageChanged is emitted then); otherwise a read may be under way, whose end
    // readFinished tells.
    bool refresh();
    bool isReading() const { return m_thread != nullptr; }

Q_SIGNALS:
    // The size the header of the image being read declares, before it is decoded.
    void sizeDeclared(QSize size);
    // A read begun by refresh() has ended; replaced as refresh() returns.
    void readFinished(bool replaced);

private:
    bool take(const ClipboardImage& offered);
    void finishRead(const ClipboardImage& offered);

    QImage m_image;
    std::unique_ptr<ClipboardReading> m_reading;
    QThread* m_thread = nullptr;
    std::atomic_bool m_cancel{false};
};

// The controller of the new-project dialog ("Dialogs/NewProjectDialog.qml", Ok and Cancel): the size
// in pixels, the resolution and the background, or a document made from the clipboard's image. While
// it lives it polls the clipboard once a second and proposes a new clipboard image's size. Width,
// height and resolution are kept at 1 or more (a resolution of 0 would divide by zero in the unit
// conversions). GUI thread only.
class NewProjectController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString controls READ controls CONSTANT)
    Q_PROPERTY(QString buttonBarControls READ buttonBarControls CONSTANT)
    Q_PROPERTY(int projectWidth READ projectWidth WRITE setProjectWidth NOTIFY paramChanged)
    Q_PROPERTY(int projectHeight READ projectHeight WRITE setProjectHeight NOTIFY paramChanged)
    Q_PROPERTY(int projectDpi READ projectDpi WRITE setProjectDpi NOTIFY paramChanged)
    Q_PROPERTY(bool hasClipboardImage READ hasClipboardImage NOTIFY paramChanged)
    Q_PROPERTY(bool createFromClipboard READ createFromClipboard WRITE setCreateFromClipboard NOTIFY paramChanged)
    Q_PROPERTY(ImageProvider* clipboardImage READ clipboardImage NOTIFY clipboardImageChanged)
    Q_PROPERTY(bool fillTransparent READ fillTransparent WRITE setFillTransparent NOTIFY fillTransparentChanged)
    Q_PROPERTY(QColor fillCol READ fillCol WRITE setFillCol NOTIFY fillColChanged)
    // The dialog's size fields: the unit (0 pixels, 1 inches, 2 cm, 3 mm) and the width and height in
    // it. Writing a field writes the size in pixels, rounded to the nearest pixel.
    Q_PROPERTY(int units READ units WRITE setUnits NOTIFY paramChanged)
    Q_PROPERTY(double fieldWidth READ fieldWidth WRITE setFieldWidth NOTIFY paramChanged)
    Q_PROPERTY(double fieldHeight READ fieldHeight WRITE setFieldHeight NOTIFY paramChanged)
    // "800x600" and "2Mb": the size in pixels and the memory of its 32-bit pixels in whole MiB.
    Q_PROPERTY(QString pixelResText READ pixelResText NOTIFY paramChanged)
    Q_PROPERTY(QString imageSizeText READ imageSizeText NOTIFY paramChanged)
public:
    explicit NewProjectController(QObject* parent = nullptr);

    QString controls() const { return QStringLiteral("Dialogs/NewProjectDialog.qml"); }
    QString buttonBarControls() const { return QStringLiteral("Dialogs/OkCancelButtons.qml"); }

    int projectWidth() const { return m_width; }
    void setProjectWidth(int width);
    int projectHeight() const { return m_height; }
    void setProjectHeight(int height);
    int projectDpi() const { return m_dpi; }
    void setProjectDpi(int dpi);
    bool hasClipboardImage() const;
    bool createFromClipboard() const { return m_fromClipboard; }
    // True is taken only while the clipboard image is there; the size then becomes the image's.
    void setCreateFromClipboard(bool fromClipboard);
    ImageProvider* clipboardImage() const;
    bool fillTransparent() const { return m_fillTransparent; }
    void setFillTransparent(bool transparent);
    QColor fillCol() const { return m_fillCol; }
    void setFillCol(const QColor& colour);

    int units() const { return m_units; }
    void setUnits(int units);
    double fieldWidth() const;
    void setFieldWidth(double value);
    double fieldHeight() const;
    void setFieldHeight(double value);
    QString pixelResText() const;
    QString imageSizeText() const;

    // A value in a unit as pixels at a resolution, and a value converted between two units.
    static double convertToPixels(double value, int units, int dpi);
    static double convertUnits(double value, int from, int to, int dpi);

    // The new document (owned by the caller): the clipboard image as one layer "Background", or a
    // blank one of the chosen size whose layer "Background" is filled with the colour, or has no
    // pixels for a transparent background; its resolution is projectDpi. Null when the document
    // refuses the size, with its reason in *error.
    Project* createProject(QString* error = nullptr) const;
    // Why createProject would refuse the values (empty when it would not): asked by the dialog at Ok,
    // which stays open with its values while the reason shows.
    Q_INVOKABLE QString acceptError() const;

public Q_SLOTS:
    // One poll of the clipboard: a new image proposes its size.
    void onTimerTicked();

Q_SIGNALS:
    void paramChanged();
    void clipboardImageChanged();
    void fillTransparentChanged();
    void fillColChanged();

private:
    int pixelsFromField(double value) const;
    // A size the clipboard's image has (declared or decoded): proposed unless it was proposed last.
    void proposeClipboardSize(const QSize& size);

    int m_width = 800;
    int m_height = 600;
    int m_dpi = 72;
    bool m_fromClipboard = false;
    bool m_fillTransparent = false;
    QColor m_fillCol = QColor(255, 255, 255, 255);
    int m_units = 0;
    QSize m_proposed; // the clipboard size proposed last
    ClipboardProvider* m_clipboard;
    QTimer* m_timer;
};

// File > New: runs the dialog over the window and adds the document it makes (which becomes current
// and counts as modified until saved). A size the document refuses is refused at Ok: its reason shows
// over the dialog, which stays open with the values typed. Returns the dialog's result.
int runNewProjectDialog(Morvanta* window);
