#!/usr/bin/env bash
# Builds the Debian package from the install rules (cpack -G DEB in the build tree), unpacks it into a
# scratch root and checks that every file lands where the rules put it, and that the package names
# the libraries the programs need.
#   check-package.sh <build directory>
set -euo pipefail

build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check-package: $*" >&2; exit 1; }

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1) \
    || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }

debs=("$scratch"/out/tolvo_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one tolvo_*.deb, found: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb") ($(du -h "$deb" | cut -f1))"

dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root

expected_files=(
    usr/bin/Tolvo
    usr/bin/Tolvo_dev
    usr/bin/tolvo-render
    usr/bin/tolvo-match
    usr/share/applications/tolvo.desktop
    usr/share/icons/hicolor/256x256/apps/tolvo.png
    usr/lib/vst3/Tolvo.vst3/Contents/x86_64-linux/Tolvo.so
    usr/lib/lv2/Tolvo.lv2/manifest.ttl
)
for f in "${expected_files[@]}"; do
    [ -f "$root/$f" ] || fail "missing /$f"
done
for f in usr/bin/Tolvo usr/bin/Tolvo_dev usr/bin/tolvo-render usr/bin/tolvo-match; do
    [ -x "$root/$f" ] || fail "/$f is not executable"
    file -b "$root/$f" | grep -q ELF || fail "/$f is not a program"
done
# The development build is the same program under another name.
cmp -s "$root/usr/bin/Tolvo" "$root/usr/bin/Tolvo_dev" || fail "Tolvo_dev differs from Tolvo"

# Nothing outside the places the rules name (no headers, static libraries or build paths).
unexpected=$(cd "$root" && find . -type f | sed 's|^\./||' \
    | grep -v -E '^usr/bin/(Tolvo|Tolvo_dev|tolvo-render|tolvo-match)$|^usr/share/applications/tolvo\.desktop$|^usr/share/icons/hicolor/256x256/apps/tolvo\.png$|^usr/lib/vst3/Tolvo\.vst3/|^usr/lib/lv2/Tolvo\.lv2/' || true)
[ -z "$unexpected" ] || fail "unexpected files: $unexpected"

# The icon is the 256 x 256 RGBA picture; the desktop entry starts the installed program with it.
file -b "$root/usr/share/icons/hicolor/256x256/apps/tolvo.png" | grep -q "256 x 256, 8-bit/color RGBA" \
    || fail "icon is not a 256 x 256 RGBA PNG"
desktop=$root/usr/share/applications/tolvo.desktop
grep -qx 'Type=Application' "$desktop" || fail "desktop entry: no Type=Application"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_name" ] || fail "desktop entry runs '$exec_name', not an installed program"
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/256x256/apps/$icon_name.png" ] || fail "desktop entry's icon '$icon_name' is not installed"

# Every file the LV2 manifest names (the plug-in binary and its descriptions) is in the bundle.
named=$(grep -o '<[^>:]*\.\(ttl\|so\)>' "$root/usr/lib/lv2/Tolvo.lv2/manifest.ttl" | tr -d '<>' | sort -u)
echo "$named" | grep -q '\.so$' || fail "LV2 manifest names no binary"
for f in $named; do
    [ -f "$root/usr/lib/lv2/Tolvo.lv2/$f" ] || fail "LV2 manifest names missing $f"
done

# The package declares what the programs load: found by dpkg-shlibdeps, and the X11 libraries the
# framework opens at run time.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libasound2 libfreetype6 libx11-6 libxext6 libxrandr2 libxinerama1 libxcursor1; do
    echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$lib" || fail "Depends lacks $lib"
done
[ "$(dpkg-deb -f "$deb" Package)" = tolvo ] || fail "package name is not tolvo"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "wrong architecture"

echo "check-package: all files in place"
