#pragma once

// Finds the editor's menus on a screenshot, by their colours and their lines of text, so that the
// tests that drive the real program with the mouse never depend on fonts or fixed places.

#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>

namespace screenmenus {

// Runs of light (text) pixels along one direction: the lines of text of a menu (alongY) or the titles
// of the menu bar. Runs closer than `gap` join; runs thinner than `minimum` (separator lines) are dropped.
inline QList<QPair<int, int>> lightRuns(const QImage& shot, const QRect& area, bool alongY, int gap, int minimum)
{
    QList<QPair<int, int>> runs;
    const int from = alongY ? area.top() : area.left();
    const int to = alongY ? area.bottom() : area.right();
    int start = -1, last = -1000;
    for (int i = from; i <= to; ++i) {
        bool light = false;
        const int a0 = alongY ? area.left() : area.top();
        const int a1 = alongY ? area.right() : area.bottom();
        for (int j = a0; j <= a1 && !light; ++j)
            light = qGray(alongY ? shot.pixel(j, i) : shot.pixel(i, j)) > 120;
        if (!light) continue;
        if (i - last > gap) {
            if (start >= 0 && last - start + 1 >= minimum) runs.append({start, last});
            start = i;
        }
        last = i;
    }
    if (start >= 0 && last - start + 1 >= minimum) runs.append({start, last});
    return runs;
}

// The menu bar: the topmost band whose rows are mostly the bar's colour (#282828).
inline QRect menuBar(const QImage& shot)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < shot.height() / 3; ++y) {
        int bar = 0;
        for (int x = 0; x < shot.width(); x += 4)
            if ((shot.pixel(x, y) & 0xffffff) == 0x282828) ++bar;
        const bool isBar = bar * 4 > shot.width() / 2;
        if (isBar && top < 0) top = y;
        if (isBar) bottom = y;
        if (!isBar && top >= 0) break;
    }
    return top < 0 ? QRect() : QRect(0, top, shot.width(), bottom - top + 1);
}

// The centres of the menu bar's titles, left to right.
inline QList<QPoint> titles(const QImage& shot, const QRect& bar)
{
    QList<QPoint> points;
    for (const auto& run : lightRuns(shot, bar, false, 12, 2))
        points << QPoint((run.first + run.second) / 2, bar.center().y());
    return points;
}

// The open popup menus below the bar (background #303030), left to right: pixels of that colour that
// were not so on `before`, a shot of the same screen with no menu open.
inline QList<QRect> popups(const QImage& shot, const QRect& bar, const QImage& before)
{
    QList<QRect> boxes;
    QRect current;
    for (int x = 0; x < shot.width(); ++x) {
        int top = -1, bottom = -1, count = 0;
        for (int y = bar.bottom() + 1; y < shot.height(); ++y)
            if ((shot.pixel(x, y) & 0xffffff) == 0x303030 && (before.pixel(x, y) & 0xffffff) != 0x303030) {
                if (top < 0) top = y;
                bottom = y;
                ++count;
            }
        if (count > 20) {
            current |= QRect(x, top, 1, bottom - top + 1);
        } else if (!current.isNull()) {
            if (current.width() > 40) boxes << current;
            current = QRect();
        }
    }
    if (!current.isNull() && current.width() > 40) boxes << current;
    return boxes;
}

// The centres of a popup's entries (its lines of text; separators left out), top to bottom.
inline QList<QPoint> entries(const QImage& shot, const QRect& popup)
{
    QList<QPoint> points;
    for (const auto& run : lightRuns(shot, popup.adjusted(4, 2, -4, -2), true, 3, 5))
        points << QPoint(popup.left() + popup.width() / 3, (run.first + run.second) / 2);
    return points;
}

} // namespace screenmenus
