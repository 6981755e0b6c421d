#!/usr/bin/env bash
# korvex-say on a generated tiny model: a WAV that sox reads, raw f32
# output, and the engine's text for a missing voice file.
set -euo pipefail
make_model="$1"
say="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$make_model" tiny "$dir/model"
args=(--weights "$dir/model/weights.safetensors" --tokenizer "$dir/model/tokenizer.model" --text "Hello there.")
"$say" "${args[@]}" --voice "$dir/model/voice.npy" --max-frames 8 --out "$dir/out.wav" > "$dir/report"
grep -q '^frames 8$' "$dir/report"
grep -q '^samples 2560$' "$dir/report"   # 8 steps of 320 samples, less the 120-sample delay, plus the 120-zero tail
[ "$(stat -c %s "$dir/out.wav")" -eq $((44 + 2 * 2560)) ]
if command -v sox > /dev/null; then
  sox --i "$dir/out.wav" | grep -q 'Sample Rate *: 4000'
  sox --i "$dir/out.wav" | grep -q 'Channels *: 1'
fi
"$say" "${args[@]}" --voice "$dir/model/voice.npy" --max-frames 3 --out "$dir/out.f32" > /dev/null
[ "$(stat -c %s "$dir/out.f32")" -eq $((4 * (3 * 320))) ]
if "$say" "${args[@]}" --voice "$dir/missing.npy" --out "$dir/x.wav" 2> "$dir/err"; then
  echo "a missing voice file was accepted"; exit 1
fi
grep -q "missing.npy: io: No such file or directory" "$dir/err"
if "$say" "${args[@]}" --voice "$dir/model/voice.npy" --temp -1 --out "$dir/x.wav" 2> "$dir/err"; then
  echo "a negative temperature was accepted"; exit 1
fi
grep -q "invalid argument: temp -1 must be finite and >= 0" "$dir/err"
echo "korvex-say: 1 passed, 0 failed"
