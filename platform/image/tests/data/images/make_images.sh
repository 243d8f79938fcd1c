#!/usr/bin/env bash
# Makes the image fixtures of image_codec_test with ImageMagick: PNG files in
# every colour type, bit depth and interlace, icon files with PNG and BMP
# entries, and next to each <name> the pixels ImageMagick reads from it as
# <name>.rgba.gz (8-bit RGBA, rows top to bottom).
# Run from this folder: bash make_images.sh
set -euo pipefail
cd "$(dirname "$0")"
rm -f ./*.png ./*.ico ./*.rgba.gz
src=$(mktemp --suffix=.png)
trap 'rm -f "$src" ./*.tmp' EXIT
# 37 x 23: odd sides, so every interlace pass has a ragged edge; colour and
# alpha gradients with a fully transparent corner.
convert -size 37x23 gradient:'#ff2000-#0040ff' \
  \( -size 23x37 gradient:'#ffffff-#000000' -rotate 90 \) -compose CopyOpacity -composite \
  -region 6x6+0+0 -alpha transparent +region -fill '#13a76e' -draw 'rectangle 20,8 30,14' "$src"
png() {  # name, then ImageMagick options
  local name=$1; shift
  local out=$name
  if [ "${*: -1}" = PNG8: ]; then out=PNG8:$name; set -- "${@:1:$#-1}"; fi
  convert "$src" "$@" "$out"
  convert "$name" -depth 8 "rgba:$name.rgba"
}
for depth in 1 2 4 8 16; do
  png gray$depth.png -colorspace gray -alpha off -define png:color-type=0 -define png:bit-depth=$depth
done
png gray8-key.png -alpha off -colorspace gray -fill white -draw 'rectangle 0,0 5,5' -transparent white \
  -define png:color-type=0 -define png:bit-depth=8
png rgb8-key.png -alpha off -fill '#ff0000' -draw 'rectangle 0,0 5,5' -transparent '#ff0000' \
  -define png:color-type=2 -define png:bit-depth=8
png graya8.png -colorspace gray -define png:color-type=4 -define png:bit-depth=8
png graya16.png -colorspace gray -define png:color-type=4 -define png:bit-depth=16
png rgb8.png -alpha off -define png:color-type=2 -define png:bit-depth=8
png rgb16.png -alpha off -define png:color-type=2 -define png:bit-depth=16
png rgba8.png -define png:color-type=6 -define png:bit-depth=8
png rgba16.png -define png:color-type=6 -define png:bit-depth=16
png rgba8-interlaced.png -interlace PNG -define png:color-type=6 -define png:bit-depth=8
png rgb16-interlaced.png -interlace PNG -alpha off -define png:color-type=2 -define png:bit-depth=16
png gray2-interlaced.png -interlace PNG -colorspace gray -alpha off -define png:color-type=0 -define png:bit-depth=2
for colours in 2 4 16 200; do
  png palette$colours.png -colors $colours -define png:color-type=3
done
png palette-alpha.png -colors 200 PNG8:
png palette16-interlaced.png -interlace PNG -colors 16 -define png:color-type=3
# Icons: ImageMagick writes 256 x 256 as PNG, smaller sizes as 32-bit BMP.
# (blocky at 256 x 256, so that the fixture stays small)
convert \( "$src" -filter point -resize 256x256! \) \( "$src" -resize 48x48! \) \( "$src" -resize 16x16! \) three.ico
convert 'three.ico[0]' -depth 8 rgba:three.ico.rgba
convert "$src" -define icon:auto-resize=48,16 bitmaps.ico
convert 'bitmaps.ico[0]' -depth 8 rgba:bitmaps.ico.rgba
# Palette and 24-bit BMP entries with a mask: ImageMagick's BMP pixels, put
# into an icon entry by bmp_icon.py.
for bits in 1 4 8 24; do
  case $bits in
    1) opts=(-colors 2 -type palette );;
    4) opts=(-colors 16 -type palette );;
    8) opts=(-colors 200 -type palette );;
    24) opts=(-alpha off -type truecolor );;
  esac
  convert "$src" -background "#808080" -alpha remove "${opts[@]}" -compress none bmp3:bmp$bits.bmp.tmp
  convert bmp:bmp$bits.bmp.tmp -depth 8 rgba:bmp$bits.bmp.rgba.tmp
  python3 bmp_icon.py "$src" bmp$bits.bmp.tmp bmp$bits.bmp.rgba.tmp bmp$bits.ico
  rm -f bmp$bits.bmp.rgba.tmp
done
gzip -9 -n ./*.rgba
