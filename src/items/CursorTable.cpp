/*
 * Builds the table of pointer shapes from system shapes and embedded images, and picks the large
 * images with doubled hot spots at high resolution. initCursors builds every entry in a local
 * array and then copies it into the heap table, so a second call replaces all entries. appCursor
 * reads the table and falls back to the arrow, and freeCursors deletes it.
 */
#include "items/CursorTable.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <array>

namespace {

// Heap-held and freed by freeCursors: the framework deletes its shared shape data when the
// application object goes, so no cursor may be left for static destruction.
std::array<QCursor, ToolCursorCount>* cursors = nullptr;

// One image-backed cursor: its table index, the normal image's file name, its hot spot in the
// normal image's pixels, and the large image's file name.
struct ImageEntry
{
    int index;
    const char* normal;
    QPoint hotSpot;
    const char* large;
};

const QString CursorDir = QStringLiteral(":/UI/Qml/Images/Cursors/");

// Each index not given a system shape in initCursors, apart from Blank, appears here exactly once.
const ImageEntry ImageEntries[] = {
    {SizeH, "SizeH.png", {16, 16}, "Large/SizeH64.png"},
    {SizeV, "SizeV.png", {16, 16}, "Large/SizeV64.png"},
    {SizeNeSw, "SizeNE_SW.png", {16, 16}, "Large/SizeNE_SW64.png"},
    {SizeNwSe, "SizeNW_SE.png", {16, 16}, "Large/SizeNW_SE64.png"},
    {SizeAll, "SizeAll.png", {16, 16}, "Large/SizeAll64.png"},
    {CrossHair, "CrossHair.png", {16, 16}, "Large/CrossHair64.png"},
    {CrossHairAdd, "CrossHair_Add.png", {16, 16}, "Large/CrossHair_Add64.png"},
    {CrossHairSub, "CrossHair_Sub.png", {16, 16}, "Large/CrossHair_Sub64.png"},
    {Lasso, "Lasso.png", {5, 29}, "Large/Lasso64.png"},
    {LassoAdd, "Lasso_Add.png", {5, 29}, "Large/Lasso_Add64.png"},
    {LassoSub, "Lasso_Sub.png", {5, 29}, "Large/Lasso_Sub64.png"},
    {MoveArrow, "MoveArrow.png", {6, 4}, "Large/MoveArrow64.png"},
    {Rotate, "Rotate.png", {16, 16}, "Large/Rotate64.png"},
    {ColourDropper, "ColourDropper.png", {7, 24}, "Large/ColourDropper64.png"},
};

} // namespace

void initCursors()
{
    // With no primary screen the resolution stays 96, which is below the 97 threshold, so the
    // normal images are used.
    int dpi = 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) dpi = int(screen->logicalDotsPerInchX());
    initCursors(dpi);
}

void initCursors(int logicalDpiX)
{
    // For example, 120 dpi chooses the large Lasso image, and its hot spot {5, 29} becomes {10,
    // 58}.
    const bool large = logicalDpiX >= 97;
    // Allocated only on the first call; later calls overwrite the same array.
    if (!cursors) cursors = new std::array<QCursor, ToolCursorCount>();
    auto& t = *cursors;
    // Every index from Blank to ColourDropper is set either by the lines below or by the image
    // loop.
    QCursor made[ToolCursorCount];
    // Blank always uses its normal image with hot spot 16, 16, whatever the resolution.
    made[Blank] = QCursor(QPixmap(CursorDir + QStringLiteral("Blank.png")), 16, 16);
    made[Arrow] = QCursor(Qt::ArrowCursor);
    made[Cross] = QCursor(Qt::CrossCursor);
    made[OpenHand] = QCursor(Qt::OpenHandCursor);
    made[ClosedHand] = QCursor(Qt::ClosedHandCursor);
    made[SplitV] = QCursor(Qt::SplitVCursor);
    made[SplitH] = QCursor(Qt::SplitHCursor);
    made[IBeam] = QCursor(Qt::IBeamCursor);
    made[Wait] = QCursor(Qt::WaitCursor);
    made[Forbidden] = QCursor(Qt::ForbiddenCursor);
    for (const ImageEntry& e : ImageEntries) {
        const QString path = CursorDir + QLatin1String(large ? e.large : e.normal);
        const QPoint hot = large ? e.hotSpot * 2 : e.hotSpot;
        made[e.index] = QCursor(QPixmap(path), hot.x(), hot.y());
    }
    for (int i = 0; i < ToolCursorCount; ++i)
        t[size_t(i)] = made[i];
}

void freeCursors()
{
    // A second call deletes null, which does nothing.
    delete cursors;
    cursors = nullptr;
}

QCursor appCursor(int index)
{
    // Also covers calls before initCursors and after freeCursors.
    if (!cursors || index < 0 || index >= ToolCursorCount) return QCursor(Qt::ArrowCursor);
    return (*cursors)[size_t(index)];
}
