#!/usr/bin/env python3
"""The device emulation against real peers, on paced cables.

1. A Modbus RTU master (pymodbus, Debian's python3-pymodbus 3.0) polls requests of several kinds
   over a paced cable against Quillon playing the slave with answer rules (--rules, a file this
   script writes), and against pymodbus's own serial slave on the same cable, in turns. Every
   answer is checked; the slave's reaction, from the request's last byte delivered at its end to
   the answer's first byte leaving it, is read from the cable's byte log.
2. A repeated send-list entry (--send-list) at 10 ms and 100 ms, beside a Python timer that
   writes the same frames through the same cable: the period error at the far end, from the log.

Run by tools/bench.sh under its Xvfb; tools/emulbench.py --help for the options.
"""

import argparse
import json
import os
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The paced cable's driver, its log's record and a relay's stop, as the relay bench has them;
# the Modbus CRC as the strict master computes it.
from pacedbench import LOG_RECORD, Cable, stop_process  # noqa: E402
from strictmodbus import crc16  # noqa: E402

# The slave's registers: what both slaves hold and the master expects back.
HOLDING = {0: [10, 11], 100: [1000, 1001, 1002, 1003], 1000: [0x1234]}
INPUT = {0: [7, 8, 9]}
WRITE_SINGLE = (5, 0x4321)
WRITE_MULTIPLE = (20, [1, 2])
KINDS = ("read holding 0", "read holding 100", "read holding 1000", "read input 0",
         "write single 5", "write multiple 20")


def hex_of(data):
    return "hex: " + " ".join(f"{b:02X}" for b in data)


def words(values):
    return b"".join(struct.pack(">H", v) for v in values)


def rules_text():
    """One rule per kind of request: the request whole, its CRC checked; the fixed answer."""
    pairs = []
    for address, values in HOLDING.items():
        pairs.append((struct.pack(">BBHH", 1, 3, address, len(values)),
                      bytes([1, 3, 2 * len(values)]) + words(values)))
    for address, values in INPUT.items():
        pairs.append((struct.pack(">BBHH", 1, 4, address, len(values)),
                      bytes([1, 4, 2 * len(values)]) + words(values)))
    request = struct.pack(">BBHH", 1, 6, *WRITE_SINGLE)
    pairs.append((request, request))
    address, values = WRITE_MULTIPLE
    pairs.append((struct.pack(">BBHHB", 1, 16, address, len(values), 2 * len(values))
                  + words(values), struct.pack(">BBHH", 1, 16, address, len(values))))
    lines = ["# Quillon answer rules", json.dumps({"rateLimit": 1000})]
    for kind, (request, answer) in zip(KINDS, pairs):
        lines.append(json.dumps({"name": kind, "pattern": hex_of(request) + " {crc16modbus}",
                                 "answer": hex_of(answer) + " {crc16modbus}"}))
    return "\n".join(lines) + "\n"


# Debian's pymodbus 3.0 takes the timeout as whole seconds (int(0.5) is no wait at all).
MASTER = """
import json, sys
from pymodbus.client import ModbusSerialClient
holding, inputs = {int(k): v for k, v in json.loads(sys.argv[4]).items()}, json.loads(sys.argv[5])
single, multiple = json.loads(sys.argv[6]), json.loads(sys.argv[7])
client = ModbusSerialClient(port=sys.argv[1], baudrate=int(sys.argv[2]), timeout=1, retries=0)
client.connect()
good, bad = {}, {}
kinds = sys.argv[8].split(",")
for i in range(int(sys.argv[3])):
    kind = kinds[i % len(kinds)]
    try:
        if kind.startswith("read holding"):
            address = int(kind.split()[-1])
            answer = client.read_holding_registers(address, len(holding[address]), slave=1)
            right = not answer.isError() and answer.registers == holding[address]
        elif kind.startswith("read input"):
            answer = client.read_input_registers(0, len(inputs["0"]), slave=1)
            right = not answer.isError() and answer.registers == inputs["0"]
        elif kind.startswith("write single"):
            answer = client.write_register(single[0], single[1], slave=1)
            right = not answer.isError() and (answer.address, answer.value) == tuple(single)
        else:
            answer = client.write_registers(multiple[0], multiple[1], slave=1)
            right = (not answer.isError() and answer.address == multiple[0]
                     and answer.count == len(multiple[1]))
    except Exception:
        right = False
    tally = good if right else bad
    tally[kind] = tally.get(kind, 0) + 1
client.close()
print(json.dumps({"good": good, "bad": bad}))
"""

# pymodbus's own serial slave with the same registers (zero_mode: address 0 is the first).
SLAVE = """
import json, logging, sys
from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusRtuFramer
logging.disable(logging.CRITICAL)
holding, inputs = {int(k): v for k, v in json.loads(sys.argv[3]).items()}, json.loads(sys.argv[4])
hr = [0] * 1100
for address, values in holding.items():
    hr[address:address + len(values)] = values
ir = [0] * 16
ir[0:len(inputs["0"])] = inputs["0"]
store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, hr),
                           ir=ModbusSequentialDataBlock(0, ir), zero_mode=True)
StartSerialServer(context=ModbusServerContext(slaves=store, single=True), framer=ModbusRtuFramer,
                  port=sys.argv[1], baudrate=int(sys.argv[2]))
"""

# The Python timer: each frame due a whole number of periods after the first, as a careful
# script schedules it, slept for and written in one write.
TIMER = """
import os, sys, time, tty
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
frame, period, count = bytes.fromhex(sys.argv[2]), float(sys.argv[3]) / 1000, int(sys.argv[4])
start = time.monotonic()
for k in range(count):
    left = start + k * period - time.monotonic()
    if left > 0:
        time.sleep(left)
    os.write(fd, frame)
time.sleep(0.1)
os.close(fd)
"""


class Drain:
    """Reads and drops what reaches one end, so that the cable never waits for it."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.count = 0
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while self.running:
            if select.select([self.fd], [], [], 0.05)[0]:
                self.count += len(os.read(self.fd, 65536))

    def close(self):
        self.running = False
        self.thread.join()
        os.close(self.fd)


def records(path):
    """(dir, value, ingress, delivered) of every byte in a cable's log."""
    with open(path, "rb") as log:
        data = log.read()
    result = []
    for offset in range(0, len(data) - LOG_RECORD.size + 1, LOG_RECORD.size):
        _, direction, value, _, ingress, _, delivered = LOG_RECORD.unpack_from(data, offset)
        result.append((direction, value, ingress, delivered))
    return result


def reactions(path):
    """The slave's reaction to each request in ms: from the request's last byte delivered at the
    slave's end to the first byte of its answer leaving the slave."""
    events = sorted(records(path), key=lambda r: r[3] if r[0] == 0 else r[2])
    result = []
    last_request = None
    answering = False
    for direction, _, ingress, delivered in events:
        if direction == 0:
            last_request, answering = delivered, False
        elif last_request is not None and not answering:
            result.append((ingress - last_request) / 1e6)
            answering = True
    return result


def frame_starts(path, gap_ms):
    """Delivery times (ns) at the far end of each frame's first byte, and the bytes."""
    starts, values, previous = [], bytearray(), None
    for direction, value, _, delivered in sorted(records(path), key=lambda r: r[3]):
        if direction != 0:
            continue
        if previous is None or delivered - previous > gap_ms * 1e6:
            starts.append(delivered)
        previous = delivered
        values.append(value)
    return starts, bytes(values)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


class Quillon:
    """Quillon under the bench's display with COM 1 on a cable's end and files to start with."""

    def __init__(self, program, com, options, directory, name):
        self.output = open(os.path.join(directory, f"quillon-{name}.log"), "w")
        self.process = subprocess.Popen([program, "--com", f"1={com}", *options, "--open"],
                                        stdout=self.output, stderr=self.output)

    def stop(self):
        stop_process(self.process)
        self.output.close()


def await_slave(path, process, timeout=60):
    """Sends a valid request from the master's end until an answer comes."""
    request = struct.pack(">BBHH", 1, 3, 0, 2)
    request += crc16(request)
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    try:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise RuntimeError("the slave ended at start")
            os.write(fd, request)
            got = b""
            until = time.monotonic() + 0.5
            while time.monotonic() < until and len(got) < 9:
                if select.select([fd], [], [], 0.05)[0]:
                    got += os.read(fd, 256)
            if len(got) >= 9:
                time.sleep(0.2)
                while select.select([fd], [], [], 0.05)[0]:
                    os.read(fd, 256)
                return
        raise RuntimeError("the slave answers nothing")
    finally:
        os.close(fd)


def modbus_round(options, cable, ends, directory, slave, bauds, results):
    master_end, slave_end = ends
    cable.command(f"baud {bauds[0]}")
    if slave == "quillon":
        rules = os.path.join(directory, "slave.rules")
        with open(rules, "w") as out:
            out.write(rules_text())
        runner = Quillon(options.quillon, slave_end, ["--rules", rules], directory, "slave")
        process = runner.process
    else:
        log = open(os.path.join(directory, "pymodbus-slave.log"), "w")
        process = subprocess.Popen([options.python, "-c", SLAVE, slave_end, str(bauds[0]),
                                    json.dumps(HOLDING), json.dumps(INPUT)],
                                   stdout=log, stderr=log)
    try:
        await_slave(master_end, process)
        for baud in bauds:
            cable.command(f"baud {baud}")
            log = os.path.join(directory, f"{slave}-{baud}.log")
            cable.command("log " + log)
            master = subprocess.run(
                [options.python, "-c", MASTER, master_end, str(baud), str(options.requests),
                 json.dumps(HOLDING), json.dumps(INPUT), json.dumps(WRITE_SINGLE),
                 json.dumps(WRITE_MULTIPLE), ",".join(KINDS)],
                capture_output=True, text=True, timeout=900)
            time.sleep(0.2)
            cable.command("log -")
            if master.returncode != 0:
                raise RuntimeError("pymodbus master failed: " + master.stderr.strip()[-400:])
            tally = json.loads(master.stdout.split("\n")[-2])
            times = reactions(log)
            os.unlink(log)
            good = sum(tally["good"].values())
            results.setdefault((slave, baud), []).append((good, tally, times))
            print(f"  {slave:8s} {baud:6d} baud: {good}/{options.requests} answered right"
                  f"{'' if not tally['bad'] else ' wrong: ' + json.dumps(tally['bad'])}; "
                  f"reaction p50 {statistics.median(times):.2f} ms, "
                  f"p99 {percentile(times, 0.99):.2f} ms, max {max(times):.2f} ms", flush=True)
    finally:
        if slave == "quillon":
            runner.stop()
        else:
            stop_process(process)


FRAME = bytes.fromhex("010300000002") + crc16(bytes.fromhex("010300000002"))


def periodic_round(options, cable, ends, directory, sender, period_ms, count, results):
    send_end, far_end = ends
    drain = Drain(far_end)
    log = os.path.join(directory, f"{sender}-{period_ms}.log")
    cable.command("log " + log)
    try:
        if sender == "quillon":
            entries = os.path.join(directory, f"repeat-{period_ms}.sends")
            with open(entries, "w") as out:
                out.write("# Quillon send list\n" + json.dumps(
                    {"name": f"every {period_ms} ms", "bytes": hex_of(FRAME),
                     "repeatMs": period_ms, "times": count, "onOpen": True}) + "\n")
            runner = Quillon(options.quillon, send_end, ["--send-list", entries], directory,
                             f"repeat-{period_ms}")
            try:
                deadline = time.monotonic() + 60 + count * period_ms / 1000
                while drain.count < count * len(FRAME) and time.monotonic() < deadline:
                    time.sleep(0.1)
                time.sleep(0.3)
            finally:
                runner.stop()
        else:
            subprocess.run([options.python, "-c", TIMER, send_end, FRAME.hex(), str(period_ms),
                            str(count)], check=True, timeout=60 + count * period_ms / 1000)
        time.sleep(0.2)
    finally:
        cable.command("log -")
        drain.close()
    starts, values = frame_starts(log, period_ms / 2)
    os.unlink(log)
    exact = values == FRAME * count and len(starts) == count
    errors = [(b - a) / 1e6 - period_ms for a, b in zip(starts, starts[1:])]
    drift = ((starts[-1] - starts[0]) / 1e6 / (len(starts) - 1) - period_ms
             if len(starts) > 1 else float("nan"))
    results.setdefault((sender, period_ms), []).append((exact, errors, drift))
    print(f"  {sender:8s} every {period_ms:3d} ms: {len(starts)}/{count} frames"
          f"{'' if exact else ' NOT EXACT'}; error median {statistics.median(errors):+.3f} ms, "
          f"p95 |error| {percentile([abs(e) for e in errors], 0.95):.3f} ms, "
          f"max |error| {max(abs(e) for e in errors):.3f} ms, mean period "
          f"{drift:+.4f} ms off", flush=True)


def span(values, form):
    low, high = min(values), max(values)
    return form.format(low) if form.format(low) == form.format(high) else (
        form.format(low) + " to " + form.format(high))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quillon", required=True, help="the quillon binary")
    parser.add_argument("--cable", required=True, help="the built paced cable")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--requests", type=int, default=200)
    parser.add_argument("--bauds", default="9600,115200")
    parser.add_argument("--periods", default="10,100")
    parser.add_argument("--repeat-seconds", type=float, default=5,
                        help="how long each repeat runs (at least 100 frames)")
    parser.add_argument("--periodic-baud", type=int, default=115200)
    parser.add_argument("--python", default="/usr/bin/python3",
                        help="a Python that has pymodbus (Debian's python3-pymodbus)")
    options = parser.parse_args()
    bauds = [int(b) for b in options.bauds.split(",") if b]
    periods = [int(p) for p in options.periods.split(",") if p]

    work = tempfile.mkdtemp(prefix="emulbench-")
    end = lambda name: os.path.join(work, name)  # noqa: E731
    modbus_cable = Cable(options.cable, end("master"), end("slave"), bauds[0])
    periodic_cable = Cable(options.cable, end("sender"), end("far"), options.periodic_baud)
    modbus, periodic = {}, {}
    try:
        for round_number in range(options.rounds):
            print(f"round {round_number + 1}: load average "
                  f"{' '.join(open('/proc/loadavg').read().split()[:3])}", flush=True)
            for slave in ("quillon", "pymodbus"):
                modbus_round(options, modbus_cable, (end("master"), end("slave")), work, slave,
                             bauds, modbus)
            for period in periods:
                count = max(100, int(options.repeat_seconds * 1000 / period))
                for sender in ("quillon", "python"):
                    periodic_round(options, periodic_cable, (end("sender"), end("far")), work,
                                   sender, period, count, periodic)
    finally:
        modbus_cable.stop()
        periodic_cable.stop()

    print(f"\nModbus RTU slave, {options.requests} requests of {len(KINDS)} kinds from a pymodbus "
          f"master, {options.rounds} rounds: answered right; the slave's reaction (request's "
          "last byte in to the answer's first byte out) in ms\n")
    print("| baud | Quillon (answer rules): right | p50 | p99 | pymodbus slave: right | p50 | p99 |")
    print("|---|---|---|---|---|---|---|")
    all_right = True
    for baud in bauds:
        cells = []
        for slave in ("quillon", "pymodbus"):
            runs = modbus[(slave, baud)]
            all_right = all_right and all(good == options.requests for good, _, _ in runs)
            cells += [span([good for good, _, _ in runs], "{:d}"),
                      span([statistics.median(t) for _, _, t in runs], "{:.2f}"),
                      span([percentile(t, 0.99) for _, _, t in runs], "{:.2f}")]
        print(f"| {baud} | " + " | ".join(cells) + " |")

    print(f"\nPeriodic send at {options.periodic_baud} baud, {options.rounds} rounds: the period "
          "error at the far end in ms (median, p95 of its size, the mean period's offset)\n")
    print("| period | Quillon (send list): median | p95 | mean | Python timer: median | p95 "
          "| mean |")
    print("|---|---|---|---|---|---|---|")
    for period in periods:
        cells = []
        for sender in ("quillon", "python"):
            runs = periodic[(sender, period)]
            all_right = all_right and all(exact for exact, _, _ in runs)
            cells += [span([statistics.median(e) for _, e, _ in runs], "{:+.3f}"),
                      span([percentile([abs(x) for x in e], 0.95) for _, e, _ in runs],
                           "{:.3f}"),
                      span([d for _, _, d in runs], "{:+.4f}")]
        print(f"| {period} ms | " + " | ".join(cells) + " |")
    print(f"\nEvery request answered right and every repeat exact: {'yes' if all_right else 'NO'}")
    shutil.rmtree(work, ignore_errors=True)
    return 0 if all_right else 1


if __name__ == "__main__":
    sys.exit(main())
