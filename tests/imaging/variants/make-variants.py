#!/usr/bin/env python3
"""Writes the image-file variants the opening tests read, each beside the reference pixels an
independent decoder gives for it.

    make-variants.py <output folder>

For every variant NAME it writes NAME.<suffix> and NAME.pam: the reference as 8-bit RGBA (PAM,
TUPLTYPE RGB_ALPHA, rows top first, the image upright). The files are made by common tools (cjpeg,
jpegtran and ImageMagick's convert, tiffcp and tiffset from libtiff-tools, icotool from icoutils) or,
for layouts no tool writes (bitmap headers of 52, 56 and 108 bytes, RLE4, top-down rows, 32-bit
pixels whose fourth byte is 0), by this script byte by byte. The references come from djpeg (accurate
DCT, smoothed chroma), ImageMagick's and icotool's decoders, or the pixels this script encoded
(lossless layouts), turned by the EXIF orientation table below where the file carries one.

The sources are small (tens of pixels a side), so the whole set takes well under a second. Only
Python's standard library is used.
"""

import os
import struct
import subprocess
import sys
import zlib

import fidelity_variants

OUT = None


# ---- pixels: a list of rows, each a list of (r, g, b, a) ----

def photo(w, h, alpha=False):
    """Gradients, a wave, hard colour edges (where chroma subsampling shows) and an alpha ramp."""
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            r = x * 255 // (w - 1)
            g = (y * 255 // (h - 1) + 40 * ((x // 3) % 2)) % 256
            b = 230 if (x // 6 + y // 5) % 2 else 25
            if (x - w // 2) ** 2 + (y - h // 2) ** 2 < (h // 3) ** 2:
                r, g, b = 250, 30, 60  # a red disc: the sharpest chroma edge
            a = 255
            if alpha:
                a = (x * 11 + y * 7) % 256
                if x < 3:
                    a = 0  # fully transparent columns
                if y < 2:
                    a = 255
            row.append((r, g, b, a))
        rows.append(row)
    return rows


def smooth(w, h):
    """Soft gradients only, which every YCbCr decoder turns into nearly the same pixels."""
    return [[(40 + x * 170 // (w - 1), 60 + y * 150 // (h - 1), 200 - (x + y) * 120 // (w + h - 2), 255)
             for x in range(w)] for y in range(h)]


PALETTE16 = [(0, 0, 0), (255, 255, 255), (200, 30, 30), (30, 200, 30), (30, 30, 200), (240, 240, 40),
             (40, 240, 240), (240, 40, 240), (128, 128, 128), (90, 60, 20), (250, 160, 10), (10, 90, 160),
             (160, 10, 90), (190, 190, 255), (20, 120, 20), (255, 200, 200)]


def palette_indices(w, h, colours=16):
    """Indices with long runs (RLE packs them) and busy stretches (absolute runs)."""
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            if x < w // 2:
                i = (y // 3) % colours
            else:
                i = (x * 3 + y) % colours
            row.append(i)
        rows.append(row)
    return rows


def from_indices(indices, palette):
    return [[palette[i] + (255,) for i in row] for row in indices]


def orient(rows, v):
    """The upright image of stored pixels with EXIF/TIFF orientation v."""
    h, w = len(rows), len(rows[0])
    s = lambda x, y: rows[y][x]
    if v in (5, 6, 7, 8):
        dw, dh = h, w
    else:
        dw, dh = w, h
    table = {
        1: lambda x, y: s(x, y),
        2: lambda x, y: s(w - 1 - x, y),
        3: lambda x, y: s(w - 1 - x, h - 1 - y),
        4: lambda x, y: s(x, h - 1 - y),
        5: lambda x, y: s(y, x),
        6: lambda x, y: s(y, h - 1 - x),
        7: lambda x, y: s(w - 1 - y, h - 1 - x),
        8: lambda x, y: s(w - 1 - y, x),
    }
    f = table[v]
    return [[f(x, y) for x in range(dw)] for y in range(dh)]


def opaque(rows):
    return [[p[:3] + (255,) for p in row] for row in rows]


# ---- Netpbm files ----

def write_pam(path, rows):
    h, w = len(rows), len(rows[0])
    with open(path, 'wb') as f:
        f.write(b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' % (w, h))
        f.write(bytes(c for row in rows for p in row for c in p))


def write_ppm(path, rows):
    h, w = len(rows), len(rows[0])
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (w, h))
        f.write(bytes(c for row in rows for p in row for c in p[:3]))


def read_pnm(data):
    """P5, P6 and P7 (8-bit) into RGBA rows."""
    if data[:2] == b'P7':
        end = data.index(b'ENDHDR\n') + 7
        fields = dict(line.split(b' ', 1) for line in data[:end].split(b'\n')[1:] if b' ' in line)
        w, h, depth = int(fields[b'WIDTH']), int(fields[b'HEIGHT']), int(fields[b'DEPTH'])
        assert int(fields[b'MAXVAL']) == 255
        body = data[end:]
    else:
        tokens, at = [], 2
        while len(tokens) < 3:
            while data[at:at + 1].isspace():
                at += 1
            if data[at:at + 1] == b'#':
                at = data.index(b'\n', at)
                continue
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            tokens.append(int(data[start:at]))
        w, h, maxval = tokens
        assert maxval == 255
        depth = 1 if data[:2] == b'P5' else 3
        body = data[at + 1:]
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            p = body[(y * w + x) * depth:(y * w + x + 1) * depth]
            if depth == 1:
                row.append((p[0], p[0], p[0], 255))
            elif depth == 2:
                row.append((p[0], p[0], p[0], p[1]))
            elif depth == 3:
                row.append((p[0], p[1], p[2], 255))
            else:
                row.append(tuple(p))
        rows.append(row)
    return rows


def run(*args, stdin=None):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, input=stdin).stdout


def path(name):
    return os.path.join(OUT, name)


def magick_decode(file):
    return read_pnm(run('convert', file, '-depth', '8', 'pam:-'))


def djpeg(file):
    return read_pnm(run('djpeg', '-dct', 'int', '-pnm', file))


def reference(name, rows):
    write_pam(path(name + '.pam'), rows)


# ---- JPEG ----

def exif_app1(orientation):
    """An APP1 segment with a little-endian EXIF block whose IFD0 holds Orientation."""
    ifd = struct.pack('<H', 1) + struct.pack('<HHIHH', 0x0112, 3, 1, orientation, 0) + struct.pack('<I', 0)
    block = b'Exif\0\0' + b'II*\0' + struct.pack('<I', 8) + ifd
    return b'\xff\xe1' + struct.pack('>H', len(block) + 2) + block


def jpegs():
    src = path('src-photo.ppm')
    write_ppm(src, photo(61, 43))
    made = {
        'jpeg-420': ['cjpeg', '-quality', '90', '-sample', '2x2'],
        'jpeg-422': ['cjpeg', '-quality', '90', '-sample', '2x1'],
        'jpeg-444': ['cjpeg', '-quality', '90', '-sample', '1x1'],
        'jpeg-grey': ['cjpeg', '-quality', '90', '-grayscale'],
        'jpeg-progressive': ['cjpeg', '-quality', '90', '-sample', '2x2', '-progressive'],
    }
    for name, command in made.items():
        with open(path(name + '.jpg'), 'wb') as f:
            f.write(run(*command, src))
        reference(name, djpeg(path(name + '.jpg')))
    run('convert', src, '-colorspace', 'CMYK', '-quality', '92', path('jpeg-cmyk.jpg'))
    reference('jpeg-cmyk', djpeg(path('jpeg-cmyk.jpg')))
    # Orientations: the same 4:2:0 file with an EXIF block; the reference is its decode turned upright.
    with open(path('jpeg-420.jpg'), 'rb') as f:
        base = f.read()
    stored = djpeg(path('jpeg-420.jpg'))
    for v in range(1, 9):
        name = 'jpeg-orientation-%d' % v
        with open(path(name + '.jpg'), 'wb') as f:
            f.write(base[:2] + exif_app1(v) + base[2:])
        reference(name, orient(stored, v))


# ---- TIFF ----

def tiffs():
    src = path('src-alpha.pam')
    straight = photo(37, 23, alpha=True)
    write_pam(src, straight)
    run('convert', src, '-define', 'tiff:alpha=unassociated', '-compress', 'none', path('tiff-unassociated.tif'))
    reference('tiff-unassociated', straight)
    run('convert', src, '-define', 'tiff:alpha=associated', '-compress', 'none', path('tiff-associated.tif'))
    reference('tiff-associated', magick_decode(path('tiff-associated.tif')))
    run('tiffcp', '-c', 'lzw', path('tiff-associated.tif'), path('tiff-associated-lzw.tif'))
    reference('tiff-associated-lzw', magick_decode(path('tiff-associated-lzw.tif')))
    run('convert', src, '-depth', '16', '-define', 'tiff:alpha=associated', '-compress', 'none',
        path('tiff-associated-16.tif'))
    reference('tiff-associated-16', magick_decode(path('tiff-associated-16.tif')))
    # Orientations 1-8 on an RGB file and on a JPEG-compressed YCbCr one (decoded another way inside
    # the codec library); each is turned upright.
    rgb = photo(37, 23)
    write_ppm(path('src-rgb.ppm'), rgb)
    run('convert', path('src-rgb.ppm'), '-compress', 'none', path('src-rgb.tif'))
    soft = smooth(40, 24)
    write_ppm(path('src-soft.ppm'), soft)
    run('convert', path('src-soft.ppm'), '-compress', 'none', path('src-soft.tif'))
    run('tiffcp', '-c', 'jpeg:90', path('src-soft.tif'), path('src-ycbcr.tif'))
    ycbcr = magick_decode(path('src-ycbcr.tif'))
    for v in range(1, 9):
        for kind, source, rows in (('rgb', 'src-rgb.tif', rgb), ('ycbcr', 'src-ycbcr.tif', ycbcr)):
            name = 'tiff-%s-orientation-%d' % (kind, v)
            with open(path(source), 'rb') as f, open(path(name + '.tif'), 'wb') as g:
                g.write(f.read())
            run('tiffset', '-s', '274', str(v), path(name + '.tif'))
            reference(name, orient(rows, v))


# ---- BMP ----

def bmp_file(info, palette=b'', pixels=b'', masks=b''):
    offset = 14 + len(info) + len(masks) + len(palette)
    return b'BM' + struct.pack('<IHHI', offset + len(pixels), 0, 0, offset) + info + masks + palette + pixels


def info_header(size, w, h, bpp, compression, image_bytes, colours=0, masks=(0, 0, 0, 0)):
    """A 40-byte header, extended to 52/56 (masks in the header) or 108/124 (colour space too)."""
    head = struct.pack('<IiiHHIIiiII', size, w, h, 1, bpp, compression, image_bytes, 2835, 2835, colours, 0)
    if size >= 52:
        head += struct.pack('<III', *masks[:3])
    if size >= 56:
        head += struct.pack('<I', masks[3])
    if size >= 108:
        head += b'sRGB'[::-1] + bytes(36) + bytes(12)  # LCS_sRGB, endpoints and gamma unused
    if size >= 124:
        head += struct.pack('<IIII', 4, 0, 0, 0)  # LCS_GM_IMAGES, no profile
    assert len(head) == size
    return head


def rows_bytes(rows, bpp, pack, bottom_up=True):
    out = b''
    order = reversed(rows) if bottom_up else rows
    for row in order:
        line = b''.join(pack(p) for p in row)
        out += line + bytes((-len(line)) % 4)
    return out


def bgr(p):
    return bytes((p[2], p[1], p[0]))


def bgra(p):
    return bytes((p[2], p[1], p[0], p[3]))


def bgr0(p):
    return bytes((p[2], p[1], p[0], 0))


def rle8(indices):
    """RLE8 as most writers emit it: runs, absolute runs of at least 3, an end of line after every row
    and an end of bitmap; rows bottom-up."""
    out = bytearray()
    for row in reversed(indices):
        x = 0
        while x < len(row):
            n = 1
            while x + n < len(row) and row[x + n] == row[x] and n < 255:
                n += 1
            if n >= 3 or len(row) - x < 3:
                out += bytes((n, row[x]))
                x += n
                continue
            # An absolute stretch up to the next run of three.
            end = x
            while end < len(row) and end - x < 255:
                if end + 2 < len(row) and row[end] == row[end + 1] == row[end + 2]:
                    break
                end += 1
            if end - x < 3:
                out += bytes((1, row[x]))
                x += 1
                continue
            out += bytes((0, end - x)) + bytes(row[x:end]) + bytes((end - x) % 2)
            x = end
        out += b'\0\0'
    out += b'\0\1'
    return bytes(out)


def rle4(indices):
    """RLE4: runs of two alternating indices, absolute runs of nibbles, end of line and bitmap."""
    out = bytearray()
    for row in reversed(indices):
        x = 0
        while x < len(row):
            a = row[x]
            b = row[x + 1] if x + 1 < len(row) else a
            n = 1
            while x + n < len(row) and row[x + n] == (a if n % 2 == 0 else b) and n < 255:
                n += 1
            if n >= 4 or len(row) - x < 4:
                out += bytes((n, a << 4 | b))
                x += n
                continue
            m = min(len(row) - x, 16)  # a short absolute stretch
            nibbles = row[x:x + m] + [0]
            packed = bytes(nibbles[i] << 4 | nibbles[i + 1] for i in range(0, m, 2))
            out += bytes((0, m)) + packed + bytes(len(packed) % 2)
            x += m
        out += b'\0\0'
    out += b'\0\1'
    return bytes(out)


def expand(v, bits):
    """A channel of `bits` bits widened to 8, rounded to nearest."""
    return (v * 255 + ((1 << bits) - 1) // 2) // ((1 << bits) - 1)


def bmps():
    rgb = photo(37, 23)
    alpha = photo(37, 23, alpha=True)
    write_ppm(path('src-rgb.ppm'), rgb)
    write_pam(path('src-alpha.pam'), alpha)
    w, h = 37, 23

    # Written by ImageMagick.
    run('convert', path('src-rgb.ppm'), 'bmp3:' + path('bmp-40-24bit.bmp'))
    reference('bmp-40-24bit', rgb)
    run('convert', path('src-rgb.ppm'), 'bmp2:' + path('bmp-12-os2.bmp'))
    reference('bmp-12-os2', rgb)
    run('convert', path('src-rgb.ppm'), 'bmp:' + path('bmp-124-24bit.bmp'))
    reference('bmp-124-24bit', rgb)
    run('convert', path('src-alpha.pam'), 'bmp:' + path('bmp-124-32bit-alpha.bmp'))
    reference('bmp-124-32bit-alpha', alpha)
    run('convert', path('src-rgb.ppm'), '-define', 'bmp:subtype=RGB565', 'bmp:' + path('bmp-124-565.bmp'))
    reference('bmp-124-565', magick_decode(path('bmp-124-565.bmp')))
    # ImageMagick marks these 5:5:5 pixels as bit fields without storing the masks (its own reader then
    # takes pixels for masks): the reference is read here from the rows right after the header.
    run('convert', path('src-rgb.ppm'), '-define', 'bmp:subtype=RGB555', 'bmp3:' + path('bmp-40-555-bitfields.bmp'))
    with open(path('bmp-40-555-bitfields.bmp'), 'rb') as f:
        data = f.read()
    assert struct.unpack_from('<I', data, 10)[0] == 54 and struct.unpack_from('<H', data, 28)[0] == 16
    stride = (w * 2 + 3) // 4 * 4
    words = lambda y: [struct.unpack_from('<H', data, 54 + (h - 1 - y) * stride + 2 * x)[0] for x in range(w)]
    reference('bmp-40-555-bitfields', [[(expand(v >> 10 & 31, 5), expand(v >> 5 & 31, 5), expand(v & 31, 5), 255)
                                         for v in words(y)] for y in range(h)])
    indices = palette_indices(w, h)
    pal_rows = from_indices(indices, PALETTE16)
    write_ppm(path('src-palette.ppm'), pal_rows)
    run('convert', path('src-palette.ppm'), '-type', 'palette', '-compress', 'RLE', 'bmp3:' + path('bmp-40-rle8.bmp'))
    reference('bmp-40-rle8', pal_rows)
    run('convert', path('src-palette.ppm'), '-type', 'palette', 'bmp3:' + path('bmp-40-8bit.bmp'))
    reference('bmp-40-8bit', pal_rows)

    # Written here: layouts no tool at hand writes.
    pal = b''.join(bytes((c[2], c[1], c[0], 0)) for c in PALETTE16)
    px = rows_bytes(rgb, 24, bgr)
    with open(path('bmp-52-24bit.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(52, w, h, 24, 0, len(px)), pixels=px))
    reference('bmp-52-24bit', rgb)
    argb = (0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    px = rows_bytes(alpha, 32, bgra)
    with open(path('bmp-56-32bit-alpha.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(56, w, h, 32, 3, len(px), masks=argb), pixels=px))
    reference('bmp-56-32bit-alpha', alpha)
    with open(path('bmp-108-32bit-alpha.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(108, w, h, 32, 3, len(px), masks=argb), pixels=px))
    reference('bmp-108-32bit-alpha', alpha)
    # Alpha in bit fields of other layouts: A, B, G, R from the top byte down (read as bytes R, G, B, A)
    # after a 124-byte header, and R, G, B, A from the top down after a 56-byte header.
    px = rows_bytes(alpha, 32, lambda p: bytes(p))
    with open(path('bmp-124-32bit-abgr.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(124, w, h, 32, 3, len(px), masks=(0xFF, 0xFF00, 0xFF0000, 0xFF000000)), pixels=px))
    reference('bmp-124-32bit-abgr', alpha)
    px = rows_bytes(alpha, 32, lambda p: bytes((p[3], p[2], p[1], p[0])))
    with open(path('bmp-56-32bit-rgba.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(56, w, h, 32, 3, len(px), masks=(0xFF000000, 0xFF0000, 0xFF00, 0xFF)), pixels=px))
    reference('bmp-56-32bit-rgba', alpha)
    px = rows_bytes(rgb, 32, bgr0)
    with open(path('bmp-40-32bit-no-alpha.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(40, w, h, 32, 0, len(px)), pixels=px))
    reference('bmp-40-32bit-no-alpha', rgb)
    with open(path('bmp-124-32bit-zero-alpha.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(124, w, h, 32, 3, len(px), masks=argb), pixels=px))
    reference('bmp-124-32bit-zero-alpha', rgb)
    # Bit fields without an alpha mask, and a fourth byte that is neither zero nor alpha: opaque, as
    # Pillow and ImageMagick read it.
    px = rows_bytes(rgb, 32, lambda p: bytes((p[2], p[1], p[0], (p[0] * 7 + p[1] + 13) % 256)))
    with open(path('bmp-124-32bit-no-alpha-mask.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(124, w, h, 32, 3, len(px), masks=argb[:3] + (0,)), pixels=px))
    reference('bmp-124-32bit-no-alpha-mask', rgb)
    px = rows_bytes(rgb, 24, bgr, bottom_up=False)
    with open(path('bmp-40-top-down.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(40, w, -h, 24, 0, len(px)), pixels=px))
    reference('bmp-40-top-down', rgb)
    # 16-bit bit fields 5:6:5 after a 40-byte header; channels expand by bit replication's rounding.
    def rgb565(p):
        return struct.pack('<H', (p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3)
    px = rows_bytes(rgb, 16, rgb565)
    with open(path('bmp-40-565-bitfields.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(40, w, h, 16, 3, len(px)), pixels=px,
                         masks=struct.pack('<III', 0xF800, 0x07E0, 0x001F)))
    reference('bmp-40-565-bitfields', [[(expand(p[0] >> 3, 5), expand(p[1] >> 2, 6), expand(p[2] >> 3, 5), 255)
                                        for p in row] for row in rgb])
    # 16-bit with a one-bit alpha field (1:5:5:5) in a 124-byte header, and 4:4:4:4 after a 40-byte
    # header whose compression says the four masks follow it.
    def argb1555(p):
        return struct.pack('<H', (p[3] >= 128) << 15 | (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | p[2] >> 3)
    px = rows_bytes(alpha, 16, argb1555)
    with open(path('bmp-124-1555.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(124, w, h, 16, 3, len(px), masks=(0x7C00, 0x03E0, 0x001F, 0x8000)), pixels=px))
    reference('bmp-124-1555', [[(expand(p[0] >> 3, 5), expand(p[1] >> 3, 5), expand(p[2] >> 3, 5),
                                 255 if p[3] >= 128 else 0) for p in row] for row in alpha])
    def argb4444(p):
        return struct.pack('<H', (p[3] >> 4) << 12 | (p[0] >> 4) << 8 | (p[1] >> 4) << 4 | p[2] >> 4)
    px = rows_bytes(alpha, 16, argb4444)
    with open(path('bmp-40-4444-alpha-bitfields.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(40, w, h, 16, 6, len(px)), pixels=px,
                         masks=struct.pack('<IIII', 0x0F00, 0x00F0, 0x000F, 0xF000)))
    reference('bmp-40-4444-alpha-bitfields', [[tuple(expand(c >> 4, 4) for c in p) for p in row] for row in alpha])
    # Alpha in the lowest byte (bytes A, B, G, R) after a 108-byte header.
    px = rows_bytes(alpha, 32, lambda p: bytes((p[3], p[2], p[1], p[0])))
    with open(path('bmp-108-32bit-alpha-first.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(108, w, h, 32, 3, len(px), masks=(0xFF000000, 0xFF0000, 0xFF00, 0xFF)), pixels=px))
    reference('bmp-108-32bit-alpha-first', alpha)
    # Uneven 16-bit fields, each widened by its own width: 2:3:1 (six bits used), and 4:4:4:4 in a
    # 124-byte header with alpha in the top field.
    def rgb231(p):
        return struct.pack('<H', (p[0] >> 6) << 4 | (p[1] >> 5) << 1 | p[2] >> 7)
    px = rows_bytes(rgb, 16, rgb231)
    with open(path('bmp-124-231.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(124, w, h, 16, 3, len(px), masks=(0x30, 0x0E, 0x01, 0)), pixels=px))
    reference('bmp-124-231', [[(expand(p[0] >> 6, 2), expand(p[1] >> 5, 3), expand(p[2] >> 7, 1), 255)
                               for p in row] for row in rgb])
    px = rows_bytes(alpha, 16, argb4444)
    with open(path('bmp-124-4444.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(124, w, h, 16, 3, len(px), masks=(0x0F00, 0x00F0, 0x000F, 0xF000)), pixels=px))
    reference('bmp-124-4444', [[tuple(expand(c >> 4, 4) for c in p) for p in row] for row in alpha])
    data = rle8(indices)
    with open(path('bmp-124-rle8.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(124, w, h, 8, 1, len(data), colours=16), palette=pal, pixels=data))
    reference('bmp-124-rle8', pal_rows)
    data = rle4(indices)
    with open(path('bmp-40-rle4.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(40, w, h, 4, 2, len(data), colours=16), palette=pal, pixels=data))
    reference('bmp-40-rle4', pal_rows)
    # RLE8 with a delta over a block and an early end of bitmap: pixels never written are transparent.
    small = [[(x + y) % 16 for x in range(8)] for y in range(6)]
    data = bytes((8, 1, 0, 0,            # row 0 (bottom): eight of index 1
                  2, 2, 0, 2, 3, 1,      # row 1: two of 2, then a delta three right and one up
                  3, 4, 0, 0,            # row 2: from x = 5, three of 4
                  0, 4, 5, 6, 7, 8,      # row 3: absolute 5 6 7 8
                  0, 1))                 # end of bitmap: rows 4 and 5 stay empty
    expected = [[None] * 8 for _ in range(6)]  # bottom-up while filling
    for x in range(8):
        expected[0][x] = 1
    expected[1][0] = expected[1][1] = 2
    for x in range(5, 8):
        expected[2][x] = 4
    for x, i in enumerate((5, 6, 7, 8)):
        expected[3][x] = i
    with open(path('bmp-40-rle8-delta.bmp'), 'wb') as f:
        f.write(bmp_file(info_header(40, 8, 6, 8, 1, len(data), colours=16), palette=pal, pixels=data))
    reference('bmp-40-rle8-delta', [[PALETTE16[i] + (255,) if i is not None else (0, 0, 0, 0) for i in row]
                                    for row in reversed(expected)])


# ---- ICO ----

def write_png(file, rows):
    h, w = len(rows), len(rows[0])
    raw = b''.join(b'\0' + bytes(c for p in row for c in p) for row in rows)
    chunk = lambda kind, body: struct.pack('>I', len(body)) + kind + body + struct.pack(
        '>I', zlib.crc32(kind + body) & 0xFFFFFFFF)
    with open(file, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def icon_extract(ico, index, name):
    """icotool's decode of one entry (1-based), through ImageMagick's PNG reader."""
    png = path(name + '.extracted.png')
    run('icotool', '-x', '--index=%d' % index, '-o', png, ico)
    rows = magick_decode(png)
    os.remove(png)
    return rows


def icos():
    sizes = {}
    for s in (16, 48, 32, 64):
        rows = [[(x * 255 // (s - 1), y * 255 // (s - 1), (x * y) % 256, 255 if (x + y) % 7 else (x * 9) % 256)
                 for x in range(s)] for y in range(s)]
        sizes[s] = path('src-icon-%d.png' % s)
        write_png(sizes[s], rows)
    ico = path('ico-multi-size.ico')
    run('icotool', '-c', '-o', ico, sizes[16], sizes[48], sizes[32])
    reference('ico-multi-size', icon_extract(ico, 2, 'ico-multi-size'))  # 48 x 48, the second entry
    ico = path('ico-png-entry.ico')
    run('icotool', '-c', '-o', ico, sizes[16], '--raw=' + sizes[64], sizes[32])
    reference('ico-png-entry', icon_extract(ico, 2, 'ico-png-entry'))
    # Palette icons: colours from a small set, transparency only in the AND mask.
    mask_rows = [[PALETTE16[(x // 5 + y // 4) % 6 + 2] + (
        0 if (x - 16) ** 2 + (y - 16) ** 2 > 15 ** 2 or (x < 8 and y < 8) else 255,) for x in range(32)]
        for y in range(32)]
    write_png(path('src-icon-mask.png'), mask_rows)
    for bits in (8, 4):
        name = 'ico-palette-%d-mask' % bits
        run('icotool', '-c', '-b', str(bits), '-o', path(name + '.ico'), path('src-icon-mask.png'))
        reference(name, icon_extract(path(name + '.ico'), 1, name))
    # Two 32 x 32 images, 8 and 32 bits: the deeper one opens.
    name = 'ico-same-size-deeper'
    run('icotool', '-c', '-b', '8', '-o', path('src-icon-8.ico'), path('src-icon-mask.png'))
    run('icotool', '-c', '-o', path('src-icon-32.ico'), sizes[32])
    with open(path('src-icon-8.ico'), 'rb') as f:
        a = f.read()
    with open(path('src-icon-32.ico'), 'rb') as f:
        b = f.read()
    # Joins the two one-entry icons: the 8-bit entry first.
    entry_a, entry_b = bytearray(a[6:22]), bytearray(b[6:22])
    data_a, data_b = a[22:], b[22:]
    struct.pack_into('<I', entry_a, 12, 6 + 32)
    struct.pack_into('<I', entry_b, 12, 6 + 32 + len(data_a))
    with open(path(name + '.ico'), 'wb') as f:
        f.write(struct.pack('<HHH', 0, 1, 2) + bytes(entry_a) + bytes(entry_b) + data_a + data_b)
    reference(name, icon_extract(path(name + '.ico'), 2, name))


def main():
    global OUT
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)
    jpegs()
    tiffs()
    bmps()
    icos()
    fidelity_variants.make(OUT)
    for f in os.listdir(OUT):
        if f.startswith('src-'):
            os.remove(path(f))


if __name__ == '__main__':
    main()
