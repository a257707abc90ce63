#!/usr/bin/env python3
"""Reads the traces bench/tick_cost.sh takes and prints the per-tick cost table.

  tick_cost.py strace TRACE REGISTRY WARMUP TICKS     -> JSON figures of one program's strace -f
  tick_cost.py callgrind OUT                          -> JSON figures of one callgrind dump
  tick_cost.py table TITLE DIR                        -> the side-by-side table of DIR's
                                                         {panel,floor}-{strace,callgrind}.json

A steady tick is marked in a trace by the request that reads the ports (the record 08 12 0B 00
behind the request header); the window runs from one such request to the one TICKS ticks later,
so it holds whole ticks only, whatever the program does between them. A command runs, on one
thread, from its first look at the registry file to the close of its connection. In a callgrind
dump the ticks are the calls of the port read (ReadUSB in the panel, readPorts in the floor) and
the commands the calls of connect; its window is a time, so its edges may cut a tick.
"""
import collections
import json
import re
import sys

SEND_CALLS = {"send", "sendto", "sendmsg", "write", "writev"}
# Request header (magic, control code 0x222028, 8 in, 8 out) and the read-ports record's start.
READ_PORTS_REQUEST = (r"\x55\x49\x4f\x43\x28\x20\x22\x00\x08\x00\x00\x00\x08\x00\x00\x00"
                      r"\x08\x12\x0b\x00")
START = re.compile(r"^(\d+)\s+([a-z0-9_]+)\((.*)$")
RESUMED = re.compile(r"^(\d+)\s+<\.\.\. ([a-z0-9_]+) resumed>(.*)$")
RETURN = re.compile(r"\)\s+=\s+(-?\d+)")
TICK_FUNCTION = re.compile(r"(^|::)(ReadUSB|readPorts)\(")


def hex_escaped(text):
    return "".join("\\x%02x" % b for b in text.encode())


def strace_figures(trace_path, registry, warmup, ticks):
    registry_needle = hex_escaped(registry)
    calls = []  # (tid, name) of every call started, in order
    markers = []  # index in calls of each read-ports request
    commands = []  # (first call index, [names]) of each finished command
    open_command = {}  # tid -> {"start", "names", "socket"}
    socket_pending = set()  # tids whose socket() has not returned yet

    def socket_returned(tid, rest):
        match = RETURN.search(rest)
        if match and tid in open_command:
            open_command[tid]["socket"] = int(match.group(1))

    with open(trace_path, errors="replace") as trace:
        for line in trace:
            resumed = RESUMED.match(line)
            if resumed:
                tid, name, rest = resumed.groups()
                if name == "socket" and tid in socket_pending:
                    socket_pending.discard(tid)
                    socket_returned(tid, rest)
                continue
            start = START.match(line)
            if not start:
                continue  # signals and exits
            tid, name, rest = start.groups()
            index = len(calls)
            calls.append((tid, name))
            if name in SEND_CALLS and READ_PORTS_REQUEST in rest:
                markers.append(index)
            command = open_command.get(tid)
            if command is None and registry_needle in rest:
                command = open_command[tid] = {"start": index, "names": [], "socket": None}
            if command is None:
                continue
            command["names"].append(name)
            if name == "socket":
                if "<unfinished" in rest:
                    socket_pending.add(tid)
                else:
                    socket_returned(tid, rest)
            elif name == "close" and command["socket"] is not None:
                fd = re.match(r"(\d+)", rest)
                if fd and int(fd.group(1)) == command["socket"]:
                    commands.append((command["start"], command["names"]))
                    del open_command[tid]

    if len(markers) < warmup + ticks + 1:
        raise SystemExit("tick_cost: the trace holds %d ticks, %d wanted" % (len(markers), warmup + ticks + 1))
    first, last = markers[warmup], markers[warmup + ticks]
    per_call = collections.Counter(name for _, name in calls[first:last])
    in_window = [names for start, names in commands if first <= start < last]
    if not in_window:
        raise SystemExit("tick_cost: no whole command in the window (is %s the registry file?)" % registry)
    sequences = collections.Counter(" ".join(names) for names in in_window)
    return {
        "ticks": ticks,
        "commands": len(in_window),
        "calls_per_tick": sum(per_call.values()) / ticks,
        "calls_per_command": sum(len(names) for names in in_window) / len(in_window),
        "by_call": {name: count / ticks for name, count in per_call.items()},
        "threads": len({tid for tid, _ in calls[first:last]}),
        "command_sequence": sequences.most_common(1)[0][0],
    }


class CallgrindNames:
    """Callgrind's name compression: "(id) name" defines an id, "(id)" uses it."""

    def __init__(self):
        self.names = {}

    def resolve(self, text):
        match = re.match(r"\((\d+)\)\s*(.*)$", text)
        if not match:
            return text.strip()
        number, name = match.groups()
        if name:
            self.names[number] = name.strip()
        return self.names.get(number, "(%s)" % number)


def callgrind_figures(out_path):
    functions, objects, files = CallgrindNames(), CallgrindNames(), CallgrindNames()
    self_cost = collections.Counter()  # (object, function) -> Ir
    call_cost = collections.Counter()  # (object, function) -> Ir of the calls it makes
    calls_to = collections.Counter()  # function -> calls
    total = None
    command_name = ""
    current_object = current_function = ""
    callee = ""
    call_cost_next = False
    with open(out_path, errors="replace") as out:
        for line in out:
            line = line.rstrip("\n")
            if not line:
                continue
            head = line[0]
            if head.isdigit() or head in "+-*":
                fields = line.split()
                if call_cost_next:
                    call_cost_next = False  # inclusive cost of the call just named
                    if len(fields) >= 2 and callee != current_function:
                        call_cost[(current_object, current_function)] += int(fields[1])
                elif len(fields) >= 2:
                    self_cost[(current_object, current_function)] += int(fields[1])
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                current_object = objects.resolve(value)
            elif key == "cob":
                objects.resolve(value)
            elif key in ("fl", "fi", "fe", "cfi", "cfl"):
                files.resolve(value)
            elif key == "fn":
                current_function = functions.resolve(value)
            elif key == "cfn":
                callee = functions.resolve(value)
            elif key == "calls":
                calls_to[callee] += int(value.split()[0])
                call_cost_next = True
            elif line.startswith("cmd:"):
                command_name = line.split(":", 1)[1].split()[0]
            elif line.startswith("totals:") or line.startswith("summary:"):
                total = int(line.split(":", 1)[1].split()[0])
    ticks = sum(count for name, count in calls_to.items() if TICK_FUNCTION.search(name))
    if ticks == 0:
        raise SystemExit("tick_cost: no tick in the callgrind window")
    commands = calls_to.get("connect", 0)
    if total is None:
        total = sum(self_cost.values())
    by_object = collections.Counter()
    for (obj, _), cost in self_cost.items():
        by_object[obj.rsplit("/", 1)[-1]] += cost
    top = [(name, cost / ticks) for (_, name), cost in self_cost.most_common(12)]
    # Inclusive cost of the program's own functions, to show which of its parts the cost is under
    # (a function calling itself counts once; one reached again through others, each time).
    program = command_name.rsplit("/", 1)[-1]
    own = collections.Counter()
    for key in set(self_cost) | set(call_cost):
        if key[0].rsplit("/", 1)[-1] == program:
            own[key[1]] += self_cost[key] + call_cost[key]
    return {
        "instr_ticks": ticks,
        "instr_commands": commands,
        "instructions_per_tick": total / ticks,
        "top_functions": top,
        "by_object": [(name, cost / ticks) for name, cost in by_object.most_common(8)],
        "own_inclusive": [(name, cost / ticks) for name, cost in own.most_common(20)],
    }


def ratio(a, b):
    return "%.2f" % (a / b) if b else "-"


def figures_of(directory, name):
    figures = {}
    for tool in ("strace", "callgrind"):
        try:
            with open("%s/%s-%s.json" % (directory, name, tool)) as f:
                figures.update(json.load(f))
        except FileNotFoundError:
            pass
    return figures


def table(title, directory):
    panel, floor = figures_of(directory, "panel"), figures_of(directory, "floor")
    print(title)
    print("%-40s %12s %12s %12s" % ("", "panel", "floor", "panel/floor"))
    rows = [
        ("system calls per command", "calls_per_command", "%.1f"),
        ("system calls per tick (all threads)", "calls_per_tick", "%.1f"),
        ("user-space instructions per tick", "instructions_per_tick", "{:,.0f}"),
    ]
    for label, key, form in rows:
        if key not in panel or key not in floor:
            continue
        shown = [form.format(x) if "{" in form else form % x for x in (panel[key], floor[key])]
        print("%-40s %12s %12s %12s" % (label, shown[0], shown[1], ratio(panel[key], floor[key])))
    if "calls_per_command" in panel and "calls_per_command" in floor:
        allowed = floor["calls_per_command"] + 2
        verdict = "met" if panel["calls_per_command"] <= allowed + 1e-9 else "missed"
        print("%-40s %12s" % ("  target: at most the floor's plus two", verdict))
    for name, figures in (("panel", panel), ("floor", floor)):
        if "ticks" in figures:
            print("%s: %d ticks, %d commands in the strace window, threads: %d; one command: %s" % (
                name, figures["ticks"], figures["commands"], figures["threads"], figures["command_sequence"]))
        if "instr_ticks" in figures:
            print("%s: %d ticks, %d connects in the callgrind window" % (
                name, figures["instr_ticks"], figures["instr_commands"]))

    if "by_call" in panel and "by_call" in floor:
        print("\nsystem calls per tick, by call        panel    floor")
        names = sorted(set(panel["by_call"]) | set(floor["by_call"]),
                       key=lambda n: (-panel["by_call"].get(n, 0), n))
        for name in names:
            print("  %-34s %7.2f  %7.2f" % (name, panel["by_call"].get(name, 0), floor["by_call"].get(name, 0)))
    for name, figures in (("panel", panel), ("floor", floor)):
        if "top_functions" not in figures:
            continue
        print("\n%s: instructions per tick by library" % name)
        for obj, cost in figures["by_object"]:
            print("  %9.0f  %s" % (cost, obj))
        print("%s: instructions per tick, top functions (self)" % name)
        for function, cost in figures["top_functions"]:
            print("  %9.0f  %s" % (cost, function[:110]))
        print("%s: instructions per tick under its own functions (inclusive)" % name)
        for function, cost in figures.get("own_inclusive", []):
            print("  %9.0f  %s" % (cost, function[:110]))


def main(argv):
    if len(argv) == 6 and argv[1] == "strace":
        print(json.dumps(strace_figures(argv[2], argv[3], int(argv[4]), int(argv[5]))))
    elif len(argv) == 3 and argv[1] == "callgrind":
        print(json.dumps(callgrind_figures(argv[2])))
    elif len(argv) == 4 and argv[1] == "table":
        table(argv[2], argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
