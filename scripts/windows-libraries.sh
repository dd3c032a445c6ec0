#!/usr/bin/env bash
# The third-party step of the Windows build: the cross toolchain from Debian, then the codec, image,
# XML, pitch and test libraries that Debian has no MinGW build of, cross-built from
# Debian's own source packages into a cache folder that later runs reuse (a stamp per library and
# toolchain). Each change made to a library's files is a sed script of its own in
# cmake/windows/patches/, saying why.
# scripts/build-windows.sh runs this first; it can also run alone.
#
#   scripts/windows-libraries.sh
#
# Environment: see scripts/windows-common.sh.
set -euo pipefail
source "$(dirname "$0")/windows-common.sh"

packages=(
    build-essential cmake ninja-build ccache pkg-config dpkg-dev
    # the cross toolchain with posix threads, and zlib built for it
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev libz-mingw-w64-dev
    # GoogleTest's own sources, for the Windows tests
    googletest
)
install_packages "${packages[@]}"
for tool in $triplet-g++-posix $triplet-windres cmake ninja pkg-config dpkg-source; do
    command -v "$tool" >/dev/null || die "missing tool '$tool' (install the Debian packages listed in this script)"
done

# Applies one of the sed scripts in cmake/windows/patches/ to a file; each is safe to apply twice. The
# file is replaced only when the script changes it: an installed header that keeps its time keeps every
# program that includes it from being built again (by this run, or by another build using the cache).
patch_file() {
    local patch="$root/cmake/windows/patches/$1" target="$2"
    [ -f "$target" ] || die "cannot patch $target: no such file"
    sed -f "$patch" "$target" >"$target.patched" || { rm -f "$target.patched"; die "applying $1 to $target failed"; }
    if cmp -s "$target" "$target.patched"; then
        rm -f "$target.patched"
    else
        mv "$target.patched" "$target" || die "cannot replace $target"
    fi
}

# Debian's source packages come through an apt set-up of this step's own: deb-src entries for the
# release this machine runs, with their own lists and caches in a scratch folder removed on exit. None
# of these calls reads or writes the machine's sources and lists in /etc/apt and /var/lib/apt. The
# lists are read on first use (from within the $(fetch_source) subshells, hence a stamp in the
# folder), so a run with every library cached touches neither apt nor the network.
apt_sources=$(mktemp -d "${TMPDIR:-/tmp}/tolvo-apt-sources.XXXXXX") || die "cannot create a scratch folder for apt"
trap 'rm -rf "$apt_sources"' EXIT
# A stopped run (CI stops this step when an earlier one fails) removes it too.
trap 'exit 1' INT TERM HUP
apt_source_options=(
    -o "Dir::Etc::SourceList=$apt_sources/sources.list"
    -o "Dir::Etc::SourceParts=$apt_sources/sources.list.d"
    -o "Dir::State::Lists=$apt_sources/lists"
    -o "Dir::Cache=$apt_sources/cache")
read_source_lists() {
    [ -f "$apt_sources/.read" ] && return 0
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || die "cannot tell this machine's Debian release (no VERSION_CODENAME in /etc/os-release)"
    # apt downloads as its own unprivileged user, which must reach the lists folder.
    chmod 755 "$apt_sources"
    mkdir -p "$apt_sources/sources.list.d" "$apt_sources/lists/partial" "$apt_sources/cache/archives/partial"
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    cat >"$apt_sources/sources.list" <<SOURCES
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main
SOURCES
    echo "build-windows: reading Debian's source package lists ($codename)" >&2
    quiet "apt-get update (source packages)" apt-update-src apt-get "${apt_source_options[@]}" update
    touch "$apt_sources/.read"
}

# Packages whose Debian changes touch nothing built here: when the archive serves their upstream
# tarball but not Debian's part, the upstream tarball alone is unpacked.
#   aubio: Debian changes only its waf build, its Python module and its FFmpeg reader.
upstream_only=(aubio)

# upstream_serves PACKAGE DOWNLOAD DIR: unpacks into DIR the upstream tarball of PACKAGE that a failed
# `apt-get source` left in DOWNLOAD, when the package is one of upstream_only and the tarball has the
# checksum the signed .dsc gives.
upstream_serves() {
    local package="$1" download="$2" dir="$3" dsc orig
    [[ " ${upstream_only[*]} " == *" $package "* ]] || return 1
    dsc=$(find "$download" -maxdepth 1 -name '*.dsc' | head -n 1)
    orig=$(find "$download" -maxdepth 1 -name '*.orig.tar.*' ! -name '*.asc' | head -n 1)
    [ -n "$dsc" ] && [ -n "$orig" ] || return 1
    sed -n '/^Checksums-Sha256:/,/^[^ ]/p' "$dsc" | awk -v f="$(basename "$orig")" '$3 == f { print $1 "  " f }' \
        | (cd "$download" && sha256sum --status -c -) 2>/dev/null || return 1
    rm -rf "$dir"
    mkdir -p "$dir"
    tar -xf "$orig" -C "$dir" --strip-components=1 >>"$logs/source-$package.log" 2>&1 || return 1
    touch "$dir/.tolvo-unpacked"
    rm -rf "$download"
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
    read_source_lists
    local versions
    versions=$(apt-cache "${apt_source_options[@]}" showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -r -V -u)
    [ -n "$versions" ] || die "no Debian source package '$package' is known to apt"
    local download="$cache/src/download-$package"
    for version in $versions; do
        rm -rf "$download"
        mkdir -p "$download"
        if (cd "$download" && apt-get "${apt_source_options[@]}" source -qq --download-only "$package=$version") >"$logs/source-$package.log" 2>&1; then
            dir="$cache/src/${package}-${version}"
            rm -rf "$dir"
            (cd "$download" && dpkg-source --no-check -x ./*.dsc "$dir") >>"$logs/source-$package.log" 2>&1 \
                || die "cannot unpack the source of $package $version (log: $logs/source-$package.log)"
            touch "$dir/.tolvo-unpacked"
            rm -rf "$download" "$cache/src/${package}_"*.orig.tar.*
            echo "$dir"
            return 0
        fi
        if upstream_serves "$package" "$download" "$cache/src/${package}-${version}"; then
            echo "build-windows: Debian's part of $package $version could not be downloaded; its upstream source serves" >&2
            echo "$cache/src/${package}-${version}"
            return 0
        fi
        echo "build-windows: source $package $version could not be downloaded, trying an older one" >&2
    done
    die "downloading the Debian source of $package failed (log: $logs/source-$package.log)"
}

# A stamp per library and toolchain: a changed toolchain file rebuilds the libraries.
toolchain_hash=$( (cat "$toolchain"; $triplet-g++-posix --version | head -n 1) | sha1sum | cut -c1-12)

# cross_cmake_library NAME SOURCE CMAKE-ARGS...: SOURCE is a Debian source package, PACKAGE/FOLDER when
# its CMake project sits in a folder of it, or a folder on this machine (starting with /).
cross_cmake_library() {
    local name="$1" source="$2"
    shift 2
    local stamp="$prefix/.built-$name-$toolchain_hash"
    [ -f "$stamp" ] && return 0
    local src folder=""
    if [[ "$source" == /* ]]; then
        src="$source"
    else
        [[ "$source" == */* ]] && folder="/${source#*/}"
        src=$(fetch_source "${source%%/*}")
    fi
    echo "build-windows: cross-building $name from $(basename "$src")" >&2
    rm -rf "$cache/build/$name"
    quiet "configuring $name" "configure-$name" cmake -S "$src$folder" -B "$cache/build/$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTOLVO_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_POLICY_DEFAULT_CMP0091=NEW "${launcher[@]}" "$@"
    if [ "$name" = expat ] && [ -f "$cache/build/expat/expat_config.h" ]; then
        patch_file expat-config-xml-dtd.sed "$cache/build/expat/expat_config.h"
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
patch_file jconfig-boolean.sed "$prefix/include/jconfig.h"
# aubio, for pitch and onsets: its analysis code alone, built by a project of our own (see there),
# built again when that project changes.
aubio_recipe=$(sha1sum <"$root/cmake/windows/aubio/CMakeLists.txt" | cut -c1-12)
[ "$(cat "$prefix/.aubio-recipe" 2>/dev/null)" = "$aubio_recipe" ] || rm -f "$prefix/.built-aubio-$toolchain_hash"
aubio_source=""
if [ ! -f "$prefix/.built-aubio-$toolchain_hash" ]; then
    aubio_source=$(fetch_source aubio)
fi
cross_cmake_library aubio "$root/cmake/windows/aubio" -DAUBIO_SOURCE="$aubio_source"
echo "$aubio_recipe" >"$prefix/.aubio-recipe"
# GoogleTest, for the Windows tests, from the sources Debian's googletest package ships.
[ -f /usr/src/googletest/CMakeLists.txt ] || die "GoogleTest's sources are missing (/usr/src/googletest: install googletest)"
cross_cmake_library gtest /usr/src/googletest -Dgtest_disable_pthreads=OFF

flac_pc="$prefix/lib/pkgconfig/flac.pc"
[ -f "$flac_pc" ] || die "the FLAC build left no flac.pc"
patch_file flac-pc-static.sed "$flac_pc"
expat_pc="$prefix/lib/pkgconfig/expat.pc"
[ -f "$expat_pc" ] || die "the expat build left no expat.pc"
patch_file expat-pc-static.sed "$expat_pc"
# Debian's framework asks for libpng by that name; the library installs it as libpng16.
[ -f "$prefix/lib/pkgconfig/libpng.pc" ] || cp "$prefix/lib/pkgconfig/libpng16.pc" "$prefix/lib/pkgconfig/libpng.pc"
