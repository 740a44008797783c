#!/usr/bin/python3
"""What a screen reader gets of Quillon over AT-SPI; run by hand, not by CTest.

    dbus-run-session -- tests/e2e/accessibility.py QUILLON NULLMODEM

Starts its own X server, openbox, the accessibility bus and two virtual null-modem cables,
opens the ports (F11), sends a line from the device that holds NUL, every control code, 0xB0
and 0xFF, then prints the main log's text and the status line as the accessibility bus reports
them, checks that text and the X11 selection (after Ctrl+A in the log) against the glyphs the
log draws, and prints every control that has no name. Exits 1 when a check fails.
Needs xvfb, openbox, xdotool, xclip, at-spi2-core and python3-pyatspi.
"""
import os
import subprocess
import sys
import tempfile
import time

CONTROLS = {"push button", "check box", "radio button", "text", "entry", "scroll bar",
            "label", "status bar", "menu item", "menu", "image", "icon", "filler"}


# What the log draws for 0x00 to 0x1F (code page 437; NUL a blank), CR and LF ending lines.
LOW_GLYPHS = ("\u0020\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\n\u2642\u2640\r\u266B\u263C"
              "\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC")
SENT = b"NUL:\x00" + bytes(range(1, 32)) + b"\xb0\xff end"
SHOWN = "NUL:" + LOW_GLYPHS[0] + LOW_GLYPHS[1:] + "\u2591\u00a0 end"


def walk(node, depth=0):
    yield node, depth
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child, depth + 1)


def main():
    import pyatspi

    quillon, nullmodem = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="quillon-a11y-")
    display = ":171"
    env = dict(os.environ, DISPLAY=display, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    env.pop("QT_QPA_PLATFORM", None)
    processes = [subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"])]
    time.sleep(1)
    processes.append(subprocess.Popen(["openbox", "--sm-disable"], env=env, stderr=subprocess.DEVNULL))
    processes.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env))
    for cable in (1, 2):
        processes.append(subprocess.Popen([sys.executable, nullmodem, f"{work}/com{cable}", f"{work}/dev{cable}"],
                                          stderr=subprocess.DEVNULL))
    time.sleep(1)
    processes.append(subprocess.Popen([quillon], env=dict(env, QUILLON_COM1=f"{work}/com1",
                                                           QUILLON_COM2=f"{work}/com2")))
    try:
        time.sleep(8)
        subprocess.run(["xdotool", "search", "--name", "Quillon v1.0", "windowactivate", "--sync"], env=env)
        subprocess.run(["xdotool", "key", "F11"], env=env)
        time.sleep(1)
        with open(f"{work}/dev1", "wb", buffering=0) as device:
            device.write(b"OK from the device\r\n" + SENT)
        time.sleep(1)

        failed = []
        desktop = pyatspi.Registry.getDesktop(0)
        app = next(a for a in desktop if a is not None and a.name.lower() == "quillon")
        unnamed = []
        for node, depth in walk(app):
            role = node.getRoleName()
            name = node.name
            line = f"{'  ' * depth}{role}: {name!r}"
            if role == "text" and name == "Receive Data":
                read = node.queryText().getText(0, -1)
                line += f"  text={read!r}"
                expected = "OK from the device\r\n" + SHOWN
                print(f"whole text as shown, {len(read)} of {len(expected)} characters:",
                      "yes" if read == expected else "NO")
                if read != expected:
                    failed.append("the log's text over AT-SPI")
            if role == "radio button" and name.startswith("COM "):
                line += f"  description={node.description!r}"
            print(line)
            # A filler that holds other objects is the layout's, not a control.
            container = role == "filler" and node.childCount > 0
            if role in CONTROLS and not name and not container and \
                    node.getState().contains(pyatspi.STATE_SHOWING):
                unnamed.append(f"{role} under {node.parent.name!r}")
        print("unnamed controls:", unnamed if unnamed else "none")

        # Ctrl+A in the log offers the whole text, as shown, as the X11 selection.
        log = next(node for node, _ in walk(app)
                   if node.getRoleName() == "text" and node.name == "Receive Data")
        extents = log.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(extents.x + 20), str(extents.y + 10), "click", "1"],
                       env=env)
        subprocess.run(["xdotool", "key", "ctrl+a"], env=env)
        time.sleep(0.5)
        primary = subprocess.run(["xclip", "-o", "-selection", "primary"], env=env,
                                 capture_output=True, timeout=10).stdout.decode("utf-8")
        expected = "OK from the device\r\n" + SHOWN
        print("X11 selection as shown:", "yes" if primary == expected else f"NO: {primary!r}")
        if primary != expected:
            failed.append("the X11 selection")
        if failed:
            print("FAILED:", ", ".join(failed))
            sys.exit(1)
    finally:
        for process in reversed(processes):
            process.terminate()


if __name__ == "__main__":
    main()
