"""A strict Modbus RTU master and slave that judge frames by the line's own clock.

Each side reads what reaches it from a tap of the paced cable (16-byte records: i64 delivery
time in CLOCK_MONOTONIC ns, the byte, 7 bytes zero), so a silence is measured where a UART
would see it, not where a busy Python thread happens to read it. A frame ends at a silence of
3.5 character times; a frame with a silence over 1.5 character times inside it is rejected, as
is one whose CRC is wrong. Used by tools/pacedbench.py.
"""

import os
import select
import struct
import threading
import time

RECORD = 16


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return struct.pack("<H", crc)


def with_crc(body):
    return body + crc16(body)


def read_request(unit, address, count):
    return with_crc(struct.pack(">BBHH", unit, 3, address, count))


def read_answer(unit, address, count):
    values = [(address + i) & 0xFFFF for i in range(count)]
    return with_crc(struct.pack(">BBB", unit, 3, 2 * count) + struct.pack(f">{count}H", *values))


class Frame:
    def __init__(self, data, largest_silence_chars):
        self.data = data
        self.largest_silence_chars = largest_silence_chars

    def whole(self):
        return self.largest_silence_chars <= 1.5

    def valid(self):
        return self.whole() and len(self.data) >= 4 and crc16(self.data[:-2]) == self.data[-2:]


class TapReceiver:
    """Cuts what a tap delivers into frames at silences of 3.5 character times."""

    def __init__(self, tap_path, baud):
        self.fd = os.open(tap_path, os.O_RDONLY | os.O_NONBLOCK)
        self.char_ns = 10 * 1e9 / baud
        self.pending = b""
        self.drain()

    def close(self):
        os.close(self.fd)

    def drain(self):
        """Drops what the tap held before, from earlier traffic on the cable."""
        while True:
            try:
                if not os.read(self.fd, 65536):
                    break
            except BlockingIOError:
                break
        self.pending = b""

    def _records(self, timeout_s):
        ready, _, _ = select.select([self.fd], [], [], max(timeout_s, 0))
        if ready:
            try:
                self.pending += os.read(self.fd, 65536)
            except BlockingIOError:
                pass
        whole = len(self.pending) // RECORD * RECORD
        chunk, self.pending = self.pending[:whole], self.pending[whole:]
        return chunk

    def _put_back(self, chunk):
        self.pending = chunk + self.pending

    def frame(self, timeout_s):
        """The next frame, or None when none began within timeout_s."""
        deadline = time.monotonic() + timeout_s
        data = bytearray()
        last = None
        largest = 0.0
        end_ns = 3.5 * self.char_ns
        while True:
            if last is None:
                wait = deadline - time.monotonic()
                if wait <= 0:
                    return None
            else:
                wait = (last + end_ns - time.monotonic_ns()) / 1e9
            chunk = self._records(wait)
            got = bool(chunk)
            for k in range(0, len(chunk), RECORD):
                delivered, value = struct.unpack_from("<qB", chunk, k)
                if last is not None:
                    silence = (delivered - last - self.char_ns) / self.char_ns
                    if silence >= 3.5:
                        # The frame ended before this byte, which begins the next one.
                        self._put_back(chunk[k:])
                        return Frame(bytes(data), largest)
                    largest = max(largest, silence)
                data.append(value)
                last = delivered
            if not got and last is not None and time.monotonic_ns() - last >= end_ns:
                return Frame(bytes(data), largest)


class StrictSlave(threading.Thread):
    """Answers every valid request to read holding registers; rejects the rest silently."""

    def __init__(self, device_fd, tap_path, baud, unit=1):
        super().__init__(daemon=True)
        self.fd = device_fd
        self.receiver = TapReceiver(tap_path, baud)
        self.unit = unit
        self.rejected = 0
        self.answered = 0
        self.running = True
        self.start()

    def run(self):
        while self.running:
            frame = self.receiver.frame(0.1)
            if frame is None:
                continue
            if not frame.valid() or len(frame.data) != 8 or frame.data[:2] != bytes([self.unit, 3]):
                self.rejected += 1
                continue
            _, _, address, count = struct.unpack(">BBHH", frame.data[:6])
            os.write(self.fd, read_answer(self.unit, address, count))
            self.answered += 1

    def stop(self):
        self.running = False
        self.join()
        self.receiver.close()


def run_master(device_fd, tap_path, baud, requests, count=10, unit=1):
    """Sends requests one at a time and counts the answers that arrive whole and right."""
    receiver = TapReceiver(tap_path, baud)
    char_s = 10 / baud
    # Time for the request and the answer on the line, plus what a relay may add.
    wait_s = (8 + 5 + 2 * count) * char_s + 0.25
    good = 0
    try:
        for i in range(requests):
            address = (i * count) % 60000
            receiver.drain()
            os.write(device_fd, read_request(unit, address, count))
            frame = receiver.frame(wait_s)
            if frame is not None and frame.valid() and frame.data == read_answer(unit, address,
                                                                                  count):
                good += 1
            # The line is quiet before the next request, as a master waits out a late answer.
            time.sleep(max(0.005, 4 * char_s))
    finally:
        receiver.close()
    return good
