#!/usr/bin/env python3
"""Writes the seed corpus of the stateful MIDI library target (midi_library_stateful/): one
input per object and path the target knows, in its input format (see
fuzz/midi_library_stateful_fuzz.cpp): a byte for the object, then operations and their bytes.
Usage: make_midi_stateful_corpus.py OUTPUT_FOLDER
"""
import os
import sys

SEQUENCE, PATTERN, GRID, LIVE = 0, 1, 2, 3


def channel(c):
    return (c << 1) | 1 if c < 3 else c << 1


def song(*tracks):
    """Each track a list of ('note', tick, ch, key, vel, length), ('cc', tick, ch, number,
    value), ('pc', tick, ch, program) or ('text', tick, marker, letter)."""
    out = [len(tracks) - 1]
    for events in tracks:
        out.append(len(events))
        for e in events:
            kind, tick = e[0], e[1] // 60
            if kind == 'note':
                _, _, ch, key, vel, length = e
                out += [0, tick, channel(ch), key, vel - 1, length // 60 - 1]
            elif kind == 'cc':
                _, _, ch, number, value = e
                out += [2, tick, channel(ch), number, value]
            elif kind == 'pc':
                _, _, ch, program = e
                out += [3, tick, channel(ch), program]
            else:
                _, _, marker, letter = e
                out += [4, tick, 1 if marker else 0, ord(letter) - ord('a')]
    return out


def load(s):
    return [0] + s


def adopt(s):
    return [1] + s


def note(tick, ch, key, vel):  # vel - 1 also picks the length (60 * (1 + vel % 8) ticks)
    return [2, 0, tick // 60, channel(ch), key, vel - 1]


def controller(tick, ch, number, value):
    return [3, 1, tick // 60, channel(ch), number, value - 1]


def text(tick, letter, marker=False):
    return [2, 3, tick // 60, 0, ord(letter) - ord('a'), 1 if marker else 2]


EXPORT, SAVE, RELOAD, READ = [4], [5], [6], [7, 3, 2]
SET_CHANNEL = 4  # pattern: setChannel; grid: musicTrackToPatterns; live: see below
PLAY, STOP = 2, 3

BAND = song([('text', 0, False, 'b'), ('pc', 0, 0, 5), ('note', 0, 0, 60, 90, 480), ('note', 480, 0, 64, 80, 240)],
            [('note', 0, 1, 36, 100, 960), ('cc', 120, 1, 7, 100)])
DRUMS = song([('text', 0, True, 'd')],
             [('note', 0, 0, 60, 90, 480), ('note', 960, 0, 62, 70, 480)],
             [('note', 0, 1, 36, 100, 960)],
             [('note', 0, 9, 36, 120, 120), ('note', 480, 9, 38, 110, 120), ('pc', 0, 9, 0)])
SMALL = song([('note', 240, 0, 67, 50, 120), ('cc', 0, 0, 10, 64)])

SEEDS = {
    'sequence_load_write_export_save': [SEQUENCE] + load(BAND) + note(1440, 0, 72, 64) + text(0, 'w') + EXPORT + SAVE
                                       + RELOAD + READ + SAVE,
    'sequence_adopt_write_save': [SEQUENCE] + adopt(BAND) + controller(0, 1, 64, 127) + SAVE + EXPORT + SAVE,
    'sequence_drums_export_save': [SEQUENCE] + load(DRUMS) + EXPORT + SAVE,
    'sequence_reload_twice': [SEQUENCE] + load(SMALL) + RELOAD + load(BAND) + RELOAD + SAVE,
    'pattern_load_write_save_reload': [PATTERN] + load(BAND) + note(960, 3, 50, 40) + [SET_CHANNEL, 5] + SAVE
                                      + RELOAD + READ + SAVE,
    'pattern_adopt_save': [PATTERN] + adopt(BAND) + SAVE,
    'grid_load_write_save_reload': [GRID] + load(BAND) + note(960, 0, 50, 40) + SAVE + RELOAD + READ + SAVE,
    'grid_load_twice': [GRID] + load(SMALL) + load(BAND) + SAVE,
    'grid_adopt_write_save': [GRID] + adopt(BAND) + note(0, 0, 70, 30) + SAVE + [SET_CHANNEL] + SAVE,
    'live_load_play_save': [LIVE] + load(BAND) + [PLAY, 8] + [6] + [STOP] + [4, 3] + [6],
    'live_pending_load': [LIVE] + load(SMALL) + [1] + BAND + [6, PLAY, 15, 6, PLAY, 15, 6],
    'live_channel_from_loop': [LIVE] + load(BAND) + [5, 2] + [1] + DRUMS + [PLAY, 15, 7, 3, 60, 6],
    'live_caller_sequence': [LIVE] + load(SMALL) + [8] + BAND + [PLAY, 4, 6] + load(BAND) + [6],
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(bytes(b & 0xFF for b in data))


if __name__ == '__main__':
    main()
