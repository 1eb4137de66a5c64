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


# Settings files (user_defaults): what the program and the plug-in store, in both formats, and
# files the store must read without writing over them (another root kind, odd values).
settings = {
    "presetName": "Warm Sweep",
    "lastPresetURL": "/home/musician/Documents/QOV Dudurod/Warm Sweep.aupreset",
    "documentsURL": "~/Documents",
    "remoteURL": "https://example.com/presets/list.plist",
    "storage": 2,
    "volume": 0.75,
    "limiterOn": True,
    "windowFrame": {"left": 10.0, "top": 20.0, "width": 512.0, "height": 512.0},
    "recent": ["A.aupreset", "B.aupreset"],
    "firstRun": datetime.datetime(2026, 1, 2, 3, 4, 5),
    "token": bytes(range(16)),
}
write("user_defaults", "settings.plist", settings)
write("user_defaults", "settings_binary.plist", settings, plistlib.FMT_BINARY)
write("user_defaults", "empty.plist", {})
write("user_defaults", "array_root.plist", ["not", "a", "dictionary"])
write("user_defaults", "numbers_as_text.plist", {
    "yes": "YES", "true": "true", "no": "no", "int": " -42abc", "real": "1e309", "big": 2**64 - 1,
    "small": -(2**63), "halfway": 2.5, "negative": -0.0, "url": "file:///tmp/a%20b", "tilde": "~",
    "percent": "/tmp/%zz%41", "empty": ""})
(root / "user_defaults" / "special_reals.plist").write_text(
    '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
    '<key>nan</key><real>nan</real><key>inf</key><real>+infinity</real>'
    '<key>date</key><date>0001-01-01T00:00:00Z</date><key>k&amp;</key><string>&#x1F3B8;</string>'
    '</dict></plist>\n')


# Plug-in folders (plugin_bundle_scan), in the folder-archive form of fuzz/support/FolderArchive.h.
def entry(kind, mode, path, data=b"", target=None, owner=None):
    head = f"--entry {kind} {mode:04o}{'' if owner is None else ':' + str(owner)} {path}"
    if target is not None:
        head += f" -> {target}"
    return head.encode() + b"\n" + data


def archive(name, *entries):
    (root / "plugin_bundle_scan" / name).write_bytes(b"\n".join(entries))


def declaration(executable="module.so", components=None, fmt=plistlib.FMT_XML):
    if components is None:
        components = [{"type": "aumf", "subtype": "qvfl", "manufacturer": "ZRKT",
                       "name": "ZRKT: QOV Dudurod Extension", "description": "QOV Dudurod Extension",
                       "version": 1, "flags": 2, "sandboxSafe": True}]
    info = {"CFBundleName": "QOV Dudurod Extension", "CFBundleIdentifier": "com.qov.dudurod.extension",
            "CFBundleVersion": "0.1", "NSExtension": {
                "NSExtensionPointIdentifier": "com.apple.AudioUnit-UI",
                "NSExtensionPrincipalClass": "AudioUnitViewController",
                "NSExtensionAttributes": {"AudioComponents": components}}}
    if executable is not None:
        info["CFBundleExecutable"] = executable
    return plistlib.dumps(info, fmt=fmt, sort_keys=True)


# Never loaded: the scan reads and decides, it does not open modules.
module = b"\x7fELF\x02\x01\x01\x00" + bytes(56)
ext = "QOV Dudurod Extension.appex"
archive("installed.archive",
        entry("dir", 0o755, ext),
        entry("file", 0o644, ext + "/Info.plist", declaration("QOV Dudurod Extension.so")),
        entry("file", 0o755, ext + "/QOV Dudurod Extension.so", module))
archive("two_bundles_same_component.archive",
        entry("file", 0o644, "A.appex/Info.plist", declaration()),
        entry("file", 0o644, "A.appex/module.so", module),
        entry("file", 0o644, "B.appex/Info.plist", declaration(fmt=plistlib.FMT_BINARY)),
        entry("file", 0o644, "B.appex/module.so", module))
archive("several_components.archive",
        entry("file", 0o644, "Multi.appex/Info.plist", declaration(components=[
            {"type": "aufx", "subtype": "one1", "manufacturer": "QOVx", "name": "QOV: One", "version": 65536},
            {"type": "aumu", "subtype": "two2", "manufacturer": "QOVx", "name": "QOV: Two", "flags": 2**32},
            {"type": "auf", "subtype": "bad!", "manufacturer": "QOVx", "name": "QOV: Short type"},
            {"type": "aufx", "subtype": "nona", "manufacturer": "QOVx"},
            "not a dictionary"])),
        entry("file", 0o644, "Multi.appex/module.so", module))
archive("links.archive",
        entry("file", 0o644, "Inside.appex/Info.plist", declaration("current.so")),
        entry("file", 0o644, "Inside.appex/real.so", module),
        entry("link", 0o777, "Inside.appex/current.so", target="real.so"),
        entry("file", 0o644, "Out.appex/Info.plist", declaration(components=[
            {"type": "aufx", "subtype": "outs", "manufacturer": "QOVx", "name": "QOV: Out"}])),
        entry("link", 0o777, "Out.appex/module.so", target="../../outside/module.so"),
        entry("file", 0o644, "@outside/module.so", module),
        entry("link", 0o777, "Linked.appex", target="../outside/Linked.appex"),
        entry("file", 0o644, "@outside/Linked.appex/Info.plist", declaration()),
        entry("file", 0o644, "@outside/Linked.appex/module.so", module),
        entry("link", 0o777, "Borrowed.appex/Info.plist", target="../Inside.appex/Info.plist"),
        entry("link", 0o777, "Dangling.appex", target="missing"))
archive("modes_and_owners.archive",
        entry("file", 0o644, "GroupModule.appex/Info.plist", declaration()),
        entry("file", 0o664, "GroupModule.appex/module.so", module),
        entry("dir", 0o757, "WorldBundle.appex"),
        entry("file", 0o644, "WorldBundle.appex/Info.plist", declaration()),
        entry("file", 0o644, "WorldBundle.appex/module.so", module),
        entry("file", 0o644, "Foreign.appex/Info.plist", declaration(), owner=1000),
        entry("file", 0o644, "Foreign.appex/module.so", module),
        entry("fifo", 0o644, "Pipe.appex/Info.plist"),
        entry("file", 0o644, "PipeModule.appex/Info.plist", declaration()),
        entry("fifo", 0o644, "PipeModule.appex/module.so"))
archive("open_folder.archive",
        entry("dir", 0o777, "."),
        entry("file", 0o644, "Open.appex/Info.plist", declaration()),
        entry("file", 0o644, "Open.appex/module.so", module))
archive("bad_declarations.archive",
        entry("file", 0o644, "NoModule.appex/Info.plist", declaration(None)),
        entry("file", 0o644, "Climbs.appex/Info.plist", declaration("../module.so")),
        entry("file", 0o644, "Dot.appex/Info.plist", declaration("..")),
        entry("file", 0o644, "Empty.appex/Info.plist", b""),
        entry("file", 0o644, "Text.appex/Info.plist", b"<plist><dict><key>CFBundleExecutable</key>"),
        entry("file", 0o644, "NoComponents.appex/Info.plist", declaration(components=[])),
        entry("file", 0o644, "NoComponents.appex/module.so", module),
        entry("file", 0o644, "loose-file.plist", declaration()))
