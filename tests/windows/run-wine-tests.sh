#!/usr/bin/env bash
# The Windows build's tests, run under Wine on a virtual display in a Wine prefix made afresh in a
# temporary folder: the headless test programs, the built-in phrase rendered on Windows against the
# Linux render, the application and its development build, the plug-in in the framework's VST3 host,
# the executable's resources, and the installer's silent install and uninstall. Every Wine step runs
# under a time limit.
#
#   tests/windows/run-wine-tests.sh BUILD_DIR      (BUILD_DIR: the Windows build, e.g. build-windows)
#
# The Linux tolvo-render (build/tools/tolvo-render, or TOLVO_LINUX_RENDER) gives the reference render;
# it is built when missing.
set -uo pipefail

say() { echo "wine-tests: $*" >&2; }
die() { say "$*"; exit 1; }

[ $# -eq 1 ] || die "usage: run-wine-tests.sh BUILD_DIR"
build=$(cd "$1" 2>/dev/null && pwd) || die "no build folder '$1'"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dist="$build/dist"
# Debian's own Python, which has the pefile module the resource check reads.
py=/usr/bin/python3
for tool in wine wineserver timeout xdotool xdpyinfo "$py"; do
    command -v "$tool" >/dev/null || die "missing tool '$tool' (scripts/build-windows.sh installs it)"
done

# A display of our own when none is given: the same virtual screen the Linux GUI tests use.
if [ -z "${DISPLAY:-}" ]; then
    command -v xvfb-run >/dev/null || die "no DISPLAY and no xvfb-run (install xvfb)"
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0" "$@"
fi
timeout 10 xdpyinfo >/dev/null 2>&1 || die "Wine cannot start: no usable X display at DISPLAY=$DISPLAY"

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvo-wine.XXXXXX") || die "cannot make a temporary folder"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer dialogs in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    timeout 30 wineserver -k >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

failures=()
fail() { say "FAIL: $*"; failures+=("${1%%:*}"); }
pass() { say "ok: $*"; }

# wine_run SECONDS PROGRAM ARGS...: a Windows program under a time limit (killed 10 s after it).
wine_run() {
    local limit="$1"
    shift
    timeout -k 10 "$limit" wine "$@"
}

say "starting Wine in a fresh prefix ($WINEPREFIX)"
started=$(date +%s)
# One Wine server for the whole run, started before anything else and kept until the clean-up: a
# server that quits between two programs can drop the next one's connection as it starts.
mkdir -p "$WINEPREFIX"
timeout 30 wineserver -p >"$work/wineserver.log" 2>&1 || die "the Wine server did not start ($(tail -n 1 "$work/wineserver.log"))"
if ! wine_run 300 wineboot -i >"$work/wineboot.log" 2>&1 || [ ! -d "$WINEPREFIX/drive_c/windows" ]; then
    tail -n 5 "$work/wineboot.log" >&2
    die "Wine could not start (wineboot failed or took over 300 s)"
fi
say "Wine is ready after $(($(date +%s) - started)) s"

drive_c="$WINEPREFIX/drive_c"
appdata=$(find "$drive_c/users" -maxdepth 3 -type d -path '*/AppData/Roaming' ! -path '*/Public/*' | head -n 1)
[ -n "$appdata" ] || die "the Wine user has no application data folder"

# --- The test programs ------------------------------------------------------------------------------

# The plug-in host test of the Linux tree, with its VST3 case only.
declare -A filters=(
    [vst3_host_tests]='*VST3*'
)
for program in voice_tests voice_allocation_tests engine_tests engine_realtime_tests io_tests processor_tests processor_realtime_tests \
               spectrum_tests analysis_tests transcription_tests plugin_entry_tests match_tests fit_tests \
               vst3_host_tests; do
    exe=$(find "$build/tests" -name "$program.exe" -type f | head -n 1)
    if [ -z "$exe" ]; then
        fail "$program: not built (cmake --build $build --target tolvo_windows_tests)"
        continue
    fi
    args=(--gtest_brief=1)
    [ -n "${filters[$program]:-}" ] && args+=("--gtest_filter=${filters[$program]}")
    log="$work/$program.log"
    started=$(date +%s)
    (cd "$(dirname "$exe")" && wine_run 1200 "./$program.exe" "${args[@]}") >"$log" 2>&1
    status=$?
    if [ "$status" -eq 0 ]; then
        pass "$program ($(grep -Eo '[0-9]+ tests?, listed below|\[  PASSED  \] [0-9]+ tests?' "$log" | tail -n 1 | grep -Eo '[0-9]+' | head -n 1) tests, $(($(date +%s) - started)) s)"
    else
        tail -n 30 "$log" >&2
        fail "$program (exit status $status)"
    fi
done

# --- The built-in phrase, Windows against Linux -----------------------------------------------------------

linux_render="${TOLVO_LINUX_RENDER:-$root/build/tools/tolvo-render}"
if [ ! -x "$linux_render" ]; then
    say "building the Linux tolvo-render for the reference render"
    (cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
        cmake --build "$root/build" --target tolvo-render -j 2 >/dev/null) || die "the Linux tolvo-render did not build"
fi
if ! "$linux_render" --bits 32 --quiet "$work/phrase-linux.wav" >/dev/null 2>&1; then
    fail "the Linux render of the built-in phrase"
elif ! (cd "$work" && wine_run 300 "$dist/tolvo-render.exe" --bits 32 --quiet phrase-windows.wav) >"$work/render.log" 2>&1; then
    cat "$work/render.log" >&2
    fail "tolvo-render.exe did not render the built-in phrase"
elif comparison=$("$py" "$here/compare-renders.py" "$work/phrase-linux.wav" "$work/phrase-windows.wav"); then
    pass "built-in phrase: $comparison"
else
    fail "built-in phrase differs from the Linux render: $comparison"
fi

# tolvo-match.exe on the first seconds of that render: a transcription played back and a complete
# report beside it (the JSON parses, the page is closed), as a user runs it.
match_dir="$work/match"
if [ ! -s "$work/phrase-windows.wav" ]; then
    fail "tolvo-match.exe: no Windows render to match"
elif ! (cd "$work" && wine_run 600 "$dist/tolvo-match.exe" --quiet --to 4 -o match phrase-windows.wav) >"$work/match.log" 2>&1; then
    cat "$work/match.log" >&2
    fail "tolvo-match.exe did not match the rendered phrase"
elif notes=$("$py" - "$match_dir" 2>&1 <<'PY'
import json, pathlib, sys
folder = pathlib.Path(sys.argv[1])
report = json.loads((folder / "report.json").read_text())
page = (folder / "report.html").read_text()
assert page.rstrip().endswith("</html>"), "report.html is not complete"
for name in ("performance.mid", "synth.wav"):
    assert (folder / name).stat().st_size > 0, name + " is empty"
print(len(report["notes"]))
PY
); then
    pass "tolvo-match.exe: report.json, report.html, performance.mid and synth.wav written ($notes notes)"
else
    fail "tolvo-match.exe: the report is incomplete: $notes"
fi

# The same seconds with --fit: the tone and settings fitted first (their renders on threads of their
# own), the profile written beside the report, and the fit keeps nothing that makes the match worse.
if [ ! -s "$work/phrase-windows.wav" ]; then
    fail "tolvo-match.exe --fit: no Windows render to fit"
elif ! (cd "$work" && wine_run 600 "$dist/tolvo-match.exe" --quiet --fit --to 4 -o fit phrase-windows.wav) >"$work/fit.log" 2>&1; then
    cat "$work/fit.log" >&2
    fail "tolvo-match.exe --fit did not fit the rendered phrase"
elif figures=$("$py" - "$work/fit" 2>&1 <<'PY'
import json, pathlib, sys
folder = pathlib.Path(sys.argv[1])
fit = json.loads((folder / "report.json").read_text())["fit"]
assert (folder / fit["profile"]).stat().st_size > 0, "the profile is empty"
before, after = fit["before"]["fitObjective"], fit["after"]["fitObjective"]
assert after <= before, "the fit made the distance worse: %g -> %g" % (before, after)
print("distance %.3f -> %.3f" % (before, after))
PY
); then
    pass "tolvo-match.exe --fit: profile.tolvoprofile and the report written, $figures"
else
    fail "tolvo-match.exe --fit: $figures"
fi

# An MP3 that the system's decoder cannot read is refused like any unreadable recording; one it can
# read renders. Either way: no crash, one line, no output left behind on failure.
cp "$root/tests/processor/fixtures/sine-440hz-44k1.mp3" "$work/take.mp3"
(cd "$work" && wine_run 120 "$dist/tolvo-render.exe" --quiet --reference take.mp3 --tail 0 mp3.wav) >"$work/mp3.log" 2>&1
status=$?
if [ "$status" -eq 0 ] && [ -s "$work/mp3.wav" ]; then
    pass "MP3 recording read through the system's decoder"
elif [ "$status" -eq 1 ] && [ ! -e "$work/mp3.wav" ] && [ "$(grep -c . "$work/mp3.log")" -eq 1 ]; then
    pass "MP3 recording refused cleanly by Wine's decoder: $(cat "$work/mp3.log")"
else
    cat "$work/mp3.log" >&2
    fail "MP3 recording: exit status $status"
fi

# --- The application ----------------------------------------------------------------------------------

# Visible top-level windows, one id a line.
visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | sort; }

# start_app EXE: starts the program in the background and waits for its window "Tolvo"; sets app_pid
# and app_window.
start_app() {
    local exe="$1"
    (cd "$work" && exec timeout -k 10 180 wine "$exe") >"$work/app.log" 2>&1 &
    app_pid=$!
    app_window=""
    for _ in $(seq 1 120); do
        app_window=$(xdotool search --onlyvisible --name '^Tolvo$' 2>/dev/null | head -n 1)
        [ -n "$app_window" ] && break
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.5
    done
    # Let the first paint finish before anything is measured.
    [ -n "$app_window" ] && sleep 3
    [ -n "$app_window" ]
}

# close_app: a close request, as the title bar's close button makes it (through the window
# manager's WM_DELETE_WINDOW); the program must end by itself. With no window manager on the virtual
# display a request is now and then lost, as on Linux: a user would press the button again.
close_app() {
    for _ in 1 2 3; do
        "$py" "$here/xwindow.py" close "$app_window" 2>/dev/null
        for _ in $(seq 1 30); do
            kill -0 "$app_pid" 2>/dev/null || { wait "$app_pid"; return 0; }
            sleep 0.5
        done
    done
    kill "$app_pid" 2>/dev/null
    return 1
}

# file_menu_height: opens the File menu with the mouse and prints the height of its pop-up (the
# largest new window: the framework adds thin shadow windows around it), then closes the menu.
file_menu_height() {
    local before popup="" height=0 h w
    before=$(visible_windows)
    xdotool mousemove --window "$app_window" 20 12 click 1 2>/dev/null
    sleep 1.5
    for id in $(comm -13 <(echo "$before") <(visible_windows)); do
        read -r w h < <("$py" "$here/xwindow.py" size "$id" 2>/dev/null || echo 0 0)
        if [ "$w" -gt 40 ] && [ "$h" -gt "$height" ]; then popup=$id; height=$h; fi
    done
    xdotool key Escape 2>/dev/null
    sleep 0.5
    [ -n "$popup" ] && echo "$height"
}

editor_width=1080
editor_height=690
menu_bar_height=24

if ! start_app "$dist/Tolvo.exe"; then
    cat "$work/app.log" >&2
    fail "Tolvo.exe: no window \"Tolvo\" within 60 s"
else
    read -r width height < <("$py" "$here/xwindow.py" size "$app_window")
    if [ "$width" -eq "$editor_width" ] && [ "$height" -eq $((editor_height + menu_bar_height)) ]; then
        pass "Tolvo.exe: window \"Tolvo\" of ${width}x${height}: the editor under a menu bar"
    else
        fail "Tolvo.exe: window of ${width}x${height}, expected ${editor_width}x$((editor_height + menu_bar_height))"
    fi
    plain_menu=$(file_menu_height) || plain_menu=""
    [ -n "$plain_menu" ] && pass "Tolvo.exe: the File menu opens (${plain_menu} px high)" \
        || fail "Tolvo.exe: clicking \"File\" in the menu bar opened no menu"
    if close_app; then
        settings="$appdata/Tolvo/Tolvo.settings"
        if [ -f "$settings" ] && grep -q 'name="filterState"' "$settings"; then
            pass "Tolvo.exe: a close request quits and leaves ${settings#"$drive_c"/} with \"filterState\""
        else
            fail "Tolvo.exe: no \"filterState\" in ${settings#"$drive_c"/} after quitting"
        fi
    else
        fail "Tolvo.exe: still running 30 s after a close request"
    fi
fi

# The development build starts with the default recording loaded: its window shows the recording
# (name and length in the transport row), so it differs from the same build started without one;
# its File menu holds one item more.
# dev_run WHAT: starts Tolvo_dev.exe, sets dev_shot to a digest of its settled window (and, for
# "menu", dev_menu to its File menu's height) and closes it; fails when any of that fails.
dev_run() {
    local shots
    dev_shot=""
    if ! start_app "$dist/Tolvo_dev.exe"; then
        cat "$work/app.log" >&2
        return 1
    fi
    shots=$("$py" "$here/xwindow.py" pixels "$app_window"; sleep 1; "$py" "$here/xwindow.py" pixels "$app_window")
    [ "$1" = menu ] && dev_menu=$(file_menu_height)
    close_app || return 1
    # Two shots a second apart must agree: the picture is settled, not caught mid-paint.
    [ "$(echo "$shots" | sort -u | wc -l)" -eq 1 ] || { say "Tolvo_dev.exe: the window kept changing"; return 1; }
    dev_shot=$(echo "$shots" | head -n 1)
}
dev_menu=""
dev_run menu
without="$dev_shot"
mkdir -p "$drive_c/Dev/tolvo"
"$py" - "$drive_c/Dev/tolvo/tolvo.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    frames = b"".join(struct.pack("<hh", v, v) for v in
                      (int(12000 * math.sin(2 * math.pi * 440 * n / 44100)) for n in range(44100 * 3)))
    w.writeframes(frames)
PY
dev_run plain
with="$dev_shot"
if [ -z "$without" ] || [ -z "$with" ]; then
    fail "Tolvo_dev.exe: did not start, settle and quit on a close request"
elif [ "$without" != "$with" ]; then
    pass "Tolvo_dev.exe: starts with C:\\Dev\\tolvo\\tolvo.wav loaded (its window differs from a start without it)"
else
    fail "Tolvo_dev.exe: the window looks the same with and without C:\\Dev\\tolvo\\tolvo.wav"
fi
if [ -n "$dev_menu" ] && [ -n "${plain_menu:-}" ] && [ "$dev_menu" -gt "$plain_menu" ]; then
    pass "Tolvo_dev.exe: the File menu holds the recording item (${dev_menu} px against ${plain_menu} px)"
else
    fail "Tolvo_dev.exe: File menu ${dev_menu:-not opened} px, not taller than Tolvo.exe's ${plain_menu:-?} px"
fi
rm -rf "$drive_c/Dev"

# --- Resources ----------------------------------------------------------------------------------------

if report=$("$py" "$here/check-resources.py" "$dist/Tolvo.exe"); then
    pass "Tolvo.exe resources: $report"
else
    fail "Tolvo.exe resources: $report"
fi

# --- The installer ------------------------------------------------------------------------------------

installer=$(find "$build" -maxdepth 1 -name 'Tolvo-*-win64-setup.exe' | head -n 1)
program_files="$drive_c/Program Files/Tolvo"
vst3_dir="$drive_c/Program Files/Common Files/VST3/Tolvo.vst3"
start_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tolvo.lnk"
installed=("$program_files/Tolvo.exe" "$program_files/Tolvo_dev.exe" "$program_files/tolvo-render.exe"
           "$program_files/tolvo-match.exe" "$program_files/Uninstall.exe" "$vst3_dir/Contents/x86_64-win/Tolvo.vst3"
           "$start_menu")
if [ -z "$installer" ]; then
    fail "installer: not built (cmake --build $build --target tolvo_windows_installer)"
elif ! wine_run 180 "$installer" /S >/dev/null 2>&1; then
    fail "installer: silent install failed"
else
    missing=()
    for f in "${installed[@]}"; do [ -f "$f" ] || missing+=("${f#"$drive_c"/}"); done
    if [ ${#missing[@]} -eq 0 ] && cmp -s "$dist/Tolvo.vst3/Contents/x86_64-win/Tolvo.vst3" "${installed[5]}" &&
        wine_run 30 reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvo' >/dev/null 2>&1; then
        pass "installer: /S put the application, the VST3 bundle and the Start-menu entry in place and registered its uninstaller"
    else
        fail "installer: after /S missing ${missing[*]:-nothing, but the packed VST3 differs from the built one or the uninstall registry entry is missing}"
    fi
    if start_app "C:\\Program Files\\Tolvo\\Tolvo.exe" && close_app; then
        pass "installer: the installed Tolvo.exe starts and quits"
    else
        fail "installer: the installed Tolvo.exe did not start and quit"
    fi
    # The instruments are built into the programs: the installed tolvo-render lists "Default" first and
    # every factory instrument, and plays the last of them differently from "Default".
    listing="$work/instruments.txt"
    if ! (cd "$work" && wine_run 120 "$program_files/tolvo-render.exe" --list-instruments) >"$listing" 2>&1; then
        cat "$listing" >&2
        fail "installer: the installed tolvo-render.exe --list-instruments failed"
    elif last=$("$py" - "$root/instruments" "$listing" 2>&1 <<'PY'
import pathlib, sys, xml.etree.ElementTree as ET
names = [ET.parse(f).getroot().get("name") for f in sorted(pathlib.Path(sys.argv[1]).glob("*.tolvoinstrument"))]
listed = [line.strip() for line in pathlib.Path(sys.argv[2]).read_text().splitlines() if line.strip()]
assert listed and listed[0] == "Default", "\"Default\" is not first: %s" % listed
missing = [n for n in names if n not in listed]
assert not missing, "not listed: %s" % missing
print(listed[-1] if len(listed) > 1 else "")
PY
); then
        if (cd "$work" && wine_run 300 "$program_files/tolvo-render.exe" --bits 32 --quiet --instrument "$last" \
                phrase-instrument.wav) >"$work/instrument.log" 2>&1 && [ -s "$work/phrase-instrument.wav" ] &&
            ! cmp -s "$work/phrase-instrument.wav" "$work/phrase-windows.wav"; then
            pass "installer: tolvo-render.exe lists $(grep -c . "$listing") instruments, \"Default\" first, and plays \"$last\""
        else
            cat "$work/instrument.log" >&2
            fail "installer: tolvo-render.exe --instrument \"$last\" did not play it"
        fi
    else
        fail "installer: the instruments listed: $last"
    fi
    # The uninstaller copies itself to a temporary folder and returns at once; wait for it.
    wine_run 180 "C:\\Program Files\\Tolvo\\Uninstall.exe" /S >/dev/null 2>&1
    for _ in $(seq 1 60); do [ -e "$program_files" ] || break; sleep 0.5; done
    left=()
    for f in "${installed[@]}" "$program_files" "$vst3_dir"; do [ -e "$f" ] && left+=("${f#"$drive_c"/}"); done
    if [ ${#left[@]} -eq 0 ] &&
        ! wine_run 30 reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvo' >/dev/null 2>&1; then
        pass "installer: silent uninstall removed every installed file and its registry entry"
    else
        fail "installer: after uninstalling, still there: ${left[*]:-the registry entry}"
    fi
fi

if [ ${#failures[@]} -gt 0 ]; then
    say "${#failures[@]} failed: $(IFS=,; echo "${failures[*]}")"
    exit 1
fi
say "all Windows tests passed"
