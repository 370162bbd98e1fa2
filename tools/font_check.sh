#!/bin/sh
# Regenerates the built-in font with pcba-font-gen and compares it byte for
# byte with the committed ui/font_data.bin and ui/font_data.cpp.
# Usage: font_check.sh PCBA_FONT_GEN SOURCE_DIR
# PCBA_FONT_GEN is "none" when the build found no FreeType and made no
# generator. Exits 77 (skipped), saying what is missing, without the
# generator or without the source fonts (Debian packages xfonts-base and
# fonts-noto-cjk).
set -e
gen=$1
src=$2
skip=0
if [ "$gen" = none ]; then
    echo "skipped: the build found no FreeType, so there is no pcba-font-gen (apt-get install libfreetype-dev, then configure the build again)"
    skip=1
fi
for f in /usr/share/fonts/X11/misc/10x20.pcf.gz /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc; do
    if [ ! -r "$f" ]; then
        echo "skipped: $f is missing (apt-get install xfonts-base fonts-noto-cjk)"
        skip=1
    fi
done
[ $skip = 0 ] || exit 77
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$gen" "$tmp"
cmp "$tmp/font_data.bin" "$src/ui/font_data.bin"
cmp "$tmp/font_data.cpp" "$src/ui/font_data.cpp"
echo "the font regenerates byte for byte"
