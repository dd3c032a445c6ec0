#!/usr/bin/env bash
# Cross-builds the 64-bit Windows program on Debian 12 with MinGW-w64: Tolvo.exe, Tolvo_dev.exe,
# the Tolvo.vst3 bundle, tolvo-render.exe and the installer Tolvo-<version>-win64-setup.exe, all
# statically linked. Installs what it needs with apt-get. The codec and image libraries that Debian
# has no MinGW build of are cross-built from Debian's own source packages into a cache folder that
# later runs reuse.
#
#   scripts/build-windows.sh           build everything into build-windows/ (artefacts in build-windows/dist)
#   scripts/build-windows.sh --test    build, then run the Windows tests under Wine
#
# Environment: TOLVO_WINDOWS_CACHE (default ~/.cache/tolvo-windows) holds the cross-built libraries;
# TOLVO_WINDOWS_BUILD (default build-windows) is the build folder; TOLVO_JOBS (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

die() { echo "build-windows: $*" >&2; exit 1; }

run_tests=0
for arg in "$@"; do
    case "$arg" in
        --test) run_tests=1 ;;
        -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) die "unknown option '$arg' (try --help)" ;;
    esac
done

cache="${TOLVO_WINDOWS_CACHE:-$HOME/.cache/tolvo-windows}"
build="${TOLVO_WINDOWS_BUILD:-$root/build-windows}"
jobs="${TOLVO_JOBS:-2}"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
prefix="$cache/prefix"
triplet=x86_64-w64-mingw32
logs="$cache/logs"
mkdir -p "$cache/src" "$prefix" "$logs" || die "cannot create the cache folder $cache"

# Runs a long step quietly; on failure prints its last lines and stops with one reason.
quiet() {
    local what="$1" log="$logs/$2.log"
    shift 2
    if ! "$@" >"$log" 2>&1; then
        tail -n 25 "$log" >&2
        die "$what failed (full log: $log)"
    fi
}

# --- Debian packages --------------------------------------------------------------------------------

packages=(
    # the Linux build, whose tolvo-render the Windows render is compared with
    build-essential cmake ninja-build ccache pkg-config python3 dpkg-dev
    # the cross toolchain with posix threads, and zlib built for it
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev libz-mingw-w64-dev
    # the framework, and GoogleTest's own sources for the Windows tests
    juce-modules-source googletest
    # the installer; reading resources back; Wine on a virtual display
    nsis icoutils python3-pefile wine wine64 xvfb x11-utils xdotool
    # Wine's media decoder reads MP3 through GStreamer's mpg123 plug-in
    gstreamer1.0-plugins-good
)
if [ -z "${TOLVO_WINDOWS_SKIP_APT:-}" ]; then
    missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        if [ "$(id -u)" -eq 0 ]; then sudo=(); elif command -v sudo >/dev/null; then sudo=(sudo); else
            die "need root or sudo to install: ${missing[*]}"
        fi
        echo "build-windows: installing ${missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        quiet "apt-get update" apt-update "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update
        quiet "installing ${missing[*]}" apt-install \
            "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
    fi
fi
for tool in $triplet-g++-posix $triplet-windres cmake ninja pkg-config makensis dpkg-source; do
    command -v "$tool" >/dev/null || die "missing tool '$tool' (install the Debian packages listed in this script)"
done

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# --- Libraries cross-built from Debian's source packages -----------------------------------------------

# deb-src entries for the suites the machine already installs from, so `apt-get source` finds them.
ensure_deb_src() {
    local list=/etc/apt/sources.list.d/tolvo-deb-src.sources
    apt-cache showsrc libogg 2>/dev/null | grep -q '^Package:' && return 0
    local write=(tee "$list")
    [ "$(id -u)" -eq 0 ] || write=(sudo tee "$list")
    echo "build-windows: adding Debian source entries ($list)" >&2
    "${write[@]}" >/dev/null <<'SOURCES' || die "cannot write $list"
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    local update=(apt-get -o DPkg::Lock::Timeout=600 update)
    [ "$(id -u)" -eq 0 ] || update=(sudo "${update[@]}")
    quiet "apt-get update (source entries)" apt-update-src "${update[@]}"
}

# Unpacks Debian's source of package $1 into $cache/src and prints the folder. The newest version
# the archive lists comes first; an older one is taken only when the newest cannot be downloaded.
fetch_source() {
    local package="$1" version dir
    local existing
    existing=$(find "$cache/src" -maxdepth 1 -mindepth 1 -type d -name "${package}-*" | sort | tail -n 1)
    if [ -n "$existing" ] && [ -f "$existing/.tolvo-unpacked" ]; then
        echo "$existing"
        return 0
    fi
    ensure_deb_src
    local versions
    versions=$(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -r -V -u)
    [ -n "$versions" ] || die "no Debian source package '$package' is known to apt"
    local download="$cache/src/download-$package"
    for version in $versions; do
        rm -rf "$download"
        mkdir -p "$download"
        if (cd "$download" && apt-get source -qq --download-only "$package=$version") >"$logs/source-$package.log" 2>&1; then
            dir="$cache/src/${package}-${version}"
            rm -rf "$dir"
            (cd "$download" && dpkg-source --no-check -x ./*.dsc "$dir") >>"$logs/source-$package.log" 2>&1 \
                || die "cannot unpack the source of $package $version (log: $logs/source-$package.log)"
            touch "$dir/.tolvo-unpacked"
            rm -rf "$download" "$cache/src/${package}_"*.orig.tar.*
            echo "$dir"
            return 0
        fi
        echo "build-windows: source $package $version could not be downloaded, trying an older one" >&2
    done
    die "downloading the Debian source of $package failed (log: $logs/source-$package.log)"
}

# A stamp per library and toolchain: a changed toolchain file rebuilds the libraries.
toolchain_hash=$( (cat "$toolchain"; $triplet-g++-posix --version | head -n 1) | sha1sum | cut -c1-12)

# cross_cmake_library NAME PACKAGE[/FOLDER] CMAKE-ARGS...: FOLDER is where the source's CMake project sits.
cross_cmake_library() {
    local name="$1" package="${2%%/*}" folder=""
    [[ "$2" == */* ]] && folder="/${2#*/}"
    shift 2
    local stamp="$prefix/.built-$name-$toolchain_hash"
    [ -f "$stamp" ] && return 0
    local src
    src=$(fetch_source "$package")
    echo "build-windows: cross-building $name from $(basename "$src")" >&2
    rm -rf "$cache/build/$name"
    quiet "configuring $name" "configure-$name" cmake -S "$src$folder" -B "$cache/build/$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTOLVO_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_POLICY_DEFAULT_CMP0091=NEW "${launcher[@]}" "$@"
    if [ "$name" = expat ] && [ -f "$cache/build/expat/expat_config.h" ]; then
        # Debian's security fixes test XML_DTD == 1, as its own build defines it; CMake leaves it empty.
        sed -i 's/^#define XML_DTD$/#define XML_DTD 1/' "$cache/build/expat/expat_config.h"
    fi
    quiet "building $name" "build-$name" cmake --build "$cache/build/$name" -j "$jobs"
    quiet "installing $name" "install-$name" cmake --install "$cache/build/$name"
    rm -rf "$cache/build/$name"
    touch "$stamp"
}

zlib_args=(-DZLIB_INCLUDE_DIR=/usr/$triplet/include -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a)

cross_cmake_library ogg libogg -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
cross_cmake_library vorbis libvorbis -DOGG_ROOT="$prefix" -DBUILD_TESTING=OFF
cross_cmake_library flac flac -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF \
    -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF -DWITH_STACK_PROTECTOR=OFF
cross_cmake_library png libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DSKIP_INSTALL_PROGRAMS=ON "${zlib_args[@]}"
cross_cmake_library jpeg libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DWITH_SIMD=OFF -DWITH_JAVA=OFF
# expat, for reading XML from outside with a well-kept parser.
cross_cmake_library expat expat/expat -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
    -DEXPAT_BUILD_DOCS=OFF -DEXPAT_SHARED_LIBS=OFF
# The framework's JPEG reader includes jpeglib.h with its internal declarations, as Debian's
# libjpeg-dev installs them.
[ -f "$prefix/include/jpegint.h" ] || cp "$(fetch_source libjpeg-turbo)/jpegint.h" "$prefix/include/" \
    || die "libjpeg-turbo's source has no jpegint.h"
# The framework includes jpeglib.h inside a namespace of its own after windows.h and, built with GCC,
# expects `boolean` declared in it; the Windows jconfig.h leaves it out when windows.h came first.
# The same unsigned char, declared once more: nothing changes for the compiled library.
sed -i 's|^#ifndef __RPCNDR_H__ .*$|#if 1 /* boolean: declared even after windows.h, for the framework */|' \
    "$prefix/include/jconfig.h"
# GoogleTest from the sources Debian's googletest package ships.
[ -f /usr/src/googletest/CMakeLists.txt ] || die "GoogleTest's sources are missing (/usr/src/googletest: install googletest)"
if [ ! -f "$prefix/.built-gtest-$toolchain_hash" ]; then
    echo "build-windows: cross-building GoogleTest" >&2
    rm -rf "$cache/build/gtest"
    quiet "configuring GoogleTest" configure-gtest cmake -S /usr/src/googletest -B "$cache/build/gtest" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTOLVO_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DBUILD_SHARED_LIBS=OFF \
        -Dgtest_disable_pthreads=OFF "${launcher[@]}"
    quiet "building GoogleTest" build-gtest cmake --build "$cache/build/gtest" -j "$jobs"
    quiet "installing GoogleTest" install-gtest cmake --install "$cache/build/gtest"
    rm -rf "$cache/build/gtest"
    touch "$prefix/.built-gtest-$toolchain_hash"
fi

# The static FLAC and expat libraries export nothing: their users must not expect DLL imports.
flac_pc="$prefix/lib/pkgconfig/flac.pc"
[ -f "$flac_pc" ] || die "the FLAC build left no flac.pc"
grep -q FLAC__NO_DLL "$flac_pc" || sed -i 's/^Cflags:\(.*\)$/Cflags:\1 -DFLAC__NO_DLL/' "$flac_pc"
expat_pc="$prefix/lib/pkgconfig/expat.pc"
[ -f "$expat_pc" ] || die "the expat build left no expat.pc"
grep -q XML_STATIC "$expat_pc" || sed -i 's/^Cflags:\(.*\)$/Cflags:\1 -DXML_STATIC/' "$expat_pc"
# Debian's framework asks for libpng by that name; the library installs it as libpng16.
[ -f "$prefix/lib/pkgconfig/libpng.pc" ] || cp "$prefix/lib/pkgconfig/libpng16.pc" "$prefix/lib/pkgconfig/libpng.pc"

# --- The program --------------------------------------------------------------------------------------

juce_dir=$(dirname "$(dpkg -L juce-modules-source | grep -m1 '/JUCEConfig.cmake$')")
[ -d "$juce_dir" ] || die "JUCE's CMake package is missing (install juce-modules-source)"

# A build folder configured from another source folder (an older layout) is made afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root/cmake/windows" "$build/CMakeCache.txt"; then
    rm -rf "$build"
fi
echo "build-windows: configuring $build" >&2
quiet "configuring the Windows build" configure-tolvo cmake -S "$root/cmake/windows" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTOLVO_WINDOWS_PREFIX="$prefix" -DJUCE_DIR="$juce_dir" \
    -DCMAKE_BUILD_TYPE=Release "${launcher[@]}"
echo "build-windows: building (-j$jobs)" >&2
quiet "building the Windows program" build-tolvo cmake --build "$build" -j "$jobs" --target tolvo_windows_dist
quiet "building the installer" build-installer cmake --build "$build" -j "$jobs" --target tolvo_windows_installer
echo "build-windows: built in $build:" >&2
(cd "$build" && find dist Tolvo-*-win64-setup.exe -type f -printf "  %p  %s bytes\n" | sort) >&2

if [ "$run_tests" -eq 1 ]; then
    quiet "building the Windows tests" build-tests cmake --build "$build" -j "$jobs" --target tolvo_windows_tests
    bash "$root/tests/windows/run-wine-tests.sh" "$build"
fi
