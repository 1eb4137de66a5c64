#!/usr/bin/env python3
"""Writes the seed files of the MIDI library's fuzz corpus (fuzz/corpus/midi_library/): songs
as other tools write them (python3-mido), pattern-sequence files with their stamps, and files
at the corners of the format (SMPTE division, format 2, escapes, running status, every channel),
beside two real files copied from the test fixtures. Other files in the folder are inputs the
fuzzer found, kept as they are. Run from the repository root:
    python3 fuzz/corpus/make_midi_corpus.py"""
import shutil
import struct
from pathlib import Path

import mido

here = Path(__file__).resolve().parent
out = here / "midi_library"
fixtures = here.parent.parent / "tests" / "fixtures"
out.mkdir(exist_ok=True)


def var(n):
    b = [n & 0x7F]
    n >>= 7
    while n:
        b.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(b)


def track(events):
    """events: (delta, bytes) pairs; an end of track is added."""
    body = b"".join(var(d) + e for d, e in events) + b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def smf(fmt, division, tracks):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(tracks)


def meta(kind, payload):
    return bytes([0xFF, kind]) + var(len(payload)) + payload


def stamps(section, column):
    # The pattern sequence's stamps: the column as a channel prefix, then the section as a
    # sequence number, low byte first.
    return [(0, meta(0x20, bytes([column]))), (0, meta(0x00, bytes([section & 0xFF, section >> 8])))]


tempo = track([(0, meta(0x51, (500000).to_bytes(3, "big"))), (0, meta(0x58, bytes([4, 2, 24, 8])))])

# A grid of three sections: cells in columns 0, 5 and 15, one section empty, a cell with a
# pitch bend, a text and a system-exclusive message, notes in another.
(out / "pattern_grid.mid").write_bytes(smf(1, 480, [
    tempo,
    track(stamps(0, 0) + [(0, bytes([0xB0, 1, 10])), (480, bytes([0x90, 60, 100])), (240, bytes([0x80, 60, 0]))]),
    track(stamps(0, 5) + [(120, bytes([0xB5, 7, 55])), (1560, bytes([0xB5, 7, 56]))]),
    track(stamps(0, 15) + [(960, bytes([0xBF, 10, 64]))]),
    track(stamps(2, 3) + [(0, bytes([0xE3, 0x50, 0x00])), (480, meta(0x01, b"Refrain")),
                          (720, b"\xf0" + var(5) + bytes([0x7E, 0x7F, 0x09, 0x01, 0xF7]))]),
    track(stamps(12, 9) + [(0, bytes([0x99, 36, 90])), (0, bytes([0x99, 42, 70])), (240, bytes([0x89, 36, 0])),
                            (0, bytes([0x89, 42, 0]))]),
]))

# Stamps out of place: a section number of two bytes (cheap to load: every section up to it is
# made), a column above 15, stamps after events, a stamp without its byte.
(out / "pattern_stamps_odd.mid").write_bytes(smf(1, 96, [
    tempo,
    track(stamps(0x0102, 20) + [(10, bytes([0x90, 64, 1])), (10, bytes([0x80, 64, 1]))]),
    track([(5, bytes([0x91, 65, 2]))] + stamps(1, 1) + [(5, bytes([0x81, 65, 0]))]),
    track([(0, meta(0x20, b"")), (0, meta(0x00, b"\x07")), (0, bytes([0xC2, 5]))]),
]))

# Every channel with every channel message kind, in one track (a load may split it by channel).
events = []
for ch in range(16):
    events += [(0, bytes([0xC0 | ch, ch * 7 % 128])), (1, bytes([0xB0 | ch, 7, 100])),
               (1, bytes([0xE0 | ch, 0x7F, 0x7F])), (1, bytes([0xD0 | ch, 33])), (1, bytes([0xA0 | ch, 60, 44])),
               (1, bytes([0x90 | ch, 60 + ch, 100])), (48, bytes([0x80 | ch, 60 + ch, 64]))]
(out / "all_channels.mid").write_bytes(smf(0, 96, [track(events)]))

# Running status, a note-on of velocity 0 as its end, same-key notes overlapping, a long note.
(out / "running_status_overlaps.mid").write_bytes(smf(1, 480, [
    tempo,
    track([(0, bytes([0x90, 60, 100])), (10, bytes([60, 90])), (10, bytes([62, 80])), (100, bytes([60, 0])),
           (0, bytes([60, 0])), (0, bytes([62, 0])), (0, bytes([0x90, 48, 1])), (0x0FFFFFF, bytes([0x80, 48, 0]))]),
]))

# System exclusive in one piece, split with escapes, an escape carrying real-time bytes.
(out / "sysex_escapes.mid").write_bytes(smf(0, 480, [track([
    (0, b"\xf0" + var(6) + bytes([0x43, 0x10, 0x4C, 0x00, 0x00, 0xF7])),
    (10, b"\xf0" + var(3) + bytes([0x41, 0x10, 0x42])),
    (5, b"\xf7" + var(3) + bytes([0x12, 0x40, 0xF7])),
    (5, b"\xf7" + var(2) + bytes([0xFA, 0xF8])),
    (5, b"\xf0" + var(300) + bytes(range(128)) * 2 + bytes(43) + b"\xf7"),
])]))

# The tempo map and the meta kinds: tempo changes, signatures, SMPTE offset, texts, markers,
# sequencer-specific data, a channel prefix and a port.
(out / "tempo_and_metas.mid").write_bytes(smf(1, 96, [
    track([(0, meta(0x03, b"Tempo")), (0, meta(0x51, (600000).to_bytes(3, "big"))),
           (0, meta(0x54, bytes([0x60, 0, 3, 0, 0]))), (0, meta(0x58, bytes([6, 3, 36, 8]))),
           (0, meta(0x59, bytes([0xFD, 1]))), (96, meta(0x51, (1).to_bytes(3, "big"))),
           (96, meta(0x51, (0xFFFFFF).to_bytes(3, "big"))), (96, meta(0x06, b"Chorus")),
           (0, meta(0x7F, bytes([0, 0, 0x41, 1, 2]))), (0, meta(0x21, b"\x01")), (0, meta(0x09, b"Port A"))]),
    track([(0, meta(0x03, "Melodie é".encode())), (0, meta(0x05, b"la")), (0, bytes([0x90, 72, 64])),
           (96, bytes([0x80, 72, 64])), (0, meta(0x07, b"cue")), (0, meta(0x04, b"Piano"))]),
]))

# A division in SMPTE frames (25 frames of 40 ticks) and a format-2 file of independent patterns.
(out / "smpte_division.mid").write_bytes(smf(1, 0xE728, [tempo, track([(0, bytes([0x90, 60, 90])),
                                                                      (1000, bytes([0x80, 60, 0]))])]))
(out / "format2_patterns.mid").write_bytes(smf(2, 120, [
    track([(0, bytes([0x90, 40, 90])), (120, bytes([0x80, 40, 0]))]),
    track([(60, bytes([0x95, 41, 90])), (60, bytes([0x85, 41, 0]))]),
]))

# A song as another tool writes it.
song = mido.MidiFile(type=1, ticks_per_beat=384)
meta_track = mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=428571), mido.MetaMessage("track_name", name="Song")])
song.tracks.append(meta_track)
for ch, program in ((0, 5), (1, 33), (9, 0)):
    t = mido.MidiTrack([mido.Message("program_change", channel=ch, program=program)])
    for i in range(8):
        t.append(mido.Message("note_on", channel=ch, note=40 + ch * 3 + i, velocity=80, time=96 if i else 0))
        t.append(mido.Message("note_off", channel=ch, note=40 + ch * 3 + i, velocity=0, time=96))
    t.append(mido.Message("control_change", channel=ch, control=64, value=127, time=0))
    song.tracks.append(t)
song.save(out / "mido_song.mid")

# Real files from the test fixtures: a file another tool wrote and a held-notes sequence.
shutil.copyfile(fixtures / "import" / "import.mid", out / "import_fixture.mid")
shutil.copyfile(fixtures / "sequencer" / "four_notes.mid", out / "four_notes_fixture.mid")
