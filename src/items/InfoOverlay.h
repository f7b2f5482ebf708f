#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QWidget>

class QPainter;

#include "items/ImageCanvasItem.h"
class InfoItem;

// The table of facts over the navigator panel: image size, zoom, the pointer's image position and
// the colour there in RGB and HSL with alpha and a swatch. A plain widget lying over the declarative
// view as a child of the main window, placed and faded by an InfoItem of the navigator document.
// GUI thread only.
class InfoWidget : public QWidget
{
    Q_OBJECT
public:
    explicit InfoWidget(QWidget* parent = nullptr);
    ~InfoWidget() override;

    float opacity() const { return m_opacity; }
    void setOpacity(float opacity);
    float scale() const { return m_scale; }
    void setScale(float scale);
    bool containsMouse() const { return m_containsMouse; }
    InfoItem* item() const { return m_item; }
    void setItem(InfoItem* item);
    ImageCanvasItem* canvas() const { return m_canvas; }
    void setCanvas(ImageCanvasItem* canvas);
    // The widget that shows the declarative scene the item lives in; scene positions are mapped
    // through it into this widget's parent.
    void setView(QWidget* view);

    // What the table shows.
    struct Values
    {
        QSize imageSize;
        float zoom = 1.0f;
        QPoint pointer; // image coordinates
        QColor colour;  // the composite's colour there
    };
    // Draws the table for the values at an interface scale and opacity.
    static void paintTable(QPainter& painter, const Values& values, float scale, float opacity);
    // The zoom as a whole percentage, halves rounded away from zero ("33%" for 0.333).
    static QString zoomText(float zoom);

    // The geometry for an item rectangle given in scene coordinates (each value rounded to the
    // nearest integer), mapped through the view into the parent.
    QRect placement(const QRectF& sceneRect) const;

public Q_SLOTS:
    void reposition();

Q_SIGNALS:
    void containsMouseChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    float m_opacity = 0.0f;
    float m_scale = 1.0f;
    bool m_containsMouse = false;
    QPointer<InfoItem> m_item;
    QPointer<ImageCanvasItem> m_canvas;
    QPointer<QWidget> m_view;
};

// Marks where the information table stands in the navigator document: it places its InfoWidget over
// itself and hands it its opacity. Declared to documents as "InfoItem". Paints nothing.
class InfoItem : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QObject* infoWidget READ infoWidgetObject WRITE setInfoWidgetObject NOTIFY dummySignal)
    Q_PROPERTY(bool containsMouse READ containsMouse NOTIFY containsMouseChanged)
public:
    explicit InfoItem(QQuickItem* parent = nullptr);
    ~InfoItem() override;

    InfoWidget* infoWidget() const { return m_widget; }
    void setInfoWidget(InfoWidget* widget);
    QObject* infoWidgetObject() const { return m_widget.data(); }
    void setInfoWidgetObject(QObject* widget) { setInfoWidget(qobject_cast<InfoWidget*>(widget)); }
    bool containsMouse() const { return m_widget && m_widget->containsMouse(); }

    Q_INVOKABLE void updateWidget();

Q_SIGNALS:
    void dummySignal();
    void containsMouseChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QPointer<InfoWidget> m_widget;
};
