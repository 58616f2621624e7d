#!/usr/bin/env bash
# Makes a Wine prefix show the server's Japanese menu, dialog and list texts.
#   scripts/wine-fonts.sh <prefix>
# A fresh prefix has no font with Japanese glyphs behind the names the program asks for
# (the menu and caption font, "ＭＳ ゴシック", "System"), so those texts come out as boxes.
# This writes font links to the Noto CJK fonts (Debian fonts-noto-cjk) into the prefix:
#   Tahoma        -> Noto Sans CJK JP       menus, captions, message boxes; everything that
#                                           asks for "MS Shell Dlg"
#   ＭＳ ゴシック -> Noto Sans Mono CJK JP  the options and access information dialogs
#   System        -> DejaVu Sans            the stock system font (user list, header strip)
#                                           keeps a Latin face at its fixed 7-pixel average
#                                           width instead of a squeezed CJK face
#   DejaVu Sans   -> Noto Sans CJK JP       Japanese glyphs for texts in the system font
#                                           (the password dialogs)
#   DejaVu Sans Mono -> Noto Sans Mono CJK JP  the same for the log monitor's fixed font
# A link serves as the font itself when the named font is not installed, and lends its
# glyphs when it is. Linked glyphs do not reach bold faces, so the caption font is also named
# directly as Noto Sans CJK JP. Nor do they reach bitmap fonts, hence the next point.
# It also copies Wine's caption-button font, marlett.ttf of Debian's fonts-wine, into the
# prefix: Debian's Wine does not read fonts-wine's folder (/usr/share/wine/fonts) by itself,
# and without it the minimise, maximise and close buttons show the letters 0, 1 and r. Only
# that file: the folder's bitmap "System" font would replace the DejaVu Sans that stands for
# "System" here, and the Japanese labels of the two password dialogs would show as boxes.
# Idempotent: running it again writes the same values. Wine must be installed; the prefix is
# created first when it does not exist yet.
. "$(dirname "$0")/steps.sh"
orvane_steps wine-fonts

if [ $# -ne 1 ]; then
  echo "usage: $0 <wine prefix>" >&2
  exit 2
fi
orvane_step "finding the prefix $1"
prefix=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
export WINEPREFIX="$prefix" WINEARCH="${WINEARCH:-win32}"
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# The file that holds a font family, as fontconfig finds it; Debian's name when it cannot.
font_file() {  # family style fallback
  local found
  found=$(fc-match -f '%{family}|%{file}' "$1:style=$2" 2>/dev/null || true)
  case ",${found%%|*}," in
    *",$1,"*) basename "${found#*|}" ;;
    *) echo "$3" ;;
  esac
}
cjk=$(font_file "Noto Sans CJK JP" Regular NotoSansCJK-Regular.ttc)
cjk_mono=$(font_file "Noto Sans Mono CJK JP" Regular "$cjk")
latin=$(font_file "DejaVu Sans" Book DejaVuSans.ttf)
latin_mono=$(font_file "DejaVu Sans Mono" Book DejaVuSansMono.ttf)
case "$(fc-list : family 2>/dev/null)" in
  *"Noto Sans CJK JP"*) ;;
  *) echo "wine-fonts: Noto Sans CJK JP is not installed (Debian: fonts-noto-cjk, see scripts/setup.sh);" \
          "Japanese texts will show as boxes" >&2 ;;
esac

# Registry values in the form of a .reg file: UTF-16LE with a byte order mark, so that the
# Japanese value name survives whatever the locale is.
hex_bytes() { od -An -tx1 -v | tr -s ' \n' ',,' | sed 's/^,//; s/,$//'; }
multi_sz() { { printf '%s\0' "$@"; printf '\0'; } | iconv -f UTF-8 -t UTF-16LE | hex_bytes; }
# LOGFONTW: height -11 (8 points at 96 dpi), weight 700, DEFAULT_CHARSET, variable pitch, swiss.
logfont_bold() {
  { printf '\xf5\xff\xff\xff'; head -c 12 /dev/zero; printf '\xbc\x02\x00\x00'
    printf '\x00\x00\x00\x01\x00\x00\x00\x22'
    printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE
    head -c $((64 - 2 * ${#1})) /dev/zero; } | hex_bytes
}

orvane_step "writing the font settings into $prefix"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/fonts.txt" <<EOF
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]
"Tahoma"=hex(7):$(multi_sz "$cjk,Noto Sans CJK JP")
"ＭＳ ゴシック"=hex(7):$(multi_sz "$cjk_mono,Noto Sans Mono CJK JP")
"System"=hex(7):$(multi_sz "$latin,DejaVu Sans")
"DejaVu Sans"=hex(7):$(multi_sz "$cjk,Noto Sans CJK JP")
"DejaVu Sans Mono"=hex(7):$(multi_sz "$cjk_mono,Noto Sans Mono CJK JP")

[HKEY_CURRENT_USER\\Control Panel\\Desktop\\WindowMetrics]
"CaptionFont"=hex:$(logfont_bold "Noto Sans CJK JP")
EOF
{ printf '\xff\xfe'; sed 's/$/\r/' "$work/fonts.txt" | iconv -f UTF-8 -t UTF-16LE; } >"$work/fonts.reg"

if [ ! -f "$prefix/system.reg" ]; then
  orvane_step "creating the Wine prefix $prefix"
  orvane_quiet wineboot -i
  orvane_step "writing the font settings into $prefix"
fi
orvane_quiet wine reg import "$(winepath -w "$work/fonts.reg")"
marlett=/usr/share/wine/fonts/marlett.ttf
if [ -f "$marlett" ]; then
  cp "$marlett" "$prefix/drive_c/windows/Fonts/"
else
  echo "wine-fonts: $marlett missing (Debian: fonts-wine, see scripts/setup.sh);" \
       "caption buttons will show 0, 1 and r" >&2
fi
