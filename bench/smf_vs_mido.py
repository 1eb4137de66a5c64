#!/usr/bin/python3
"""Load + save of the same ~10 MiB Standard MIDI File, from a file and to a file: our
music-sequence service (whose save is atomic and flushed to the disk) against python3-mido, in
one run. Prints both times (medians) and the ratio (goal: ours at least 20x faster).

Usage: bench/smf_vs_mido.py [BUILD_DIR]   (default: build)
Run it pinned to one core, e.g. taskset -c 6 bench/smf_vs_mido.py build
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import mido

build = sys.argv[1] if len(sys.argv) > 1 else 'build'
binary = os.path.join(build, 'bench', 'bench_smf_load_save')

with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, 'bench.mid')
    env = dict(os.environ, QOV_SMF_BENCH_FILE=path)
    result = subprocess.run([binary, '--benchmark_format=json', '--benchmark_repetitions=5',
                             '--benchmark_report_aggregates_only=true'],
                            env=env, check=True, capture_output=True, text=True)
    runs = json.loads(result.stdout)['benchmarks']
    ours = next(r for r in runs if r.get('aggregate_name') == 'median')
    scale = {'ns': 1e-6, 'us': 1e-3, 'ms': 1.0, 's': 1e3}[ours['time_unit']]
    ours_ms = ours['real_time'] * scale
    size = os.path.getsize(path)

    saved = os.path.join(folder, 'mido.mid')
    times = []
    for _ in range(5):
        start = time.perf_counter()
        f = mido.MidiFile(path)
        f.save(saved)
        times.append((time.perf_counter() - start) * 1000.0)
    mido_ms = statistics.median(times)

print(f'file: {size} bytes')
print(f'ours (load + save):  {ours_ms:10.2f} ms')
print(f'mido (load + save):  {mido_ms:10.2f} ms')
print(f'ratio: {mido_ms / ours_ms:.1f}x faster than mido (goal: 20x)')
