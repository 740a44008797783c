#!/usr/bin/python3
"""What a screen reader gets of Quillon over AT-SPI; run by hand, not by CTest.

    dbus-run-session -- tests/e2e/accessibility.py QUILLON NULLMODEM

Starts its own X server, openbox, the accessibility bus and two virtual null-modem cables,
opens the ports (F11), sends a line from the device, then prints the main log's text and the
status line as the accessibility bus reports them, and every control that has no name.
Needs xvfb, openbox, xdotool, at-spi2-core and python3-pyatspi.
"""
import os
import subprocess
import sys
import tempfile
import time

CONTROLS = {"push button", "check box", "radio button", "text", "entry", "scroll bar",
            "label", "status bar", "menu item", "menu", "image", "icon", "filler"}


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
            device.write(b"OK from the device\r\n")
        time.sleep(1)

        desktop = pyatspi.Registry.getDesktop(0)
        app = next(a for a in desktop if a is not None and a.name.lower() == "quillon")
        unnamed = []
        for node, depth in walk(app):
            role = node.getRoleName()
            name = node.name
            line = f"{'  ' * depth}{role}: {name!r}"
            if role == "text" and name.startswith("Receive Data"):
                text = node.queryText()
                line += f"  text={text.getText(0, -1)!r}"
            print(line)
            # A filler that holds other objects is the layout's, not a control.
            container = role == "filler" and node.childCount > 0
            if role in CONTROLS and not name and not container and \
                    node.getState().contains(pyatspi.STATE_SHOWING):
                unnamed.append(f"{role} under {node.parent.name!r}")
        print("unnamed controls:", unnamed if unnamed else "none")
    finally:
        for process in reversed(processes):
            process.terminate()


if __name__ == "__main__":
    main()
