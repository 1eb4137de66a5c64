#!/usr/bin/env python3
"""Start-up figures of qov-dudurod: how long a start takes until the loop plays and until the
flanger plays in it, on a first start (an empty cache folder: the plug-in is tried in a separate
process first) and on a start after it (the trial's verdict is remembered).

    python3 bench/startup_times.py [BUILD_DIR] [RUNS]

BUILD_DIR defaults to build, RUNS (pairs of a first and a later start) to 5. Each start runs
`qov-dudurod --headless --audio null --play` with a cache folder of its own and is timed from
its launch to two lines of its log: "AUEnginePlayer: Audio engine starting." (the engine has
started and renders its first frames) and "AUExtensionManager: Performed audio unit
connection." (the flanger is in the signal path). The medians are printed, and the first
start's distance to a later one, whose goal is at most 0.3 s for the first frame.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ENGINE = "AUEnginePlayer: Audio engine starting."
EFFECT = "AUExtensionManager: Performed audio unit connection."
GOAL_SECONDS = 0.3


def start(program, cache):
    """Seconds from the launch to the engine's start and to the flanger's connection."""
    env = dict(os.environ, XDG_CACHE_HOME=cache)
    launched = time.monotonic()
    process = subprocess.Popen([program, "--headless", "--audio", "null", "--play"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=env, text=True)
    seen = {}
    try:
        for line in process.stdout:
            for key in (ENGINE, EFFECT):
                if line.startswith(key) and key not in seen:
                    seen[key] = time.monotonic() - launched
            if len(seen) == 2:
                break
    finally:
        process.send_signal(signal.SIGTERM)
        process.communicate(timeout=60)
    if len(seen) != 2:
        sys.exit(f"startup_times: a start of {program} ended before it played with the flanger "
                 f"(status {process.returncode}); run it by hand to see why.")
    return seen[ENGINE], seen[EFFECT]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "qov-dudurod")
    if not os.access(program, os.X_OK):
        sys.exit(f"startup_times: there is no program {program}; build the project first (scripts/run), "
                 "or name the build folder as the first argument.")
    first, later = [], []
    for _ in range(runs):
        cache = tempfile.mkdtemp(prefix="qov-startup-")
        try:
            first.append(start(program, cache))
            later.append(start(program, cache))
        finally:
            shutil.rmtree(cache, ignore_errors=True)
    median = lambda values, i: statistics.median(v[i] for v in values)
    print(f"{'start':<28}{'first frame':>12}{'flanger plays':>15}   (median of {runs}, seconds)")
    print(f"{'first (empty cache)':<28}{median(first, 0):>12.2f}{median(first, 1):>15.2f}")
    print(f"{'later (verdict remembered)':<28}{median(later, 0):>12.2f}{median(later, 1):>15.2f}")
    distance = median(first, 0) - median(later, 0)
    verdict = "within" if distance <= GOAL_SECONDS else "over"
    print(f"first frame of a first start: {distance:+.2f} s from a later start ({verdict} the goal of "
          f"+{GOAL_SECONDS:.1f} s)")


if __name__ == "__main__":
    main()
