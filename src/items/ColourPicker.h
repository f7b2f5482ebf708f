#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QQuickPaintedItem>

// A hue ring around a saturation-value triangle, laid out for a 180 x 180 item. Hue, saturation and
// value are kept apart from the colour so a grey or black keeps the hue and saturation it had.
// Hue 0 is at the top and grows counter-clockwise. Declared to documents as "ColourPicker".
// GUI thread only.
class ColourPicker : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QColor colour READ colour WRITE setColour NOTIFY colourChanged)
    Q_PROPERTY(float red READ red NOTIFY colourChanged)
    Q_PROPERTY(float green READ green NOTIFY colourChanged)
    Q_PROPERTY(float blue READ blue NOTIFY colourChanged)
    Q_PROPERTY(float hue READ hue NOTIFY colourChanged)
    Q_PROPERTY(float saturation READ saturation NOTIFY colourChanged)
    Q_PROPERTY(float value READ value NOTIFY colourChanged)
public:
    enum DragMode
    {
        NoDrag = 0,
        RingDrag = 1,
        TriangleDrag = 2
    };

    explicit ColourPicker(QQuickItem* parent = nullptr);
    ~ColourPicker() override;

    QColor colour() const { return m_colour; }
    float red() const { return float(m_colour.redF()); }
    float green() const { return float(m_colour.greenF()); }
    float blue() const { return float(m_colour.blueF()); }
    float hue() const { return float(m_hue); }
    float saturation() const { return float(m_saturation); }
    float value() const { return float(m_value); }
    int dragMode() const { return m_dragMode; }
    const QImage& triangleImage() const { return m_triangle; }

    // Geometry of the 180 x 180 layout.
    static bool onRing(float x, float y);
    // The triangle coordinates (w along black -> pure hue, u along black -> white) of a point.
    static QPointF triangleCoordinates(float x, float y);
    static bool inTriangle(float x, float y);
    // Saturation and value of a point, each clamped to 0..1.
    static void saturationValueAt(float x, float y, double& saturation, double& value);
    static float hueAt(float x, float y);
    // The indicator's point in the triangle for a saturation and value.
    static QPoint triangleIndicator(double saturation, double value);
    // The hue indicator's centre for a hue.
    static QPoint ringIndicator(double hue);
    // The 360 x 360 saturation-value triangle for a hue.
    static QImage buildTriangle(double hue);

    void paint(QPainter* painter) override;
    void wheelEvent(QWheelEvent* event) override;
    // One wheel turn of delta units (120 a notch) changes the value by delta / 1000.
    void wheelBy(int delta);

public Q_SLOTS:
    void setColour(const QColor& colour);
    void onMousePressed(int x, int y, int button);
    void onMouseMoved(int x, int y, int buttons);
    void onMouseReleased(int x, int y, int button);

Q_SIGNALS:
    void colourChanged();

private:
    void applyPoint(int x, int y);

    QImage m_ring;
    QImage m_triangle;
    int m_dragMode = NoDrag;
    QColor m_colour{155, 55, 55};
    double m_hue = 0.0;
    double m_saturation = 0.0;
    double m_value = 0.0;
    double m_triangleHue = -1.0;
};

// A hue wheel for controls that choose only a hue: saturation grows from the centre to 65 % at the
// disc's edge; the indicator sits on a circle near the rim. Hue 0 at the top, counter-clockwise.
// Declared to documents as "HueSaturationPicker". GUI thread only.
class HueSaturationPicker : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(float hue READ hue WRITE setHue NOTIFY hueChanged)
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY isEditingChanged)
public:
    explicit HueSaturationPicker(QQuickItem* parent = nullptr);
    ~HueSaturationPicker() override;

    float hue() const { return m_hue; }
    // Clamped to 0..1; a value that is not a number is ignored.
    void setHue(float hue);
    bool isEditing() const { return m_isEditing; }
    const QImage& wheelImage() const { return m_wheel; }
    // The wheel picture for an item of width w and height h (drawn at four times, kept at twice).
    static QImage buildWheel(double w, double h);
    // The hue of an item point (0 for an empty item).
    float hueAt(float x, float y) const;

    void paint(QPainter* painter) override;

public Q_SLOTS:
    void onMousePressed(int x, int y, int button);
    void onMouseMoved(int x, int y, int buttons);
    void onMouseReleased(int x, int y, int button);

Q_SIGNALS:
    void hueChanged();
    void isEditingChanged();

private:
    QImage m_wheel;
    float m_hue = 0.0f;
    bool m_isEditing = false;
};
