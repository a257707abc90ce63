#!/usr/bin/python3
"""The panel at scale factors 1 and 2 on an X display: at 2 the window and every control must be
at twice the position and size, and no label's text may be cut off.

    high_dpi_check.py QUORVANE USBIODS_CTL CONTROL_SOCKET REGISTRY WORK_DIR ICON_16_PNG

Geometry comes from the X server, not from the program: with QT_USE_NATIVE_WINDOWS=1 every
control is an X window of its own, so xwininfo gives each one's place and size in device pixels.
(Qt's AT-SPI bridge reports logical pixels, the same at both scales, so it cannot show this.)
Clipping is read from a screenshot: at scale 2 each label's text must be drawn twice as wide and
tall as at scale 1 (a label cut short at 2 only shows less of it), and at either scale its ink
must stop short of the label's right edge (text running into the edge is cut off; a cut that
falls exactly between two letters at both scales is not seen). Also checks that the window's icon
is the packaged 16x16 PNG.
Prints one line per check and ends with "N passed, N failed".
"""
import os
import re
import signal
import subprocess
import sys
import time

POLL_SECONDS = 20
POLL_INTERVAL = 0.1
# Allowed difference in device pixels between a place or size at scale 2 and twice that at 1.
ROUNDING = 1
# Text at twice the size is drawn from a font twice as large, whose hinting may differ a little.
INK_TOLERANCE = 4
# A pixel is ink when some channel differs this much from the label's background.
INK_CONTRAST = 64

# The instrument's states, as usbiods-ctl status bytes, each with its status label showing.
STATES = [("power off", ["10", "00"]), ("warming up", ["80", "05"])]
SCALES = (1, 2)


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def poll(condition, what):
    deadline = time.monotonic() + POLL_SECONDS
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(POLL_INTERVAL)


def find_window():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorvane$"],
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None


CHILD = re.compile(r"^\s+(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+[+-]\d+[+-]\d+$")


def children(window):
    """Direct child windows as (id, x, y, width, height), relative to the parent."""
    result = []
    for line in run("xwininfo", "-children", "-id", window).splitlines():
        m = CHILD.match(line)
        if m:
            wid, w, h, x, y = m.group(1), *map(int, m.group(2, 3, 4, 5))
            result.append((wid, x, y, w, h))
    return result


def viewable(window):
    return "Map State: IsViewable" in run("xwininfo", "-id", window)


def window_size(window):
    info = run("xwininfo", "-id", window)
    return (int(re.search(r"Width: (\d+)", info).group(1)),
            int(re.search(r"Height: (\d+)", info).group(1)))


def controls(window):
    """The controls' rectangles (x, y, w, h) in the window, by what they are, or None while the
    status label is not shown yet. Direct children top to bottom: serial label, width-setting
    frame, status label; in the frame, left to right: the code box, the width label."""
    top = sorted(children(window), key=lambda c: c[2])
    if len(top) != 3 or not all(viewable(c[0]) for c in top):
        return None
    serial, frame, status = top
    inner = sorted(children(frame[0]), key=lambda c: c[1])
    if len(inner) != 2:
        return None
    box, width = inner
    shift = lambda c: (frame[1] + c[1], frame[2] + c[2], c[3], c[4])
    return {"serial label": serial[1:], "width-setting frame": frame[1:],
            "width-setting box": shift(box), "width label": shift(width),
            "status label": status[1:]}


PPM_HEADER = re.compile(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+255\s")


class Screenshot:
    def __init__(self, window):
        # One process a shot, its pixels on a pipe: on a loaded machine each process started
        # costs a good part of a second.
        ppm = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], check=True,
                             capture_output=True).stdout
        header = PPM_HEADER.match(ppm)
        if header is None:
            raise RuntimeError("the screenshot is not a PPM image")
        self.width, self.height = int(header.group(1)), int(header.group(2))
        self.pixels = ppm[header.end():header.end() + 3 * self.width * self.height]

    def rows_above(self, y):
        """The pixels of the rows above y."""
        return self.pixels[:3 * self.width * max(0, min(y, self.height))]

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return self.pixels[i:i + 3]

    def ink(self, rect):
        """Bounding box (x, y, w, h) of the text in rect, relative to rect; background is the colour
        at its top-left corner. None when there is no ink."""
        x0, y0, w, h = rect
        background = self.pixel(x0, y0)
        xs, ys = [], []
        for y in range(y0, min(y0 + h, self.height)):
            for x in range(x0, min(x0 + w, self.width)):
                if max(abs(a - b) for a, b in zip(self.pixel(x, y), background)) >= INK_CONTRAST:
                    xs.append(x - x0)
                    ys.append(y - y0)
        if not xs:
            return None
        return (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


LABELS = ("serial label", "width label", "status label")


def requests_served(ctl, control):
    return int(re.search(r"\brequests=(\d+)", run(ctl, control, "state")).group(1))


def capture(quorvane, scale, env, ctl, control):
    """Starts the panel at this scale, waits until the state is on screen, and measures it."""
    run(ctl, control, "clear")
    panel = subprocess.Popen([quorvane], env={**env, "QT_SCALE_FACTOR": str(scale)},
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = poll(find_window, "the panel's window")
        rects = poll(lambda: controls(window), "the status label to show")
        # Past the first serial-number read (the tenth tick), so every label has its final text.
        poll(lambda: requests_served(ctl, control) >= 12, "the first serial-number read")
        # Drawn: the status text is there, and what the state has fixed is the same in two shots
        # in a row. That is everything above the status label: a warm-up's count-down moves once
        # a second, so the whole picture stays the same only while shots are quicker than that.
        status_top = rects["status label"][1]
        previous = None

        def drawn():
            nonlocal previous
            shot = Screenshot(window)
            fixed = shot.rows_above(status_top)
            done = shot.ink(rects["status label"]) is not None and fixed == previous
            previous = fixed
            return shot if done else None

        shot = poll(drawn, "the panel's picture to settle")
        return {"size": window_size(window), "rects": rects,
                "ink": {name: shot.ink(rects[name]) for name in LABELS}}
    finally:
        panel.send_signal(signal.SIGTERM)
        panel.wait(timeout=10)


def within(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def icon_matches(window, png):
    """The window's 16x16 _NET_WM_ICON, ARGB, against the packaged PNG's pixels."""
    property_text = run("xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON")
    values = [int(v) for v in property_text.split("=", 1)[1].split(",")]
    rgba = subprocess.run(["convert", png, "-depth", "8", "rgba:-"], check=True,
                          capture_output=True).stdout
    expected = [(rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]) for i in range(0, len(rgba), 4)]
    i = 0
    while i + 2 <= len(values):
        w, h = values[i], values[i + 1]
        if (w, h) == (16, 16):
            # Qt premultiplies the image on the way, so half-transparent pixels may be 1 off.
            got = [((v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255)
                   for v in values[i + 2:i + 2 + w * h]]
            return len(got) == len(expected) and all(
                within(a, b, 2) for a, b in zip(got, expected))
        i += 2 + w * h
    return False


def main():
    quorvane, ctl, control, registry, work, icon = sys.argv[1:7]
    env = {**os.environ, "QT_USE_NATIVE_WINDOWS": "1", "XDG_RUNTIME_DIR": work, "QUORVANE_LOCK_DIR": work + "/lock",
           "QUORVANE_REGISTRY": registry}
    results = []

    def check(what, ok, detail=""):
        results.append(ok)
        print(("ok: " if ok else "FAILED: ") + what + (f" ({detail})" if detail and not ok else ""))

    for state, status in STATES:
        run(ctl, control, "status", *status)
        try:
            seen = {scale: capture(quorvane, scale, env, ctl, control) for scale in SCALES}
        except (RuntimeError, subprocess.CalledProcessError) as error:
            check(f"{state}: the panel shows the state at both scales", False, str(error))
            continue
        one, two = seen[1], seen[2]
        check(f"{state}: the window is twice the size at scale 2",
              two["size"] == tuple(2 * v for v in one["size"]), f'{one["size"]} -> {two["size"]}')
        for name, rect in one["rects"].items():
            check(f"{state}: the {name} is at twice the place and size",
                  within(two["rects"][name], tuple(2 * v for v in rect), ROUNDING),
                  f'{rect} -> {two["rects"][name]}')
        for name in LABELS:
            for scale in SCALES:
                ink, width = seen[scale]["ink"][name], seen[scale]["rects"][name][2]
                check(f"{state}, scale {scale}: the {name}'s text stops short of its right edge",
                      ink is not None and ink[0] + ink[2] < width, f"ink {ink} in width {width}")
            ink1, ink2 = one["ink"][name], two["ink"][name]
            check(f"{state}: the {name}'s text is drawn twice as wide and tall at scale 2",
                  ink1 is not None and ink2 is not None
                  and within(ink2[2:], (2 * ink1[2], 2 * ink1[3]), INK_TOLERANCE),
                  f"{ink1} -> {ink2}")

    panel = subprocess.Popen([quorvane], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        window = poll(find_window, "the panel's window")
        check("the window's icon is the packaged one", icon_matches(window, icon))
    except (RuntimeError, subprocess.CalledProcessError) as error:
        check("the window's icon is the packaged one", False, str(error))
    finally:
        panel.send_signal(signal.SIGTERM)
        panel.wait(timeout=10)

    print(f"{results.count(True)} passed, {results.count(False)} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
