#!/usr/bin/env python3
"""Writes the seed corpus of the stateful MIDI library target: one input per object and path
the target knows, in its input format (see fuzz/midi_library_stateful_fuzz.cpp): a byte for the
object, then operations and their bytes. Inputs that make a payload at the file data limit
(32 MiB, slow to run) go to the second folder, which the tests replay and the fuzzers leave.
Usage: make_midi_stateful_corpus.py OUTPUT_FOLDER [LARGE_OUTPUT_FOLDER]
"""
import os
import sys

SEQUENCE, PATTERN, GRID, LIVE = 0, 1, 2, 3


def channel(c):
    return (c << 1) | 1 if c < 3 else c << 1


def extended(k, basic, count):
    """The byte that picks choice `k` (counted from 0, past the `basic` first ones) of a
    choice(b, basic, count) in the target: bytes from 0x80 pick the extended choices."""
    return 0x80 + ((k - basic - 0x80) % count)


def wide_channel(c):
    """A writer's or an edit's channel byte: 0-15 as channel(), 16-19 from 0xC0, 255 as 0xFF."""
    if c < 16:
        return channel(c)
    if c == 255:
        return 0xFF
    return 0xC0 + (c - 16 - 0xC0) % 4


# A payload size byte and the byte after it: a payload exactly at the data limit, one byte past it.
LIMIT, AT, PAST = 0xFF, 0xA0, 0xA1


def song(*tracks):
    """Each track a list of ('note', tick, ch, key, vel, length), ('cc', tick, ch, number,
    value), ('pc', tick, ch, program), ('text', tick, marker, letter), ('sysex', tick, size
    byte, next byte), ('tempo', tick, byte: 200,000 + 4,000 x byte microseconds a beat) or
    ('gap', tick, what, ch, key): what 0 a note past a long gap, 1 a note sounding across one,
    2 a tempo past one, 3 a marker past two."""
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
            elif kind == 'text':
                _, _, marker, letter = e
                out += [4, tick, 1 if marker else 0, ord(letter) - ord('a')]
            elif kind == 'sysex':
                _, _, size, second = e
                out += [extended(5, 5, 3), tick, size, second]
            elif kind == 'tempo':
                _, _, value = e
                out += [extended(6, 5, 3), tick, value]
            else:
                _, _, what, ch, key = e
                out += [extended(7, 5, 3), tick, what, channel(ch), key]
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


def wide_note(tick, ch, key, vel):  # a note on any channel, 16 and over too
    return [2, 0, tick // 60, wide_channel(ch), key, vel - 1]


def long_text(tick, size, second=0):  # a text meta, LIMIT and AT or PAST for one at the data limit
    return [2, extended(4, 4, 4), tick // 60, 0, 1, 0, size, second]


def sysex_write(tick, size):  # a system-exclusive message of 1 + size % 16 data bytes
    return [2, extended(6, 4, 4), tick // 60, 0, 1, 0, size]


def op(k):  # the byte of operation k (8 and over: the extended operations)
    return k if k < 8 else extended(k, 8, 8)


# Tree edits (sequence and pattern): what, which node (an index into the tree's compared nodes,
# tempo track first), value; an addition names the list, the kind and two bytes.
def edit_channel(node, ch):
    return [op(8), 0, node, wide_channel(ch)]


def edit_position(node, tick=None, long_gap=False):  # None: one beat before the start
    value = 0xFF if tick is None else (tick // 60) | (0x20 if long_gap else 0)
    return [op(8), 1, node, value]


def edit_delete(node):
    return [op(8), 2, node, 0]


def edit_add(list_index, tick, kind, a, b):  # kind 0 note, 1 controller, 2 text, 3 sysex, 4 tempo
    return [op(8), 3, list_index, tick // 60, kind, a, b]


NEW_SONG = op(10)  # then the track count - 1


def other_holder(how):  # 0 another song object, 1 a grid, 2 the live sequencer, 3 the platform
    return [op(11), how]


BREAK_OFF = op(8)  # grid: a load whose delegate throws at note 1 + byte % 4 (song, then the byte)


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


# Tracks 0 and 1: a note past a long gap beside a note sounding across it on another channel, a
# tempo and a marker past the gap.
LONG_GAPS = song([('note', 0, 0, 60, 90, 480), ('gap', 0, 0, 0, 62), ('gap', 0, 2, 0, 30)],
                 [('gap', 120, 1, 1, 40), ('gap', 0, 3, 0, 5), ('tempo', 0, 75)])
TEMPO_GAP = song([('tempo', 0, 75), ('gap', 0, 2, 0, 50), ('note', 0, 0, 60, 90, 480)])
SYSEX = song([('sysex', 0, 3, 0), ('note', 0, 0, 60, 90, 480)], [('sysex', 240, 9, 0)])
AT_LIMIT = song([('sysex', 0, LIMIT, AT), ('note', 0, 0, 60, 90, 480)])
PAST_LIMIT = song([('sysex', 0, LIMIT, PAST), ('note', 0, 0, 60, 90, 480)])

SEEDS.update({
    # A note written on channel 16: every save refuses, the export too, until a new song.
    'sequence_channel16_write_saves_refuse': [SEQUENCE] + load(BAND) + wide_note(0, 16, 60, 90) + SAVE + EXPORT
                                             + SAVE + SAVE + [NEW_SONG, 2] + note(0, 1, 50, 60) + SAVE,
    # A tree note moved to channel 16 and exported: the song's saves, a second save and every other
    # holder of the sequence refuse; moved back and exported, it saves whole.
    'sequence_edit_channel16_every_holder': [SEQUENCE] + load(BAND) + edit_channel(2, 16) + EXPORT + SAVE + SAVE
                                            + other_holder(0) + other_holder(1) + other_holder(2)
                                            + other_holder(3) + edit_channel(2, 0) + EXPORT + SAVE
                                            + other_holder(3),
    # After a song that lacks an event, a new song and a loaded one save whole.
    'sequence_new_song_after_left_out': [SEQUENCE] + load(BAND) + edit_position(2) + EXPORT + SAVE + [NEW_SONG, 3]
                                        + note(0, 2, 40, 30) + SAVE + other_holder(3) + edit_channel(0, 255)
                                        + EXPORT + SAVE + load(SMALL) + SAVE,
    # Tree edits: a move past a long gap, a deletion, additions of each kind (a tempo among the
    # notes is left out), exported and saved, saved and reloaded.
    'sequence_tree_edits_export_reload': [SEQUENCE] + load(DRUMS) + edit_position(3, 240, long_gap=True)
                                         + edit_delete(1) + edit_add(1, 480, 0, channel(2), 64)
                                         + edit_add(1, 0, 2, 3, 4) + edit_add(2, 120, 3, 5, 6)
                                         + edit_add(0, 960, 4, 0, 50) + EXPORT + RELOAD + edit_add(3, 0, 4, 0, 20)
                                         + EXPORT + SAVE + SAVE,
    # Long gaps beside notes sounding on another track, in the tempo track too: saves, reloads,
    # exports and every holder.
    'sequence_long_gaps': [SEQUENCE] + load(LONG_GAPS) + SAVE + EXPORT + RELOAD + other_holder(3) + SAVE,
    'sequence_tempo_track_gap': [SEQUENCE] + load(TEMPO_GAP) + EXPORT + SAVE + other_holder(2),
    'sequence_sysex_songs': [SEQUENCE] + load(SYSEX) + sysex_write(0, 5) + SAVE + EXPORT + RELOAD + SAVE,
    'pattern_long_gaps_edits': [PATTERN] + load(LONG_GAPS) + SAVE + edit_channel(0, 17) + SAVE + edit_channel(0, 0)
                               + SAVE + RELOAD + edit_add(0, 0, 3, 1, 2) + SAVE,
    'pattern_channel16_write': [PATTERN] + load(SMALL) + wide_note(0, 16, 60, 90) + SAVE + SAVE,
    'grid_long_gaps_sysex': [GRID] + load(LONG_GAPS) + SAVE + load(SYSEX) + RELOAD + SAVE,
    # A grid that had adopted a song, then a load that breaks off at its first note: the next
    # write and save hold the write alone.
    'grid_broken_load_then_write': [GRID] + adopt(BAND) + [BREAK_OFF] + DRUMS + [0] + note(0, 0, 70, 30) + SAVE,
    'grid_broken_load_own_then_write': [GRID] + load(SMALL) + [BREAK_OFF] + BAND + [1] + note(480, 1, 72, 30) + SAVE,
    'live_long_gaps': [LIVE] + load(LONG_GAPS) + [PLAY, 8] + [6] + [1] + TEMPO_GAP + [PLAY, 15, 6],
})

# Data bytes a file cannot hold as given, writers on a loaded song, the tree taken away, the
# recorders and the arranger. A writer's note: velocity byte 0xF8 is velocity 0, 0xF9 and over
# past 127; a key, controller number or program byte from 0xE0 is past 127 too.
RECORDER, ARRANGER = 0xF8, 0xF9
VELOCITY_0, KEY_255, WIDE_VALUE = 0xF8, 0xFF, 0xFA


def wide_write(kind, tick, ch, a, v):  # a writer of kind 0 note, 1 controller, 2 program, raw bytes
    return [2, kind, tick // 60, channel(ch), a, v]


def edit_data(node, what, value):  # what 0xF0 velocity (0xF9: velocity 0), 0xF1 key or value, 0xF2 release
    return [op(8), what, node, value]


def record(kind, step, b1, b2, b3):  # a recorder's record: kind 0-9 (10: save), after `step` x 30 ticks
    byte = next(b for b in range(256) if b % 11 == kind and b >> 6 == step)
    return [byte, b1, b2, b3]


REC_SAVE = [10, 0, 0, 0]  # the save reads the three bytes every record reads


def phrase(kind, ch, number, value, tick):  # an arranger's phrase event
    return [0, kind, wide_channel(ch), number, value, tick // 60]


ARR_SAVE = [3]

SEEDS.update({
    # Notes of velocity 0 (a note-off to every reader), past 127, of key 255; a controller value
    # and a program past 127: every save refuses until a new song.
    'sequence_velocity_0_write_saves_refuse': [SEQUENCE] + load(BAND) + wide_write(0, 0, 0, 60, VELOCITY_0) + SAVE
                                              + EXPORT + SAVE + other_holder(3) + [NEW_SONG, 2] + note(0, 1, 50, 60)
                                              + SAVE,
    'sequence_wide_data_byte_writes': [SEQUENCE] + load(SMALL) + wide_write(0, 0, 1, KEY_255, 99) + SAVE
                                      + wide_write(1, 0, 1, 7, WIDE_VALUE) + wide_write(2, 0, 1, 0xE5, 0)
                                      + EXPORT + SAVE,
    # Tree edits of velocities (to 0 and past 127), keys and release velocities: the export's saves
    # refuse until mended.
    'sequence_tree_data_byte_edits': [SEQUENCE] + load(DRUMS) + edit_data(1, 0xF9, 0) + EXPORT + SAVE
                                     + edit_data(1, 0xF0, 100) + EXPORT + SAVE + edit_data(2, 0xF1, 0x85)
                                     + edit_data(3, 0xF2, 0x90) + EXPORT + SAVE + other_holder(0),
    # The tree taken away: the write is left out, the saves refuse until the whole tree is exported.
    'sequence_tree_taken_away': [SEQUENCE] + load(BAND) + [NEW_SONG, 0xFF] + note(0, 1, 50, 60)[1:] + SAVE
                                + EXPORT + SAVE,
    'pattern_tree_taken_away': [PATTERN] + load(BAND) + [SET_CHANNEL, 0xFF] + note(0, 1, 50, 60)[1:] + SAVE,
    # Writers on a loaded song of channels 0, 1 and 9: each event on the track of its channel.
    'sequence_loaded_song_writers': [SEQUENCE] + load(DRUMS) + note(0, 2, 50, 90) + note(480, 9, 42, 100)
                                    + note(0, 15, 80, 70) + controller(0, 2, 10, 30) + SAVE + EXPORT + SAVE,
    'sequence_loaded_song_writer_channel_2': [SEQUENCE] + load(DRUMS) + note(0, 2, 50, 90) + SAVE,
    'grid_velocity_0_write': [GRID] + load(BAND) + wide_write(0, 0, 0, 60, VELOCITY_0) + SAVE + SAVE,
    # The audio-unit recorder: clock, song position, time code, song select, start and stop.
    'recorder_system_messages': [RECORDER] + record(0, 0, 0, 60, 99) + record(5, 0, 0, 0, 0) + record(5, 0, 8, 16, 2)
                                + record(5, 1, 0, 0, 0) + record(1, 1, 0, 0, 64) + REC_SAVE + record(5, 0, 7, 0x21, 0)
                                + record(5, 0, 9, 5, 0) + record(5, 1, 1, 0, 0) + record(5, 0, 3, 0, 0) + REC_SAVE,
    # A SysEx longer than a record holds (cut to 65535 bytes): left out.
    'recorder_long_sysex': [RECORDER] + record(6, 0, 0xFF, 0xA0, 0x11) + record(0, 0, 0, 60, 99)
                           + record(1, 1, 0, 0, 64) + REC_SAVE,
    # A note that never ends, a controller value past 127.
    'recorder_unclosed_note': [RECORDER] + record(0, 0, 0, 60, 99) + REC_SAVE + record(1, 1, 0, 0, 64)
                              + record(2, 0, 0, 7, WIDE_VALUE) + REC_SAVE,
    # Bytes after an end of exclusive, an empty text meta, a marker; then an undefined status.
    'recorder_odd_records': [RECORDER] + record(8, 0, 1, 5, 0) + record(7, 0, 0, 0, 0) + record(7, 1, 1, 2, 3)
                            + REC_SAVE + record(9, 0, 0, 0, 0) + REC_SAVE,
    # A key-0 note-off that ends nothing (a ghost, dropped), then a played key-0 note and its end
    # on channel 2 (a keyswitch on C-1): saved whole.
    'recorder_key_zero_note': [RECORDER] + record(2, 0, 2, 7, 100) + record(1, 0, 0x12, 0, 64) + record(0, 0, 2, 0, 99)
                              + record(1, 1, 0x12, 0, 64) + REC_SAVE,
    # Pedals still down at a save: a sustain pedal on channel 0, a sostenuto pedal on channel 1
    # (its channel's Reset All Controllers puts it up before the second save), then a system
    # reset that puts every pedal up before the third: each save raises those still down.
    'recorder_pedals_at_stop': [RECORDER] + record(2, 0, 0, 64, 127) + record(0, 0, 0, 60, 99) + record(1, 1, 0, 0, 64)
                               + record(2, 0, 1, 66, 100) + REC_SAVE + record(2, 1, 1, 121, 0) + REC_SAVE
                               + record(5, 1, 5, 0, 0) + REC_SAVE,
    # The arranger: a clean piece, then a note on channel 16, a note of velocity 0, a kind no
    # writer has.
    'arranger_clean_piece': [ARRANGER] + phrase(1, 9, 36, 119, 0) + phrase(3, 9, 7, 100, 0) + phrase(4, 9, 5, 0, 0)
                            + phrase(5, 9, 64, 0, 60) + phrase(6, 9, 20, 0, 120) + ARR_SAVE,
    'arranger_channel_16': [ARRANGER] + phrase(1, 9, 36, 119, 0) + phrase(1, 16, 60, 99, 0) + ARR_SAVE,
    'arranger_velocity_0': [ARRANGER] + phrase(1, 9, 36, 119, 0) + phrase(1, 9, 38, VELOCITY_0, 60) + ARR_SAVE,
    'arranger_unknown_kind': [ARRANGER] + phrase(1, 9, 36, 119, 0) + phrase(7, 9, 1, 1, 0) + ARR_SAVE,
})

# Payloads at the data limit: exactly at it, one byte past it.
LARGE_SEEDS = {
    'sequence_sysex_at_data_limit': [SEQUENCE] + load(AT_LIMIT) + SAVE + other_holder(3),
    'sequence_sysex_past_data_limit': [SEQUENCE] + load(PAST_LIMIT) + note(0, 0, 60, 90) + SAVE,
    'sequence_text_write_past_data_limit': [SEQUENCE] + load(SMALL) + long_text(0, LIMIT, PAST) + SAVE + EXPORT + SAVE
                                           + other_holder(0),
    'sequence_text_write_at_data_limit': [SEQUENCE] + load(SMALL) + long_text(0, LIMIT, AT) + SAVE,
}


def write_all(out, seeds):
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(bytes(b & 0xFF for b in data))


def main():
    write_all(sys.argv[1], SEEDS)
    if len(sys.argv) > 2:
        write_all(sys.argv[2], LARGE_SEEDS)


if __name__ == '__main__':
    main()
