#!/usr/bin/env python3
"""The processor time a modest two-way stream costs the relay, per megabyte carried.

Quillon relays COM 1 <-> COM 2 while each far end sends 20 kB/s through cables that run at the
baud rate, so bytes arrive as a UART delivers them, a few at a time; socat relays the same
cables in the same run. Prints CPU seconds per MB of the relay process, and of the X server
for Quillon's flashes and repaints. With --before BINARY an older Quillon, which has no start
options, is measured too: its settings dialog is driven with xdotool to set COM 2 as the
pass-through port, and F11 opens the ports.

Usage: streamcost.py QUILLON --cable PACEDCABLE [--before OLD_QUILLON] [--seconds S]
                      [--rate BYTES_PER_S] [--rounds N]
PACEDCABLE is tools/pacedcable.c built (tools/bench.sh builds it). Needs DISPLAY (tools/bench.sh
starts Xvfb), socat and xdotool.
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty

# The cables' rate: 20 kB/s each way fills 87 % of a 230400 baud line.
BAUD = 230400
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def xserver_pid():
    display = os.environ.get("DISPLAY", "")
    found = subprocess.run(["pgrep", "-f", f"^Xvfb {display}( |$)"], capture_output=True,
                           text=True).stdout.split()
    return int(found[0]) if found else None


def start_cable(binary, end0, end1):
    cable = subprocess.Popen([binary, end0, end1, "--baud", str(BAUD), "--log", "/dev/null"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
    while "ready" not in cable.stderr.readline():
        if cable.poll() is not None:
            sys.exit("streamcost: the paced cable did not start")
    return cable


def open_end(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


class Stream:
    """One far end: sends its pattern at the rate, and keeps what arrives from the other."""

    def __init__(self, fd, seed, rate, seconds):
        self.fd = fd
        self.sent = bytes((seed + i * 7) % 256 for i in range(int(rate * seconds)))
        self.rate = rate
        self.received = bytearray()
        self.stop = False

    def send(self):
        chunk = max(1, self.rate // 100)
        start = time.monotonic()
        for offset in range(0, len(self.sent), chunk):
            due = start + offset / self.rate
            time.sleep(max(0.0, due - time.monotonic()))
            view = memoryview(self.sent)[offset:offset + chunk]
            while view:
                view = view[os.write(self.fd, view):]

    def read(self):
        while not self.stop:
            try:
                self.received += os.read(self.fd, 65536)
            except OSError:
                return


def wait_until_relaying(a, b):
    """Sends a probe each way until it comes out, so that the relay is known to be up."""
    deadline = time.monotonic() + 30
    for src, dst in ((a, b), (b, a)):
        got = b""
        while b"?" not in got:
            if time.monotonic() > deadline:
                sys.exit("streamcost: the relay did not carry the probe within 30 s")
            os.write(src, b"?")
            time.sleep(0.3)
            os.set_blocking(dst, False)
            try:
                got += os.read(dst, 65536)
            except BlockingIOError:
                pass
            os.set_blocking(dst, True)
    time.sleep(0.5)
    for fd in (a, b):
        os.set_blocking(fd, False)
        try:
            while os.read(fd, 65536):
                pass
        except BlockingIOError:
            pass
        os.set_blocking(fd, True)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.split()


def window_of(pid, name, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for window in xdotool("search", "--onlyvisible", "--name", name):
            if xdotool("getwindowpid", window) == [str(pid)]:
                return window
        time.sleep(0.2)
    sys.exit(f"streamcost: no window \"{name}\" of process {pid}")


def open_old_quillon(process):
    """An older Quillon starts with no pass-through port and closed ports: set both by hand."""
    main = window_of(process.pid, "Quillon")
    xdotool("key", "--window", main, "F9")
    dialog = window_of(process.pid, "Settings")
    # Twips on the dialog, 15 to a pixel: "COM 2" of "Replicate Port Passthru", then OK.
    for x, y in ((5460 + 240 + 100, 1080 + 360 + 2 * 360 + 120), (4170 + 547, 4455 + 187)):
        xdotool("mousemove", "--window", dialog, str(x // 15), str(y // 15), "click", "1")
        time.sleep(0.5)
    # Keys sent to a window are synthetic, which the main window's shortcuts do not take once
    # the dialog has had the focus: focus it and type as a keyboard does.
    xdotool("windowfocus", "--sync", main)
    xdotool("key", "F11")


def measure(name, command, cable_binary, work, rate, seconds, old=False):
    ends = [os.path.join(work, f"{name}-{end}") for end in ("devA", "com1", "com2", "devB")]
    cables = [start_cable(cable_binary, ends[0], ends[1]),
              start_cable(cable_binary, ends[2], ends[3])]
    a, b = open_end(ends[0]), open_end(ends[3])
    relay = subprocess.Popen([arg.format(com1=ends[1], com2=ends[2]) for arg in command],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if old:
            open_old_quillon(relay)
        wait_until_relaying(a, b)
        streams = [Stream(a, 1, rate, seconds), Stream(b, 2, rate, seconds)]
        readers = [threading.Thread(target=s.read, daemon=True) for s in streams]
        senders = [threading.Thread(target=s.send) for s in streams]
        for thread in readers:
            thread.start()
        xserver = xserver_pid() if name != "socat" else None
        relay_before = cpu_seconds(relay.pid)
        x_before = cpu_seconds(xserver) if xserver else 0.0
        start = time.monotonic()
        for thread in senders:
            thread.start()
        for thread in senders:
            thread.join()
        # What is still on its way through the cables.
        time.sleep(1.0)
        elapsed = time.monotonic() - start
        relay_cpu = cpu_seconds(relay.pid) - relay_before
        x_cpu = (cpu_seconds(xserver) - x_before) if xserver else 0.0
        for stream in streams:
            stream.stop = True
        intact = streams[0].received == bytearray(streams[1].sent) and \
            streams[1].received == bytearray(streams[0].sent)
        carried = (len(streams[0].sent) + len(streams[1].sent)) / 1e6
        return {"name": name, "relay": relay_cpu / carried, "x": x_cpu / carried,
                "cores": relay_cpu / elapsed, "intact": intact, "mb": carried}
    finally:
        relay.send_signal(signal.SIGTERM)
        try:
            relay.wait(10)
        except subprocess.TimeoutExpired:
            relay.kill()
        for cable in cables:
            cable.send_signal(signal.SIGTERM)
            cable.wait()
        os.close(a)
        os.close(b)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("quillon")
    parser.add_argument("--cable", required=True)
    parser.add_argument("--before")
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--rate", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    relays = [("quillon", [args.quillon, "--com", "1={com1}", "--com", "2={com2}", "--pass", "2",
                           "--open"], False),
              ("socat", ["socat", "-b4096", "FILE:{com1},raw,echo=0",
                         "FILE:{com2},raw,echo=0"], False)]
    if args.before:
        relays.insert(1, ("quillon-before", [args.before, "--com", "1={com1}", "--com",
                                             "2={com2}"], True))
    with tempfile.TemporaryDirectory() as work:
        cable = os.path.realpath(args.cable)
        results = []
        # In turns, so that a slow spell of the machine weighs on each relay alike.
        for _ in range(args.rounds):
            for name, command, old in relays:
                results.append(measure(name, command, cable, work, args.rate, args.seconds, old))
    print(f"stream: {args.rate / 1000:.0f} kB/s each way for {args.seconds:.0f} s through "
          f"cables at {BAUD} baud, {args.rounds} rounds")
    print("relay            CPU s/MB (relay)   X server s/MB   cores (relay)   intact")
    failed = False
    for name, _, _ in relays:
        rows = [r for r in results if r["name"] == name]
        print(f"{name:16} {min(r['relay'] for r in rows):6.3f}-{max(r['relay'] for r in rows):6.3f}"
              f"      {min(r['x'] for r in rows):6.3f}-{max(r['x'] for r in rows):6.3f}"
              f"   {min(r['cores'] for r in rows):5.3f}-{max(r['cores'] for r in rows):5.3f}"
              f"     {'yes' if all(r['intact'] for r in rows) else 'NO'}")
        failed |= not all(r["intact"] for r in rows)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
