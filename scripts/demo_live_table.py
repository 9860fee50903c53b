#!/usr/bin/env python3
"""Reads the event lines of `tamsek live` (one JSON object per line) as they
arrive and prints what happens for a person: each finger's enrollment, then
one table row per identified capture, then a one-line summary. Enrolled
templates are kept as Base64 strings in the folder given as the argument
(<finger>.b64), as a host application stores them.

    tamsek live --images DIR | demo_live_table.py TEMPLATE-FOLDER
"""
import json
import os
import sys
import time

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)

header_done = False
attempts = {}
enrolled = set()
image_started = None
captures = []
summary = None


def table_header():
    print()
    print(f"{'image':<14} {'finger':>6} {'identified as':>14} {'score':>6} {'time':>8}  result")
    print(f"{'-' * 14} {'-' * 6} {'-' * 14} {'-' * 6} {'-' * 8}  {'-' * 6}")


for raw in sys.stdin:
    raw = raw.strip()
    if not raw:
        continue
    try:
        line = json.loads(raw)
    except json.JSONDecodeError:
        print(raw)
        continue
    event = line.get("event")
    now = time.monotonic()
    if event == "InitEngine":
        result = line.get("result")
        state = "open" if result == 0 else "not found"
        print(f"sensor {line.get('sensor', '?')} ({line.get('width')} x {line.get('height')}): {state}")
    elif event == "OnImageReceived":
        image_started = now
    elif event == "OnFeatureInfo" and line.get("quality") not in (0, None):
        print(f"  {line.get('image', '?')}: image refused (quality code {line.get('quality')})")
    elif event == "OnEnroll":
        finger = line.get("finger", "?")
        attempts[finger] = attempts.get(finger, 0) + 1
        if line.get("result"):
            enrolled.add(finger)
            text = line.get("template", "")
            with open(os.path.join(folder, f"{finger}.b64"), "w") as f:
                f.write(text + "\n")
            size = len(text) * 3 // 4 - text.count("=")
            print(f"finger {finger}: enrolled as id {line.get('fpid')}, template of {size} bytes "
                  f"kept as Base64 ({text[:16]}...)")
        else:
            print(f"finger {finger}: captures did not merge into one template (attempt {attempts[finger]})")
    elif event == "OnCapture" and "identification" in line:
        if not header_done:
            table_header()
            header_done = True
        fpid, score = line["identification"][0], line["identification"][1]
        finger = line.get("finger", "?")
        name = line.get("identified_finger") if fpid > 0 else None
        elapsed = f"{(now - image_started) * 1000:.0f} ms" if image_started else "-"
        if fpid < 0:
            verdict = "missed" if line.get("finger_enrolled") else "right (not enrolled)"
            shown = "nobody"
        else:
            verdict = "right" if name == finger else "WRONG"
            shown = f"{name} (id {fpid})"
        captures.append((finger in enrolled, verdict))
        print(f"{line.get('image', '?'):<14} {finger:>6} {shown:>14} {score:>6} {elapsed:>8}  {verdict}")
    elif event == "summary":
        summary = line

if summary is None:
    sys.exit("the engine run ended without its summary")
known = [v for e, v in captures if e]
unknown = [v for e, v in captures if not e]
print()
print(f"{summary.get('enrolled', 0)} of {summary.get('fingers', 0)} fingers enrolled. "
      f"Captures of enrolled fingers: {known.count('right')} of {len(known)} identified, "
      f"{known.count('missed')} missed. Captures of fingers not enrolled: {len(unknown)}. "
      f"Wrong identifications: {summary.get('identified_wrong', 0)}."
      + (f" Stopped: {summary['failure']}." if summary.get("failure") else ""))
sys.exit(1 if summary.get("failure") else 0)
