#pragma once

#include "imaging/ImageSurface.h"

#include <array>
#include <cstdint>

// Blend operators: the compositing arithmetic under every layer, stroke, fill and paste.
//
// An operator combines a top surface (the source) over a bottom surface (the destination) into an out
// surface for the pixels of a StepRect, in 8-bit integer fixed point with straight alpha. Twenty
// colour modes are chosen by a blend-mode index; four stencil operators change only the bottom's
// alpha. Results are bit-exact to the documented integer formulas on every code path (scalar and
// SIMD alike).
//
// Ownership and threading:
// - Operators have no data members and every operation is const, so one operator may be used by
//   any number of threads at once on disjoint out pixels (callers keep writes disjoint and never
//   write a surface that another thread reads).
// - createBlendOp() returns a process-wide instance that lives until the process ends. It must never
//   be deleted; the protected destructor of BlendOp makes `delete` through a BlendOp pointer a
//   compile error. A layer that changes its blend mode simply swaps the pointer: pool threads still
//   compositing with the previous operator keep a valid object.
// - Any concrete class may also be built directly, typically as a local object
//   (`BlendNormal normal; normal.composite(...)`) or owned through its own class type.
// - reciprocalTable is computed at compile time: it exists before any code runs and is never written.

// Blend-mode indices: the layer's blend mode, the tools' blendMode properties and the project file
// all store these integers.
enum BlendModeIndex : int
{
    BlendIndex_Normal = 0,
    BlendIndex_Multiply = 1,
    BlendIndex_Screen = 2,
    BlendIndex_Overlay = 3,
    BlendIndex_SoftLight = 4,
    BlendIndex_HardLight = 5,
    BlendIndex_ColourBurn = 6,
    BlendIndex_ColourDodge = 7,
    BlendIndex_LinearBurn = 8,
    BlendIndex_Add = 9,
    BlendIndex_Subtract = 10,
    BlendIndex_Difference = 11,
    BlendIndex_Lighten = 12,
    BlendIndex_Darken = 13,
    BlendIndex_Luminance = 14,
    BlendIndex_Colour = 15,
    BlendIndex_LinearLight = 16,
    BlendIndex_PinLight = 17,
    BlendIndex_VividLight = 18,
    BlendIndex_Exclusion = 19,
    BlendIndex_Count = 20
};

// Entry 0 is 0, entry i (1..255) is 65536 / i + 1: a division by an alpha becomes a multiplication
// and a 16-bit shift.
constexpr std::array<std::uint32_t, 256> buildReciprocalTable()
{
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 1; i < 256; ++i)
        t[i] = 65536u / i + 1u;
    return t;
}
inline constexpr std::array<std::uint32_t, 256> reciprocalTable = buildReciprocalTable();

// Opacity to fixed point, once per call: opacity x 256 in single precision, truncated toward zero,
// clamped to 0..256 (NaN gives 0).
inline int blendOpacityToFixed(float opacity)
{
    const float o = opacity * 256.0f;
    if (!(o > 0.0f)) return 0;
    if (o >= 256.0f) return 256;
    return int(o);
}

class BlendOp
{
public:
    constexpr BlendOp() = default;
    BlendOp(const BlendOp&) = default;
    BlendOp& operator=(const BlendOp&) = default;

    // Writes out(p) = blend(bottom(p), top(p)) for every pixel p of the region walk: the region is
    // rect.rect clipped to out's rectangle, snapped inwards to the step grid (a step below 1 counts as
    // 1); rows top to bottom, pixels left to right. bottom and top are read with their edge rules
    // (wrap, else the outside colour), so they need not cover the region. Where the coverage
    // (opacity x top alpha) is 0 out(p) receives bottom(p) unchanged; unvisited pixels of out keep
    // their value. out may be the same surface as bottom or as top. An inverted rectangle (right
    // below left or bottom below top) is empty; a null out, bottom or top does nothing.
    virtual void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                           const StepRect& rect, float opacity) const = 0;
    // As composite, with each pixel's coverage also scaled by the low (blue) byte of mask(p), read
    // with the mask's edge rule. A null mask calls composite.
    virtual void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                                 const ImageSurface* mask, const StepRect& rect, float opacity) const = 0;
    // The pixel composite would write for destination dst and source src (dst when the coverage is 0).
    virtual unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const = 0;
    // True for the four stencil operators, which change only the bottom's alpha.
    virtual bool isStencil() const { return false; }

protected:
    // Not deletable through a BlendOp pointer: see the ownership note above.
    virtual ~BlendOp() = default;
};

// The operator for a blend-mode index (0..19; any other index gives the Normal operator). The result
// is a shared, immutable, process-wide instance: never delete it.
const BlendOp* createBlendOp(int index);

// ---- The twenty colour modes, in blend-mode index order ----

class BlendNormal final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendMultiply final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendScreen final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendOverlay final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendSoftLight final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendHardLight final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendColourBurn final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendColourDodge final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendLinearBurn final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendAdd final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendSubtract final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendDifference final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendLighten final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendDarken final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendLuminance final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendColour final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendLinearLight final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendPinLight final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendVividLight final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

class BlendExclusion final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
};

// ---- Stencil operators ----
// They write the bottom pixel with only its alpha replaced (colour bytes unchanged), or the bottom
// pixel unchanged where the coverage is 0. They are never chosen by a blend-mode index.
// With c the coverage, dA the bottom's alpha and Ls = (77 R + 150 G + 29 B) >> 8 the top's luma:
//   BlendStencilInvAlpha     erase:         ((255 - c) dA + 255) >> 8
//   BlendStencilBlue         apply a mask:  (top blue x dA + 255) >> 8
//   BlendStencilStepLuma     lift:          min(dA, Ls)
//   BlendStencilInvStepLuma  cut:           dA - min(dA, Ls)
// For all but the eraser the coverage is only a gate (zero leaves the pixel alone).

class BlendStencilInvAlpha final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
    bool isStencil() const override { return true; }
};

class BlendStencilBlue final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
    bool isStencil() const override { return true; }
};

class BlendStencilStepLuma final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
    bool isStencil() const override { return true; }
};

class BlendStencilInvStepLuma final : public BlendOp
{
public:
    void composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                   const StepRect& rect, float opacity) const override;
    void compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                         const ImageSurface* mask, const StepRect& rect, float opacity) const override;
    unsigned int blendPixel(unsigned int dst, unsigned int src, float opacity) const override;
    bool isStencil() const override { return true; }
};
