#pragma once

#include <QtGlobal>

#include <vector>

// The median's square windows of `side` x `side` samples (side <= maxNetworkSide) by compare-exchange
// networks on whole pixels, min and max taken byte by byte, so every channel is ranked on its own:
// each window column is sorted once per row (shared by the side windows that hold it), and a merge of
// the window's sorted columns, pruned to the one output it needs, gives the rank.
struct MedianNetwork
{
    static constexpr int maxNetworkSide = 7;
    struct Exchange
    {
        quint8 low, high; // after it: low holds the minimum, high the maximum
    };
    int side = 0;
    std::vector<Exchange> column; // sorts wires 0..side-1 (wire 0 the smallest)
    // Over side x side wires, wire c x side + k being entry k of sorted column c: only the exchanges
    // the output wire depends on.
    std::vector<Exchange> merge;
    std::vector<quint8> inputs; // the wires merge reads before writing them
    int output = 0;             // the wire holding the rank-th smallest (1-based) value at the end

    // rank in 1..side x side.
    static MedianNetwork build(int side, int rank);
};

// The samples rows[j x step] (j < cols) side by side to out (64-byte aligned), zero from cols to
// width (a multiple of 16).
using MedianPackFn = void (*)(const quint32* row, int step, int cols, quint32* out, int width);
// One row of whole windows from `side` packed rows (width medianRowWidth(side, count) each, 64-byte
// aligned, rows[k] holding the window's row k): output j (< count) is the network's rank over
// rows[k][j + c] (k, c < side) and goes to out[j x step] (the pixels between are left alone). scratch
// holds at least side x width + 16 pixels.
using MedianRowFn = void (*)(const MedianNetwork& network, const quint32* const* rows, int count, int step,
                             quint32* out, quint32* scratch);
inline int medianRowWidth(int side, int count)
{
    return (((count + 15) & ~15) + side - 1 + 15) & ~15;
}
// Null when the processor lacks AVX-512 (F and BW).
MedianPackFn medianPackAvx512();
MedianRowFn medianRowAvx512();
