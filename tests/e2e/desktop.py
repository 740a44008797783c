#!/usr/bin/python3
"""Runs Quillon as a user sees it: under its own X server with a window manager (openbox) and
two virtual null-modem cables, and checks from outside what lands on the screen and the line.

    desktop.py QUILLON NULLMODEM

Places are the outer frames (client area plus the frame extents the window manager reports),
checked against the docking, centring and placement arithmetic in twips (15 to a pixel).
Exits 77 (skipped) when the X server or the window manager cannot start.
"""
import ctypes
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import tty

SKIP = 77
SCREEN = (1280, 1024)
failures = []


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def check(what, ok, detail=""):
    print(f"{'ok  ' if ok else 'FAIL'} {what}{': ' + detail if detail else ''}")
    if not ok:
        failures.append(what)


def to_pixels(twips):
    """Twips to pixels, halves away from zero, as the program rounds."""
    pixels = twips / 15
    return math.floor(pixels + 0.5) if pixels >= 0 else -math.floor(-pixels + 0.5)


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=10).stdout


def wait_for(probe, seconds=10.0):
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.1)


def window(title):
    pattern = re.sub(r"([()./])", r"\\\1", title)
    ids = run("xdotool", "search", "--onlyvisible", "--name", pattern).split()
    return ids[-1] if ids else None


def frame(wid):
    """The outer frame (left, top, width, height) in pixels, or None while unframed."""
    info = run("xwininfo", "-id", wid)
    numbers = {key: int(value) for key, value in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", info)}
    extents = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", run("xprop", "-id", wid, "_NET_FRAME_EXTENTS"))
    if len(numbers) < 4 or not extents:
        return None
    left, right, top, bottom = map(int, extents.groups())
    return (numbers["Absolute upper-left X"] - left, numbers["Absolute upper-left Y"] - top,
            numbers["Width"] + left + right, numbers["Height"] + top + bottom)


def viewable(wid):
    return "IsViewable" in run("xwininfo", "-id", wid)


def settled(wid, expected_of, seconds=5.0):
    """Polls until the window's frame stands where expected_of(frame) says; returns both."""
    seen = [None, None]

    def probe():
        seen[0] = frame(wid)
        seen[1] = expected_of(seen[0]) if seen[0] else None
        return seen[0] is not None and seen[0][:2] == seen[1]
    wait_for(probe, seconds)
    return seen[0], seen[1]


def client_point(wid, left, top, menu=True):
    """The screen point of a place in a window's client area given in twips."""
    info = run("xwininfo", "-id", wid)
    x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
    y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
    height = int(re.search(r"Height:\s+(\d+)", info).group(1))
    # The main window's client area lies below its menu bar; 5235 twips are the rest.
    below_menu = height - to_pixels(5235) if menu else 0
    return x + to_pixels(left), y + below_menu + to_pixels(top)


def click(point):
    run("xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1")
    time.sleep(0.3)


def focus_without_click(point):
    """Presses a button and lets go elsewhere: the button takes the focus but is not clicked."""
    run("xdotool", "mousemove", str(point[0]), str(point[1]), "mousedown", "1")
    run("xdotool", "mousemove", str(point[0]), str(point[1] + 60), "mouseup", "1")
    time.sleep(0.3)


def activate(wid):
    run("xdotool", "windowactivate", "--sync", wid)
    time.sleep(0.2)


def key(*keys):
    run("xdotool", "key", "--delay", "50", *keys)
    time.sleep(0.4)


def x11_library():
    """libX11 with the calls these checks make declared."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XDestroyImage.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def read_pixel(x11, display, point):
    all_planes, z_pixmap = 0xFFFFFFFF, 2
    image = x11.XGetImage(display, x11.XDefaultRootWindow(display), point[0], point[1], 1, 1,
                          all_planes, z_pixmap)
    pixel = x11.XGetPixel(image, 0, 0)
    x11.XDestroyImage(image)
    return (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF


def screen_pixel(point):
    """The (red, green, blue) that the X server shows at a point of the screen."""
    x11 = x11_library()
    display = x11.XOpenDisplay(None)
    pixel = read_pixel(x11, display, point)
    x11.XCloseDisplay(display)
    return pixel


def pixels_seen(point, seconds, seen):
    """Adds to seen every (red, green, blue) the X server shows at a point, read as often as it
    answers for the given time."""
    x11 = x11_library()
    display = x11.XOpenDisplay(None)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        seen.add(read_pixel(x11, display, point))
    x11.XCloseDisplay(display)


def request_close(wid):
    """Asks the window manager to close the window, as its close button does."""
    x11 = x11_library()

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    root = x11.XDefaultRootWindow(display)
    event = Event()
    event.message.type = 33  # ClientMessage
    event.message.send_event = 1
    event.message.window = int(wid)
    event.message.message_type = x11.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0)
    event.message.format = 32
    event.message.data[0] = 0
    event.message.data[1] = 2  # from a pager or a user's tool
    mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
    x11.XSendEvent(display, root, 0, mask, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def start_x_server(processes):
    """Starts Xvfb on a display number it picks itself; returns ":N", or None if it cannot."""
    read_end, write_end = os.pipe()
    processes.append(subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                       f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
                                      pass_fds=(write_end,), stderr=subprocess.DEVNULL))
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 10
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    return f":{number.decode().strip()}" if number.strip() else None


def docked(main, pass_frame):
    """The docked places (left, top) in pixels from the frames, as the docking works them out."""
    m = [15.0 * v for v in main]
    p = [15.0 * v for v in pass_frame]
    passthru = (to_pixels(m[0] + m[2]), to_pixels(m[1] + (m[3] - p[3]) / 2))
    hex_rx = (to_pixels(m[0]), to_pixels(m[1] + m[3]))
    return passthru, hex_rx


def main():
    quillon, nullmodem = sys.argv[1], sys.argv[2]
    for tool in ("Xvfb", "openbox", "xdotool", "xwininfo", "xprop"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
    work = tempfile.mkdtemp(prefix="quillon-e2e-")
    processes = []
    try:
        display = start_x_server(processes)
        if not display:
            skip("Xvfb did not start")
        env = dict(os.environ, DISPLAY=display)
        env.pop("QT_QPA_PLATFORM", None)
        os.environ["DISPLAY"] = display
        if not wait_for(lambda: "Absolute" in run("xwininfo", "-root"), 10):
            skip("Xvfb did not answer")
        window_manager = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        processes.append(window_manager)
        if not wait_for(lambda: "window id" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
                        or window_manager.poll() is not None, 20) or window_manager.poll() is not None:
            skip(f"openbox did not start on {display}: {window_manager.poll()} "
                 f"{window_manager.stderr.read() if window_manager.poll() is not None else ''}")
        for cable in (1, 2):
            processes.append(subprocess.Popen([sys.executable, nullmodem, f"{work}/com{cable}", f"{work}/dev{cable}"],
                                              stderr=subprocess.DEVNULL))
        wait_for(lambda: all(os.path.exists(f"{work}/dev{c}") for c in (1, 2)))
        device = os.open(f"{work}/dev1", os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(device)
        program_env = dict(env, QUILLON_COM1=f"{work}/com1", QUILLON_COM2=f"{work}/com2")
        program = subprocess.Popen([quillon], env=program_env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        processes.append(program)

        main_id = wait_for(lambda: window("Quillon v1.0"), 20)
        if not main_id:
            check("the main window shows", False)
            return
        screen = [15.0 * v for v in SCREEN]

        def centred(f):
            return (to_pixels((screen[0] - 15.0 * f[2]) / 2), to_pixels((screen[1] - 15.0 * f[3]) / 2))
        got, want = settled(main_id, centred)
        check("main window centred by its frame", got and got[:2] == want, f"frame {got}, centred {want}")

        # The settings dialog: centred by its frame; pass-through on COM 2; Enter on focused OK.
        activate(main_id)
        key("F9")
        dialog = wait_for(lambda: window("Communication Settings"), 5)
        got, want = settled(dialog, centred)
        check("settings dialog centred by its frame", got and got[:2] == want, f"frame {got}, centred {want}")
        click(client_point(dialog, 5460 + 240 + 300, 1080 + 360 + 2 * 360 + 120, menu=False))
        focus_without_click(client_point(dialog, 4170 + 500, 4455 + 180, menu=False))
        check("pressing OK and letting go elsewhere leaves the dialog open", viewable(dialog))
        key("Return")
        check("Enter clicks the dialog's focused OK button",
              wait_for(lambda: not viewable(dialog), 3))

        # Both receive boxes ticked: the three windows at their docked places on the first show.
        click(client_point(main_id, 8760 + 120 + 200, 2760 + 360 + 180))
        click(client_point(main_id, 8760 + 120 + 200, 2760 + 840 + 180))
        ids = {name: wait_for(lambda n=name: window(n), 5)
               for name in ("Receive Data (Hex format)", "Pass-thru Port Data", "Passthru Data (Hex Format)")}
        hex_id, pass_id, pass_hex_id = ids.values()
        if not all(ids.values()):
            check("the three receive windows show", False, str(ids))
            return

        def check_docking(when):
            got_pass, want_pass = settled(pass_id, lambda f: docked(frame(main_id), f)[0])
            got_hex, want_hex = settled(hex_id, lambda f: docked(frame(main_id), frame(pass_id))[1])
            got_px, want_px = settled(pass_hex_id, lambda f: (frame(pass_id)[0], frame(pass_id)[1] + frame(pass_id)[3]))
            m = frame(main_id)
            print(f"     {when}: main {m}, pass-thru {got_pass}, hex {got_hex}, pass-thru hex {got_px}")
            check(f"{when}: pass-thru window against the main window's right edge, centred",
                  got_pass[:2] == want_pass, f"at {got_pass[:2]}, docked {want_pass}, gap {got_pass[0] - (m[0] + m[2])} px")
            check(f"{when}: hex window under the main window",
                  got_hex[:2] == want_hex, f"at {got_hex[:2]}, docked {want_hex}, gap {got_hex[1] - (m[1] + m[3])} px")
            p = frame(pass_id)
            check(f"{when}: pass-thru hex window under the pass-thru window",
                  got_px[:2] == want_px, f"at {got_px[:2]}, docked {want_px}, gap {got_px[1] - (p[1] + p[3])} px")
        check_docking("first show")
        run("xdotool", "windowmove", main_id, "60", "40")
        time.sleep(0.5)
        check_docking("after a move")

        # A close request from outside leaves the receive windows open.
        for wid in (hex_id, pass_id, pass_hex_id):
            request_close(wid)
        time.sleep(1.0)
        check("close requests on the receive windows ignored",
              all(viewable(w) for w in (hex_id, pass_id, pass_hex_id)) and program.poll() is None)

        # The keypad over the lower part of the main window, by frame, the same on the second click.
        def keypad_place(f):
            m = [15.0 * v for v in frame(main_id)]
            return (to_pixels(m[0] + (m[2] - 15.0 * f[2]) / 2), to_pixels(m[1] + m[3] * 0.55))
        click(client_point(main_id, 4920 + 360 + 600, 1200 + 300 + 150))
        keypad = wait_for(lambda: window("HEX VALUES Quick Keys"), 5)
        first, want = settled(keypad, keypad_place)
        check("keypad placed by its frame", first and first[:2] == want, f"frame {first}, placed {want}")
        click(client_point(main_id, 4920 + 360 + 600, 1200 + 300 + 150))
        second, _ = settled(keypad, keypad_place)
        check("keypad stays put on the second click", first == second, f"{first} then {second}")

        # "AT" by Enter on the focused "Add ASCII Bytes", CR, F11, Enter on "<-- Send String".
        click(client_point(main_id, 240 + 240 + 1200, 1200 + 300 + 150))
        run("xdotool", "type", "--delay", "50", "AT")
        key("Tab", "Return")
        click(client_point(main_id, 3000 + 360 + 300, 240 + 120))
        key("F11")
        focus_without_click(client_point(main_id, 7380 + 660, 2100 + 150))
        # The Tx LED must be seen bright on the server while it flashes, not only end dim.
        led = client_point(main_id, 120 + 360 + 87, 600 + 87)
        seen = set()
        sampler = threading.Thread(target=pixels_seen, args=(led, 1.5, seen))
        sampler.start()
        key("Return")
        sampler.join()
        check("Tx LED seen bright green on the server during the send's flash", (0, 255, 0) in seen,
              f"colours seen: {sorted(seen)}")
        received = bytearray()

        def read_device():
            try:
                received.extend(os.read(device, 64))
            except BlockingIOError:
                pass
            return bytes(received) == b"AT\r"
        check("F11, then \"AT\" and CR reach the device", wait_for(read_device, 5), repr(bytes(received)))
        # The Tx LED's flash is copied straight onto the window; it must end dim, in its place.
        time.sleep(0.3)
        beside = client_point(main_id, 120 + 360 - 60, 600 + 87)
        colours = screen_pixel(led), screen_pixel(beside)
        check("Tx LED dim green after the send, frame face beside it",
              colours[0] == (0, 128, 0) and colours[1] != (0, 128, 0), f"LED {colours[0]}, beside {colours[1]}")
        # Close Port(s) hides the LEDs: the frame's face must show where the copies were drawn.
        activate(main_id)
        key("F12")
        hidden = wait_for(lambda: screen_pixel(led) == colours[1], 3)
        check("Tx LED gone after Close Port(s), frame face in its place", hidden,
              f"{screen_pixel(led)} where the LED was, {colours[1]} beside it")
        # The charts side by side, 600 twips below the main window's top, by frame.
        activate(main_id)
        key("F1")
        chart_a = wait_for(lambda: window("ASCII/Hex/Dec Chart A"), 5)
        chart_b = wait_for(lambda: window("ASCII/Hex/Dec Chart B"), 5)

        def chart_a_place(f):
            m, b = frame(main_id), frame(chart_b)
            return (to_pixels((15.0 * b[2] + 15.0 * f[2] - 15.0 * m[2]) / 2), to_pixels(15.0 * m[1] + 600))
        got_a, want_a = settled(chart_a, chart_a_place)
        got_b, want_b = settled(chart_b, lambda f: (frame(chart_a)[0] + frame(chart_a)[2], frame(chart_a)[1]))
        check("chart A placed by its frame", got_a and got_a[:2] == want_a, f"frame {got_a}, placed {want_a}")
        check("chart B beside chart A (0 px overlap)", got_b and got_b[:2] == want_b, f"frame {got_b}, placed {want_b}")

        # About, centred by its frame.
        activate(main_id)
        key("alt+h", "Down", "Return")
        about = wait_for(lambda: window("About Quillon"), 5)
        got, want = settled(about, centred) if about else (None, None)
        check("About centred by its frame", got and got[:2] == want, f"frame {got}, centred {want}")
        if about:
            key("Escape")

    finally:
        for process in reversed(processes):
            process.terminate()
        for process in processes:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
    print(f"{len(failures)} failed" if failures else "all passed")
    sys.exit(1 if failures else 0)
