#!/usr/bin/python3
"""What a screen reader gets from the running panel over AT-SPI, while the simulated instrument
changes state: the names, descriptions, texts and visibility of every control.

    accessibility_check.py USBIODS_CTL CONTROL_SOCKET

The panel must already run with accessibility on, in this D-Bus session; accessibility_test.sh
sets that up. Prints one line per check and ends with "N passed, N failed".
"""
import re
import subprocess
import sys
import time

import pyatspi

# Every wait below polls until its condition holds or this many seconds pass.
POLL_SECONDS = 20
POLL_INTERVAL = 0.1

STATUS_DESCRIPTION = "Instrument status"


def find_application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    deadline = time.monotonic() + POLL_SECONDS
    while time.monotonic() < deadline:
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(POLL_INTERVAL)
    return None


def walk(accessible):
    yield accessible
    for child in accessible:
        if child is not None:
            yield from walk(child)


def text_of(accessible):
    if "Text" not in pyatspi.listInterfaces(accessible):
        return None
    text = accessible.queryText()
    return text.getText(0, text.characterCount)


def snapshot(app):
    """The controls as a screen reader finds them: role, name, description, text, states."""
    app.clearCache()  # read afresh, not what an earlier walk saw
    controls = []
    for accessible in walk(app):
        states = accessible.getState()
        controls.append({
            "role": accessible.getRoleName(),
            "name": accessible.name,
            "description": accessible.description,
            "text": text_of(accessible),
            "showing": states.contains(pyatspi.STATE_SHOWING),
            "sensitive": states.contains(pyatspi.STATE_SENSITIVE),
        })
    return controls


def one(controls, **match):
    found = [c for c in controls if all(c[k] == v for k, v in match.items())]
    return found[0] if len(found) == 1 else None


def label_named_by(controls, description):
    """The shown text (accessible name) of the one label with this description, or why not."""
    label = one(controls, role="label", description=description)
    if label is None:
        return None, f'no single label described as "{description}"'
    if not label["showing"]:
        return None, f'the "{description}" label is not showing'
    return label["name"], None


def expect_label(controls, description, pattern):
    text, why = label_named_by(controls, description)
    if why:
        return [why]
    if not re.fullmatch(pattern, text):
        return [f'"{description}" reads "{text}", expected /{pattern}/']
    return []


def expect_width_setting(controls, code):
    box = one(controls, role="text", name="Width setting")
    if box is None:
        return ['no single text box named "Width setting"']
    problems = []
    if box["text"] != code:
        problems.append(f'"Width setting" holds "{box["text"]}", expected "{code}"')
    if not box["description"]:
        problems.append('"Width setting" has no description')
    if box["sensitive"]:
        problems.append('"Width setting" is editable; it only shows the code')
    return problems


def status_labels(controls):
    return [c for c in controls if c["role"] == "label" and c["description"] == STATUS_DESCRIPTION]


def expect_status(controls, pattern):
    """The shown status labels: none (pattern None), or exactly one, reading pattern."""
    labels = status_labels(controls)
    if len(labels) != 2:
        return [f'expected two labels described as "{STATUS_DESCRIPTION}", found {len(labels)}']
    shown = [c["name"] for c in labels if c["showing"]]
    if pattern is None:
        return [f"a status shows while the instrument is ready: {shown}"] if shown else []
    if len(shown) != 1 or not re.fullmatch(pattern, shown[0]):
        return [f"status labels showing {shown}, expected one reading /{pattern}/"]
    return []


def expect_countdown(controls):
    """The warm-up countdown: whole seconds left of 86."""
    shown = [c["name"] for c in status_labels(controls) if c["showing"]]
    counts = [re.fullmatch(r"Warming up\.\.\. (\d+)", name) for name in shown]
    if len(counts) != 1 or counts[0] is None:
        return [f"no single countdown showing: {shown}"]
    seconds = int(counts[0].group(1))
    return [] if 0 < seconds <= 86 else [f"the countdown reads {seconds}, not within 1..86"]


def expect_frame(controls):
    problems = []
    if one(controls, role="panel", name="Width Setting") is None:
        problems.append('no single group named "Width Setting"')
    window = [c for c in controls
              if c["name"] == "Quorvane" and c["role"] in ("frame", "filler", "window")]
    if len(window) != 1:
        problems.append('no single window named "Quorvane"')
    return problems


# Each state: what usbiods-ctl sends to reach it, and what a screen reader must then find.
STATES = [
    ("ready, 1.230uS, code 0xD, serial 48879", None, lambda c: (
        expect_frame(c)
        + expect_label(c, "Serial number", r"USB s/n: 48879")
        + expect_label(c, "Pulse width", r"1\.230uS")
        + expect_width_setting(c, "0xD")
        + expect_status(c, None))),
    ("warming up, 0.050uS", ["status", "80", "05"], lambda c: (
        expect_label(c, "Pulse width", r"0\.050uS")
        + expect_width_setting(c, "0x0")
        + expect_status(c, r"Warming up\.\.\. \d+")
        + expect_countdown(c))),
    ("power off", ["status", "10", "00"], lambda c: (
        expect_label(c, "Pulse width", r"0\.000uS")
        + expect_width_setting(c, "0x2")
        + expect_status(c, r"Power is off\.\.\."))),
    ("ready again, 0.100uS, code 0x5", ["status", "28", "0A"], lambda c: (
        expect_label(c, "Pulse width", r"0\.100uS")
        + expect_width_setting(c, "0x5")
        + expect_status(c, None))),
    ("unplugged", ["unplug"], lambda c: (
        expect_label(c, "Serial number", r"Not connected to USB!")
        + expect_label(c, "Pulse width", r"0\.000uS"))),
    ("plugged in again", ["plug"], lambda c: (
        expect_label(c, "Serial number", r"USB s/n: 48879"))),
]


def main():
    ctl, control_socket = sys.argv[1], sys.argv[2]
    app = find_application("quorvane")
    if app is None:
        print('FAILED: no application "quorvane" on the accessibility bus')
        print("0 passed, 1 failed")
        return 1
    passed = failed = 0
    for what, command, expectations in STATES:
        if command is not None:
            subprocess.run([ctl, control_socket, *command], check=True, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + POLL_SECONDS
        while True:
            controls = snapshot(app)
            problems = expectations(controls)
            if not problems or time.monotonic() > deadline:
                break
            time.sleep(POLL_INTERVAL)
        if problems:
            failed += 1
            print(f"FAILED: {what}: " + "; ".join(problems))
            for c in controls:
                print(f"    {c}")
        else:
            passed += 1
            print(f"ok: {what}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
