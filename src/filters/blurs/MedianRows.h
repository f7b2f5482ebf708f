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

// One row of whole windows: output j (< count) is the network's rank over the samples
// rows[k][(j + c) x step] (k, c < side) and goes to out[j x step] (the pixels between are left
// alone). scratch holds at least medianRowScratch(side, count) pixels.
using MedianRowFn = void (*)(const MedianNetwork& network, const quint32* const* rows, int step, int count,
                             quint32* out, quint32* scratch);
inline size_t medianRowScratch(int side, int count)
{
    const size_t width = size_t((((count + 15) & ~15) + side - 1 + 15) & ~15);
    return 2 * size_t(side) * width + 64;
}
// Null when the processor lacks AVX-512 (F and BW).
MedianRowFn medianRowAvx512();
