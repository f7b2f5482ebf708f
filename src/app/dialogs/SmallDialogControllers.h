#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>

class ImageCanvasItem;
class QWidget;

// How Fill Selection fills the selected pixels: transparency or a solid colour. The choice starts
// from the settings "ClearTransparent" (default true) and "ClearColour" (default opaque white; a
// stored value that is not a valid colour gives opaque white too) and is stored back by
// storeSettings once the user accepts. GUI thread only.
class ClearSelectionController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString controls READ controls CONSTANT)
    Q_PROPERTY(QString buttonBarControls READ buttonBarControls CONSTANT)
    Q_PROPERTY(bool fillTransparent READ fillTransparent WRITE setFillTransparent NOTIFY fillTransparentChanged)
    Q_PROPERTY(QColor fillCol READ fillCol WRITE setFillCol NOTIFY fillColourChanged)
public:
    explicit ClearSelectionController(QObject* parent = nullptr);

    QString controls() const { return QStringLiteral("Dialogs/ClearSelectionDialog.qml"); }
    QString buttonBarControls() const { return QStringLiteral("Dialogs/OkCancelButtons.qml"); }
    bool fillTransparent() const { return m_fillTransparent; }
    void setFillTransparent(bool transparent);
    QColor fillCol() const { return m_fillCol; }
    void setFillCol(const QColor& colour);
    // The colour the command fills with: transparent black for the transparent choice.
    QColor fillColour() const { return m_fillTransparent ? QColor(0, 0, 0, 0) : m_fillCol; }

    void storeSettings() const;

Q_SIGNALS:
    void fillTransparentChanged();
    void fillColourChanged();

private:
    bool m_fillTransparent = true;
    QColor m_fillCol;
};

// The grid settings of the image canvas, forwarded both ways while the Grid Options dialog is open
// (it holds no values of its own). GUI thread only.
class GridOptionsController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString controls READ controls CONSTANT)
    Q_PROPERTY(QString buttonBarControls READ buttonBarControls CONSTANT)
    Q_PROPERTY(int xRes READ xRes WRITE setXRes NOTIFY xResChanged)
    Q_PROPERTY(int yRes READ yRes WRITE setYRes NOTIFY yResChanged)
    Q_PROPERTY(bool showGrid READ showGrid WRITE setShowGrid NOTIFY showGridChanged)
    Q_PROPERTY(bool snapToGrid READ snapToGrid WRITE setSnapToGrid NOTIFY snapToGridChanged)
public:
    explicit GridOptionsController(ImageCanvasItem* canvas, QObject* parent = nullptr);

    QString controls() const { return QStringLiteral("Dialogs/GridOptionsDialog.qml"); }
    QString buttonBarControls() const { return QStringLiteral("Dialogs/OkCancelButtons.qml"); }
    int xRes() const;
    void setXRes(int size);
    int yRes() const;
    void setYRes(int size);
    bool showGrid() const;
    void setShowGrid(bool show);
    bool snapToGrid() const;
    void setSnapToGrid(bool snap);

Q_SIGNALS:
    void xResChanged();
    void yResChanged();
    void showGridChanged();
    void snapToGridChanged();

private:
    ImageCanvasItem* m_canvas;
};

// Runs the Grid Options dialog over the parent for the canvas; every change shows at once and
// anything but Ok puts the four grid settings back. Returns the dialog's result.
int showGridOptions(ImageCanvasItem* canvas, QWidget* parent);

// The texts of the About dialog. No state.
class AboutController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString controls READ controls CONSTANT)
    Q_PROPERTY(QString buttonBarControls READ buttonBarControls CONSTANT)
    Q_PROPERTY(QString versionStr READ versionStr CONSTANT)
    Q_PROPERTY(QString infoStr READ infoStr CONSTANT)
    Q_PROPERTY(QString creditStr READ creditStr CONSTANT)
    Q_PROPERTY(QStringList libraries READ libraries CONSTANT)
    Q_PROPERTY(QStringList changelog READ changelog CONSTANT)
public:
    explicit AboutController(QObject* parent = nullptr) : QObject(parent) {}

    QString controls() const { return QStringLiteral("Dialogs/AboutDialog.qml"); }
    QString buttonBarControls() const { return QStringLiteral("Dialogs/OkButtons.qml"); }
    QString versionStr() const;
    QString infoStr() const;
    QString creditStr() const;
    // The libraries linked, with the versions of this build ("Qt 6.4.2", "FreeImage 3.18.0", ...).
    QStringList libraries() const;
    // The release notes (a resource file), newest first, one entry a line; headings start with
    // "Version ".
    QStringList changelog() const;
};
