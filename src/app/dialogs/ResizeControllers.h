#pragma once

#include <QObject>
#include <QRect>
#include <QString>

class Project;

// The controller of the Resize Image dialog ("Dialogs/ResizeImageDialog.qml"): the new pixel size and
// resolution of the whole document. Sizes and resolution are clamped to at least 1; the upper end is
// the dialog fields' and, when the command runs, the document's own limits. Built on the stack each
// time the dialog opens; GUI thread only.
class ResizeImageController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString controls READ controls CONSTANT)
    Q_PROPERTY(QString buttonBarControls READ buttonBarControls CONSTANT)
    Q_PROPERTY(int originalWidth READ originalWidth CONSTANT)
    Q_PROPERTY(int originalHeight READ originalHeight CONSTANT)
    Q_PROPERTY(int projectWidth READ projectWidth WRITE setProjectWidth NOTIFY paramChanged)
    Q_PROPERTY(int projectHeight READ projectHeight WRITE setProjectHeight NOTIFY paramChanged)
    Q_PROPERTY(int projectDpi READ projectDpi WRITE setProjectDpi NOTIFY paramChanged)
    Q_PROPERTY(bool constrainProportions READ constrainProportions WRITE setConstrainProportions NOTIFY
                   paramChanged)
public:
    explicit ResizeImageController(Project* project, QObject* parent = nullptr);

    QString controls() const { return QStringLiteral("Dialogs/ResizeImageDialog.qml"); }
    QString buttonBarControls() const { return QStringLiteral("Dialogs/OkCancelButtons.qml"); }
    int originalWidth() const { return m_originalWidth; }
    int originalHeight() const { return m_originalHeight; }
    int projectWidth() const { return m_width; }
    void setProjectWidth(int width);
    int projectHeight() const { return m_height; }
    void setProjectHeight(int height);
    int projectDpi() const { return m_dpi; }
    void setProjectDpi(int dpi);
    bool constrainProportions() const { return m_constrain; }
    void setConstrainProportions(bool constrain);

    // The new image: at (0, 0), projectWidth x projectHeight.
    QRect imageRect() const { return QRect(0, 0, m_width, m_height); }
    // Why the document cannot take the new size (empty when it can): asked by the dialog at Ok, which
    // stays open with its values while the reason shows.
    Q_INVOKABLE QString acceptError() const;

Q_SIGNALS:
    void paramChanged();

private:
    int m_originalWidth;
    int m_originalHeight;
    int m_width;
    int m_height;
    int m_dpi;
    bool m_constrain = true;
};

// The controller of the Resize Canvas dialog ("Dialogs/ResizeCanvasDialog.qml"): the new canvas size
// and the anchor that places the old image in it. GUI thread only.
class ResizeCanvasController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString controls READ controls CONSTANT)
    Q_PROPERTY(QString buttonBarControls READ buttonBarControls CONSTANT)
    Q_PROPERTY(int originalWidth READ originalWidth CONSTANT)
    Q_PROPERTY(int originalHeight READ originalHeight CONSTANT)
    Q_PROPERTY(int projectWidth READ projectWidth WRITE setProjectWidth NOTIFY paramChanged)
    Q_PROPERTY(int projectHeight READ projectHeight WRITE setProjectHeight NOTIFY paramChanged)
    Q_PROPERTY(int projectDpi READ projectDpi NOTIFY paramChanged)
    // Stored as plain ints (0, 1, 2) so the declarative document reads numbers back.
    Q_PROPERTY(int alignH READ alignH WRITE setAlignH NOTIFY paramChanged)
    Q_PROPERTY(int alignV READ alignV WRITE setAlignV NOTIFY paramChanged)
public:
    enum HorizontalAlignment { Left = 0, HCentre = 1, Right = 2 };
    Q_ENUM(HorizontalAlignment)
    enum VerticalAlignment { Top = 0, VCentre = 1, Bottom = 2 };
    Q_ENUM(VerticalAlignment)

    explicit ResizeCanvasController(Project* project, QObject* parent = nullptr);

    QString controls() const { return QStringLiteral("Dialogs/ResizeCanvasDialog.qml"); }
    QString buttonBarControls() const { return QStringLiteral("Dialogs/OkCancelButtons.qml"); }
    int originalWidth() const { return m_originalWidth; }
    int originalHeight() const { return m_originalHeight; }
    int projectWidth() const { return m_width; }
    void setProjectWidth(int width);
    int projectHeight() const { return m_height; }
    void setProjectHeight(int height);
    int projectDpi() const { return m_dpi; }
    int alignH() const { return m_alignH; }
    void setAlignH(int align);
    int alignV() const { return m_alignV; }
    void setAlignV(int align);

    // The new canvas in the coordinates of the old image: the anchor's side keeps its place, a centred
    // axis splits the change (halved toward zero); negative coordinates grow the canvas on that side.
    QRect canvasRect() const;
    // Why the document cannot take the new canvas size (empty when it can), asked at Ok as above.
    Q_INVOKABLE QString acceptError() const;

Q_SIGNALS:
    void paramChanged();

private:
    int m_originalWidth;
    int m_originalHeight;
    int m_width;
    int m_height;
    int m_dpi;
    int m_alignH = HCentre;
    int m_alignV = VCentre;
};
