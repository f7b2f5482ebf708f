#pragma once

// The constants of the premultiplied float lanes (PremulLanesAvx2.h, PremulLanesAvx512.h): a byte to a
// unit float and a ten-bit level to a byte, the single-precision forms of the colour tables' formulas.
namespace PremulLanes {

constexpr float kByteToUnit = 0.003921568859368563f;
constexpr float kTenBitToByte = 0.2492668628692627f;

// Whether the constants give the colour tables entry by entry (byteToFloatTable, tenBitToByteTable);
// the vector rows are used only then.
bool matchTables();

} // namespace PremulLanes
