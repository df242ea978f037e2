#!/usr/bin/env bash
# Builds the readers' libFuzzer targets with clang (address and undefined-behaviour checks)
# into fuzz/out/ and fuzzes each reader in turn for N seconds (default 180), one at a time.
# New inputs go to fuzz/out/corpus-<reader>/; crashes to fuzz/out/crash-<reader>/.
# Usage: fuzz/run-fuzz.sh [seconds] [reader...]   readers: bmp jpeg tiff
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/fuzz/out"
SECONDS_EACH="${1:-180}"
shift || true
READERS=("$@")
((${#READERS[@]})) || READERS=(bmp jpeg tiff)
mkdir -p "$OUT"

FLAGS=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer -I"$ROOT/src" -I"$ROOT/plugins/imageio")
COMMON=("$ROOT"/plugins/imageio/{dibblock,bytesource,bmpread,jpegread,tiffread}.cpp
        "$ROOT/src/platform/memblock/memblock.cpp")

for reader in "${READERS[@]}"; do
  bin="$OUT/fuzz_$reader"
  echo "building $bin"
  clang++ "${FLAGS[@]}" "$ROOT/fuzz/fuzz_$reader.cpp" "${COMMON[@]}" -ltiff -ljpeg -o "$bin"
done

for reader in "${READERS[@]}"; do
  corpus="$OUT/corpus-$reader"
  crashes="$OUT/crash-$reader"
  mkdir -p "$corpus" "$crashes"
  echo "fuzzing $reader for ${SECONDS_EACH}s"
  "$OUT/fuzz_$reader" "$corpus" "$ROOT/fuzz/corpus/$reader" \
    -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2560 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$crashes/" >"$OUT/$reader.log" 2>&1 || true
  grep -E 'stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$OUT/$reader.log" || true
  echo "crashes: $(find "$crashes" -type f | wc -l)"
done
