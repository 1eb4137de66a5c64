#!/usr/bin/env bash
# Writes the seed files of the audio-file fuzz corpus (fuzz/corpus/audio_file/): short loops
# from our own loop generator (MPEG-4 AAC as the engine plays them: mono and stereo, the rates
# the reader accepts at its ends, a loop cut short), and WAV files from sox, which the reader
# must refuse with a clear error. Run from the repository root after a build:
#   fuzz/corpus/make_audio_corpus.sh build/tools/qov-loopgen
set -euo pipefail
loopgen=${1:?usage: fuzz/corpus/make_audio_corpus.sh path/to/qov-loopgen}
out=fuzz/corpus/audio_file
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# name seconds channels rate loop-number (the number picks the material: chord, drums, sweep)
while read -r name seconds channels rate number; do
  "$loopgen" "$tmp" "$number" "$number" --seconds "$seconds" --channels "$channels" --rate "$rate" >/dev/null
  mv "$tmp/$number.m4a" "$out/$name.m4a"
done <<'EOF'
mono_8k 0.1 1 8000 1
stereo_44k 0.05 2 44100 2
stereo_96k 0.03 2 96000 3
mono_48k_one_frame 0.01 1 48000 4
EOF
# A loop cut off in its media data, as a copy that stopped half way leaves it.
head -c "$(( $(stat -c %s "$out/mono_8k.m4a") * 2 / 3 ))" "$out/mono_8k.m4a" >"$out/mono_8k_cut.m4a"

sox -n -r 44100 -c 2 -b 16 "$out/sine_16bit.wav" synth 0.01 sine 440
sox -n -r 48000 -c 1 -e floating-point -b 32 "$out/sine_float.wav" synth 0.005 sine 1000
