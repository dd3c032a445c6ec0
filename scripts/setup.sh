#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and running Tolvo needs.
# Idempotent: prints nothing and changes nothing when everything is already installed.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build ccache pkg-config git python3
    # the framework, from Debian
    juce-modules-source
    # the command-line parser the tools share (header-only)
    libcli11-dev
    # the framework's Linux back ends: X11, fonts, ALSA and JACK
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev libjack-jackd2-dev
    # audio codecs that Debian's JUCE links from the system
    libflac-dev libogg-dev libvorbis-dev
    # the XML check before the framework's reader, and the MP3 decoder outside Windows
    libexpat1-dev libmpg123-dev
    # listening to a recording: pitch, onsets and the FFT
    libaubio-dev
    # fitting a tone to a take: the dense least squares and the bounded derivative-free search
    libeigen3-dev libnlopt-dev
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # a real sampled instrument for the analysis tests
    fluidsynth fluid-soundfont-gm
    # fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizers' runtimes
    clang libclang-rt-dev
    # headless GUI tests, window inspection, a window manager for placement tests, fixture making
    xvfb x11-utils xdotool openbox lame
    # a JACK server with a dummy back end for the JACK output test
    jackd2
    # the Debian package: cpack's DEB generator reads library dependencies with dpkg-shlibdeps
    dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
else
    echo "setup: need root or sudo to install: ${missing[*]}" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
