#pragma once

#include <initializer_list>
#include <optional>
#include <type_traits>

// Sizes computed from an opened file's header (a row, a tile, a strip, a band, a plane, a frame, a
// chunk, a palette, a mip level) go through these, never through a bare * or +: a product or sum that
// does not fit its type is empty instead of wrapping around (or, signed, undefined). Every reader
// compares the result with the image limits before it allocates or hands a length to a codec
// library, and refuses an empty one as the limits refuse a size beyond them.
//
// The factors are of one type (braces refuse a narrowing conversion, so a signed factor in an
// unsigned product, or a 64-bit one in a 32-bit product, does not compile).
namespace checked_size {

// first x rest..., or empty when a partial product overflows T.
template <typename T, typename... Rest>
constexpr std::optional<T> product(T first, Rest... rest)
{
    static_assert(std::is_integral_v<T>);
    T result = first;
    for (T factor : std::initializer_list<T>{rest...})
        if (__builtin_mul_overflow(result, factor, &result)) return std::nullopt;
    return result;
}

// first + rest..., or empty when a partial sum overflows T.
template <typename T, typename... Rest>
constexpr std::optional<T> sum(T first, Rest... rest)
{
    static_assert(std::is_integral_v<T>);
    T result = first;
    for (T term : std::initializer_list<T>{rest...})
        if (__builtin_add_overflow(result, term, &result)) return std::nullopt;
    return result;
}

// The bytes of `bits` bits (rounded up to whole bytes); empty when they overflow.
template <typename T>
constexpr std::optional<T> bytesOfBits(std::optional<T> bits)
{
    if (!bits) return std::nullopt;
    const std::optional<T> padded = sum<T>(*bits, T(7));
    if (!padded) return std::nullopt;
    return *padded / 8;
}

// Whether a size is known and at most `limit`.
template <typename T>
constexpr bool atMost(std::optional<T> size, T limit)
{
    return size && *size <= limit;
}

} // namespace checked_size
