#!/usr/bin/env python3
"""Draws the Skelvane icon and writes the bundle files under icons/.

Run once by hand (needs ImageMagick's convert); the outputs are committed, so
no image tool is needed at build time. Also writes the all-transparent test
icon used to check the mask fallback of the executable-icon loader.
"""
import os, struct, subprocess, sys

CONVERT = "/usr/bin/convert"
here = os.path.dirname(os.path.abspath(__file__))
root = os.path.abspath(os.path.join(here, "..", ".."))
out = os.path.join(root, "icons")


def draw_master(path, size=1024):
    s = size / 1024.0
    def pts(*xy):
        return " ".join(f"{x*s:.1f},{y*s:.1f}" for x, y in zip(xy[::2], xy[1::2]))
    subprocess.run([
        CONVERT, "-size", f"{size}x{size}", "xc:none",
        "-fill", "#050608", "-draw", f"roundrectangle {40*s},{40*s} {984*s},{984*s} {190*s},{190*s}",
        "-fill", "none", "-stroke", "#2bd4c4", "-strokewidth", f"{36*s}",
        "-draw", f"circle 512,512 512,{200*s}" if size == 1024 else f"circle {512*s},{512*s} {512*s},{200*s}",
        "-stroke", "none", "-fill", "#f2a93b",
        "-draw", "polygon " + pts(512, 150, 600, 470, 512, 560, 424, 470),
        "-fill", "#e8ecef",
        "-draw", "polygon " + pts(512, 874, 424, 554, 512, 464, 600, 554),
        "-fill", "#2bd4c4",
        "-draw", "polygon " + pts(150, 512, 470, 424, 560, 512, 470, 600),
        "-fill", "#e8ecef",
        "-draw", "polygon " + pts(874, 512, 554, 600, 464, 512, 554, 424),
        "-define", "png:color-type=6", path], check=True)


def resize(src, size, dst):
    subprocess.run([CONVERT, src, "-resize", f"{size}x{size}", "-depth", "8", "-define", "png:color-type=6", dst], check=True)


def rgba(src, size):
    return subprocess.run([CONVERT, src, "-resize", f"{size}x{size}", "-depth", "8", "rgba:-"],
                          check=True, capture_output=True).stdout


def ico_entry(pixels, size, keep_alpha=True):
    """A 32-bit BMP icon image: BITMAPINFOHEADER, BGRA rows bottom-up, AND mask."""
    rows = []
    mask_rows = []
    mask_stride = ((size + 31) // 32) * 4
    for y in range(size - 1, -1, -1):
        row = bytearray()
        mask = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = pixels[(y * size + x) * 4:(y * size + x) * 4 + 4]
            row += bytes([b, g, r, a if keep_alpha else 0])
            if a < 128:
                mask[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
        mask_rows.append(bytes(mask))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         size * size * 4 + mask_stride * size, 0, 0, 0, 0)
    return header + b"".join(rows) + b"".join(mask_rows)


def write_ico(path, master, sizes, keep_alpha=True):
    images = [ico_entry(rgba(master, n), n, keep_alpha) for n in sizes]
    offset = 6 + 16 * len(images)
    head = struct.pack("<HHH", 0, 1, len(images))
    dirs = b""
    for n, img in zip(sizes, images):
        dirs += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(path, "wb") as f:
        f.write(head + dirs + b"".join(images))


def write_icns(path, pngs):
    body = b""
    for kind, png in pngs:
        data = open(png, "rb").read()
        body += kind + struct.pack(">I", len(data) + 8) + data
    with open(path, "wb") as f:
        f.write(b"icns" + struct.pack(">I", len(body) + 8) + body)


def main():
    os.makedirs(out, exist_ok=True)
    tmp = os.path.join(out, ".master.png")
    draw_master(tmp)
    resize(tmp, 32, os.path.join(out, "32x32.png"))
    resize(tmp, 128, os.path.join(out, "128x128.png"))
    resize(tmp, 256, os.path.join(out, "128x128@2x.png"))
    resize(tmp, 512, os.path.join(out, "icon.png"))
    big = os.path.join(out, ".1024.png")
    resize(tmp, 1024, big)
    write_icns(os.path.join(out, "icon.icns"), [
        (b"ic07", os.path.join(out, "128x128.png")),
        (b"ic08", os.path.join(out, "128x128@2x.png")),
        (b"ic09", os.path.join(out, "icon.png")),
        (b"ic10", big)])
    sizes = [16, 24, 32, 48, 64, 256]
    write_ico(os.path.join(out, "icon.ico"), tmp, sizes)
    tests = os.path.join(root, "shell", "win32", "tests")
    os.makedirs(tests, exist_ok=True)
    write_ico(os.path.join(tests, "no_alpha.ico"), tmp, [256], keep_alpha=False)
    os.remove(tmp)
    os.remove(big)


if __name__ == "__main__":
    sys.exit(main())
