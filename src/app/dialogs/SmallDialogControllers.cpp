/*
 * Controllers for three small dialogs. Fill Selection starts from two settings keys and writes
 * them back only through storeSettings. Grid Options holds nothing itself: reads and writes go
 * straight to the canvas, and showGridOptions snapshots the four grid values so it can restore
 * them. About builds its texts on each read, from library version calls and a resource file.
 */
#include "app/dialogs/SmallDialogControllers.h"

#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/Morvanta.h"
#include "items/ImageCanvasItem.h"

#include <FreeImage.h>
#include <QDialog>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <QtGlobal>
#include <zlib.h>

namespace {
// The constructor and storeSettings share these keys; renaming one loses the choice users have
// already stored.
const QString TransparentKey = QStringLiteral("ClearTransparent");
const QString ColourKey = QStringLiteral("ClearColour");
} // namespace

// ---- Fill Selection ----

ClearSelectionController::ClearSelectionController(QObject* parent) : QObject(parent)
{
    const QSettings settings;
    m_fillTransparent = settings.value(TransparentKey, true).toBool();
    // The default is given as a QColor, so a missing key passes the type check below.
    const QVariant stored = settings.value(ColourKey, QColor(255, 255, 255, 255));
    // Only a stored colour counts: a string or number written by hand is not taken for one.
    QColor colour = stored.metaType().id() == QMetaType::QColor ? stored.value<QColor>() : QColor();
    m_fillCol = colour.isValid() ? colour : QColor(255, 255, 255, 255);
}

void ClearSelectionController::setFillTransparent(bool transparent)
{
    if (m_fillTransparent == transparent) return;
    m_fillTransparent = transparent;
    Q_EMIT fillTransparentChanged();
}

void ClearSelectionController::setFillCol(const QColor& colour)
{
    // An invalid colour is ignored, so m_fillCol stays a valid colour for fillColour and
    // storeSettings.
    if (!colour.isValid() || m_fillCol == colour) return;
    m_fillCol = colour;
    Q_EMIT fillColourChanged();
}

void ClearSelectionController::storeSettings() const
{
    QSettings settings;
    settings.setValue(TransparentKey, m_fillTransparent);
    // Stored as a QColor variant, the one type the constructor accepts when it reads the key back.
    settings.setValue(ColourKey, m_fillCol);
}

// ---- Grid options ----

GridOptionsController::GridOptionsController(ImageCanvasItem* canvas, QObject* parent)
    : QObject(parent), m_canvas(canvas)
{
    // Changes made on the canvas by other means reach the dialog's bindings through these
    // forwards.
    connect(canvas, &ImageCanvasItem::gridSizeXChanged, this, &GridOptionsController::xResChanged);
    connect(canvas, &ImageCanvasItem::gridSizeYChanged, this, &GridOptionsController::yResChanged);
    connect(canvas, &ImageCanvasItem::showGridChanged, this, &GridOptionsController::showGridChanged);
    connect(canvas, &ImageCanvasItem::snapToGridChanged, this, &GridOptionsController::snapToGridChanged);
}

int GridOptionsController::xRes() const
{
    return m_canvas->gridSizeX();
}

void GridOptionsController::setXRes(int size)
{
    // No range check here; the value goes to the canvas as given.
    m_canvas->setGridSizeX(size);
}

int GridOptionsController::yRes() const
{
    return m_canvas->gridSizeY();
}

void GridOptionsController::setYRes(int size)
{
    m_canvas->setGridSizeY(size);
}

bool GridOptionsController::showGrid() const
{
    return m_canvas->showGrid();
}

void GridOptionsController::setShowGrid(bool show)
{
    m_canvas->setShowGrid(show);
}

bool GridOptionsController::snapToGrid() const
{
    return m_canvas->snapToGrid();
}

void GridOptionsController::setSnapToGrid(bool snap)
{
    m_canvas->setSnapToGrid(snap);
}

int showGridOptions(ImageCanvasItem* canvas, QWidget* parent)
{
    if (!canvas) return DialogView::Reject;
    // Snapshot before the dialog opens, because every setter below writes to the canvas at once.
    const bool show = canvas->showGrid();
    const bool snap = canvas->snapToGrid();
    const int sizeX = canvas->gridSizeX();
    const int sizeY = canvas->gridSizeY();
    int result = DialogView::Reject;
    {
        GridOptionsController controller(canvas);
        QDialog* dialog = createDialog(parent, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &controller, false);
        result = runModalDialog(dialog);
        delete dialog;
    }
    // Reject, closing the window and any other result all restore the four values.
    if (result != DialogView::Accept) {
        canvas->setShowGrid(show);
        canvas->setSnapToGrid(snap);
        canvas->setGridSizeX(sizeX);
        canvas->setGridSizeY(sizeY);
    }
    return result;
}

// ---- About ----

QString AboutController::versionStr() const
{
    const QString site = Morvanta::websiteAddress();
    const QString name = QStringLiteral("Morvanta Version %2").arg(QStringLiteral("1.6.0"));
    // An empty address gives the bold name with no link.
    const QString link = site.isEmpty() ? name : QStringLiteral("<a href='%1'>%2</a>").arg(site, name);
    return QStringLiteral("<html><style type='text/css'>a:link { color:'#c0c0f0' }</style><b>%1</b><br></html>")
        .arg(link);
}

QString AboutController::infoStr() const
{
    return QStringLiteral("Logical Cores: %1").arg(QThread::idealThreadCount());
}

QStringList AboutController::libraries() const
{
    // The Qt and FreeImage versions come from the libraries at run time; zlib's comes from its
    // header at build time.
    return {QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion())),
            QStringLiteral("FreeImage %1").arg(QString::fromLatin1(FreeImage_GetVersion())),
            QStringLiteral("SOIL"),
            QStringLiteral("zlib %1").arg(QString::fromLatin1(ZLIB_VERSION))};
}

QString AboutController::creditStr() const
{
    // Paired with libraries() by position: the loop runs over names.size(), so both lists must
    // keep the same length and order.
    static const char* const sites[] = {"https://www.qt.io/", "https://freeimage.sourceforge.io/",
                                        "https://github.com/littlstar/soil", "https://zlib.net/"};
    QString list;
    const QStringList names = libraries();
    for (int i = 0; i < names.size(); ++i)
        list += QStringLiteral("<li><a href='%1'>%2</a></li>").arg(QLatin1String(sites[i]), names.at(i).toHtmlEscaped());
    return QStringLiteral("<html>Morvanta also makes use of the following open source software<ul>%1</ul></html>")
        .arg(list);
}

QStringList AboutController::changelog() const
{
    QFile file(QStringLiteral(":/Qml/Dialogs/Changelog.txt"));
    // A missing resource gives an empty list.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The final newline leaves an empty last element: "a\nb\n" splits into "a", "b", "", and this
    // trims it to "a", "b".
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
