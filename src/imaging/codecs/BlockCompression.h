#pragma once

#include <QtGlobal>

// Decoders of the 4 x 4 texel blocks of the block-compressed texture formats, written from their
// format descriptions: BC1 (DXT1), BC2 (DXT3), BC3 (DXT5), BC4, BC5 and BC7. Each writes the block's
// 16 texels, row by row, as 0xAARRGGBB words. Every bit pattern is a valid block (a reserved BC7
// mode gives transparent black), so the decoders need no checks beyond the block's own 8 or 16 bytes.
//
// - BC1 colours are 5:6:5 widened by bit replication; the in-between colours are rounded thirds (or
//   the rounded half and transparent black when the first colour is not greater than the second).
//   BC2 and BC3 always use the four-colour form.
// - BC4 and BC5 channels are 8 values between two endpoints (or 6 and the two extremes); signed
//   blocks hold -127..127 (-128 read as -127), shown as (v + 127) x 255 / 254 rounded. BC4 shows grey;
//   BC5 shows its two channels as red and green with blue 0.

namespace block_compression {

void decodeBc1(const uchar* block, quint32* texels);
void decodeBc2(const uchar* block, quint32* texels);
void decodeBc3(const uchar* block, quint32* texels);
void decodeBc4(const uchar* block, bool isSigned, quint32* texels);
void decodeBc5(const uchar* block, bool isSigned, quint32* texels);
void decodeBc7(const uchar* block, quint32* texels);

} // namespace block_compression
