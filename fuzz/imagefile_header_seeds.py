#!/usr/bin/env python3
"""Writes fuzz_imagefile seeds whose headers hold extreme values: sizes, tiles, samples, colour maps,
mip counts and frame places at or near the largest their fields take, and the products of them that
wrap 64 bits. Random mutation reaches such values only by chance; from these seeds it mutates the
rest of the file around them.

    imagefile_header_seeds.py <output folder>

Each seed starts with the selector byte of fuzz_imagefile: the offered name's index times two (the
decoder's entry), and again with the surface path's selector (see fuzz/fuzz_imagefile.cpp).
"""
import os
import struct
import sys
import zlib

NAMES = ["bmp", "dds", "gif", "ico", "jpg", "jp2", "j2k", "png", "ppm", "tga", "tif", "nef", "dng", ""]


def selectors(suffix):
    i = NAMES.index(suffix)
    surface = next(v for v in range(64, 128) if v % len(NAMES) == i)
    return [i << 1, surface << 1]


def tiff(entries, data, offsets_tag, counts_tag, blocks):
    """A little-endian classic TIFF: entries (tag, type 3 or 4, values), then `data` where every
    offset of the blocks points."""
    entries = list(entries) + [(offsets_tag, 4, [0] * blocks), (counts_tag, 4, [len(data)] * blocks)]
    entries.sort()
    directory = 2 + 12 * len(entries) + 4
    outside = 8 + directory
    placed = []
    for tag, kind, values in entries:
        size = len(values) * (2 if kind == 3 else 4)
        placed.append(outside if size > 4 else 0)
        outside += size if size > 4 else 0
    entries = [(t, k, [outside] * len(v) if t == offsets_tag else v) for t, k, v in entries]
    out = bytearray(b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries)))
    for (tag, kind, values), at in zip(entries, placed):
        out += struct.pack("<HHI", tag, kind, len(values))
        if at:
            out += struct.pack("<I", at)
        elif kind == 3:
            out += struct.pack("<HH", values[0], values[1] if len(values) > 1 else 0)
        else:
            out += struct.pack("<I", values[0])
    out += struct.pack("<I", 0)
    for (tag, kind, values), at in zip(entries, placed):
        if at:
            out += b"".join(struct.pack("<H" if kind == 3 else "<I", v) for v in values)
    return bytes(out + data)


def tiled_tiff(width, height, bits, samples, planar, compression, tile_w, tile_h, tiles, data, photometric=1):
    return tiff([(256, 4, [width]), (257, 4, [height]), (258, 3, [bits]), (259, 3, [compression]),
                 (262, 3, [photometric]), (277, 3, [samples]), (284, 3, [planar]), (322, 4, [tile_w]),
                 (323, 4, [tile_h])], data, 324, 325, tiles)


def striped_tiff(width, height, bits, samples, rows, data, photometric=1):
    return tiff([(256, 4, [width]), (257, 4, [height]), (258, 3, [bits]), (259, 3, [1]), (262, 3, [photometric]),
                 (277, 3, [samples]), (278, 4, [rows])], data, 273, 279, 1)


def dds(width, height, fourcc=b"DXT1", mips=1, caps=0x1000, flags=0x1007 | 0x1000, pf_flags=4, bits=0, data=b""):
    h = bytearray(128)
    struct.pack_into("<4sIIIII", h, 0, b"DDS ", 124, flags, height, width, 0)
    struct.pack_into("<I", h, 28, mips)
    struct.pack_into("<IIII", h, 76, 32, pf_flags, struct.unpack("<I", fourcc)[0], bits)
    struct.pack_into("<IIII", h, 92, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    struct.pack_into("<I", h, 108, caps)
    return bytes(h) + data


def bmp(width, height, bpp, compression=0, colours=0, data=b"\0" * 16, header=40):
    info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bpp, compression, 0, 2835, 2835, colours, 0)
    info += b"\0" * (header - len(info))
    body = info + data
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, 14) + body


def ico(entries):
    """entries: (width byte, height byte, bpp, declared size, image bytes)."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
    at = 6 + 16 * len(entries)
    images = b""
    for w, h, bpp, declared, image in entries:
        out += struct.pack("<BBBBHHII", w, h, 0, 0, 1, bpp, declared, at + len(images))
        images += image
    return bytes(out) + images


def icon_dib(width, height, bpp):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 0, 0, 0, 0, 0, 0) + b"\0" * 64


def gif(screen_w, screen_h, left, top, frame_w, frame_h):
    return (b"GIF89a" + struct.pack("<HHBBB", screen_w, screen_h, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff" +
            b"\x21\xf9\x04\x01\0\0\0\0" + b"\x2c" + struct.pack("<HHHHB", left, top, frame_w, frame_h, 0) +
            b"\x02\x02\x44\x01\0\x3b")


def targa(kind, width, height, bpp, map_type=0, map_first=0, map_length=0, map_bits=0, descriptor=0, data=b""):
    return struct.pack("<BBBHHBHHHHBB", 0, map_type, kind, map_first, map_length, map_bits, 0, 0, width, height, bpp,
                       descriptor) + data


def j2k(width, height, components, precision=8, tile_w=None, tile_h=None):
    """A codestream's main header (SIZ, COD, QCD) and an empty tile-part."""
    tile_w = tile_w or width
    tile_h = tile_h or height
    siz = struct.pack(">HIIIIIIIIH", 0, width, height, 0, 0, tile_w, tile_h, 0, 0, components)
    siz += b"".join(struct.pack(">BBB", precision - 1, 1, 1) for _ in range(components))
    out = b"\xff\x4f" + b"\xff\x51" + struct.pack(">H", 2 + len(siz)) + siz
    out += b"\xff\x52" + struct.pack(">HBBHBBBBBB", 12, 0, 0, 1, 0, 0, 4, 4, 0, 0)
    out += b"\xff\x5c" + struct.pack(">HB", 4, 0x40) + b"\x48"
    out += b"\xff\x90" + struct.pack(">HHIBB", 10, 0, 14, 0, 1) + b"\xff\x93" + b"\0\0" + b"\xff\xd9"
    return out


def seeds():
    zeros = zlib.compress(bytes(96 << 20), 9)
    yield "tif", "contiguous-band-wraps", tiled_tiff(49344, 1, 16, 65535, 1, 8, 16448, 2852213762, 3, zeros)
    yield "tif", "separate-band-wraps", tiled_tiff(16, 1, 16, 3, 2, 1, 1684887088, 1824726041, 3, bytes(64), 2)
    yield "tif", "tile-beyond-63-bits", tiled_tiff(16, 1, 16, 65535, 1, 1, 4294967280, 4294967295, 1, bytes(64))
    yield "tif", "largest-tiles", tiled_tiff(65535, 4096, 8, 4, 1, 1, 4294967280, 4294967295, 1, bytes(64), 2)
    yield "tif", "largest-strip", striped_tiff(65535, 4096, 16, 65535, 4294967295, bytes(64))
    yield "tif", "largest-sides", striped_tiff(4294967295, 4294967295, 8, 1, 1, bytes(64))
    yield "ppm", "pgm-2^40", b"P5\n1099511627776 1099511627776\n65535\n"
    yield "ppm", "ppm-2^40", b"P6 1099511627776 1099511627776 255\n\0\0\0"
    yield "ppm", "pbm-2^40", b"P4 1099511627776 1099511627776\n\0"
    yield "ppm", "pgm-text-largest", b"P2 65535 65535 65535\n0 1 2\n"
    yield "dds", "largest-sides", dds(0xFFFFFFFF, 0xFFFFFFFF)
    yield "dds", "bc7-largest", dds(65535, 4096, b"DX10") + struct.pack("<IIIII", 98, 3, 0, 0xFFFFFFFF, 0)
    yield "dds", "mips-largest", dds(65535, 4096, mips=0xFFFFFFFF, caps=0x401008)
    yield "dds", "masks-128-bits", dds(65535, 4096, b"\0\0\0\0", pf_flags=0x41, bits=128)
    yield "dds", "masks-32-bits", dds(65535, 4096, b"\0\0\0\0", pf_flags=0x41, bits=32)
    yield "bmp", "largest-sides", bmp(0x7FFFFFFF, -0x80000000, 32)
    yield "bmp", "rle8-largest", bmp(65535, 4096, 8, 1, 256, b"\0" * 1024 + b"\0\x02\xff\xff\0\x01")
    yield "bmp", "colours-largest", bmp(16, 16, 8, 0, 0xFFFFFFFF, b"\0" * 1024)
    yield "bmp", "bitfields-64-bit", bmp(65535, 4096, 64, 3)
    yield "ico", "size-largest", ico([(0, 0, 32, 0xFFFFFFFF, icon_dib(256, 512, 32))])
    yield "ico", "height-largest", ico([(0, 0, 32, 104, icon_dib(65535, -0x80000000, 32))])
    yield "ico", "width-largest", ico([(0, 0, 1, 104, icon_dib(0x7FFFFFFF, 0x7FFFFFFE, 1))])
    yield "gif", "frame-at-far-corner", gif(65535, 65535, 65535, 65535, 65535, 65535)
    yield "gif", "small-screen-largest-frame", gif(1, 1, 0, 0, 65535, 65535)
    yield "tga", "rle-largest", targa(10, 65535, 65535, 32, data=b"\xff\0\0\0\0" * 8)
    yield "tga", "grey-rle-largest", targa(11, 65535, 4096, 16, descriptor=8, data=b"\xff\0\0" * 8)
    yield "tga", "colour-map-largest", targa(1, 16, 16, 8, 1, 65535, 65535, 32, data=bytes(512))
    yield "j2k", "largest-two-components", j2k(0xFFFFFFFF, 0xFFFFFFFF, 2)
    yield "j2k", "largest-tiles", j2k(65535, 4096, 2, 16, 1, 1)
    yield "j2k", "many-components", j2k(16, 16, 16384)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for suffix, name, data in seeds():
        for tag, selector in zip(("file", "surface"), selectors(suffix)):
            with open(os.path.join(out, f"header-{suffix}-{name}.{tag}"), "wb") as f:
                f.write(bytes([selector]) + data)


if __name__ == "__main__":
    main()
