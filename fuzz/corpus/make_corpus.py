#!/usr/bin/env python3
"""Writes the generated seed inputs of the fuzz corpora with Python's plistlib (an independent
reader and writer), next to the hand-kept ones. Run from the repository root:
    python3 fuzz/corpus/make_corpus.py
The unit's own state (full_state/unit_state.plist) is what the audio unit hands out; the
binary forms and the preset variants here are derived from it."""
import datetime
import plistlib
from pathlib import Path

root = Path(__file__).resolve().parent


def write(target, name, value, fmt=plistlib.FMT_XML):
    (root / target / name).write_bytes(plistlib.dumps(value, fmt=fmt, sort_keys=True))


state = plistlib.loads((root / "full_state" / "unit_state.plist").read_bytes())

# Every kind, nesting, shared strings (the binary writer stores equal values once).
kinds = {
    "array": [1, -1, 2**63 - 1, -(2**63), 2**64 - 1, 0.5, -0.0, 1e300, True, False],
    "date": datetime.datetime(2001, 1, 1, 0, 0, 1),
    "data": bytes(range(40)),
    "nested": {"a": {"b": {"c": [[[]], {}]}}},
    "text": "Grüße \u00e9t\u00e9 \U0001F3B8 <&> tab\there",
    "same": ["shared", "shared", "shared"],
    "empty": "",
}
write("property_list_reader", "kinds.plist", kinds)
write("property_list_reader", "kinds_binary.plist", kinds, plistlib.FMT_BINARY)
write("property_list_reader", "state_binary.plist", state, plistlib.FMT_BINARY)
(root / "property_list_reader" / "entities.plist").write_text(
    '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><array>'
    '<string>&lt;&gt;&amp;&quot;&apos;&#x41;&#66;</string><real>nan</real><real>-infinity</real>'
    '<integer>0x7f</integer><integer>-0</integer><true/><date>2026-12-12T18:00:00Z</date>'
    '<data>AA==</data><dict/></array></plist>\n')

# Presets: the unit's state as a preset file, in both formats, and one with odd entries.
write("preset_loader", "unit_state.aupreset", state)
write("preset_loader", "unit_state_binary.aupreset", state, plistlib.FMT_BINARY)
odd = dict(state)
odd["group 9"] = {"count": 1, "identifier": "kExtra", "param 0": {"address": 2**64 - 1, "identifier": 7,
                                                                   "value": "0.5"}}
odd["count"] = 2**63
write("preset_loader", "odd_entries.aupreset", odd)

write("full_state", "unit_state_binary.plist", state, plistlib.FMT_BINARY)
foreign = dict(state)
foreign["manufacturer"] = 0x6170706C
write("full_state", "foreign_component.plist", foreign)
