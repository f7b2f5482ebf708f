#pragma once

#include <QtGlobal>

// The charcoal's grey step over one row: sample k is line[k step] on paper texel paper[k step]; its grey
// is greys[luminance(pixel) * 256 + (paper texel & 0xff)], written back as a grey pixel with the
// sample's alpha. greys holds 256 x 256 entries and is readable three bytes beyond them.
using CharcoalRowKernel = void (*)(quint32* line, int count, int step, const quint32* paper, const quint8* greys);

// The AVX-512 row for steps 1 and 2; null when the processor lacks the instructions.
CharcoalRowKernel avx512CharcoalRow();
