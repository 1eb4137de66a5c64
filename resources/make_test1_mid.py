#!/usr/bin/env python3
"""Writes "MIDI/test1.mid", the small default MIDI file of the bundle, with python3-mido.

A format 1 file at 480 ticks per quarter: a tempo track (120 bpm, 4/4, a marker) and two
tracks of four bars. Channel 1 (index 0) plays a C major arpeggio in quarters with a program
change and a volume controller; channel 2 (index 1) plays a whole-note bass line. Every note
has its note-off, and each track ends with end-of-track.

Run by hand from this folder: /usr/bin/python3 make_test1_mid.py
"""
import os

import mido

TPQ = 480


def track_from(events):
    """Builds a track from (absolute tick, message) pairs, sorted stably by tick."""
    track = mido.MidiTrack()
    now = 0
    for tick, msg in sorted(events, key=lambda e: e[0]):
        track.append(msg.copy(time=tick - now))
        now = tick
    track.append(mido.MetaMessage('end_of_track', time=0))
    return track


def main():
    mid = mido.MidiFile(type=1, ticks_per_beat=TPQ)

    mid.tracks.append(track_from([
        (0, mido.MetaMessage('track_name', name='test1')),
        (0, mido.MetaMessage('set_tempo', tempo=500000)),
        (0, mido.MetaMessage('time_signature', numerator=4, denominator=4)),
        (4 * TPQ, mido.MetaMessage('marker', text='bar 2')),
    ]))

    melody = [(0, 'program_change', dict(program=0)),
              (0, 'control_change', dict(control=7, value=100))]
    arpeggio = [60, 64, 67, 72, 67, 64, 60, 64, 65, 69, 72, 69, 67, 71, 74, 71]
    events = [(t, mido.Message(kind, channel=0, **args)) for t, kind, args in melody]
    for i, note in enumerate(arpeggio):
        on = i * TPQ
        events.append((on, mido.Message('note_on', channel=0, note=note, velocity=96)))
        events.append((on + TPQ - 1, mido.Message('note_off', channel=0, note=note, velocity=64)))
    mid.tracks.append(track_from(events))

    bass = [36, 36, 41, 43]
    events = [(0, mido.Message('program_change', channel=1, program=32))]
    for i, note in enumerate(bass):
        on = i * 4 * TPQ
        events.append((on, mido.Message('note_on', channel=1, note=note, velocity=80)))
        events.append((on + 4 * TPQ - 1, mido.Message('note_off', channel=1, note=note, velocity=0)))
    mid.tracks.append(track_from(events))

    here = os.path.dirname(os.path.abspath(__file__))
    os.makedirs(os.path.join(here, 'MIDI'), exist_ok=True)
    mid.save(os.path.join(here, 'MIDI', 'test1.mid'))


if __name__ == '__main__':
    main()
