#!/usr/bin/env python3
"""Writes the factory presets of the bundle folder "Presets" with python3's plistlib.

Each preset is an ".aupreset" property list in the plug-in's preset layout (version, codes,
number, name, data, count, "group N" with "identifier", "count" and "param N" entries of
"address", "identifier" and "value", link). A factory preset holds the flanger group only, so
choosing one never changes the bypass, the output limiter, the display or the MIDI-controller
assignments.

Values are the plug-in's 0-to-1 parameter values. What they mean, as the flanger maps them:
  delay, depth  0.1 + v * 9.9 ms        rate      0.01 + v * 19.99 Hz
  feedback      (2v - 1) * 0.99         stereo    v * 360 degrees between the LFOs
  lfo, active   switches (1 on)         dry, wet  v * 4 (0.25 is unity)
  gain in/out   linear, 0 to 1

Run from this folder: python3 make_factory_presets.py
"""
import os
import plistlib

# Addresses and identifiers of the flanger parameters, in address order.
FLANGER = [
    (3, "kDudurodDelay"),
    (4, "kDudurodDepth"),
    (5, "kDudurodRate"),
    (6, "kDudurodFeedback"),
    (7, "kDudurodStereo"),
    (8, "kDudurodLFOModulation"),
    (9, "kDudurodDry"),
    (10, "kDudurodWet"),
    (11, "kActive"),
    (12, "kGainIn"),
    (13, "kGainOut"),
]


def ms(x):
    """0-to-1 value of a delay or depth of x milliseconds."""
    return (x - 0.1) / 9.9


def hz(x):
    """0-to-1 value of an LFO rate of x hertz."""
    return (x - 0.01) / 19.99


def fb(x):
    """0-to-1 value of a feedback factor x (-0.99 to 0.99)."""
    return (x / 0.99 + 1.0) / 2.0


def deg(x):
    """0-to-1 value of a stereo phase of x degrees."""
    return x / 360.0


def gain(x):
    """0-to-1 value of a dry or wet gain x (0 to 4)."""
    return x / 4.0


# name: delay ms, depth ms, rate Hz, feedback, stereo degrees, LFO, dry, wet, input, output.
PRESETS = {
    # A touch of movement: short, shallow sweep, little feedback, wet well below dry.
    "Subtle Shimmer": (1.0, 1.5, 0.25, 0.2, 90, 1, 1.0, 0.35, 1.0, 0.9),
    # The tape-flange jet: sweep from near zero, strong positive feedback, equal mix.
    "Classic Jet": (0.5, 5.0, 0.2, 0.75, 0, 1, 1.0, 1.0, 0.4, 0.9),
    # A long, deep sweep that takes twenty seconds per cycle, the channels half a cycle apart.
    "Slow Sweep": (1.0, 8.0, 0.05, 0.5, 180, 1, 1.0, 1.0, 0.6, 0.9),
    # Very short taps ringing with high feedback: a tinny, metallic comb.
    "Metallic Ring": (0.3, 0.3, 0.1, 0.93, 90, 1, 0.5, 1.0, 0.2, 0.8),
    # Positive feedback at its limit: the comb whistles as it sweeps.
    "Resonant Whistle": (2.0, 2.0, 0.15, 0.99, 45, 1, 0.5, 1.0, 0.06, 0.9),
    # Negative feedback near its limit: odd-harmonic, hollow resonance.
    "Hollow Negative": (0.8, 3.0, 0.3, -0.97, 90, 1, 1.0, 1.0, 0.15, 0.9),
    # The shortest delay, negative feedback and an equal mix: the sweep closes in on zero
    # delay and the notches rush up and away, as tape flanging through zero does.
    "Through-Zero Swoosh": (0.1, 1.5, 0.12, -0.6, 0, 1, 1.0, 1.0, 0.5, 0.9),
    # The two channels' sweeps in opposite phase widen a mono source across the stereo field.
    "Wide Stereo": (3.0, 2.0, 0.4, 0.1, 180, 1, 1.0, 0.7, 1.0, 0.85),
    # Long delay, moderate depth, no feedback: a doubled, chorus-like ensemble.
    "Chorus Ensemble": (8.0, 4.0, 0.8, 0.0, 120, 1, 1.0, 0.8, 1.0, 0.85),
    # Only the delayed signal, swept fast: a pitch vibrato of about a quarter tone either way.
    "Vibrato": (2.0, 1.5, 5.5, 0.0, 0, 1, 0.0, 1.0, 1.0, 1.0),
    # The LFO stopped: a fixed, resonant comb filter.
    "Frozen Comb": (4.0, 0.1, 0.5, 0.7, 0, 0, 1.0, 1.0, 0.45, 0.9),
    # The widest sweep at a crawl, negative feedback, the channels three quarters apart.
    "Deep Space Swirl": (5.0, 10.0, 0.08, -0.6, 270, 1, 1.0, 1.0, 0.5, 0.9),
}


def values(delay, depth, rate, feedback, stereo, lfo, dry, wet, gain_in, gain_out):
    return [ms(delay), ms(depth), hz(rate), fb(feedback), deg(stereo), float(lfo), gain(dry), gain(wet), 1.0,
            gain_in, gain_out]


def preset(name, vals):
    group = {"identifier": "kParameters", "count": len(FLANGER)}
    for i, ((address, identifier), v) in enumerate(zip(FLANGER, vals)):
        assert 0.0 <= v <= 1.0, (name, identifier, v)
        group["param %d" % i] = {"address": address, "identifier": identifier, "value": round(v, 6)}
    return {
        "version": 1,
        "type": 0x61756D66,          # 'aumf'
        "manufacturer": 0x5A524B54,  # 'ZRKT'
        "subtype": 0x7176666C,       # 'qvfl'
        "number": 0,
        "name": name,
        "data": b"",
        "count": 1,
        "group 0": group,
        "link": "",
    }


if __name__ == "__main__":
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Presets")
    os.makedirs(folder, exist_ok=True)
    for name, settings in PRESETS.items():
        with open(os.path.join(folder, name + ".aupreset"), "wb") as f:
            plistlib.dump(preset(name, values(*settings)), f, fmt=plistlib.FMT_XML)
