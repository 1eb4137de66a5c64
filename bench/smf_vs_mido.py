#!/usr/bin/python3
"""Load + save of the same ~1 MB Standard MIDI File: our music-sequence service against
python3-mido, in one run. Prints both times and the ratio (goal: ours at least 20x faster).

Usage: bench/smf_vs_mido.py [BUILD_DIR]   (default: build)
"""
import io
import json
import os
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
    result = subprocess.run([binary, '--benchmark_format=json', '--benchmark_min_time=1'],
                            env=env, check=True, capture_output=True, text=True)
    ours = json.loads(result.stdout)['benchmarks'][0]
    ours_ms = ours['real_time']
    if ours['time_unit'] == 'us':
        ours_ms /= 1000.0
    size = os.path.getsize(path)

    runs = 3
    start = time.perf_counter()
    for _ in range(runs):
        f = mido.MidiFile(path)
        f.save(file=io.BytesIO())
    mido_ms = (time.perf_counter() - start) * 1000.0 / runs

print(f'file: {size} bytes')
print(f'ours (load + save):  {ours_ms:10.2f} ms')
print(f'mido (load + save):  {mido_ms:10.2f} ms')
print(f'ratio: {mido_ms / ours_ms:.1f}x faster than mido (goal: 20x)')
