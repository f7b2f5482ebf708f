#!/usr/bin/env bash
# Makes the seed corpus of every fuzz target, from the test fixtures, the shipped presets, the small
# seeds kept in fuzz/seeds and the project files projectfile_seeds writes:
#
#   scripts/fuzz-seeds.sh <fuzz build folder> <output folder>
#
# writes <output folder>/<target>/ for each target (fuzz_imagefile's inputs start with the byte that
# picks the reader; see fuzz/fuzz_imagefile.cpp).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=$2
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for target in fuzz_handoff fuzz_versioninfo; do
    mkdir -p "$out/$target"
    cp "$here/fuzz/seeds/$target/"* "$out/$target/"
done

# Project files of every layer kind; the thumbnail reader takes the same files.
"$build/fuzz/projectfile_seeds" "$out/fuzz_projectfile" >/dev/null
mkdir -p "$out/fuzz_projectthumbnail"
cp "$out/fuzz_projectfile/"* "$out/fuzz_projectthumbnail/"

# Filter presets: the built-in curves and lens flare looks.
mkdir -p "$out/fuzz_filterpreset"
find "$here/resources/Presets/Curves" "$here/resources/Presets/LensFlare" -type f -size -64k \
    -exec cp -t "$out/fuzz_filterpreset/" {} +

# Brush pages: the built-in ones.
mkdir -p "$out/fuzz_brushpage"
cp "$here/resources/Presets/"*.mvb "$out/fuzz_brushpage/"

# Raster files: the opening tests' variants (every bitmap, icon, TIFF and JPEG layout), the metadata
# fixtures and one small image in each other offered format; each once for the decoder's entry and
# once for the decoder process's surface path.
# Debian's interpreter: the one python3-numpy, python3-pil and python3-tifffile are installed for (a
# python3 earlier on the PATH, such as a pyenv shim, may lack them).
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3
"$python" "$here/tests/imaging/variants/make-variants.py" "$scratch/images" >/dev/null
cp "$here/tests/imaging/data/metadata/"* "$scratch/images/"
if command -v convert >/dev/null; then
    for suffix in gif png ppm tga dds jp2 j2k; do
        convert -size 13x7 gradient:red-blue "$scratch/images/small.$suffix" 2>/dev/null || true
    done
fi
rm -f "$scratch/images/"*.pam
"$python" - "$scratch/images" "$out/fuzz_imagefile" <<'EOF'
import os, sys
# The names fuzz_imagefile offers, in its order: the first byte's bits 1-6 pick one (modulo their
# count), bit 7 the decoder process's path.
names = ["bmp", "dds", "gif", "ico", "jpg", "jp2", "j2k", "png", "ppm", "tga", "tif", "nef", "dng", ""]
src, dst = sys.argv[1], sys.argv[2]
os.makedirs(dst, exist_ok=True)
for name in sorted(os.listdir(src)):
    suffix = name.rsplit(".", 1)[-1].lower()
    suffix = {"jpeg": "jpg", "tiff": "tif", "cur": "ico"}.get(suffix, suffix)
    if suffix not in names:
        continue
    i = names.index(suffix)
    data = open(os.path.join(src, name), "rb").read()
    if len(data) > 65536:
        continue
    plain = i << 1
    surface = next(v for v in range(64, 128) if v % len(names) == i) << 1
    for tag, selector in (("file", plain), ("surface", surface)):
        with open(os.path.join(dst, f"{name}.{tag}"), "wb") as f:
            f.write(bytes([selector]) + data)
EOF
# Headers with extreme sizes, tiles, samples, colour maps, mip counts and frame places (the products of
# some wrap 64 bits): mutation reaches such values only by chance.
"$python" "$here/fuzz/imagefile_header_seeds.py" "$out/fuzz_imagefile"
for target in "$out"/*/; do
    echo "$(basename "$target"): $(find "$target" -type f | wc -l) seeds"
done
