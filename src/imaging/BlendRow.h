#pragma once

#include "imaging/BlendOp.h"

#include <cstdint>

// The row layer under the blend operators: one kernel per operator and masking, applied to runs of
// pixels gathered by the region walk. Shared by the operator classes, the SIMD kernels and the tests.

// Kernel ids: the twenty blend-mode indices, then the four stencils.
enum BlendKernelId : int
{
    BlendKernel_StencilInvAlpha = BlendIndex_Count,
    BlendKernel_StencilBlue,
    BlendKernel_StencilStepLuma,
    BlendKernel_StencilInvStepLuma,
    BlendKernel_Count
};

// Composites count pixels: out[i] = op(bottom[i], top[i]) with the coverage from the fixed-point
// opacity o (0..256) and, in masked kernels, the low byte of mask[i]. out may equal bottom or top
// (same index only).
using BlendRowKernel = void (*)(std::uint32_t* out, const std::uint32_t* bottom, const std::uint32_t* top,
                                const std::uint32_t* mask, int count, int o);

// The portable one-pixel-per-iteration kernels.
BlendRowKernel scalarBlendRow(int kernelId, bool masked);
// The vector kernels, bit-exact to the scalar ones; null when the processor lacks the instructions.
BlendRowKernel avx2BlendRow(int kernelId, bool masked);
BlendRowKernel avx512BlendRow(int kernelId, bool masked);
// The widest vector kernel the processor runs, or null.
BlendRowKernel simdBlendRow(int kernelId, bool masked);
// The kernel the operators use: the vector one when available, else the scalar one.
BlendRowKernel blendRow(int kernelId, bool masked);
// The one-pixel form of the scalar kernels.
std::uint32_t blendPixelFixed(int kernelId, std::uint32_t dst, std::uint32_t src, int o);

// The region walk: clips rect to out, snaps it to the step grid, reads bottom, top and mask (null for
// none) through their edge rules and writes the kernel's results into out.
void walkBlendRegion(BlendRowKernel kernel, ImageSurface* out, const ImageSurface* bottom,
                     const ImageSurface* top, const ImageSurface* mask, const StepRect& rect, float opacity);

// Defines the three operations of an operator class on its kernel id.
#define MORVANTA_DEFINE_BLEND_OP(Class, kernelId)                                                            \
    void Class::composite(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,            \
                          const StepRect& rect, float opacity) const                                         \
    {                                                                                                        \
        walkBlendRegion(blendRow(kernelId, false), out, bottom, top, nullptr, rect, opacity);                \
    }                                                                                                        \
    void Class::compositeMasked(ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,      \
                                const ImageSurface* mask, const StepRect& rect, float opacity) const         \
    {                                                                                                        \
        if (!mask) {                                                                                         \
            composite(out, bottom, top, rect, opacity);                                                      \
            return;                                                                                          \
        }                                                                                                    \
        walkBlendRegion(blendRow(kernelId, true), out, bottom, top, mask, rect, opacity);                    \
    }                                                                                                        \
    unsigned int Class::blendPixel(unsigned int dst, unsigned int src, float opacity) const                  \
    {                                                                                                        \
        return blendPixelFixed(kernelId, dst, src, blendOpacityToFixed(opacity));                            \
    }
