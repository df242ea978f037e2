#!/usr/bin/env bash
# Installs the peer reader's packages (models, ONNX Runtime, image decoding) into node_modules
# beside this script; does nothing when they are already there. Run by the bench, not by the tests.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$HERE"
if node -e '
  const want = require("./package.json").dependencies;
  for (const [name, version] of Object.entries(want)) {
    const got = require("./node_modules/" + name + "/package.json").version;
    if (got !== version) process.exit(1);
  }
  require("onnxruntime-node");
  require("sharp");
' >/dev/null 2>&1; then
  exit 0
fi
command -v npm >/dev/null 2>&1 || { echo "peer setup: npm is missing" >&2; exit 1; }
node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 18 || (a === 18 && b >= 17) ? 0 : 1)' ||
  { echo "peer setup: Node 18.17 or later is needed, found $(node --version)" >&2; exit 1; }
# Install scripts only fetch optional GPU parts; the CPU binaries ship inside the packages.
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null
