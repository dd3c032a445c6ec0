#!/usr/bin/env bash
# Installs the Debian packages Tolvo needs, in three tiers:
#
#   scripts/setup.sh                  building, testing, benchmarking and fuzzing (scripts/test.sh)
#   scripts/setup.sh --play           only building and playing the instrument (scripts/run.sh)
#   scripts/setup.sh --sound-machine  the default tier and the sound machine: QEMU, busybox and the
#                                     kernel it boots (scripts/sound-machine-test.sh)
#
# Idempotent: prints nothing and changes nothing when everything is already there.
set -euo pipefail

tier=develop
case "${1:-}" in
    "") ;;
    --play) tier=play ;;
    --sound-machine) tier=sound-machine ;;
    *) echo "setup: unknown option '$1' (--play or --sound-machine)" >&2; exit 1 ;;
esac

# Building and playing the instrument.
play_packages=(
    # toolchain
    build-essential cmake ninja-build ccache pkg-config git python3
    # the framework, from Debian
    juce-modules-source
    # the command-line parser the tools share (header-only)
    libcli11-dev
    # the framework's Linux back ends: X11, fonts, ALSA and JACK
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev libjack-jackd2-dev
    # a face with every character the interface shows (the flat sign among them)
    fonts-dejavu-core
    # audio codecs that Debian's JUCE links from the system
    libflac-dev libogg-dev libvorbis-dev
    # the XML check before the framework's reader, and the MP3 decoder outside Windows
    libexpat1-dev libmpg123-dev
    # listening to a recording: pitch, onsets and the FFT
    libaubio-dev
    # fitting a tone to a take: the dense least squares
    libeigen3-dev
)

# Testing, benchmarking and fuzzing.
develop_packages=(
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # a real sampled instrument for the analysis tests
    fluidsynth fluid-soundfont-gm
    # fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizers' runtimes
    clang libclang-rt-dev
    # headless GUI tests, window inspection, a window manager for placement tests, fixture making
    xvfb x11-utils xdotool openbox lame
    # the LV2 host's own listing of the plug-in's presets (lv2info)
    lilv-utils
    # a JACK server with a dummy back end for the JACK output test
    jackd2
    # the Debian package: cpack's DEB generator reads library dependencies with dpkg-shlibdeps
    dpkg-dev file
)

# The sound machine for the ALSA and MIDI input test: an emulated PC booting Debian's own kernel
# (downloaded below, not installed) with busybox as its first root.
sound_machine_packages=(qemu-system-x86 busybox-static)

packages=("${play_packages[@]}")
[ "$tier" = play ] || packages+=("${develop_packages[@]}")
[ "$tier" != sound-machine ] || packages+=("${sound_machine_packages[@]}")

# The sound machine's kernel: Debian's package file, kept in a cache and unpacked by the machine's own
# script, so this machine's own kernel and boot set-up are left alone.
kernelCache=${TOLVO_TEST_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvo/test-kernel}
kernelMissing=false
if [ "$tier" = sound-machine ]; then
    ls "$kernelCache"/linux-image-*.deb >/dev/null 2>&1 || kernelMissing=true
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

[ ${#missing[@]} -eq 0 ] && ! $kernelMissing && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
else
    echo "setup: need root or sudo to install: ${missing[*]}" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}" >&2
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if $kernelMissing; then
    # The version the kernel's meta-package stands for, so the file is the machine's current kernel.
    kernel=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
    [ -n "$kernel" ] || { echo "setup: no kernel package for the sound machine" >&2; exit 1; }
    echo "setup: downloading $kernel for the sound machine into $kernelCache" >&2
    mkdir -p "$kernelCache"
    # Downloaded into a folder of its own first, so an interrupted download is never taken for the file.
    download=$(mktemp -d "$kernelCache/download.XXXXXX")
    (cd "$download" && apt-get download -qq "$kernel" 2>&1 | grep -v "unsandboxed as root" >&2 || true)
    mv "$download"/linux-image-*.deb "$kernelCache"/ || { rm -rf "$download"; echo "setup: downloading $kernel failed" >&2; exit 1; }
    rm -rf "$download"
fi
