"""The second set of opening variants: 16-bit and low-bit greyscale TIFFs, tiled files with separate
colour planes, CIE L*a*b*, extra samples that are not alpha, TIFFs the decoder process once stopped on,
DDS files (DX10 headers, BC1 to BC7, luminance, mipmaps), Targa greyscale with alpha, GIF frames off
the logical screen, JPEG 2000 greyscale, PNG EXIF orientation, greyscale PNG transparency by value,
and the PGM and PBM members of the Netpbm family.

make-variants.py calls make(folder). Every variant NAME is written as NAME.<suffix> with NAME.pam
beside it (8-bit RGBA, rows top first, upright). Each reference is checked here against every
independent decoder that reads the file (ImageMagick, Pillow, tifffile's stored samples): a variant
whose decoders disagree with the expected pixels stops the script, so the tests only ever compare
with pixels at least one independent decoder gives. Where the decoders disagree with each other the
choice is said beside the variant.

Uses Debian's python3-numpy, python3-pil and python3-tifffile, ImageMagick's convert, tiffcp from
libtiff-tools and opj_compress from libopenjp2-tools.
"""

import io
import os
import random
import struct
import subprocess
import zlib

import numpy as np
import tifffile
from PIL import Image, ImageCms, ImageOps

OUT = None


def path(name):
    return os.path.join(OUT, name)


def run(*args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout


# ---- pixels: numpy arrays of shape (height, width, 4), uint8 R, G, B, A ----

def write_pam(name, rgba):
    h, w = rgba.shape[:2]
    with open(path(name + '.pam'), 'wb') as f:
        f.write(b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' % (w, h))
        f.write(np.ascontiguousarray(rgba, dtype=np.uint8).tobytes())


def read_pam(data):
    end = data.index(b'ENDHDR\n') + 7
    fields = dict(line.split(b' ', 1) for line in data[:end].split(b'\n')[1:] if b' ' in line)
    w, h, depth = int(fields[b'WIDTH']), int(fields[b'HEIGHT']), int(fields[b'DEPTH'])
    assert int(fields[b'MAXVAL']) == 255
    a = np.frombuffer(data[end:end + w * h * depth], np.uint8).reshape(h, w, depth)
    if depth == 1:
        return rgba_of_grey(a[..., 0])
    if depth == 2:
        return np.dstack([a[..., 0], a[..., 0], a[..., 0], a[..., 1]])
    if depth == 3:
        return np.dstack([a, np.full((h, w), 255, np.uint8)])
    return a.copy()


def rgba_of_grey(g, alpha=None):
    a = np.full(g.shape, 255, np.uint8) if alpha is None else alpha
    return np.dstack([g, g, g, a]).astype(np.uint8)


def opaque(rgba):
    out = rgba.copy()
    out[..., 3] = 255
    return out


def magick(spec, *options):
    """ImageMagick's decode of a file (a frame with file[n])."""
    return read_pam(run('convert', spec, *options, '-depth', '8', 'pam:-'))


def pillow(file, frame=0):
    im = Image.open(file)
    im.seek(frame)
    return np.array(im.convert('RGBA'))


def scale16(v):
    """16-bit samples to 8 bits, round(v * 255 / 65535) (no ties: 65535 is odd)."""
    return ((v.astype(np.uint64) * 255 + 32767) // 65535).astype(np.uint8)


def difference(a, b):
    """The largest difference of two RGBA arrays; pixels transparent in both compare alpha only."""
    a = a.astype(int)
    b = b.astype(int)
    d = np.abs(a - b)
    hidden = (a[..., 3] == 0) & (b[..., 3] == 0)
    d[hidden, :3] = 0
    return int(d.max()) if d.size else 0


def reference(name, expected, checks, tolerance=1):
    """Writes NAME.pam after every check (a label and a decode) agrees with it within the tolerance."""
    assert checks, name
    for label, decode in checks:
        got = decode()
        if got.shape != expected.shape:
            raise SystemExit('%s: %s gives %s, expected %s' % (name, label, got.shape, expected.shape))
        d = difference(got, expected)
        if d > tolerance:
            raise SystemExit('%s: %s differs by %d levels' % (name, label, d))
    write_pam(name, expected)


def stored_samples(file, like, page=0):
    """The samples of a TIFF page as tifffile reads them, or (for LZW, which tifffile reads only with
    a codec package Debian does not ship) as ImageMagick reads them at their own depth."""
    try:
        got = tifffile.imread(file, key=page)
    except ValueError:
        depth = 16 if like.dtype == np.uint16 else 8
        kind = {2: 'gray', 3: 'rgb', 4: 'rgba'}[like.ndim if like.ndim == 2 else like.shape[2]]
        raw = run('convert', '%s[%d]' % (file, page), '-depth', str(depth), kind + ':-')
        got = np.frombuffer(raw, '<u2' if depth == 16 else np.uint8).reshape(like.shape)
    if got.ndim == 3 and like.ndim == 3 and got.shape[0] == like.shape[2] != got.shape[2]:
        got = np.moveaxis(got, 0, -1)  # separate planes come plane first
    return got


def with_stored(file, values, expected, page=0):
    """A check that the file holds exactly these samples; it then gives the expected pixels (made
    from them by the formula the variant names)."""
    def check():
        got = stored_samples(file, values, page)
        if got.shape != values.shape or not np.array_equal(got, values):
            raise SystemExit('%s: the stored samples are not the ones written' % file)
        return expected
    return ('stored samples', check)


def photo(w, h, alpha=False):
    """Gradients, stripes and a disc, as the first variant set's photo; alpha a ramp with clear columns."""
    y, x = np.mgrid[0:h, 0:w]
    r = x * 255 // (w - 1)
    g = (y * 255 // (h - 1) + 40 * ((x // 3) % 2)) % 256
    b = np.where((x // 6 + y // 5) % 2 == 1, 230, 25)
    disc = (x - w // 2) ** 2 + (y - h // 2) ** 2 < (h // 3) ** 2
    r = np.where(disc, 250, r)
    g = np.where(disc, 30, g)
    b = np.where(disc, 60, b)
    a = np.full((h, w), 255)
    if alpha:
        a = (x * 11 + y * 7) % 256
        a[:, :3] = 0
        a[:2, :] = 255
    return np.dstack([r, g, b, a]).astype(np.uint8)


def widen16(rgba8, salt):
    """16-bit samples near 257 x the 8-bit ones but seldom a multiple of 257."""
    h, w = rgba8.shape[:2]
    y, x = np.mgrid[0:h, 0:w]
    wiggle = ((x * 31 + y * 17 + salt) % 255 - 127)[..., None]
    return np.clip(rgba8.astype(int) * 257 + wiggle, 0, 65535).astype(np.uint16)


# ---- TIFF ----

def tiff_strip_file(width, height, bits, photometric, data, fill_order=1, samples=1, extra=(), bits_count=None):
    """A little-endian TIFF of one uncompressed strip, written here for layouts no tool writes as
    wanted (2-, 4- and 12-bit samples, either fill order, BitsPerSample given fewer times than there
    are samples)."""
    bits_count = samples if bits_count is None else bits_count
    entries = [(256, 3, [width]), (257, 3, [height]), (258, 3, [bits] * bits_count), (259, 3, [1]),
               (262, 3, [photometric]), (266, 3, [fill_order]), (273, 4, [8]), (277, 3, [samples]),
               (278, 3, [height]), (279, 4, [len(data)])] + list(extra)
    entries.sort()
    ifd_at = 8 + len(data) + (len(data) & 1)
    outside = ifd_at + 2 + 12 * len(entries) + 4
    body, tail = b'', b''
    for tag, kind, values in entries:
        size = {3: 2, 4: 4}[kind]
        packed = b''.join(struct.pack('<H' if size == 2 else '<I', v) for v in values)
        if len(packed) <= 4:
            field = packed.ljust(4, b'\0')
        else:
            field = struct.pack('<I', outside + len(tail))
            tail += packed
        body += struct.pack('<HHI', tag, kind, len(values)) + field
    head = b'II*\0' + struct.pack('<I', ifd_at)
    return head + data + b'\0' * (len(data) & 1) + struct.pack('<H', len(entries)) + body + b'\0\0\0\0' + tail


def tiff_giant_tile_file(width, height, tile_width, tile_height):
    """A little-endian 8-bit RGBA TIFF of one deflate-compressed tile of zeros far larger than the
    image (valid, but its one tile costs memory out of all proportion to the image)."""
    packer = zlib.compressobj(9, zlib.DEFLATED, 15, 9, zlib.Z_RLE)
    row = bytes(tile_width * 4)
    data = b''.join(packer.compress(row) for _ in range(tile_height)) + packer.flush()
    entries = [(256, 3, [width]), (257, 3, [height]), (258, 3, [8, 8, 8, 8]), (259, 3, [8]), (262, 3, [2]),
               (277, 3, [4]), (284, 3, [1]), (322, 3, [tile_width]), (323, 3, [tile_height]), (324, 4, [8]),
               (325, 4, [len(data)]), (338, 3, [2])]
    ifd_at = 8 + len(data) + (len(data) & 1)
    outside = ifd_at + 2 + 12 * len(entries) + 4
    body, tail = b'', b''
    for tag, kind, values in entries:
        packed = b''.join(struct.pack('<H' if kind == 3 else '<I', v) for v in values)
        if len(packed) <= 4:
            field = packed.ljust(4, b'\0')
        else:
            field = struct.pack('<I', outside + len(tail))
            tail += packed
        body += struct.pack('<HHI', tag, kind, len(values)) + field
    head = b'II*\0' + struct.pack('<I', ifd_at)
    return head + data + b'\0' * (len(data) & 1) + struct.pack('<H', len(entries)) + body + b'\0\0\0\0' + tail


def pack_bits(values, bits, fill_order):
    """Rows of samples packed most significant first, each row to whole bytes; fill order 2
    reverses the bits of every byte."""
    out = bytearray()
    for row in values:
        acc, n = 0, 0
        for v in row:
            acc = acc << bits | int(v)
            n += bits
            while n >= 8:
                n -= 8
                out.append(acc >> n)
                acc &= (1 << n) - 1
        if n:
            out.append(acc << (8 - n))
    if fill_order == 2:
        out = bytearray(int('{:08b}'.format(b)[::-1], 2) for b in out)
    return bytes(out)


def lab_to_srgb_reference(file):
    """Pillow's L*a*b* pixels through LittleCMS (D50 white, the TIFF's a/b encoding read by Pillow),
    evaluated without the 8-bit table LittleCMS otherwise builds (that table alone is off by up to 8
    levels)."""
    im = Image.open(file)
    no_optimise = 0x0100
    transform = ImageCms.buildTransform(ImageCms.createProfile('LAB'), ImageCms.createProfile('sRGB'), 'LAB', 'RGB',
                                        flags=no_optimise)
    return np.array(ImageCms.applyTransform(im, transform).convert('RGBA'))


def planes(a):
    """Samples as tifffile writes separate planes: plane first."""
    return np.ascontiguousarray(np.moveaxis(a, -1, 0))


def tiffs():
    w, h = 37, 23
    # Class: 16-bit greyscale, both byte orders, uncompressed, LZW, deflate, short strips; 12-bit
    # data in 16-bit samples with MaxSampleValue (which neither ImageMagick nor Pillow honours).
    y, x = np.mgrid[0:h, 0:w]
    # Never 0 or 65535, so that stretching the image's own range to 0..255 is no way to pass.
    v = ((x * 1733 + y * 2971 + x * y * 37) % 52000 + 1).astype(np.uint16)
    v[0, :8] = [1, 2, 127, 128, 130, 257, 32767, 32768]
    grey = rgba_of_grey(scale16(v))
    tifffile.imwrite(path('tiff-grey16-le.tif'), v, photometric='minisblack', byteorder='<')
    tifffile.imwrite(path('tiff-grey16-be.tif'), v, photometric='minisblack', byteorder='>')
    run('tiffcp', '-c', 'lzw:2', path('tiff-grey16-le.tif'), path('tiff-grey16-lzw.tif'))
    run('tiffcp', '-B', '-c', 'zip', path('tiff-grey16-be.tif'), path('tiff-grey16-deflate.tif'))
    tifffile.imwrite(path('tiff-grey16-strips.tif'), v, photometric='minisblack', rowsperstrip=5)
    for name in ('tiff-grey16-le', 'tiff-grey16-be', 'tiff-grey16-lzw', 'tiff-grey16-deflate', 'tiff-grey16-strips'):
        f = path(name + '.tif')
        reference(name, grey, [with_stored(f, v, grey), ('ImageMagick', lambda: magick(f))])
    v12 = (v % 4096).astype(np.uint16)
    # The same samples in a 16-bit greyscale PNG (a 16-bit greyscale bitmap in the codec library).
    f = path('png-grey16.png')
    Image.fromarray(v.astype(np.uint16), 'I;16').save(f)
    reference('png-grey16', grey, [('Pillow samples', lambda: rgba_of_grey(scale16(np.array(Image.open(f))))),
                                   ('ImageMagick', lambda: magick(f))])
    f = path('tiff-grey12-in-16.tif')
    tifffile.imwrite(f, v12, photometric='minisblack', extratags=[(280, 'H', 1, 0, True), (281, 'H', 1, 4095, True)])
    grey12 = rgba_of_grey(scale16(v12))
    reference('tiff-grey12-in-16', grey12, [with_stored(f, v12, grey12), ('ImageMagick', lambda: magick(f))])

    # Class: tiles with separate colour planes, 8 and 16 bits, RGB and RGBA (unassociated alpha),
    # uncompressed and LZW; tiles of 16 x 16 leave part tiles at the right and bottom.
    rgba = photo(w, h, alpha=True)
    rgb = rgba[..., :3]
    tiled = dict(tile=(16, 16), planarconfig='separate', photometric='rgb')
    f = path('tiff-tiled-planar-rgb8.tif')
    tifffile.imwrite(f, planes(rgb), **tiled)
    reference('tiff-tiled-planar-rgb8', opaque(rgba), [with_stored(f, rgb, opaque(rgba)), ('ImageMagick', lambda: magick(f))])
    # LZW tiles by ImageMagick: tiffcp 4.5 garbles 16-bit separate planes it copies.
    relzw = ['-compress', 'lzw', '-define', 'tiff:tile-geometry=16x16', '-interlace', 'plane']
    f = path('tiff-tiled-planar-rgb8-lzw.tif')
    run('convert', path('tiff-tiled-planar-rgb8.tif'), *relzw, f)
    reference('tiff-tiled-planar-rgb8-lzw', opaque(rgba), [with_stored(f, rgb, opaque(rgba)), ('Pillow', lambda: pillow(f))])
    tifffile.imwrite(path('src-rgba8.tif'), planes(rgba), extrasamples=('unassalpha',), **tiled)
    f = path('tiff-tiled-planar-rgba8-lzw.tif')
    run('convert', path('src-rgba8.tif'), *relzw, f)
    reference('tiff-tiled-planar-rgba8-lzw', rgba, [with_stored(f, rgba, rgba), ('Pillow', lambda: pillow(f))])
    v16 = widen16(rgba, 5)
    tifffile.imwrite(path('src-rgb16.tif'), planes(v16[..., :3]), **tiled)
    f = path('tiff-tiled-planar-rgb16-lzw.tif')
    run('convert', path('src-rgb16.tif'), *relzw, f)
    expected = opaque(scale16(v16))
    reference('tiff-tiled-planar-rgb16-lzw', expected, [with_stored(f, v16[..., :3], expected), ('Pillow', lambda: pillow(f))])
    f = path('tiff-tiled-planar-rgba16.tif')
    tifffile.imwrite(f, planes(v16), extrasamples=('unassalpha',), **tiled)
    expected = scale16(v16)
    reference('tiff-tiled-planar-rgba16', expected, [with_stored(f, v16, expected), ('ImageMagick', lambda: magick(f))])

    # Class: 2- and 4-bit greyscale, black or white as zero, both fill orders (odd width: rows end
    # inside a byte).
    for bits in (2, 4):
        top = (1 << bits) - 1
        levels = ((x * 3 + y) // 2 % (top + 1)).astype(np.uint8)
        for photometric, sense in ((1, 'black'), (0, 'white')):
            shown = levels.astype(int) * 255 // top
            if photometric == 0:
                shown = 255 - shown
            expected = rgba_of_grey(shown.astype(np.uint8))
            for fill in (1, 2):
                name = 'tiff-grey%d-min-is-%s-fill%d' % (bits, sense, fill)
                with open(path(name + '.tif'), 'wb') as out:
                    out.write(tiff_strip_file(w, h, bits, photometric, pack_bits(levels, bits, fill), fill))
                f = path(name + '.tif')
                # ImageMagick 6 reads 2- and 4-bit white-is-zero files as black-is-zero.
                checks = [('Pillow', lambda: pillow(f))]
                if photometric == 1:
                    checks.append(('ImageMagick', lambda: magick(f)))
                reference(name, expected, checks)

    # Class: CIE L*a*b* (a and b signed) and ICC L*a*b* (a and b offset by 128), converted to sRGB
    # as Pillow and LittleCMS do (D50). ImageMagick 6 takes a D65 white for TIFF L*a*b* and so gives
    # other colours (up to 33 levels here); it is not the reference for these.
    lab_l = (60 + 120 * x // (w - 1) + 40 * y // (h - 1)).astype(np.uint8)
    lab_a = (np.clip((x - w // 2) * 2, -40, 40)).astype(np.int8)
    lab_b = (np.clip((y - h // 2) * 3 - 5, -40, 40)).astype(np.int8)
    f = path('tiff-cielab8.tif')
    tifffile.imwrite(f, np.dstack([lab_l, lab_a.view(np.uint8), lab_b.view(np.uint8)]), photometric=8)
    expected = lab_to_srgb_reference(f)
    reference('tiff-cielab8', expected, [('Pillow and LittleCMS', lambda: lab_to_srgb_reference(f))])
    f = path('tiff-icclab8.tif')
    tifffile.imwrite(f, np.dstack([lab_l, (lab_a.astype(int) + 128).astype(np.uint8),
                                   (lab_b.astype(int) + 128).astype(np.uint8)]), photometric=9)
    reference('tiff-icclab8', expected, [('Pillow and LittleCMS (the same L*a*b* as CIE L*a*b*)',
                                          lambda: lab_to_srgb_reference(path('tiff-cielab8.tif')))])

    # Class: an extra sample that is not alpha. Pillow reads RGB with an unspecified extra sample as
    # opaque; ImageMagick (and libtiff's RGBA interface) take it for alpha, which the file does not say.
    ramp = ((x * 7 + y * 13) % 256).astype(np.uint8)
    f = path('tiff-extra-unspecified.tif')
    tifffile.imwrite(f, np.dstack([rgb, ramp]), photometric='rgb', extrasamples=(0,))
    reference('tiff-extra-unspecified', opaque(rgba), [with_stored(f, np.dstack([rgb, ramp]), opaque(rgba)),
                                                      ('Pillow', lambda: pillow(f))])
    f = path('tiff-grey-extra-unspecified.tif')
    g8 = rgb[..., 1].copy()
    tifffile.imwrite(f, np.dstack([g8, ramp]), photometric='minisblack', extrasamples=(0,))
    reference('tiff-grey-extra-unspecified', rgba_of_grey(g8), [with_stored(f, np.dstack([g8, ramp]), rgba_of_grey(g8))])
    # Two pages: the first RGB with an unspecified extra sample, the second with alpha.
    f = path('tiff-multipage-first.tif')
    tifffile.imwrite(f, np.dstack([rgb, ramp]), photometric='rgb', extrasamples=(0,))
    tifffile.imwrite(f, rgba[::-1], photometric='rgb', extrasamples=('unassalpha',), append=True)
    reference('tiff-multipage-first', opaque(rgba), [('Pillow', lambda: pillow(f))])
    # RGB with a fourth sample, BitsPerSample given once for all four and no ExtraSamples tag: both
    # readers take the fourth sample for straight alpha.
    f = path('tiff-bits-per-sample-once.tif')
    with open(f, 'wb') as out:
        out.write(tiff_strip_file(w, h, 8, 2, rgba.tobytes(), samples=4, bits_count=1))
    reference('tiff-bits-per-sample-once', rgba, [('ImageMagick', lambda: magick(f)), ('Pillow', lambda: pillow(f))])
    # 8-bit palette indices with an unassociated alpha sample (both readers show the alpha).
    index = ((x + y) % 4).astype(np.uint8)
    colours = [(255, 0, 0), (0, 160, 0), (0, 0, 255), (250, 250, 250)]
    colour_map = [0] * (3 * 256)
    for i, c in enumerate(colours):
        for channel in range(3):
            colour_map[channel * 256 + i] = c[channel] * 257
    f = path('tiff-palette-alpha.tif')
    with open(f, 'wb') as out:
        out.write(tiff_strip_file(w, h, 8, 3, np.dstack([index, rgba[..., 3]]).tobytes(), samples=2,
                                  extra=[(320, 3, colour_map), (338, 3, [2])]))
    expected = np.dstack([np.array(colours, np.uint8)[index], rgba[..., 3]])
    reference('tiff-palette-alpha', expected, [('ImageMagick', lambda: magick(f)), ('Pillow', lambda: pillow(f))])
    # 12-bit greyscale samples packed across bytes; round(v x 255 / 4095). Pillow 9.4 does not read
    # them and tifffile only with a codec package Debian does not ship.
    v12 = ((x * 173 + y * 291) % 4096).astype(np.uint16)
    f = path('tiff-grey12.tif')
    with open(f, 'wb') as out:
        out.write(tiff_strip_file(w, h, 12, 1, pack_bits(v12, 12, 1)))
    expected = rgba_of_grey(((v12.astype(int) * 255 + 2047) // 4095).astype(np.uint8))
    reference('tiff-grey12', expected, [('ImageMagick', lambda: magick(f))])
    # Tiled, JPEG-compressed CMYK. ImageMagick 6 decodes this layout wrongly (off by up to 255).
    cmyk_src = path('src-cmyk.tif')
    with open(path('src-photo.ppm'), 'wb') as out:
        out.write(b'P6\n%d %d\n255\n' % (w, h) + np.ascontiguousarray(rgb).tobytes())
    run('convert', path('src-photo.ppm'), '-colorspace', 'CMYK', '-compress', 'none', cmyk_src)
    f = path('tiff-tiled-jpeg-cmyk.tif')
    run('tiffcp', '-c', 'jpeg:95', '-t', '-w', '16', '-l', '16', cmyk_src, f)
    reference('tiff-tiled-jpeg-cmyk', pillow(f), [('Pillow', lambda: pillow(f))], 3)

    # A valid file in tiles far larger than its image: refused as unsupported, before its tile is
    # allocated (no reference pixels).
    f = path('tiff-giant-tile.tif')
    with open(f, 'wb') as out:
        out.write(tiff_giant_tile_file(20, 12, 4096, 4352))
    got = pillow(f)
    if got.shape != (12, 20, 4) or got.any():
        raise SystemExit('tiff-giant-tile: Pillow does not read it as 20 x 12 transparent black')

    # Class: files the decoder process stopped on: a colour profile as Pillow writes it (the codec
    # library then leaves an empty EXIF table behind), alone and in a tiled YCbCr JPEG file.
    profile = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
    f = path('tiff-icc-profile.tif')
    Image.fromarray(np.ascontiguousarray(rgb)).save(f, icc_profile=profile)
    reference('tiff-icc-profile', opaque(rgba), [('ImageMagick', lambda: magick(f)), ('Pillow', lambda: pillow(f))])
    tifffile.imwrite(path('src-rgb8.tif'), np.ascontiguousarray(rgb), photometric='rgb')
    f = path('tiff-tiled-ycbcr-jpeg.tif')
    run('tiffcp', '-c', 'jpeg:90', '-t', '-w', '16', '-l', '16', path('src-rgb8.tif'), f)
    reference('tiff-tiled-ycbcr-jpeg', magick(f), [('ImageMagick', lambda: magick(f)), ('Pillow', lambda: pillow(f))], 3)
    f = path('tiff-tiled-ycbcr-jpeg-icc.tif')
    run('tiffcp', '-c', 'jpeg:90', '-t', '-w', '16', '-l', '16', path('tiff-icc-profile.tif'), f)
    reference('tiff-tiled-ycbcr-jpeg-icc', magick(f), [('ImageMagick', lambda: magick(f)), ('Pillow', lambda: pillow(f))], 3)


# ---- DDS ----

DDPF_ALPHAPIXELS, DDPF_FOURCC, DDPF_RGB, DDPF_LUMINANCE = 0x1, 0x4, 0x40, 0x20000


def dds_header(w, h, pf_flags, fourcc=b'\0\0\0\0', bits=0, masks=(0, 0, 0, 0), mips=1):
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | (0x20000 if mips > 1 else 0)
    caps = 0x1000 | (0x400008 if mips > 1 else 0)
    return (b'DDS ' + struct.pack('<7I', 124, flags, h, w, 0, 0, mips) + bytes(44) +
            struct.pack('<2I4s5I', 32, pf_flags, fourcc, bits, *masks) + struct.pack('<5I', caps, 0, 0, 0, 0))


def dx10(fmt):
    return struct.pack('<5I', fmt, 3, 0, 1, 0)


def random_blocks(count, size, seed, bc7=False):
    rnd = random.Random(seed)
    out = bytearray()
    for i in range(count):
        block = bytearray(rnd.getrandbits(8) for _ in range(size))
        if bc7:
            mode = i % 8
            block[0] = (block[0] & ~((2 << mode) - 1) & 0xFF) | (1 << mode)
        out += block
    return bytes(out)


def signed_bc4_values(block):
    """The 16 values of a signed BC4 block, spread from -127..127 over 0..255."""
    def signed(b):
        return max(-127, b - 256 if b > 127 else b)

    def nearest(n, d):  # n / d rounded, halves away from zero
        return (n + d // 2) // d if n >= 0 else -((-n + d // 2) // d)
    e0, e1 = signed(block[0]), signed(block[1])
    if e0 > e1:
        palette = [e0, e1] + [nearest((7 - i) * e0 + i * e1, 7) for i in range(1, 7)]
    else:
        palette = [e0, e1] + [nearest((5 - i) * e0 + i * e1, 5) for i in range(1, 5)] + [-127, 127]
    bits = int.from_bytes(block[2:8], 'little')
    return [((palette[bits >> (3 * i) & 7] + 127) * 255 + 127) // 254 for i in range(16)]


def signed_bc5_reference(data, w, h):
    across, down = (w + 3) // 4, (h + 3) // 4
    out = np.zeros((down * 4, across * 4, 4), np.uint8)
    out[..., 3] = 255
    for by in range(down):
        for bx in range(across):
            block = data[(by * across + bx) * 16:(by * across + bx + 1) * 16]
            for c, half in ((0, block[:8]), (1, block[8:])):
                values = signed_bc4_values(half)
                for i in range(16):
                    out[by * 4 + i // 4, bx * 4 + i % 4, c] = values[i]
    return out[:h, :w]


def mip_sizes(w, h):
    sizes = [(w, h)]
    while w > 1 or h > 1:
        w, h = max(1, w // 2), max(1, h // 2)
        sizes.append((w, h))
    return sizes


def dds():
    w, h = 18, 10  # 5 x 3 blocks, the last column and row of blocks cut
    blocks = ((w + 3) // 4) * ((h + 3) // 4)
    # Block-compressed data under a DX10 header; Pillow reads BC1 to BC4 only under the old
    # four-character codes, so its reference for those is the same blocks under such a code.
    layouts = [
        ('bc1', 71, 8, b'DXT1'), ('bc1-srgb', 72, 8, b'DXT1'), ('bc2', 74, 16, b'DXT3'), ('bc3', 77, 16, b'DXT5'),
        ('bc4', 80, 8, b'ATI1'), ('bc5', 83, 16, None), ('bc5-typeless', 82, 16, None), ('bc5-snorm', 84, 16, None),
        ('bc7', 98, 16, None), ('bc7-srgb', 99, 16, None), ('bc7-typeless', 97, 16, None),
    ]
    for i, (label, fmt, size, legacy) in enumerate(layouts):
        name = 'dds-dx10-' + label
        # BC7 over more blocks (all eight modes, many partitions, rotations and index selections).
        bw, bh = (66, 38) if label.startswith('bc7') else (w, h)
        data = random_blocks(((bw + 3) // 4) * ((bh + 3) // 4), size, 100 + i, bc7=label.startswith('bc7'))
        f = path(name + '.dds')
        with open(f, 'wb') as out:
            out.write(dds_header(bw, bh, DDPF_FOURCC, b'DX10') + dx10(fmt) + data)
        twin = f
        if legacy:
            twin = path('src-' + name + '.dds')
            with open(twin, 'wb') as out:
                out.write(dds_header(bw, bh, DDPF_FOURCC, legacy) + data)
        if label == 'bc5-snorm':
            # Pillow 9.4 shows signed channels squeezed into 63..191 (and the six-value form's extremes
            # as 0 and 255), which is no reading of the format: the reference is a slow decode of the
            # blocks written here from the format's description, -127..127 spread over 0..255.
            expected = signed_bc5_reference(data, bw, bh)
            reference(name, expected, [('signed BC5 written from the format', lambda: signed_bc5_reference(data, bw, bh))])
            continue
        expected = pillow(twin)
        reference(name, expected, [('Pillow', lambda: pillow(twin))])
    # The old codes for BC4 and BC5.
    for label, code, seed in (('ati1', b'ATI1', 200), ('ati2', b'ATI2', 201)):
        f = path('dds-' + label + '.dds')
        with open(f, 'wb') as out:
            out.write(dds_header(w, h, DDPF_FOURCC, code) + random_blocks(blocks, 8 if label == 'ati1' else 16, seed))
        reference('dds-' + label, pillow(f), [('Pillow', lambda: pillow(f))])
    # Uncompressed 8-bit RGBA under a DX10 header, linear and sRGB: the stored bytes are the pixels.
    rgba = photo(w, h, alpha=True)
    for label, fmt in (('rgba8', 28), ('rgba8-srgb', 29)):
        f = path('dds-dx10-' + label + '.dds')
        with open(f, 'wb') as out:
            out.write(dds_header(w, h, DDPF_FOURCC, b'DX10') + dx10(fmt) + rgba.tobytes())
        reference('dds-dx10-' + label, rgba, [('Pillow', lambda: pillow(f))])
    # Luminance and luminance with alpha.
    lum = rgba[..., 1].copy()
    f = path('dds-l8.dds')
    with open(f, 'wb') as out:
        out.write(dds_header(w, h, DDPF_LUMINANCE, bits=8, masks=(0xFF, 0, 0, 0)) + lum.tobytes())
    reference('dds-l8', rgba_of_grey(lum), [('ImageMagick', lambda: magick(f)), ('Pillow', lambda: pillow(f))])
    f = path('dds-l8a8.dds')
    with open(f, 'wb') as out:
        out.write(dds_header(w, h, DDPF_LUMINANCE | DDPF_ALPHAPIXELS, bits=16, masks=(0xFF, 0, 0, 0xFF00)) +
                  np.dstack([lum, rgba[..., 3]]).tobytes())
    reference('dds-l8a8', rgba_of_grey(lum, rgba[..., 3]), [('Pillow', lambda: pillow(f))])
    # Luminance whose mask the writer left zero, and luminance flagged RGB as well: both readers take
    # them for 8-bit luminance.
    f = path('dds-l8-no-mask.dds')
    with open(f, 'wb') as out:
        out.write(dds_header(w, h, DDPF_LUMINANCE, bits=8) + lum.tobytes())
    reference('dds-l8-no-mask', rgba_of_grey(lum), [('ImageMagick', lambda: magick(f)), ('Pillow', lambda: pillow(f))])
    f = path('dds-l8-rgb-flag.dds')
    with open(f, 'wb') as out:
        out.write(dds_header(w, h, DDPF_LUMINANCE | DDPF_RGB, bits=8, masks=(0xFF, 0, 0, 0)) + lum.tobytes())
    reference('dds-l8-rgb-flag', rgba_of_grey(lum), [('ImageMagick', lambda: magick(f)), ('Pillow', lambda: pillow(f))])
    # 32-bit RGB with alpha and every channel mask zero: B, G, R, A bytes (Pillow 9.4 refuses it).
    f = path('dds-bgra-no-masks.dds')
    with open(f, 'wb') as out:
        out.write(dds_header(w, h, DDPF_RGB | DDPF_ALPHAPIXELS, bits=32) +
                  np.ascontiguousarray(rgba[..., [2, 1, 0, 3]]).tobytes())
    reference('dds-bgra-no-masks', rgba, [('ImageMagick', lambda: magick(f))])
    # Full mip chains: the first level opens. DXT1 and DXT5 (old codes), BC7 (DX10), 32-bit BGRA.
    chain = mip_sizes(w, h)
    for label, code, size, seed in (('dxt1', b'DXT1', 8, 300), ('dxt5', b'DXT5', 16, 301)):
        f = path('dds-%s-mipmaps.dds' % label)
        data = b''.join(random_blocks(((mw + 3) // 4) * ((mh + 3) // 4), size, seed + i) for i, (mw, mh) in enumerate(chain))
        with open(f, 'wb') as out:
            out.write(dds_header(w, h, DDPF_FOURCC, code, mips=len(chain)) + data)
        reference('dds-%s-mipmaps' % label, pillow(f), [('Pillow', lambda: pillow(f))])
    f = path('dds-bc7-mipmaps.dds')
    data = b''.join(random_blocks(((mw + 3) // 4) * ((mh + 3) // 4), 16, 310 + i, bc7=True) for i, (mw, mh) in enumerate(chain))
    with open(f, 'wb') as out:
        out.write(dds_header(w, h, DDPF_FOURCC, b'DX10', mips=len(chain)) + dx10(98) + data)
    reference('dds-bc7-mipmaps', pillow(f), [('Pillow', lambda: pillow(f))])
    f = path('dds-bgra-mipmaps.dds')
    levels = [rgba] + [photo(max(mw, 2), max(mh, 2), alpha=True)[:mh, :mw] for mw, mh in chain[1:]]
    data = b''.join(np.ascontiguousarray(l[..., [2, 1, 0, 3]]).tobytes() for l in levels)
    with open(f, 'wb') as out:
        out.write(dds_header(w, h, DDPF_RGB | DDPF_ALPHAPIXELS, bits=32,
                             masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000), mips=len(chain)) + data)
    reference('dds-bgra-mipmaps', rgba, [('Pillow', lambda: pillow(f)), ('ImageMagick', lambda: magick(f))])
    # Valid layouts we do not read (no reference pixels): BC6H and a 16-bit float format.
    for label, fmt in (('bc6h', 95), ('rgba16f', 10)):
        with open(path('dds-dx10-%s.dds' % label), 'wb') as out:
            out.write(dds_header(w, h, DDPF_FOURCC, b'DX10') + dx10(fmt) + bytes(blocks * 16 * 4))


# ---- Targa, GIF, JPEG 2000, PNG ----

def targas():
    w, h = 29, 17
    rgba = photo(w, h, alpha=True)
    g, a = rgba[..., 1], rgba[..., 3]
    expected = rgba_of_grey(g, a)
    pixels = np.dstack([g, a])
    # Uncompressed, top row first (descriptor bit 5), 8 alpha bits.
    f = path('tga-grey-alpha.tga')
    with open(f, 'wb') as out:
        out.write(struct.pack('<BBBHHBHHHHBB', 0, 0, 3, 0, 0, 0, 0, 0, w, h, 16, 0x28) + pixels.tobytes())
    # ImageMagick 6 reads 16-bit greyscale Targa pixels as 15-bit colour; Pillow is the reference.
    reference('tga-grey-alpha', expected, [('Pillow', lambda: pillow(f))])
    # Run-length, bottom row first: runs where pixels repeat, raw packets elsewhere.
    body = bytearray()
    for row in pixels[::-1]:
        px = [bytes(p) for p in row]
        i = 0
        while i < len(px):
            n = 1
            while i + n < len(px) and px[i + n] == px[i] and n < 128:
                n += 1
            if n > 1:
                body += bytes([0x80 | (n - 1)]) + px[i]
                i += n
            else:
                j = i + 1
                while j < len(px) and j - i < 128 and (j + 1 >= len(px) or px[j + 1] != px[j]):
                    j += 1
                body += bytes([j - i - 1]) + b''.join(px[i:j])
                i = j
    f = path('tga-grey-alpha-rle.tga')
    with open(f, 'wb') as out:
        out.write(struct.pack('<BBBHHBHHHHBB', 0, 0, 11, 0, 0, 0, 0, 0, w, h, 16, 0x08) + bytes(body))
    reference('tga-grey-alpha-rle', expected, [('Pillow', lambda: pillow(f))])


GIF_PALETTE = [(255, 0, 0), (0, 160, 0), (0, 0, 255), (255, 255, 255)]


def gif_file(screen, frame, pick, transparent=None, background=0):
    """A GIF89a of one frame (x, y, w, h) on a logical screen, 2-bit codes written without compression
    gains (a clear code every two pixels keeps the code width at 3 bits)."""
    sw, sh = screen
    out = bytearray(b'GIF89a' + struct.pack('<HH', sw, sh) + bytes([0xF1, background, 0]))
    for c in GIF_PALETTE:
        out += bytes(c)
    if transparent is not None:
        out += bytes([0x21, 0xF9, 4, 1, 0, 0, transparent, 0])
    fx, fy, fw, fh = frame
    out += b',' + struct.pack('<HHHH', fx, fy, fw, fh) + b'\0'
    codes = [4]
    for i in range(fw * fh):
        codes.append(pick(i % fw, i // fw))
        if i % 2 == 1:
            codes.append(4)
    codes.append(5)
    acc, n, data = 0, 0, bytearray()
    for c in codes:
        acc |= c << n
        n += 3
        while n >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            n -= 8
    if n:
        data.append(acc)
    out += bytes([2])
    for i in range(0, len(data), 255):
        out += bytes([len(data[i:i + 255])]) + data[i:i + 255]
    return bytes(out + b'\0;')


def gif_expected(screen, frame, pick, transparent=None, background=0):
    sw, sh = screen
    fx, fy, fw, fh = frame
    outside = (0, 0, 0, 0) if transparent is not None else GIF_PALETTE[background] + (255,)
    img = np.array([[outside] * sw for _ in range(sh)], np.uint8)
    for y in range(fh):
        for x in range(fw):
            if fx + x < sw and fy + y < sh:
                i = pick(x, y)
                img[fy + y, fx + x] = (0, 0, 0, 0) if i == transparent else GIF_PALETTE[i] + (255,)
    return img


def gifs():
    cases = [
        # The first frame inside the screen: the rest is the screen's background colour (Pillow 9.4
        # fills it with colour 0 instead, whatever the background index says).
        ('gif-frame-inside', (40, 30), (5, 7, 20, 12), lambda x, y: (x + y) % 3, None, 1),
        # With a transparent index: the rest is transparent.
        ('gif-frame-inside-transparent', (40, 30), (5, 7, 20, 12), lambda x, y: (x + 2 * y) % 4, 3, 0),
        # A frame reaching past the screen's right and bottom edges: cut at the screen. Pillow grows the
        # screen to hold the frame; ImageMagick keeps the screen, as the file says.
        ('gif-frame-beyond', (30, 20), (10, 10, 25, 15), lambda x, y: (x // 2 + y) % 3, None, 0),
        # The same with a transparent index: cut at the screen, the rest transparent.
        ('gif-frame-beyond-transparent', (30, 20), (10, 10, 25, 15), lambda x, y: (x // 2 + y) % 4, 2, 0),
    ]
    for name, screen, frame, pick, transparent, background in cases:
        f = path(name + '.gif')
        with open(f, 'wb') as out:
            out.write(gif_file(screen, frame, pick, transparent, background))
        checks = [('ImageMagick', lambda: magick(f + '[0]', '-coalesce'))]
        inside = frame[0] + frame[2] <= screen[0] and frame[1] + frame[3] <= screen[1]
        if transparent is not None and inside:
            checks.append(('Pillow', lambda: pillow(f)))
        reference(name, gif_expected(screen, frame, pick, transparent, background), checks)


def jpeg2000():
    w, h = 33, 21
    rgba = photo(w, h, alpha=True)
    g, a = rgba[..., 0], rgba[..., 3]
    with open(path('src-grey.pgm'), 'wb') as out:
        out.write(b'P5\n%d %d\n255\n' % (w, h) + np.ascontiguousarray(g).tobytes())
    Image.fromarray(np.dstack([g, a]), 'LA').save(path('src-grey-alpha.png'))
    for name, source in (('jp2-grey.jp2', 'src-grey.pgm'), ('j2k-grey.j2k', 'src-grey.pgm'),
                         ('jp2-grey-alpha.jp2', 'src-grey-alpha.png')):
        f = path(name)
        run('opj_compress', '-n', '4', '-i', path(source), '-o', f)
        alpha = a if 'alpha' in name else None
        reference(name.split('.')[0], rgba_of_grey(g, alpha),
                  [('ImageMagick', lambda: magick(f)), ('Pillow', lambda: pillow(f))])


def png_chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)


def pngs():
    w, h = 27, 15
    rgba = photo(w, h)
    buf = io.BytesIO()
    Image.fromarray(np.ascontiguousarray(rgba[..., :3])).save(buf, 'PNG')
    plain = buf.getvalue()
    ihdr_end = 8 + 25
    for v in range(1, 9):
        # eXIf: a TIFF header and IFD0 holding Orientation, big-endian as cameras often write it.
        tiff = b'MM\0*' + struct.pack('>I', 8) + struct.pack('>H', 1) + struct.pack('>HHIHH', 0x0112, 3, 1, v, 0) + \
            struct.pack('>I', 0)
        name = 'png-exif-orientation-%d' % v
        f = path(name + '.png')
        with open(f, 'wb') as out:
            out.write(plain[:ihdr_end] + png_chunk(b'eXIf', tiff) + plain[ihdr_end:])
        stored = rgba
        table = {1: lambda a: a, 2: lambda a: a[:, ::-1], 3: lambda a: a[::-1, ::-1], 4: lambda a: a[::-1],
                 5: lambda a: a.transpose(1, 0, 2), 6: lambda a: a.transpose(1, 0, 2)[:, ::-1],
                 7: lambda a: a.transpose(1, 0, 2)[::-1, ::-1], 8: lambda a: a.transpose(1, 0, 2)[::-1]}
        expected = np.ascontiguousarray(table[v](stored))
        reference(name, expected, [('Pillow turned by its EXIF', lambda: np.array(
            ImageOps.exif_transpose(Image.open(f)).convert('RGBA')))])


def float_tiffs():
    """Floating-point TIFFs (32 and 64 bits, greyscale and RGB, no predictor, the horizontal and the
    floating-point predictor): samples 0 to 1 map to 0 to 255, those outside clamped."""
    w, h = 23, 11
    y, x = np.mgrid[0:h, 0:w]
    grey = (x * 0.05 + y * 0.09) - 0.2  # -0.2 to 1.8
    rgb = np.dstack([grey, 1.0 - grey, (x * 0.043) % 1.0])

    def to8(v):
        return np.round(np.clip(v, 0.0, 1.0) * 255).astype(np.uint8)

    for bits, dtype in ((32, np.float32), (64, np.float64)):
        for kind, values, photometric in (('grey', grey, 'minisblack'), ('rgb', rgb, 'rgb')):
            stored = values.astype(dtype)
            expected = rgba_of_grey(to8(stored)) if kind == 'grey' else \
                np.dstack([to8(stored), np.full((h, w), 255, np.uint8)])
            plain = 'tiff-float%d-%s' % (bits, kind)
            tifffile.imwrite(path(plain + '.tif'), stored, photometric=photometric)
            for predictor, suffix in ((None, ''), (2, '-horizontal'), (3, '-floating')):
                name = plain + suffix
                f = path(name + '.tif')
                checks = [('ImageMagick', lambda: magick(f))]
                if predictor:
                    run('tiffcp', '-c', 'lzw:%d' % predictor, path(plain + '.tif'), f)
                    # The samples libtiff gives back, through an uncompressed copy tifffile reads.
                    run('tiffcp', '-c', 'none', f, path(name + '-check.tif'))
                    checks.append(with_stored(path(name + '-check.tif'), stored, expected))
                else:
                    checks.append(with_stored(f, stored, expected))
                reference(name, expected, checks)


def png_grey(w, h, depth, samples, trns):
    """A greyscale PNG of the given bit depth whose tRNS chunk names one grey value as transparent."""
    per_row = (w * depth + 7) // 8
    raw = bytearray()
    for row in samples:
        raw.append(0)
        if depth == 16:
            raw += b''.join(struct.pack('>H', int(v)) for v in row)
        elif depth == 8:
            raw += bytes(int(v) for v in row)
        else:
            bits = 0
            line = bytearray()
            for i, v in enumerate(row):
                bits = (bits << depth) | int(v)
                if (i + 1) * depth % 8 == 0:
                    line.append(bits)
                    bits = 0
            if len(line) < per_row:
                line.append(bits << (8 - (w * depth) % 8))
            raw += line
    ihdr = struct.pack('>IIBBBBB', w, h, depth, 0, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', ihdr) + png_chunk(b'tRNS', struct.pack('>H', trns)) +
            png_chunk(b'IDAT', zlib.compress(bytes(raw))) + png_chunk(b'IEND', b''))


def png_grey_transparency():
    """Greyscale PNGs of 1, 2, 4, 8 and 16 bits whose tRNS grey value is transparent."""
    w, h = 19, 7
    y, x = np.mgrid[0:h, 0:w]
    for depth in (1, 2, 4, 8, 16):
        top = (1 << depth) - 1
        samples = ((x * 5 + y * 3) * (top // 7 + 1) + y) % (top + 1)
        trns = int(samples[2, 3])
        name = 'png-grey%d-trns' % depth
        f = path(name + '.png')
        with open(f, 'wb') as out:
            out.write(png_grey(w, h, depth, samples, trns))
        grey = scale16(samples) if depth == 16 else (samples * 255 // top).astype(np.uint8)
        alpha = np.where(samples == trns, 0, 255).astype(np.uint8)
        reference(name, rgba_of_grey(grey, alpha), [('ImageMagick', lambda: magick(f))])


def png_grey_gamma_transparency():
    """Greyscale PNGs of 1, 2, 4 and 8 bits with a gAMA chunk (linear or 1/1.8) beside the tRNS
    grey: the tRNS value names a stored sample, whatever the gamma; the samples show as stored
    (neither reference applies the gamma)."""
    w, h = 19, 7
    y, x = np.mgrid[0:h, 0:w]
    for depth, gamma in ((1, 100000), (2, 55556), (4, 100000), (8, 55556)):
        top = (1 << depth) - 1
        samples = ((x * 5 + y * 3) * (top // 7 + 1) + y) % (top + 1)
        trns = int(samples[2, 3])
        name = 'png-grey%d-gamma-trns' % depth
        f = path(name + '.png')
        plain = png_grey(w, h, depth, samples, trns)
        ihdr_end = 8 + 25
        with open(f, 'wb') as out:
            out.write(plain[:ihdr_end] + png_chunk(b'gAMA', struct.pack('>I', gamma)) + plain[ihdr_end:])
        grey = (samples * 255 // top).astype(np.uint8)
        alpha = np.where(samples == trns, 0, 255).astype(np.uint8)
        checks = [('ImageMagick', lambda: magick(f))]
        if depth == 8:  # Pillow 9.4 leaves low-bit tRNS greys opaque
            checks.append(('Pillow', lambda: pillow(f)))
        reference(name, rgba_of_grey(grey, alpha), checks)


def pnms():
    """PGM (8 and 16 bits, text and binary) and PBM (text and binary), opened as PPM is."""
    w, h = 21, 9
    y, x = np.mgrid[0:h, 0:w]
    g8 = ((x * 12 + y * 17) % 256).astype(np.uint8)
    g16 = ((x * 3119 + y * 7001) % 65536).astype(np.uint16)
    bits = ((x + y * 2) % 3 == 0).astype(np.uint8)  # 1 is black

    def text(rows):
        return b'\n'.join(b' '.join(b'%d' % v for v in row) for row in rows) + b'\n'

    files = {
        'pgm-binary8': b'P5\n%d %d\n255\n' % (w, h) + g8.tobytes(),
        'pgm-text8': b'P2\n# a comment\n%d %d\n255\n' % (w, h) + text(g8),
        'pgm-binary16': b'P5\n%d %d\n65535\n' % (w, h) + g16.astype('>u2').tobytes(),
        'pgm-text16': b'P2\n%d %d\n65535\n' % (w, h) + text(g16),
        'pbm-binary': b'P4\n%d %d\n' % (w, h) + np.packbits(bits, axis=1).tobytes(),
        'pbm-text': b'P1\n%d %d\n' % (w, h) + text(bits),
    }
    for name, data in files.items():
        f = path(name + ('.pbm' if name.startswith('pbm') else '.pgm'))
        with open(f, 'wb') as out:
            out.write(data)
        if name.startswith('pbm'):
            expected = rgba_of_grey(np.where(bits == 1, 0, 255).astype(np.uint8))
        elif name.endswith('16'):
            expected = rgba_of_grey(scale16(g16))
        else:
            expected = rgba_of_grey(g8)
        reference(name, expected, [('ImageMagick', lambda: magick(f)), ('Pillow', lambda: pnm_pillow(f))])


def pnm_pillow(file):
    im = Image.open(file)
    if im.mode in ('I', 'I;16', 'I;16B'):
        return rgba_of_grey(scale16(np.array(im).astype(np.uint32)))
    return np.array(im.convert('RGBA'))


def make(folder):
    global OUT
    OUT = folder
    tiffs()
    dds()
    targas()
    gifs()
    jpeg2000()
    pngs()
    png_grey_transparency()
    png_grey_gamma_transparency()
    pnms()
    float_tiffs()
