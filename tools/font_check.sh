#!/bin/sh
# Regenerates the built-in font with pcba-font-gen and compares it byte for
# byte with the committed ui/font_data.bin and ui/font_data.cpp.
# Usage: font_check.sh PCBA_FONT_GEN SOURCE_DIR
# Exits 77 (skipped) when the source fonts (Debian packages xfonts-base and
# fonts-noto-cjk) are not installed.
set -e
gen=$1
src=$2
for f in /usr/share/fonts/X11/misc/10x20.pcf.gz /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc; do
    if [ ! -r "$f" ]; then
        echo "skipped: $f is missing (apt-get install xfonts-base fonts-noto-cjk)"
        exit 77
    fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$gen" "$tmp"
cmp "$tmp/font_data.bin" "$src/ui/font_data.bin"
cmp "$tmp/font_data.cpp" "$src/ui/font_data.cpp"
echo "the font regenerates byte for byte"
