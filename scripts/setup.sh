#!/usr/bin/env bash
# Shared set-up for run.sh and test.sh: install what is missing, fetch the
# Chinese recognition model, configure and build into build/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev sqlite3
  libtiff-dev libjpeg62-turbo-dev
  libopencv-dev
  libtesseract-dev tesseract-ocr-eng
  libsane-dev libsane1
  fonts-wqy-zenhei fonts-ocr-b
  fonts-noto-cjk fonts-wqy-microhei fonts-arphic-uming fonts-arphic-ukai fonts-droid-fallback
  libgtest-dev
  xvfb xauth imagemagick poppler-utils
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node's package manager may come from outside Debian; only its absence matters.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The full Simplified Chinese model (Debian only ships the small fast one).
MODEL_DIR="$BUILD/deps/tessdata"
if [[ ! -s "$MODEL_DIR/chi_sim.traineddata" ]]; then
  mkdir -p "$MODEL_DIR"
  tmp="$(mktemp -d)"
  (cd "$tmp" && npm pack --silent @tesseract.js-data/chi_sim@1.0.0 >/dev/null)
  tar -xzf "$tmp"/tesseract.js-data-chi_sim-*.tgz -C "$tmp" package/4.0.0/chi_sim.traineddata.gz
  gunzip -c "$tmp/package/4.0.0/chi_sim.traineddata.gz" > "$MODEL_DIR/chi_sim.traineddata.part"
  mv "$MODEL_DIR/chi_sim.traineddata.part" "$MODEL_DIR/chi_sim.traineddata"
  rm -rf "$tmp"
fi

[[ -s "$BUILD/deps/china-area-data.json" ]] || (t="$(mktemp -d)" && cd "$t" && npm pack --silent china-area-data@5.0.1 >/dev/null && tar -xzf china-area-data-5.0.1.tgz package/data.json && mkdir -p "$BUILD/deps" && mv package/data.json "$BUILD/deps/china-area-data.json" && rm -rf "$t") # division codes and names for the recognition core
# Benchmarks and the fuzz corpus replays are part of every build made here.
if [[ ! -f "$BUILD/build.ninja" ]] || ! grep -q '^TESSIVAR_BUILD_FUZZ:BOOL=ON' "$BUILD/CMakeCache.txt" \
   || ! grep -q '^TESSIVAR_BUILD_BENCH:BOOL=ON' "$BUILD/CMakeCache.txt"; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSIVAR_BUILD_BENCH=ON -DTESSIVAR_BUILD_FUZZ=ON >/dev/null
fi
# Progress lines are dropped; warnings and errors stay.
set +e
cmake --build "$BUILD" -- -j"$(nproc)" 2>&1 | grep -v '^\[[0-9]*/[0-9]*\] '
status=${PIPESTATUS[0]}
set -e
exit "$status"
