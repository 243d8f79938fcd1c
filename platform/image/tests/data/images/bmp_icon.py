"""Wraps a BMP file's pixels into a one-entry icon file with an AND mask made
from the source image's alpha (below 128: transparent), and writes the
expected pixels: the BMP's own RGBA with that mask as alpha.
Usage: bmp_icon.py source.png image.bmp image.rgba out.ico"""
import struct
import subprocess
import sys

source, bmp_path, rgba_path, out = sys.argv[1:5]
bmp = open(bmp_path, "rb").read()
dib = bmp[14:]
header_size, width, height = struct.unpack_from("<Iii", dib, 0)
bits = struct.unpack_from("<H", dib, 14)[0]
alpha = subprocess.run(["convert", source, "-alpha", "extract", "-depth", "8", "gray:-"],
                       check=True, capture_output=True).stdout
mask_stride = (width + 31) // 32 * 4
mask = bytearray()
for y in reversed(range(height)):  # bottom-up like the pixels
    row = bytearray(mask_stride)
    for x in range(width):
        if alpha[y * width + x] < 128:
            row[x // 8] |= 0x80 >> (x % 8)
    mask += row
dib = bytearray(dib)
struct.pack_into("<i", dib, 8, height * 2)
entry = bytes(dib) + bytes(mask)
icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", width, height, 0, 0, 1, bits, len(entry), 22) + entry
open(out, "wb").write(icon)
rgba = bytearray(open(rgba_path, "rb").read())
for i in range(width * height):
    rgba[i * 4 + 3] = 0 if alpha[i] < 128 else 255
open(out + ".rgba", "wb").write(rgba)
