#pragma once

#include <QtGlobal>

// Film grain over one row: sample k is in[k step] on grain texel texels[k step]; each colour channel c
// of it is blended with the texel's level u = level[texel & 0xff] (FilmGrainFilter::blendChannel, for
// |u| <= 10^6) and the result, with the sample's alpha, written to out[k step]. in may equal out.
using FilmGrainRowKernel = void (*)(quint32* out, const quint32* in, int count, int step, const quint32* texels,
                                    const int* level);

// The AVX-512 row for steps 1 and 2; null when the processor lacks the instructions.
FilmGrainRowKernel avx512FilmGrainRow();
