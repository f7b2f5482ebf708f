#pragma once

#include "document/layers/Layer.h"

#include <QPointF>
#include <QTransform>

#include <QTextDocument>

class IconProvider;
class QTextLine;

// A text document that loads no resource its markup names: images, style sheets and backgrounds named
// by a file or URL stay empty (such a file may be endless, like /dev/zero, or huge). Parsing markup
// in one, or parenting a document to one, keeps that document from reading files too.
class ResourceFreeTextDocument : public QTextDocument
{
    Q_OBJECT
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// A layer of rich text placed at a floating-point position and drawn through a transform. The text is
// rendered into a surface of its own whenever the text, the alignment or the geometry changes; that
// surface is the layer's content. A new layer's name is empty and follows the first line of text
// until the user renames it.
//
// GUI thread only; the rendered surface is replaced or moved under the project lock, because
// composite passes read it.
class TextLayer : public Layer
{
    Q_OBJECT
    Q_PROPERTY(int align READ align WRITE setAlign NOTIFY alignChanged)
public:
    enum TextAlignment
    {
        LeftJustify = 0,
        CentreJustify = 1,
        RightJustify = 2
    };
    Q_ENUM(TextAlignment)

    explicit TextLayer(Project* project, QObject* parent = nullptr);
    ~TextLayer() override;

    QPointF position() const { return QPointF(m_x, m_y); }
    // Moves by whole pixels (the fractional part stays).
    void setPosition(const QPointF& position);
    // The position as stored (the project file reader places the text through it).
    void setPositionDirect(float x, float y) { m_x = x, m_y = y; }
    QTransform transform() const { return m_transform; }
    void setTransform(const QTransform& transform) { m_transform = transform; }
    QTextDocument* document() const { return m_document; }
    // Takes ownership; the old document is deleted.
    void setDocument(QTextDocument* document);
    int align() const { return m_align; }
    void setAlign(int align);
    ImageSurface* renderedSurface() const { return m_rendered; }

    // The laid-out text's padded bounding rectangle in the text's own coordinates; null when empty.
    QRect textBounds() const;
    static int alignmentOffset(const QTextLine& line, int align);
    // Clears the surface and draws the text into it.
    void render(ImageSurface* surface) const;
    // The text drawn into a new surface cropped to its content; the caller owns it.
    ImageSurface* rasterise() const;

    ImageProvider* layerThumbnail() override;
    QRect bounds() const override;
    void moveBy(const QPoint& delta) override;
    void resizeCanvas(const QRect& rect, bool clip) override;
    void resizeImage(const QRect& oldRect, const QRect& newRect) override;
    void rotateFlip(int op) override;
    Layer* clone() override;
    ImageSurface* renderContent(ImageSurface* scratch, ImageSurface* below, const StepRect& region) override;

public Q_SLOTS:
    void update();

Q_SIGNALS:
    void alignChanged();

private:
    // textBounds mapped through the transform and placed at the position; empty when the mapped
    // rectangle is not finite or larger than a canvas may be.
    QRect renderRect() const;

    float m_x = 0.0f;
    float m_y = 0.0f;
    QTransform m_transform;
    QTextDocument* m_document = nullptr;
    int m_align = CentreJustify;
    ImageSurface* m_rendered = nullptr;
    QString m_nameCache;
    IconProvider* m_thumbnail;
    // The parent of the document: a document whose parent is a text document loads no resource
    // itself but asks the parent, which answers nothing.
    ResourceFreeTextDocument* m_resourceBarrier = nullptr;
};
