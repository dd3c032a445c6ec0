#!/usr/bin/env bash
# Measures what the standalone application costs at rest: starts it under a private Xvfb in a scratch
# home, lets it settle, then reads its CPU time (utime + stime from /proc/<pid>/stat) over a window.
# Usage: scripts/idle-cpu.sh [executable] [seconds]   (default: the Release build, 20 s)
# With TOLVO_IDLE_STRACE=1 it also counts the program's system calls over the window (strace -c -f).
set -euo pipefail
cd "$(dirname "$0")/.."

executable=${1:-build/src/app/tolvo_plugin_artefacts/Release/Standalone/Tolvo}
seconds=${2:-20}
settleSeconds=10

[[ -x $executable ]] || { echo "idle-cpu: no executable at $executable" >&2; exit 1; }

home=$(mktemp -d /tmp/tolvo-idle.XXXXXX)
xvfbPid=""
appPid=""
cleanup()
{
    [[ -n $appPid ]] && kill "$appPid" 2>/dev/null && wait "$appPid" 2>/dev/null || true
    [[ -n $xvfbPid ]] && kill "$xvfbPid" 2>/dev/null && wait "$xvfbPid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT

# A free display number: the first without a lock file.
display=90
while [[ -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfbPid=$!
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done

HOME=$home XDG_CONFIG_HOME=$home/config DISPLAY=:$display "$executable" >"$home/output.log" 2>&1 &
appPid=$!
sleep "$settleSeconds"
kill -0 "$appPid" 2>/dev/null || { echo "idle-cpu: the application ended during start-up" >&2; exit 1; }

ticks()
{
    # Fields 14 and 15 after the command name, which may hold spaces: cut at the last ')'.
    local stat
    stat=$(<"/proc/$appPid/stat")
    stat=${stat##*) }
    read -r -a fields <<<"$stat"
    echo $((fields[11] + fields[12]))
}

hz=$(getconf CLK_TCK)
before=$(ticks)
if [[ ${TOLVO_IDLE_STRACE:-0} == 1 ]]; then
    timeout --signal=INT "$seconds" strace -c -f -p "$appPid" -o "$home/strace.txt" || true
    cat "$home/strace.txt"
else
    sleep "$seconds"
fi
after=$(ticks)
awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" \
    'BEGIN { printf "idle CPU: %.2f %% of a core (%d ticks of 1/%d s over %d s)\n", 100 * t / hz / s, t, hz, s }'
