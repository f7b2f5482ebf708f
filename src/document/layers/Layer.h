#pragma once

#include "imaging/ImageProvider.h"
#include "imaging/ImageSurface.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <atomic>

class BlendOp;
class ImageCanvas;
class LayerThumbnail;
class Project;
class QPainter;

// A layer of a project: name, type, visibility, opacity, blend mode, an optional mask and its
// thumbnail. The compositor drives every kind through the virtual operations below.
//
// Threading: the layer's content is changed under the project lock and read by composite passes
// (which hold it) on several pool threads at once. Visibility, opacity, blend mode and the mask
// flags may also be changed on the GUI thread without the lock (property edits of the interface),
// so they are atomics and the blend operator is a shared immutable instance that is never freed.
class Layer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSelected READ isSelected WRITE setIsSelected NOTIFY isSelectedChanged)
    Q_PROPERTY(bool isVisible READ isVisible WRITE setIsVisible NOTIFY isVisibleChanged)
    Q_PROPERTY(bool hasMask READ hasMask NOTIFY hasMaskChanged)
    Q_PROPERTY(bool isMaskSelected READ isMaskSelected WRITE setIsMaskSelected NOTIFY isMaskSelectedChanged)
    Q_PROPERTY(bool isMaskLinked READ isMaskLinked WRITE setIsMaskLinked NOTIFY isMaskLinkedChanged)
    Q_PROPERTY(bool isMaskEnabled READ isMaskEnabled WRITE setIsMaskEnabled NOTIFY isMaskEnabledChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(float opacity READ opacity WRITE setOpacity NOTIFY opacityChanged)
    Q_PROPERTY(LayerType layerType READ layerType NOTIFY layerTypeChanged)
    Q_PROPERTY(BlendMode blendMode READ blendMode WRITE setBlendMode NOTIFY blendModeChanged)
    Q_PROPERTY(ImageProvider* layerThumbnail READ layerThumbnail NOTIFY thumbnailChanged)
    Q_PROPERTY(ImageProvider* maskThumbnail READ maskThumbnailProvider NOTIFY thumbnailChanged)
public:
    enum LayerType {
        LayerType_Paint = 0,
        LayerType_Vector = 1,
        LayerType_Text = 2,
        LayerType_Adjustment = 3,
        LayerType_CameraRaw = 4,
        LayerType_Group = 5,
    };
    Q_ENUM(LayerType)

    enum BlendMode {
        BlendMode_Normal = 0,
        BlendMode_Multiply,
        BlendMode_Screen,
        BlendMode_Overlay,
        BlendMode_SoftLight,
        BlendMode_HardLight,
        BlendMode_ColourBurn,
        BlendMode_ColourDodge,
        BlendMode_LinearBurn,
        BlendMode_Add,
        BlendMode_Subtract,
        BlendMode_Difference,
        BlendMode_Lighten,
        BlendMode_Darken,
        BlendMode_Luminance,
        BlendMode_Colour,
        BlendMode_LinearLight,
        BlendMode_PinLight,
        BlendMode_VividLight,
        BlendMode_Exclusion,
    };
    Q_ENUM(BlendMode)

    Layer(int layerType, Project* project, QObject* parent = nullptr);
    ~Layer() override;

    Project* project() const { return m_project; }
    QString name() const { return m_name; }
    LayerType layerType() const { return LayerType(m_layerType); }
    BlendMode blendMode() const { return BlendMode(m_blendMode.load(std::memory_order_relaxed)); }
    bool isSelected() const { return m_isSelected; }
    bool isVisible() const { return m_isVisible.load(std::memory_order_relaxed); }
    bool hasMask() const { return m_mask != nullptr; }
    bool isMaskSelected() const { return m_isMaskSelected.load(std::memory_order_relaxed); }
    bool isMaskLinked() const { return m_isMaskLinked; }
    bool isMaskEnabled() const { return m_isMaskEnabled.load(std::memory_order_relaxed); }
    float opacity() const { return m_opacity.load(std::memory_order_relaxed); }
    // The shared operator of the current blend mode; never deleted, so a pass may keep using it.
    const BlendOp* blendOp() const { return m_blendOp.load(std::memory_order_acquire); }
    ImageSurface* mask() const { return m_mask; }
    LayerThumbnail* maskThumbnail() const { return m_maskThumbnail; }
    ImageProvider* maskThumbnailProvider() const;

    void setName(const QString& name);
    void setIsSelected(bool value);
    void setIsVisible(bool value);
    void setIsMaskLinked(bool value);
    void setOpacity(float value);
    void setBlendMode(BlendMode mode);
    void setBlendMode(int mode) { setBlendMode(BlendMode(mode)); }
    // Refused while the mask is disabled, unless value is false.
    void setIsMaskSelected(bool value);
    // Disabling also deselects the mask first.
    void setIsMaskEnabled(bool value);

    // The layer owns its current mask; the previous one is not deleted (it stays with the caller).
    void setMask(ImageSurface* surface);
    void copyPropertiesFrom(Layer* other);
    // Composites the layer's content over out (the composite of the layers below) over region.
    void compositeOnto(ImageSurface* out, ImageSurface* scratch, const StepRect& region);
    // The blend of compositeOnto with content already rendered (over the region).
    void compositeContentOnto(ImageSurface* out, const ImageSurface* content, const StepRect& region);
    // The same for the lowest layer drawn, onto an out whose region holds nothing yet: out cleared and
    // the layer composited over it, or, where that gives the same pixels, the content written straight
    // into out (opaque content in Normal mode at full opacity without a mask) or blended over nothing
    // (content that does not read what lies below).
    void compositeAsBottom(ImageSurface* out, ImageSurface* scratch, const StepRect& region);
    // Composites a live result that a tool or the filter preview made in the layer's place. With
    // asBottom the layer is the lowest drawn and out's region holds nothing yet: the result is blended
    // over out's outside colour as read, the pixels out would hold once cleared, and out is written
    // once instead of being cleared first and read back.
    void compositeSubstitute(ImageSurface* out, ImageSurface* substitute, const StepRect& region,
                             bool asBottom = false);
    void notifySurfacesChanged();

    virtual ImageProvider* layerThumbnail() = 0;
    virtual QRect bounds() const;
    virtual void moveBy(const QPoint& delta);
    virtual void resizeCanvas(const QRect& rect, bool clip);
    virtual void resizeImage(const QRect& oldRect, const QRect& newRect);
    virtual void rotateFlip(int op);
    virtual ImageSurface* paintSurface();
    virtual ImageSurface* pixelSurface();
    virtual Layer* clone() = 0;
    // On-canvas drawing for the current layer, called by the canvas while it paints; empty here.
    virtual void paintOverlay(ImageCanvas* canvas, QPainter* painter);
    // Runs before every composite pass, on the pass's thread, with the project lock held.
    virtual void prepareRender();
    // The layer's pixels over region; below is the composite of the layers below (read only).
    virtual ImageSurface* renderContent(ImageSurface* scratch, ImageSurface* below, const StepRect& region);
    // True when renderContent(out, nullptr, region) writes every pixel of region into out itself, each
    // one either opaque or fully clear (0): then it stands for clearing out and compositing Normal at
    // full opacity over it. False here.
    virtual bool rendersOpaqueInPlace() const;
    // True when renderContent never reads below: the lowest layer drawn is then blended over nothing
    // instead of over an out cleared first. False here.
    virtual bool ignoresBelow() const;

Q_SIGNALS:
    void isSelectedChanged();
    void isVisibleChanged();
    void hasMaskChanged();
    void isMaskSelectedChanged();
    void isMaskLinkedChanged();
    void isMaskEnabledChanged();
    void nameChanged();
    void opacityChanged();
    void layerParamChanged();
    void layerTypeChanged();
    void blendModeChanged();
    void thumbnailChanged();

protected:
    // Blends top through the layer's mask, opacity and mode over out's outside colour into out's
    // region: the pixels of clearing out and compositing top over it, out written once. Without top,
    // out's region is cleared.
    void blendOverNothing(ImageSurface* out, const ImageSurface* top, const StepRect& region);
    // A new mask thumbnail of the given canvas size replaces the old one (released later, since
    // the interface may still show it); it shows the mask if there is one.
    void replaceMaskThumbnail(int width, int height);
    void resizeMaskCanvas(const QRect& rect, bool clip);
    void rescaleMask(const QRect& oldRect, const QRect& newRect);
    void rotateFlipMask(int op);

    Project* m_project;
    QString m_name;
    int m_layerType;
    std::atomic<int> m_blendMode{0};
    bool m_isSelected = false;
    std::atomic<bool> m_isVisible{true};
    std::atomic<bool> m_isMaskSelected{false};
    bool m_isMaskLinked = true;
    std::atomic<bool> m_isMaskEnabled{true};
    std::atomic<float> m_opacity{1.0f};
    std::atomic<const BlendOp*> m_blendOp;
    ImageSurface* m_mask = nullptr;
    LayerThumbnail* m_maskThumbnail = nullptr;
};
