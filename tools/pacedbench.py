#!/usr/bin/env python3
"""The relay on lines that run at the baud rate, beside socat and a bare poll() relay.

Each relay gets its own pair of paced cables (device A -> cable -> COM 1, COM 2 -> cable ->
device B) and all three stay up for the whole run, so that every configuration is measured on
the three in turn, under the same load. Frames are written by the devices in one write each,
so a wire would deliver them back to back; the cables' logs show what each relay did to them:
a frame is split when a silence inside it is over 1.5 character times, broken over 3.5.
Then a strict Modbus RTU master and slave, and pymodbus as master, through each relay.

Run by tools/bench.sh under its Xvfb; tools/pacedbench.py --help for the options.
"""

import argparse
import os
import random
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import strictmodbus  # noqa: E402

RELAYS = ("quillon", "socat", "bare")
MODES = ("A->B duplex", "B->A duplex", "request", "response")
LOG_RECORD = struct.Struct("<IBBHqqq")


class Device:
    """One device's end of a cable: reads everything that reaches it, in a thread."""

    def __init__(self, path):
        self.path = path
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.lock = threading.Condition()
        self.data = bytearray()
        self.paused = False
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while self.running:
            if self.paused:
                time.sleep(0.01)
                continue
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready or self.paused:
                continue
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return
            with self.lock:
                self.data += chunk
                self.lock.notify_all()

    def reset(self):
        with self.lock:
            self.data = bytearray()

    def wait_for(self, size, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while len(self.data) < size:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(left)
        return True

    def write(self, data):
        os.write(self.fd, data)

    def close(self):
        self.running = False
        self.thread.join()
        os.close(self.fd)


class Cable:
    """A paced cable process, driven through its command input."""

    def __init__(self, program, end0, end1, baud, tap0=None, tap1=None):
        arguments = [program, end0, end1, "--baud", str(baud), "--rt"]
        for option, tap in (("--tap0", tap0), ("--tap1", tap1)):
            if tap:
                os.mkfifo(tap)
                arguments += [option, tap]
        self.process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stderr.readline()
        if "ready" not in line:
            raise RuntimeError(f"paced cable did not start: {line.strip()}")

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        if not answer.startswith("ok"):
            raise RuntimeError(f"paced cable refused {text!r}: {answer}")
        return answer

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait()


def stop_process(process):
    """Ends a relay with SIGTERM, as a user's session would, or kills it after 10 s."""
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Line:
    """Two devices, two paced cables and one relay between them."""

    def __init__(self, relay, tools, directory, baud):
        self.relay = relay
        self.directory = directory
        self.baud = baud
        os.makedirs(directory)
        path = lambda name: os.path.join(directory, name)  # noqa: E731
        self.tap_to_a = path("tapA")
        self.tap_to_b = path("tapB")
        self.cable_a = Cable(tools.cable, path("devA"), path("com1"), baud, tap1=self.tap_to_a)
        self.cable_b = Cable(tools.cable, path("com2"), path("devB"), baud, tap0=self.tap_to_b)
        self.tools = tools
        self.process = self._start_relay()
        self.a = Device(path("devA"))
        self.b = Device(path("devB"))
        self._await_relay()

    def _start_relay(self):
        tools = self.tools
        com1 = os.path.join(self.directory, "com1")
        com2 = os.path.join(self.directory, "com2")
        output = open(os.path.join(self.directory, "relay.log"), "a")
        if self.relay == "quillon":
            # Set to the line's rate, as a technician sets the ports to the devices'.
            arguments = [tools.quillon, "--com", f"1={com1}", "--com", f"2={com2}",
                         "--settings", f"{self.baud},N,8,1", "--pass", "2", "--open"]
        elif self.relay == "socat":
            arguments = ["socat", "-b65536", f"FILE:{com1},raw,echo=0",
                         f"FILE:{com2},raw,echo=0"]
        else:
            arguments = [tools.bare, com1, com2]
        return subprocess.Popen(arguments, stdout=output, stderr=output)

    def _await_relay(self):
        """Probes both ways until the relay passes bytes, then drops the probes."""
        deadline = time.monotonic() + 60
        for sender, receiver in ((self.a, self.b), (self.b, self.a)):
            # What came before, through an earlier relay, is no sign of this one.
            receiver.reset()
            while True:
                if self.process.poll() is not None:
                    raise RuntimeError(f"{self.relay} ended at start, see {self.directory}")
                if time.monotonic() > deadline:
                    raise RuntimeError(f"{self.relay} passes nothing, see {self.directory}")
                sender.write(b"\x55")
                if receiver.wait_for(1, 0.5):
                    break
        time.sleep(0.5)
        self.a.reset()
        self.b.reset()

    def set_baud(self, baud):
        for cable in (self.cable_a, self.cable_b):
            cable.command(f"baud {baud}")
        # Quillon knows the rate it was set to; the others relay bytes whatever it is.
        if self.relay == "quillon" and baud != self.baud:
            self.baud = baud
            stop_process(self.process)
            self.process = self._start_relay()
            self._await_relay()
        self.baud = baud

    def logging(self, name):
        """Starts both cables' logs anew under name, or ends them with None."""
        for cable, side in ((self.cable_a, "A"), (self.cable_b, "B")):
            cable.command("log " + (os.path.join(self.directory, f"{name}.{side}") if name else "-"))

    def stop(self):
        stop_process(self.process)
        for device in (self.a, self.b):
            device.close()
        for cable in (self.cable_a, self.cable_b):
            cable.stop()


def deliveries(path, direction):
    """The delivery times, values and due times of one direction from a cable's log."""
    times, values, dues = [], bytearray(), []
    with open(path, "rb") as log:
        data = log.read()
    for offset in range(0, len(data) - LOG_RECORD.size + 1, LOG_RECORD.size):
        _, d, value, _, _, due, delivered = LOG_RECORD.unpack_from(data, offset)
        if d == direction:
            times.append(delivered)
            values.append(value)
            dues.append(due)
    return times, bytes(values), dues


class Tally:
    """Frames split and broken in one direction of one trial: as the cable delivered them, and
    as its schedule had them (own_split, own_broken), which leaves out the cable's own lateness,
    so that only the silences the relay left between its writes count."""

    def __init__(self, times, values, dues, sent, size, baud):
        char_ns = 10 * 1e9 / baud
        self.exact = values == sent
        self.split = self.broken = self.own_split = self.own_broken = 0
        largest = []
        for start in range(0, min(len(times), len(sent)) - size + 1, size):
            most = max((times[i] - times[i - 1] - char_ns) / char_ns
                       for i in range(start + 1, start + size))
            self.split += most > 1.5
            self.broken += most > 3.5
            largest.append(max(most, 0) * char_ns / 1e6)
            own = max((dues[i] - dues[i - 1] - char_ns) / char_ns
                      for i in range(start + 1, start + size))
            self.own_split += own > 1.5
            self.own_broken += own > 3.5
        self.median_largest_ms = statistics.median(largest) if largest else float("nan")


def frames_for(seed, count, size):
    generator = random.Random(seed)
    return [bytes(generator.randrange(256) for _ in range(size)) for _ in range(count)]


def duplex(line, baud, size, count, name):
    """Both devices send a frame at once, wait for the line to carry it, pause, and again."""
    from_a, from_b = frames_for(1, count, size), frames_for(2, count, size)
    line.a.reset()
    line.b.reset()
    line.logging(name)
    frame_s = size * 10 / baud
    for i in range(count):
        line.a.write(from_a[i])
        line.b.write(from_b[i])
        time.sleep(frame_s + 0.02)
    line.b.wait_for(count * size, 10)
    line.a.wait_for(count * size, 10)
    time.sleep(0.1)
    line.logging(None)
    return tallies(line, name, b"".join(from_a), b"".join(from_b), size, baud)


def request_response(line, baud, size, count, name):
    """Device A sends a frame; device B answers with one of its own once the whole came."""
    requests, answers = frames_for(3, count, size), frames_for(4, count, size)
    line.a.reset()
    line.b.reset()
    line.logging(name)
    wait_s = 2 * size * 10 / baud + 2
    for i in range(count):
        line.a.write(requests[i])
        if not line.b.wait_for((i + 1) * size, wait_s):
            break
        line.b.write(answers[i])
        if not line.a.wait_for((i + 1) * size, wait_s):
            break
        time.sleep(0.01)
    time.sleep(0.1)
    line.logging(None)
    return tallies(line, name, b"".join(requests), b"".join(answers), size, baud)


def tallies(line, name, from_a, from_b, size, baud):
    to_b = deliveries(os.path.join(line.directory, f"{name}.B"), 0)
    to_a = deliveries(os.path.join(line.directory, f"{name}.A"), 1)
    os.unlink(os.path.join(line.directory, f"{name}.A"))
    os.unlink(os.path.join(line.directory, f"{name}.B"))
    return Tally(*to_b, from_a, size, baud), Tally(*to_a, from_b, size, baud)


def strict_modbus(line, baud, requests):
    # The devices' readers go on taking what reaches them, which the taps report with its times.
    slave = strictmodbus.StrictSlave(line.b.fd, line.tap_to_b, baud)
    try:
        return strictmodbus.run_master(line.a.fd, line.tap_to_a, baud, requests)
    finally:
        slave.stop()


# Debian's pymodbus 3.0 takes the timeout as whole seconds (int(0.5) is no wait at all).
PYMODBUS_MASTER = """
import sys
from pymodbus.client import ModbusSerialClient
client = ModbusSerialClient(port=sys.argv[1], baudrate=int(sys.argv[2]), timeout=1, retries=0)
client.connect()
good = 0
for i in range(int(sys.argv[3])):
    answer = client.read_holding_registers((i * 10) % 60000, 10, slave=1)
    if not answer.isError() and answer.registers == [(i * 10 + k) % 65536 for k in range(10)]:
        good += 1
client.close()
print(good)
"""


def pymodbus_master(line, baud, requests, python):
    # pymodbus reads device A's end itself.
    line.a.paused = True
    slave = strictmodbus.StrictSlave(line.b.fd, line.tap_to_b, baud)
    try:
        result = subprocess.run([python, "-c", PYMODBUS_MASTER, line.a.path, str(baud),
                                 str(requests)], capture_output=True, text=True, timeout=600)
        if result.returncode != 0:
            raise RuntimeError("pymodbus master failed: " + result.stderr.strip()[-400:])
        return int(result.stdout.split()[-1])
    finally:
        slave.stop()
        line.a.paused = False


def span(values, form="{:d}"):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    low, high = min(values), max(values)
    return form.format(low) if low == high else form.format(low) + "-" + form.format(high)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quillon", required=True, help="the quillon binary")
    parser.add_argument("--cable", required=True, help="the built paced cable")
    parser.add_argument("--bare", required=True, help="the built bare relay")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--frames", type=int, default=100)
    parser.add_argument("--sizes", default="8,64,256")
    parser.add_argument("--bauds", default="9600,19200,115200,921600")
    parser.add_argument("--modbus-bauds", default="9600,115200")
    parser.add_argument("--modbus-requests", type=int, default=200)
    parser.add_argument("--pymodbus-python", default="/usr/bin/python3",
                        help="a Python that has pymodbus (Debian's python3-pymodbus)")
    parser.add_argument("--relays", default=",".join(RELAYS))
    options = parser.parse_args()
    sizes = [int(s) for s in options.sizes.split(",")]
    bauds = [int(b) for b in options.bauds.split(",")]
    modbus_bauds = [int(b) for b in options.modbus_bauds.split(",") if b]
    relays = options.relays.split(",")

    work = tempfile.mkdtemp(prefix="pacedbench-")
    lines = {}
    frames = {}  # (mode, size, baud, relay) -> [Tally per round]
    modbus = {}  # (kind, baud, relay) -> [answered per round]
    try:
        for relay in relays:
            lines[relay] = Line(relay, options, os.path.join(work, relay), bauds[0])
        for round_number in range(options.rounds):
            print(f"round {round_number + 1}: load average "
                  f"{' '.join(open('/proc/loadavg').read().split()[:3])}", flush=True)
            for baud in bauds:
                for line in lines.values():
                    line.set_baud(baud)
                for size in sizes:
                    for relay, line in lines.items():
                        name = f"{size}-{baud}"
                        results = duplex(line, baud, size, options.frames, name + "-duplex")
                        results += request_response(line, baud, size, options.frames,
                                                    name + "-rr")
                        for mode, tally in zip(MODES, results):
                            frames.setdefault((mode, size, baud, relay), []).append(tally)
                        print(f"  {relay:8s} {size:4d} B {baud:7d} baud: " + "; ".join(
                            f"{mode} {t.split}/{t.broken}{'' if t.exact else ' NOT EXACT'}"
                            for mode, t in zip(MODES, results)), flush=True)
            for baud in modbus_bauds:
                for relay, line in lines.items():
                    line.set_baud(baud)
                    answered = strict_modbus(line, baud, options.modbus_requests)
                    modbus.setdefault(("strict", baud, relay), []).append(answered)
                    print(f"  strict Modbus {relay:8s} {baud:7d} baud: {answered}", flush=True)
            for relay, line in lines.items():
                line.set_baud(9600)
                answered = pymodbus_master(line, 9600, options.modbus_requests,
                                           options.pymodbus_python)
                modbus.setdefault(("pymodbus", 9600, relay), []).append(answered)
                print(f"  pymodbus master {relay:8s} 9600 baud: {answered}", flush=True)
    finally:
        for line in lines.values():
            line.stop()

    print(f"\nFrames split (> 1.5 char) / broken (> 3.5 char) of {options.frames}, "
          f"ranges over {options.rounds} rounds; the median largest silence in a frame in ms.\n")
    print("| frames | baud | case | " + " | ".join(relays) + " |")
    print("|---|---|---|" + "---|" * len(relays))
    exact = True
    for size in sizes:
        for baud in bauds:
            for mode in MODES:
                cells = []
                for relay in relays:
                    tallies_ = frames[(mode, size, baud, relay)]
                    exact = exact and all(t.exact for t in tallies_)
                    cells.append(f"{span([t.split for t in tallies_])} / "
                                 f"{span([t.broken for t in tallies_])} "
                                 f"({span([t.median_largest_ms for t in tallies_], '{:.2f}')})")
                print(f"| {size} | {baud} | {mode} | " + " | ".join(cells) + " |")
    print(f"\nEvery byte arrived exact and in order: {'yes' if exact else 'NO'}\n")
    # A busy machine delays the cables' own threads too; by their schedule, what is left is the
    # relay's doing.
    print("The same by the cables' schedule, their own lateness left out:\n")
    print("| frames | baud | case | " + " | ".join(relays) + " |")
    print("|---|---|---|" + "---|" * len(relays))
    for size in sizes:
        for baud in bauds:
            for mode in MODES:
                cells = [f"{span([t.own_split for t in frames[(mode, size, baud, relay)]])} / "
                         f"{span([t.own_broken for t in frames[(mode, size, baud, relay)]])}"
                         for relay in relays]
                print(f"| {size} | {baud} | {mode} | " + " | ".join(cells) + " |")
    print()
    print(f"| Modbus RTU, {options.modbus_requests} requests, answered | " + " | ".join(relays)
          + " |")
    print("|---|" + "---|" * len(relays))
    for kind, baud in [("strict", b) for b in modbus_bauds] + [("pymodbus", 9600)]:
        title = ("strict master and slave" if kind == "strict" else "pymodbus master, strict slave")
        print(f"| {title}, {baud} | " + " | ".join(
            span(modbus[(kind, baud, relay)]) for relay in relays) + " |")
    shutil.rmtree(work, ignore_errors=True)
    return 0 if exact else 1


if __name__ == "__main__":
    sys.exit(main())
