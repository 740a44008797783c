#!/usr/bin/env python3
"""Ingest of a flooded port with the hex window shown: the rate Quillon takes bytes in at and
the resident memory each byte costs, for this build and, in the same run, an older one.

A far end writes as fast as COM 1 (a pseudo-terminal) takes bytes for a fixed time, while the
main window and the "Receive Data (Hex format)" window are shown. The writer is held back only
by Quillon: once its 2 MiB bound is reached it stops reading, and the pseudo-terminal's buffer
then holds the writer. An older build, which has no start options, is opened with F11 through
xdotool, as is the hex window's check box for both.

Usage: ingest.py QUILLON [--before OLD_QUILLON] [--seconds S] [--rounds N]
Needs DISPLAY (tools/bench.sh starts Xvfb) and xdotool.
"""

import argparse
import os
import pty
import signal
import subprocess
import sys
import threading
import time
import tty

from streamcost import window_of, xdotool

# "Show Hex Values" on the main window, in pixels from its top left: its twips place in the
# "Receive Data" frame, 15 twips to a pixel, below the menu bar.
SHOW_HEX = (600, 238)


def resident_bytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def measure(name, binary, old, seconds):
    master, slave = pty.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    path = os.ttyname(slave)
    command = [binary, "--com", f"1={path}"] + ([] if old else ["--open"])
    quillon = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        main = window_of(quillon.pid, "Quillon")
        if old:
            xdotool("windowfocus", "--sync", main)
            xdotool("key", "F11")
        xdotool("mousemove", "--window", main, str(SHOW_HEX[0]), str(SHOW_HEX[1]), "click", "1")
        window_of(quillon.pid, "Hex format")
        # The probe shows that the port is open and read.
        os.write(master, b"?")
        time.sleep(1.0)
        before = resident_bytes(quillon.pid)
        written = 0
        chunk = bytes(range(256)) * 256
        stop = threading.Event()

        def write():
            nonlocal written
            while not stop.is_set():
                written += os.write(master, chunk)

        writer = threading.Thread(target=write, daemon=True)
        start = time.monotonic()
        writer.start()
        time.sleep(seconds)
        stop.set()
        elapsed = time.monotonic() - start
        # Let the last tick take what the port read, then weigh the memory.
        time.sleep(1.0)
        grown = resident_bytes(quillon.pid) - before
        return {"name": name, "rate": written / elapsed / 1e6, "perByte": grown / max(1, written),
                "mb": written / 1e6}
    finally:
        quillon.send_signal(signal.SIGTERM)
        try:
            quillon.wait(20)
        except subprocess.TimeoutExpired:
            quillon.kill()
        os.close(master)
        os.close(slave)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("quillon")
    parser.add_argument("--before")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    builds = [("quillon", args.quillon, False)]
    if args.before:
        builds.append(("quillon-before", args.before, True))
    results = []
    # In turns, so that a slow spell of the machine weighs on each build alike.
    for _ in range(args.rounds):
        for name, binary, old in builds:
            results.append(measure(name, binary, old, args.seconds))
    print(f"ingest: COM 1 flooded for {args.seconds:.0f} s, main and hex windows shown, "
          f"{args.rounds} rounds")
    print("build            MB/s taken in      resident bytes per byte received")
    for name, _, _ in builds:
        rows = [r for r in results if r["name"] == name]
        print(f"{name:16} {min(r['rate'] for r in rows):6.2f}-{max(r['rate'] for r in rows):6.2f}"
              f"      {min(r['perByte'] for r in rows):5.3f}-{max(r['perByte'] for r in rows):5.3f}"
              f"   ({', '.join(str(round(r['mb'])) for r in rows)} MB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
