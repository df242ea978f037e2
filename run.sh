#!/usr/bin/env bash
# Install what is missing, build, and start the program.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$ROOT/scripts/setup.sh"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "No display: run it as  xvfb-run -s '-screen 0 1600x1000x24' ./run.sh $*"
  exit 1
fi
exec "$ROOT/build/Tessivar/vostrel" "$@"
