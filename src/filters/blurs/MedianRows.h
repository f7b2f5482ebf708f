#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>
#include <vector>

// The networks, built by plain functions usable at compile time as well.
namespace MedianNetworks {

struct Op
{
    int low, high;
};

// Batcher's odd-even merge of two sorted wire sequences of any lengths; returns the merged sequence.
constexpr std::vector<int> mergeWires(const std::vector<int>& a, const std::vector<int>& b, std::vector<Op>& ops)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    if (a.size() == 1 && b.size() == 1) {
        ops.push_back({a[0], b[0]});
        return {a[0], b[0]};
    }
    auto pick = [](const std::vector<int>& v, std::size_t first) {
        std::vector<int> out;
        for (std::size_t i = first; i < v.size(); i += 2)
            out.push_back(v[i]);
        return out;
    };
    const std::vector<int> even = mergeWires(pick(a, 0), pick(b, 0), ops);
    const std::vector<int> odd = mergeWires(pick(a, 1), pick(b, 1), ops);
    // even[0], odd[0], even[1], odd[1], ... is sorted but for neighbours odd[i], even[i + 1].
    std::vector<int> out{even[0]};
    for (std::size_t i = 0; i < odd.size() || i + 1 < even.size(); ++i) {
        if (i < odd.size() && i + 1 < even.size()) ops.push_back({odd[i], even[i + 1]});
        if (i < odd.size()) out.push_back(odd[i]);
        if (i + 1 < even.size()) out.push_back(even[i + 1]);
    }
    return out;
}

constexpr std::vector<int> sortWires(const std::vector<int>& wires, std::vector<Op>& ops)
{
    if (wires.size() <= 1) return wires;
    const std::size_t half = wires.size() / 2;
    const std::vector<int> a = sortWires(std::vector<int>(wires.begin(), wires.begin() + std::ptrdiff_t(half)), ops);
    const std::vector<int> b = sortWires(std::vector<int>(wires.begin() + std::ptrdiff_t(half), wires.end()), ops);
    return mergeWires(a, b, ops);
}

// A sort of side wires with entry k of the result on wire k.
constexpr std::vector<Op> columnSort(int side)
{
    std::vector<int> wires;
    for (int k = 0; k < side; ++k)
        wires.push_back(k);
    std::vector<Op> ops;
    const std::vector<int> order = sortWires(wires, ops);
    // The exchanges leave the values sorted along `order`; renamed so that entry k is on wire k.
    std::vector<int> label(order.size());
    for (int k = 0; k < side; ++k)
        label[std::size_t(order[std::size_t(k)])] = k;
    for (Op& e : ops)
        e = {label[std::size_t(e.low)], label[std::size_t(e.high)]};
    return ops;
}

// The merge of side sorted columns (wire c x side + k entry k of column c) pruned to what the
// rank-th smallest (1-based) depends on; needed[i] tells whether the merge reads wire i.
struct PrunedMerge
{
    std::vector<Op> ops;
    std::vector<char> needed;
    int output = 0;
};
constexpr PrunedMerge prunedMerge(int side, int rank)
{
    std::vector<std::vector<int>> lists;
    for (int c = 0; c < side; ++c) {
        std::vector<int> list;
        for (int k = 0; k < side; ++k)
            list.push_back(c * side + k);
        lists.push_back(list);
    }
    std::vector<Op> ops;
    while (lists.size() > 1) {
        std::vector<std::vector<int>> next;
        for (std::size_t i = 0; i + 1 < lists.size(); i += 2)
            next.push_back(mergeWires(lists[i], lists[i + 1], ops));
        if (lists.size() % 2) next.push_back(lists.back());
        lists = next;
    }
    PrunedMerge m;
    m.output = lists[0][std::size_t(rank - 1)];
    m.needed.assign(std::size_t(side * side), 0);
    m.needed[std::size_t(m.output)] = 1;
    std::vector<Op> kept;
    for (std::size_t i = ops.size(); i-- > 0;) {
        const Op e = ops[i];
        if (!m.needed[std::size_t(e.low)] && !m.needed[std::size_t(e.high)]) continue;
        kept.push_back(e);
        m.needed[std::size_t(e.low)] = m.needed[std::size_t(e.high)] = 1;
    }
    for (std::size_t i = kept.size(); i-- > 0;)
        m.ops.push_back(kept[i]);
    return m;
}

} // namespace MedianNetworks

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
    int rank = 0;
    std::vector<Exchange> column; // sorts wires 0..side-1 (wire 0 the smallest)
    // Over side x side wires, wire c x side + k being entry k of sorted column c: only the exchanges
    // the output wire depends on.
    std::vector<Exchange> merge;
    std::vector<quint8> inputs; // the wires merge reads before writing them
    int output = 0;             // the wire holding the rank-th smallest (1-based) value at the end

    // rank in 1..side x side.
    static MedianNetwork build(int side, int rank)
    {
        MedianNetwork net;
        net.side = side;
        net.rank = rank;
        for (const MedianNetworks::Op e : MedianNetworks::columnSort(side))
            net.column.push_back({quint8(e.low), quint8(e.high)});
        const MedianNetworks::PrunedMerge m = MedianNetworks::prunedMerge(side, rank);
        for (const MedianNetworks::Op e : m.ops)
            net.merge.push_back({quint8(e.low), quint8(e.high)});
        for (int i = 0; i < side * side; ++i)
            if (m.needed[std::size_t(i)]) net.inputs.push_back(quint8(i));
        net.output = m.output;
        return net;
    }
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
