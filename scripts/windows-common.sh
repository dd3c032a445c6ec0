# What the two Windows steps share, sourced by scripts/windows-libraries.sh and scripts/build-windows.sh:
# the cache and toolchain, a quiet runner for long steps, and the apt-get step for a list of packages.
#
# Environment: TOLVO_WINDOWS_CACHE (default ~/.cache/tolvo-windows) holds the cross-built libraries;
# TOLVO_JOBS (default 2); TOLVO_WINDOWS_SKIP_APT set skips the apt-get step.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache="${TOLVO_WINDOWS_CACHE:-$HOME/.cache/tolvo-windows}"
jobs="${TOLVO_JOBS:-2}"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
prefix="$cache/prefix"
triplet=x86_64-w64-mingw32
logs="$cache/logs"

die() { echo "build-windows: $*" >&2; exit 1; }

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

# Installs those of the given Debian packages that are missing.
install_packages() {
    [ -z "${TOLVO_WINDOWS_SKIP_APT:-}" ] || return 0
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || die "need root or sudo to install: ${missing[*]}"
        sudo=(sudo)
    fi
    echo "build-windows: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    quiet "apt-get update" apt-update "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update
    quiet "installing ${missing[*]}" apt-install \
        "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
