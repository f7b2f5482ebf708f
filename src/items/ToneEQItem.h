#pragma once

#include <QPointF>
#include <QPointer>
#include <QQuickPaintedItem>

#include "document/layers/ToneEQLevels.h"

// The tone-equaliser control of the raw-controls panel: draws the band responses of four levels
// objects (the active one with its four handles) and lets the user drag a handle per band, with one
// history step per drag when undoEnabled is set. The levels objects belong to their layer; the item
// only points at them, through guarded pointers (a layer that goes leaves the item with none), and
// repaints when their bands change (an undo, another control). GUI thread only.
class ToneEQItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(ToneEQLevels* rgbLevels READ rgbLevels WRITE setRgbLevels NOTIFY levelsChanged)
    Q_PROPERTY(ToneEQLevels* redLevels READ redLevels WRITE setRedLevels NOTIFY levelsChanged)
    Q_PROPERTY(ToneEQLevels* greenLevels READ greenLevels WRITE setGreenLevels NOTIFY levelsChanged)
    Q_PROPERTY(ToneEQLevels* blueLevels READ blueLevels WRITE setBlueLevels NOTIFY levelsChanged)
    Q_PROPERTY(int activeLevels READ activeLevels WRITE setActiveLevels NOTIFY activeLevelsChanged)
    Q_PROPERTY(bool undoEnabled READ undoEnabled WRITE setUndoEnabled NOTIFY undoEnabledChanged)
public:
    explicit ToneEQItem(QQuickItem* parent = nullptr);
    ~ToneEQItem() override;

    ToneEQLevels* rgbLevels() const { return m_levels[0].data(); }
    ToneEQLevels* redLevels() const { return m_levels[1].data(); }
    ToneEQLevels* greenLevels() const { return m_levels[2].data(); }
    ToneEQLevels* blueLevels() const { return m_levels[3].data(); }
    void setRgbLevels(ToneEQLevels* levels) { setLevels(0, levels); }
    void setRedLevels(ToneEQLevels* levels) { setLevels(1, levels); }
    void setGreenLevels(ToneEQLevels* levels) { setLevels(2, levels); }
    void setBlueLevels(ToneEQLevels* levels) { setLevels(3, levels); }
    // 0 the combined channels, 1 red, 2 green, 3 blue.
    int activeLevels() const { return m_activeLevels; }
    void setActiveLevels(int index);
    bool undoEnabled() const { return m_undoEnabled; }
    void setUndoEnabled(bool enabled);
    bool isDragging() const { return m_dragging; }
    int draggedHandle() const { return m_dragHandle; }

    void paint(QPainter* painter) override;

    // The response of a set of bands at t in 0..1 (before clamping).
    static float response(const ToneEQLevels* levels, float t);

public Q_SLOTS:
    void onMousePressed(int xPos, int yPos, int button);
    void onMouseReleased(int xPos, int yPos, int button);
    void onMouseMoved(int xPos, int yPos, int buttons);

Q_SIGNALS:
    void levelsChanged();
    void activeLevelsChanged();
    void undoEnabledChanged();

private:
    void setLevels(int index, ToneEQLevels* levels);
    ToneEQLevels* active() const;
    void drawCurve(QPainter* painter, const ToneEQLevels* levels, const QColor& colour, int penWidth,
                   bool full);

    QPointer<ToneEQLevels> m_levels[4];
    QMetaObject::Connection m_repaint[4];
    int m_activeLevels = 0;
    bool m_dragging = false;
    QPointF m_dragOffset;
    int m_dragHandle = -1;
    bool m_undoEnabled = false;
};

// Registers "ToneEQ" (creatable) and "ToneEQLevels" (uncreatable) in the module uri, version 1.0.
void registerToneEQTypes(const char* uri);
