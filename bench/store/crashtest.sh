#!/usr/bin/env bash
# Crash safety of the record store: kills a store loop with SIGKILL at random moments until at
# least STORES rows exist, then checks that the database is intact, that every row's image is
# in the archive and complete, and that no half-written image carries an archive name.
#   crashtest.sh BUILD-DIR [STORES]
set -euo pipefail
BUILD="${1:?build directory}"
STORES="${2:-200}"
LOOP="$BUILD/bench/store_loop"
MKDB="$BUILD/bin/tessivar-mkdb"
WORK="$(mktemp -d /var/tmp/tessivar-crash-XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/Db" "$WORK/ID"
"$MKDB" "$WORK/Db/ID.mdb"
"$LOOP" --card "$WORK/card.jpg"
DB="$WORK/Db/ID.mdb"

rows() { sqlite3 "$DB" "SELECT count(*) FROM PersonInfor"; }
kills=0
while (( $(rows) < STORES )); do
  "$LOOP" "$WORK" "$WORK/card.jpg" &
  pid=$!
  # Anywhere from before the first store to a few stores in.
  sleep "0.$(printf "%03d" $((RANDOM % 50)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kills=$((kills + 1))
done
stored=$(rows)
work_after_kills=$(find "$WORK/ID" -name '.IDstore-*' | wc -l)

fail=0
integrity=$(sqlite3 "$DB" "PRAGMA integrity_check")
[[ "$integrity" == ok ]] || { echo "integrity_check: $integrity"; fail=1; }

missing=0; damaged=0
while IFS= read -r name; do
  if [[ ! -f "$WORK/ID/$name" ]]; then missing=$((missing + 1));
  elif ! cmp -s "$WORK/ID/$name" "$WORK/card.jpg"; then damaged=$((damaged + 1)); fi
done < <(sqlite3 "$DB" "SELECT 图像 FROM PersonInfor")

named=$(sqlite3 "$DB" "SELECT count(DISTINCT 图像) FROM PersonInfor")
[[ "$named" == "$stored" ]] || { echo "rows share an image name"; fail=1; }
half=0; orphans=0
for f in "$WORK"/ID/ID*.jpg; do
  cmp -s "$f" "$WORK/card.jpg" || half=$((half + 1))
  n=$(basename "$f")
  [[ $(sqlite3 "$DB" "SELECT count(*) FROM PersonInfor WHERE 图像='$n'") == 1 ]] || orphans=$((orphans + 1))
done

# One clean store sweeps away the work files the killed stores left.
"$LOOP" "$WORK" "$WORK/card.jpg" 1
work_left=$(find "$WORK/ID" -name '.IDstore-*' | wc -l)

echo "kills:                          $kills"
echo "rows stored:                    $stored"
echo "integrity_check:                $integrity"
echo "rows whose image is missing:    $missing"
echo "rows whose image is incomplete: $damaged"
echo "archive images incomplete:      $half"
echo "complete images without a row:  $orphans (a kill between placing the image and the commit)"
echo "work files after the kills:     $work_after_kills, after one clean store: $work_left"
(( missing == 0 && damaged == 0 && half == 0 && work_left == 0 )) || fail=1
exit $fail
