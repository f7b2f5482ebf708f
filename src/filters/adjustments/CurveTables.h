#pragma once

// 256-entry channel tables built from smooth curves, shared by the curve-based colour filters.

#include <QPointF>

#include <array>
#include <initializer_list>

using ChannelTable = std::array<int, 256>;

// A fresh smooth curve through the points (in order), evaluated at x = i x (1/255 in single
// precision); entry = trunc(scale x y) clamped to 0..255 (NaN gives 0).
ChannelTable curveChannelTable(std::initializer_list<QPointF> points, float scale = 255.0f);
// The curve's single-precision values at the same 256 positions.
std::array<float, 256> curveValues(std::initializer_list<QPointF> points);
// trunc(v) clamped to 0..255, NaN 0.
int tableEntry(float v);
