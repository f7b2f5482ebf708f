#pragma once

#include "imaging/ImageSurface.h"

#include <QImage>

#include <QObject>
#include <QUuid>

// One dab shape: the procedural round dab (no image) or an image dab, dark where it paints and white
// where it does not. Shared by every brush that uses it; immutable once made. The null id names the
// default round dab, which always exists.
class IconProvider;
class ImageProvider;

class BrushDabSurface : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("imaging/ImageProvider.h")
    Q_PROPERTY(QString id READ idText CONSTANT)
    Q_PROPERTY(bool isProcedural READ isProcedural CONSTANT)
    Q_PROPERTY(float size READ size CONSTANT)
    Q_PROPERTY(ImageProvider* icon READ icon CONSTANT)
public:
    // A round dab of a nominal size and hardness with the given id.
    BrushDabSurface(const QUuid& id, float size, float hardness, QObject* parent = nullptr);
    // An image dab: a copy of the source flattened to opaque grey on white, origin (0, 0), a new id.
    explicit BrushDabSurface(const ImageSurface* source, QObject* parent = nullptr);
    ~BrushDabSurface() override;

    QUuid id() const { return m_id; }
    void setId(const QUuid& id) { m_id = id; }
    QString idText() const { return m_id.toString(QUuid::WithBraces); }
    const ImageSurface* image() const { return m_image; }
    bool isProcedural() const { return m_image == nullptr; }
    float size() const { return m_size; }
    float hardness() const { return m_hardness; }
    // A small picture of the dab: the round-dab picture (48 x 48), or the image scaled to at most 48.
    ImageProvider* icon() const;

    // The picture of a round dab of this hardness: opaque black where it paints fully, fading through
    // grey to white, premultiplied ARGB.
    static QImage roundDabPicture(float hardness, int width, int height);

    // The default round dab: null id, size 20, hardness 1. Lives until the process ends.
    static BrushDabSurface* defaultRoundDab();

    // The dab table that ids are looked up in (the brush-preset manager installs its own). Without
    // one, or when the table does not know an id, the default round dab is used.
    using Lookup = BrushDabSurface* (*)(const QUuid& id);
    static void setLookup(Lookup lookup);
    // The dab with this id: the null id and unknown ids give the default round dab.
    static BrushDabSurface* find(const QUuid& id);

private:
    QUuid m_id;
    ImageSurface* m_image = nullptr;
    float m_size = 20.0f;
    float m_hardness = 1.0f;
    IconProvider* m_icon = nullptr;
};
