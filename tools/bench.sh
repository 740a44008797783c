#!/usr/bin/env bash
# Runs every benchmark of a build under a private Xvfb, so that painting costs what it costs
# on a desktop. Exits nonzero when a benchmark itself failed; missed goals are only printed.
# Usage: tools/bench.sh <build directory>
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $0 <build directory>" >&2
    exit 2
fi
build=$(realpath "$1")
tools=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
xvfb=
cleanup() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Starts Xvfb on the first display from :77 on that no server holds; sets display.
start_xvfb() {
    local n
    for n in $(seq 77 199); do
        if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
            continue
        fi
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
        xvfb=$!
        for _ in $(seq 100); do
            if [ -S "/tmp/.X11-unix/X$n" ]; then
                display=":$n"
                return 0
            fi
            kill -0 "$xvfb" 2>/dev/null || break
            sleep 0.1
        done
        # Another server took the display between the check and the start.
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
        xvfb=
    done
    echo "bench: no free X display for Xvfb:" >&2
    cat "$work/xvfb.log" >&2
    return 1
}

benches=()
for bench in "$build"/bench/bench_*; do
    if [ -f "$bench" ] && [ -x "$bench" ]; then
        benches+=("$bench")
    fi
done
if [ ${#benches[@]} -eq 0 ]; then
    echo "bench: no benchmark in $build/bench; build the target bench_all first" >&2
    exit 1
fi

start_xvfb
# The figures depend on what else runs: on a shared machine, compare runs at like loads.
echo "bench: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
for bench in "${benches[@]}"; do
    echo "== $(basename "$bench") (DISPLAY $display)"
    if ! DISPLAY=$display QT_QPA_PLATFORM=xcb QUILLON_NULLMODEM="$tools/nullmodem.py" \
        timeout 1800 "$bench"; then
        echo "== $(basename "$bench") FAILED" >&2
        status=1
    fi
    # The relay once more with the Line Monitor shown and a pcapng capture running, to set its
    # figures beside those without.
    if [ "$(basename "$bench")" = bench_relay ]; then
        echo "== bench_relay --capture (DISPLAY $display)"
        if ! DISPLAY=$display QT_QPA_PLATFORM=xcb QUILLON_NULLMODEM="$tools/nullmodem.py" \
            timeout 1800 "$bench" --capture "$work/relay.pcapng"; then
            echo "== bench_relay --capture FAILED" >&2
            status=1
        fi
        echo "capture written: $(stat -c %s "$work/relay.pcapng" 2>/dev/null || echo 0) bytes"
    fi
done

# The relay on lines that run at the baud rate, beside socat and a bare relay on their own cables.
echo "== pacedbench (DISPLAY $display)"
mkdir -p "$build/tools"
gcc -O2 -o "$build/tools/pacedcable" "$tools/pacedcable.c" -lpthread -lutil
gcc -O2 -o "$build/tools/barerelay" "$tools/barerelay.c"
if ! DISPLAY=$display QT_QPA_PLATFORM=xcb timeout 3600 "$tools/pacedbench.py" \
    --quillon "$build/windows/quillon" --cable "$build/tools/pacedcable" \
    --bare "$build/tools/barerelay"; then
    echo "== pacedbench FAILED" >&2
    status=1
fi

# A modest two-way stream's processor time beside socat's; QUILLON_BEFORE may name an older
# quillon to measure in the same run.
echo "== streamcost (DISPLAY $display)"
if ! DISPLAY=$display timeout 1800 "$tools/streamcost.py" "$build/windows/quillon" \
    --cable "$build/tools/pacedcable" ${QUILLON_BEFORE:+--before "$QUILLON_BEFORE"}; then
    echo "== streamcost FAILED" >&2
    status=1
fi
# Ingest of a flooded port with the hex window shown, and that of QUILLON_BEFORE when named.
echo "== ingest (DISPLAY $display)"
if ! DISPLAY=$display timeout 1800 "$tools/ingest.py" "$build/windows/quillon" \
    ${QUILLON_BEFORE:+--before "$QUILLON_BEFORE"}; then
    echo "== ingest FAILED" >&2
    status=1
fi

# The device emulation against real peers: Quillon as a Modbus RTU slave from its answer rules
# beside pymodbus's own slave, and a send list's repeats beside a Python timer, on paced cables.
echo "== emulbench (DISPLAY $display)"
if ! DISPLAY=$display QT_QPA_PLATFORM=xcb timeout 1800 "$tools/emulbench.py" \
    --quillon "$build/windows/quillon" --cable "$build/tools/pacedcable"; then
    echo "== emulbench FAILED" >&2
    status=1
fi
exit $status
