#!/usr/bin/env python3
"""Checks of the Tessellgrove LV2 bundle as LV2 tools and hosts see it.

Every finding is one line "PASS name: detail" or "FAIL name: detail" on
stdout; run.sh counts them. Exit status 0 when nothing failed.

Commands:
  validate OUTPUT                      lv2_validate's output: no error, no warning
  lv2info OUTPUT                       lv2info's listing: ports and presets
  presets PRESETS_TTL                  print "name<TAB>sym=value ..." per preset
  compare NAME LV2_WAV CLAP_WAV        the two renders of one preset, sample by sample
  plan create|reload                   a plan for ../hosts/ardour_session.lua
  created RESULTS                      results of the "create" Ardour run
  session SESSION_FILE                 ports and state Ardour saved for the LV2
  strip SESSION_FILE                   remove Ardour's records of STRIPPED params
  reloaded CREATED RELOADED            results of the "reload" run

Ardour's LV2 records, as saved in the session file: a <Processor type="lv2"
unique-id=PLUGIN-URI> node whose <lv2 state-dir=DIR> child holds one
<Port symbol=ID value=PLAIN/> per control input; the plug-in's own state is
in plugins/<processor id>/DIR/state.ttl beside the session file, the JSON
text as the value of <PLUGIN-URI#state>.
"""
import array
import json
import math
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hosts"))
import hostcheck  # noqa: E402  (shared parameter table, plans and level checks)

URI = "https://corvalune.example/plugins/tessellgrove"
PARAMS = hostcheck.PARAMS
NAME_OF = hostcheck.NAME_OF
FACTORY_PRESET_COUNT = 28
# Within this of each other, sample by sample, the LV2 and CLAP renders are
# the same render (both 32-bit float files).
RENDER_TOLERANCE = 1e-6
# Removed from Ardour's records before the reload, so only the plug-in's state
# knows them. Output Gain's effect is measured on the dry signal after reload.
STRIPPED = ["output_gain", "lock_freq"]


class Report(hostcheck.Report):
    pass


def cmd_validate(r, output):
    text = open(output, encoding="utf-8", errors="replace").read()
    errors = re.findall(r"^error: .*$", text, re.M)
    warnings = re.findall(r"^warning: .*$", text, re.M)
    summary = re.search(r"Found (\d+) errors? among (\d+) files.*", text)
    r.check("lv2_validate_errors", summary is not None and summary.group(1) == "0" and not errors,
            summary.group(0) if summary else "no summary line")
    r.check("lv2_validate_warnings", not warnings,
            "no warnings" if not warnings else "; ".join(warnings[:5]))


def cmd_lv2info(r, output):
    text = open(output, encoding="utf-8", errors="replace").read()
    r.check("lv2info_name", re.search(r"^\s*Name:\s+Tessellgrove$", text, re.M) is not None, "Name: Tessellgrove")
    ports = re.split(r"\n\s*Port \d+:\n", text)[1:]
    kinds = []
    for block in ports:
        types = re.findall(r"http://lv2plug.in/ns/(?:lv2core|ext/atom)#(\w+)", block.split("Symbol:")[0])
        kinds.append(frozenset(types))
    control_in = sum(1 for k in kinds if {"ControlPort", "InputPort"} <= k)
    audio_in = sum(1 for k in kinds if {"AudioPort", "InputPort"} <= k)
    audio_out = sum(1 for k in kinds if {"AudioPort", "OutputPort"} <= k)
    atom_in = sum(1 for k in kinds if {"AtomPort", "InputPort"} <= k)
    r.check("lv2info_control_inputs", control_in == len(PARAMS), f"{control_in} control input ports")
    r.check("lv2info_audio", audio_in == 2 and audio_out == 2, f"{audio_in} audio in, {audio_out} audio out")
    r.check("lv2info_atom_port", atom_in == 1,
            f"{atom_in} atom input port")
    presets = re.search(r"Presets:\s*\n((?:\s+\S.*\n)+?)\n", text)
    names = [l.strip() for l in presets.group(1).splitlines()] if presets else []
    r.check("lv2info_presets", len(names) == FACTORY_PRESET_COUNT,
            f"{len(names)} presets listed ({', '.join(names[:3])}, ...)")
    r.check("lv2info_state_interface", "http://lv2plug.in/ns/ext/state#interface" in text, "state:interface")
    r.check("lv2info_x11_ui", "ui#X11UI" in text, "an X11 UI")


def read_presets(ttl):
    """{name: {symbol: literal}} from the bundle's presets.ttl, through sordi."""
    nt = subprocess.run(["sordi", "-i", "turtle", "-o", "ntriples", ttl, "file:///bundle/"],
                        capture_output=True, text=True, check=True).stdout
    labels, ports, symbol, value = {}, {}, {}, {}
    for line in nt.splitlines():
        m = re.match(r'(\S+) <([^>]+)> (.+) \.$', line)
        if not m:
            continue
        s, p, o = m.groups()
        if p.endswith("rdf-schema#label"):
            labels[s] = json.loads(o.split("^^")[0].split("@")[0])
        elif p.endswith("lv2core#port"):
            ports.setdefault(s, []).append(o)
        elif p.endswith("lv2core#symbol"):
            symbol[s] = json.loads(o)
        elif p.endswith("presets#value"):
            value[s] = json.loads(o.split("^^")[0])
    return {labels[s]: {symbol[b]: value[b] for b in nodes} for s, nodes in ports.items()}


def cmd_presets(_r, ttl):
    for name, values in read_presets(ttl).items():
        print(name + "\t" + " ".join(f"{k}={v}" for k, v in values.items()))


def raw_floats(path):
    data = subprocess.run(["sox", path, "-t", "f32", "-"], capture_output=True, check=True).stdout
    a = array.array("f")
    a.frombytes(data)
    return a


def cmd_compare(r, name, lv2_wav, clap_wav):
    a, b = raw_floats(lv2_wav), raw_floats(clap_wav)
    if not r.check(f"render_length[{name}]", len(a) == len(b) and len(a) > 0, f"{len(a)} vs {len(b)} samples"):
        return
    worst = max(abs(x - y) for x, y in zip(a, b))
    peak = max(abs(x) for x in a)
    r.check(f"render_equal[{name}]", worst <= RENDER_TOLERANCE and math.isfinite(worst),
            f"max abs diff {worst:.3g} (peak {peak:.3f})")


def plan(kind):
    return hostcheck.plan(kind)


_read_results = hostcheck.read_results


def filtered(results):
    """hostcheck.read_results without Ardour's non-control ports (value none)."""
    meters, dumps, done, errors = _read_results(results)
    for d in dumps:
        d["params"] = [(n, v) for n, v in d["params"] if v is not None]
        d["count"] = len(d["params"])
    return meters, dumps, done, errors


def cmd_created(r, results):
    hostcheck.read_results, original = filtered, hostcheck.read_results
    try:
        hostcheck.cmd_created(r, results)
    finally:
        hostcheck.read_results = original


def find_processor(root):
    procs = [p for p in root.iter("Processor") if p.get("type") == "lv2" and p.get("unique-id") == URI]
    if len(procs) != 1:
        raise ValueError(f"{len(procs)} LV2 processors {URI} in the session")
    return procs[0]


def state_text(session_file, proc):
    node = proc.find("lv2")
    state_dir = node.get("state-dir") if node is not None else None
    if not state_dir:
        raise ValueError("the <lv2> node names no state-dir")
    path = os.path.join(os.path.dirname(session_file), "plugins", proc.get("id"), state_dir, "state.ttl")
    ttl = open(path, encoding="utf-8").read()
    m = re.search(r"<" + re.escape(URI + "#state") + r">\s*(\"\"\"(.*?)\"\"\"|\"((?:[^\"\\]|\\.)*)\")", ttl, re.S)
    if not m:
        raise ValueError(f"{path} holds no <{URI}#state>")
    return m.group(2) if m.group(2) is not None else json.loads('"' + m.group(3) + '"'), path


def cmd_session(r, session_file):
    try:
        proc = find_processor(ET.parse(session_file).getroot())
        text, path = state_text(session_file, proc)
    except (ValueError, OSError, ET.ParseError) as e:
        r.check("ardour_lv2_state", False, str(e))
        return
    ports = {p.get("symbol"): float(p.get("value")) for p in proc.find("lv2").findall("Port")}
    r.check("ardour_lv2_ports", sorted(ports) == sorted(NAME_OF),
            f"{len(ports)} <Port> records, one per parameter symbol")
    wrong = [f"{pid}={ports.get(pid)}" for pid, *_ in PARAMS
             if not hostcheck.close(ports.get(pid), float(hostcheck.expected_plain(pid, hostcheck.SAVED)))]
    r.check("ardour_lv2_port_values", not wrong, "every value as set, last edit included" if not wrong
            else "; ".join(wrong))
    try:
        state = json.loads(text)
    except json.JSONDecodeError as e:
        r.check("ardour_lv2_state_json", False, f"{e}: {text[:100]!r}")
        return
    r.check("ardour_lv2_state_json", list(state) == ["version", "params", "fields"] and not re.search(r"\s", text),
            f"{os.path.relpath(path, os.path.dirname(session_file))}: the plug-in's compact JSON, {len(text)} bytes")
    params = state.get("params", {})
    # Ardour hands a port edit to the plug-in in its next cycle; an edit made
    # right before saving is in its <Port> record, the state may predate it.
    settled = {k: v for k, v in hostcheck.SAVED.items() if k != hostcheck.LAST_EDIT[0]}
    wrong = []
    for pid, *_ in PARAMS:
        entry = params.get(pid, {})
        got = next(iter(entry.values()), None) if len(entry) == 1 else None
        if pid == hostcheck.LAST_EDIT[0]:
            continue
        if got is None or not hostcheck.close(float(got), float(hostcheck.expected_plain(pid, settled))):
            wrong.append(f"{pid}={entry}")
    r.check("ardour_lv2_state_values", not wrong and len(params) == len(PARAMS),
            f"{len(params)} params, values as set" if not wrong else "; ".join(wrong))


def cmd_strip(r, session_file):
    tree = ET.parse(session_file)
    proc = find_processor(tree.getroot())
    node = proc.find("lv2")
    for pid in STRIPPED:
        ports = [p for p in node.findall("Port") if p.get("symbol") == pid]
        ctrls = [c for c in proc.findall("Controllable") if c.get("name") == NAME_OF[pid]]
        if not r.check(f"ardour_lv2_strip_{pid}", len(ports) == 1,
                       f"removed {len(ports)} <Port> and {len(ctrls)} <Controllable> record(s)"):
            continue
        node.remove(ports[0])
        for c in ctrls:
            proc.remove(c)
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)


def cmd_reloaded(r, created, reloaded):
    c_meters, c_dumps, _, _ = filtered(created)
    meters, dumps, done, errors = filtered(reloaded)
    if not r.check("ardour_lv2_reload_run", done and not errors and len(dumps) == 1,
                   "saved session reopened with the plug-in" if done and not errors
                   else f"incomplete run, errors: {errors}"):
        return
    saved = dict(c_dumps[1]["params"])
    back = dict(dumps[0]["params"])
    kept = [label for pid, label, *_ in PARAMS if pid not in STRIPPED]
    wrong = [f"{label}: saved {saved.get(label)}, reloaded {back.get(label)}"
             for label in kept if not hostcheck.close(saved.get(label), back.get(label), rel=1e-4)]
    r.check("ardour_lv2_reload_param_values", not wrong,
            f"all {len(kept)} values Ardour kept came back" if not wrong else "; ".join(wrong))
    # The stripped parameters: Ardour knows nothing of them any more (its
    # controls show the defaults), the plug-in restored them from its state,
    # and the sound says so.
    final, now = c_meters["final"], meters["reload"]
    ok = all(abs(a - b) <= hostcheck.RELOAD_DB_TOLERANCE for a, b in zip(final[:2], now[:2]))
    r.check("ardour_lv2_reload_level", ok,
            f"L {now[0]:.2f} dB, R {now[1]:.2f} dB after reload; L {final[0]:.2f} dB, "
            f"R {final[1]:.2f} dB when saved (+-{hostcheck.RELOAD_DB_TOLERANCE}; needs "
            f"{', '.join(STRIPPED)} from the plug-in's state)")
    base = meters["input"]
    gain = hostcheck.FINAL["output_gain"]
    hostcheck.check_levels(r, meters, "reload_dry", base[0] + gain, base[1] + gain, hostcheck.DB_TOLERANCE,
                           f"Output Gain {gain} dB restored from the plug-in's state alone "
                           f"(Ardour's control shows {back.get(NAME_OF['output_gain'])})")


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    cmd, args = argv[1], argv[2:]
    if cmd == "plan":
        sys.stdout.write(plan(args[0]))
        return 0
    r = Report()
    handlers = {"validate": cmd_validate, "lv2info": cmd_lv2info, "presets": cmd_presets, "compare": cmd_compare,
                "created": cmd_created, "session": cmd_session, "strip": cmd_strip, "reloaded": cmd_reloaded}
    if cmd not in handlers:
        print(__doc__)
        return 2
    try:
        handlers[cmd](r, *args)
    except Exception as e:  # a malformed tool output is a failed check, not a crash
        r.check(f"{cmd}_evaluation", False, f"{type(e).__name__}: {e}")
    return 1 if r.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
