#!/usr/bin/env bash
# Cross-builds the 64-bit Windows program on Debian 12 with MinGW-w64: Tolvo.exe, Tolvo_dev.exe,
# the Tolvo.vst3 bundle, tolvo-render.exe, tolvo-match.exe and the installer
# Tolvo-<version>-win64-setup.exe, all statically linked. Installs what it needs with apt-get. The
# libraries Debian has no MinGW build of come first, from scripts/windows-libraries.sh and its cache.
#
#   scripts/build-windows.sh           build everything into build-windows/ (artefacts in build-windows/dist)
#   scripts/build-windows.sh --test    build, then run the Windows tests under Wine
#
# Environment: TOLVO_WINDOWS_BUILD (default build-windows) is the build folder; the rest as in
# scripts/windows-common.sh.
set -euo pipefail
source "$(dirname "$0")/windows-common.sh"

run_tests=0
for arg in "$@"; do
    case "$arg" in
        --test) run_tests=1 ;;
        -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) die "unknown option '$arg' (try --help)" ;;
    esac
done

build="${TOLVO_WINDOWS_BUILD:-$root/build-windows}"

bash "$root/scripts/windows-libraries.sh"

packages=(
    # the Linux build, whose tolvo-render the Windows render is compared with
    build-essential cmake ninja-build ccache pkg-config python3
    # the tone fit's linear algebra (header-only, taken from the host like CLI11)
    libeigen3-dev
    # the framework, and the tools' command-line parser (header-only)
    juce-modules-source libcli11-dev
    # the installer; reading resources back; Wine on a virtual display
    nsis icoutils python3-pefile wine wine64 xvfb x11-utils xdotool
    # Wine's media decoder reads MP3 through GStreamer's mpg123 plug-in
    gstreamer1.0-plugins-good
)
install_packages "${packages[@]}"
for tool in $triplet-g++-posix $triplet-windres cmake ninja pkg-config makensis; do
    command -v "$tool" >/dev/null || die "missing tool '$tool' (install the Debian packages listed in this script)"
done

# --- The program --------------------------------------------------------------------------------------

juce_dir=$(dirname "$(dpkg -L juce-modules-source | grep -m1 '/JUCEConfig.cmake$')")
[ -d "$juce_dir" ] || die "JUCE's CMake package is missing (install juce-modules-source)"

# A build folder configured from another source folder (an older layout) is made afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root/cmake/windows" "$build/CMakeCache.txt"; then
    rm -rf "$build"
fi
# This build's logs stay with it: other builds may share the library cache at the same time.
logs="$build/logs"
mkdir -p "$logs" || die "cannot create the build folder $build"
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
