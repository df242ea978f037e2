#!/usr/bin/env bash
# Memory of the running program over many cards: the real program, offscreen, on a copy of the
# program folder with direct storing on; card scans are dropped into its inbox a few at a time.
# Prints the resident memory once the first CHECK cards are stored and again after CARDS, each
# read after the program has been idle for a moment. Asserts nothing.
#   memory.sh BUILD-DIR [CARDS] [CHECK] [SEED]
# BURST=N lets N cards wait in the inbox at once (default 5); BURST=100 drops bursts of 100.
set -euo pipefail
BUILD="$(cd "${1:?build directory}" && pwd)"
CARDS="${2:-1000}"
CHECK="${3:-100}"
SEED="${4:-20261216}"
PROG="$BUILD/Tessivar"
WORK="$(mktemp -d /var/tmp/tessivar-memory-XXXXXX)"
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# The program folder is the executable's own: copy it and its libraries, link the read-only data.
DESK="$WORK/desk"
mkdir -p "$DESK/Db" "$DESK/ID" "$DESK/Inbox/open" "$WORK/config" "$WORK/cards"
for f in vostrel idcarddll.so tifdll32.so jpgdll32.so bmpdll32.so convertImg.so PrintDll.so libmemblock.so; do
  cp "$PROG/$f" "$DESK/"
done
for f in tessdata regions.json idcard.ini; do ln -s "$PROG/$f" "$DESK/$f"; done
"$BUILD/bin/tessivar-mkdb" "$DESK/Db/ID.mdb"
printf '[ScanSelection]\nDirectToDb=1\n' > "$WORK/config/vostrel.ini"

# A set of distinct scans, each dropped many times under new names.
DISTINCT=50
"$PROG/cardgen" --seed "$SEED" --count "$DISTINCT" --dpi 300 --out "$WORK/cards" >/dev/null
mapfile -t scans < <(ls "$WORK/cards"/*.jpg)

# WRAP runs the program under a memory tool (e.g. WRAP="heaptrack -o /tmp/vostrel"); its pid
# is then found by name in the desk.
XDG_CONFIG_HOME="$WORK/config" QT_QPA_PLATFORM=offscreen ${WRAP:-} "$DESK/vostrel" >"$WORK/program.log" 2>&1 &
pid=$!
sleep 2
if [[ -n "${WRAP:-}" ]]; then
  for _ in {1..50}; do
    p=$(pgrep -f "^$DESK/vostrel" | head -1 || true)
    [[ -n "$p" ]] && { pid=$p; break; }
    sleep 0.2
  done
fi

rows() { sqlite3 "$DESK/Db/ID.mdb" "SELECT count(*) FROM PersonInfor" 2>/dev/null || echo 0; }
waiting() { find "$DESK/Inbox" -maxdepth 1 -type f | wc -l; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }
hwm_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$pid/status"; }
# Settled: every dropped card handled (stored or refused) and the inbox empty for a while.
settle() {
  local last=-1 same=0
  while (( same < 4 )); do
    sleep 1
    local now; now=$(rows)
    if (( now == last )) && (( $(waiting) == 0 )); then same=$((same + 1)); else same=0; fi
    last=$now
    kill -0 "$pid" 2>/dev/null || { echo "the program ended"; cat "$WORK/program.log"; exit 1; }
  done
}

drop() {
  local i=$1 src="${scans[$(( (i - 1) % ${#scans[@]} ))]}"
  local name; name=$(printf 'scan%05d.jpg' "$i")
  cp "$src" "$DESK/Inbox/.$name.part"
  mv "$DESK/Inbox/.$name.part" "$DESK/Inbox/$name"
}

settle
start_rss=$(rss_kb)
t0=$SECONDS
for ((i = 1; i <= CARDS; i++)); do
  while (( $(waiting) >= ${BURST:-5} )); do sleep 0.1; done
  drop "$i"
  if (( i == CHECK )); then
    settle
    check_rows=$(rows); check_rss=$(rss_kb); check_time=$((SECONDS - t0))
  fi
done
settle
end_rows=$(rows); end_rss=$(rss_kb); end_hwm=$(hwm_kb); end_time=$((SECONDS - t0))

echo "cards dropped:                 $CARDS ($DISTINCT distinct scans, seed $SEED, up to ${BURST:-5} waiting)"
echo "RSS at start:                  $((start_rss / 1024)) MB"
echo "RSS after $CHECK cards:            $((check_rss / 1024)) MB ($check_rows rows, ${check_time} s)"
echo "RSS after $CARDS cards:           $((end_rss / 1024)) MB ($end_rows rows, ${end_time} s)"
echo "peak RSS:                      $((end_hwm / 1024)) MB"
awk -v a="$check_rss" -v b="$end_rss" -v n="$((CARDS - CHECK))" \
  'BEGIN { printf "growth %d -> %d cards:         %+.1f %% (%+.1f KB a card)\n", 0, 0, 100 * (b - a) / a, (b - a) / n }' |
  sed "s/0 -> 0/$CHECK -> $CARDS/"
