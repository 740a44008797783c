#!/usr/bin/python3
"""An RFC 2217 server on 127.0.0.1 in front of pyserial's loop:// port, which reflects RTS into
CTS and DTR into DSR. Prints the port it listens on, serves one client, and prints each BREAK
state the client sets ("break 1", "break 0")."""
import socket
import sys
import threading
import time

import serial
import serial.rfc2217


def main():
    port = serial.serial_for_url("loop://", timeout=0.02)
    # The loop has no line to hold in space; it tells the test instead.
    port._update_break_state = lambda: print("break", int(port._break_state), flush=True)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    connection, _ = listener.accept()
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    lock = threading.Lock()

    class Network:
        def write(self, data):
            with lock:
                connection.sendall(data)

    manager = serial.rfc2217.PortManager(port, Network())
    running = True

    def from_port():
        while running:
            data = port.read(4096)
            if data:
                Network().write(b"".join(manager.escape(data)))
            manager.check_modem_lines()
            time.sleep(0.005)

    threading.Thread(target=from_port, daemon=True).start()
    try:
        while True:
            data = connection.recv(4096)
            if not data:
                break
            port.write(b"".join(manager.filter(data)))
    except OSError:
        pass
    running = False
    connection.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
