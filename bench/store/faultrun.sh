#!/usr/bin/env bash
# Fault run: card scans dropped into the inbox of the real program (direct storing on) while, at
# random, the program is killed and started again, another program holds the database's write
# lock for 10 s, the disk fills up, and a bad file or a pipe named like a card arrives. Then the
# program runs undisturbed until the inbox is quiet, and the outcome is checked: every good card
# is in exactly one row whose image is the card's own, complete, or it still waits in the inbox;
# no two rows share an image; the database is intact. Prints the figures.
#   faultrun.sh BUILD-DIR [CARDS] [SEED]
# Needs root for the small tmpfs that holds the program folder (so that the disk can fill).
set -uo pipefail
BUILD="$(cd "${1:?build directory}" && pwd)"
CARDS="${2:-40}"
SEED="${3:-7101}"
PROGRAM="$BUILD/Tessivar"
MKDB="$BUILD/bin/tessivar-mkdb"
[[ -x "$MKDB" ]] || MKDB="$(find "$BUILD" -name tessivar-mkdb -type f -perm -u+x | head -1)"
RANDOM=$SEED

WORK="$(mktemp -d /var/tmp/tessivar-fault-XXXXXX)"
DESK="$WORK/desk"
mkdir -p "$DESK" "$WORK/config" "$WORK/cards" "$WORK/stage"
cleanup() {
  [[ -n "${app:-}" ]] && kill -KILL "$app" 2>/dev/null
  [[ -n "${locker:-}" ]] && kill -KILL "$locker" 2>/dev/null
  wait 2>/dev/null
  if [[ -n "${KEEP:-}" ]]; then echo "kept: $WORK"; return; fi
  umount "$DESK" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# The program folder on a small disk of its own: the executable and core copied in (the
# program folder is where the executable lives), the large models linked.
if ! mount -t tmpfs -o size=32m tmpfs "$DESK" 2>/dev/null; then
  echo "cannot mount a tmpfs (run as root): the disk-full faults are left out"
  tmpfs=0
else
  tmpfs=1
fi
cp "$PROGRAM/vostrel" "$PROGRAM/idcarddll.so" "$DESK/"
strip --strip-debug "$DESK/vostrel" "$DESK/idcarddll.so" 2>/dev/null
for f in tifdll32.so jpgdll32.so bmpdll32.so convertImg.so PrintDll.so tessdata regions.json idcard.ini; do
  [[ -e "$PROGRAM/$f" ]] && ln -s "$PROGRAM/$f" "$DESK/$f"
done
[[ -e "$PROGRAM/libmemblock.so" ]] && ln -s "$PROGRAM/libmemblock.so" "$DESK/libmemblock.so"
for f in "$PROGRAM"/*.so*; do [[ -e "$DESK/$(basename "$f")" ]] || ln -s "$f" "$DESK/$(basename "$f")"; done
mkdir -p "$DESK/Db" "$DESK/ID" "$DESK/Inbox/open"
"$MKDB" "$DESK/Db/ID.mdb" >/dev/null
DB="$DESK/Db/ID.mdb"
printf '[ScanSelection]\nDirectToDb=1\n' > "$WORK/config/vostrel.ini"

"$PROGRAM/cardgen" --seed "$SEED" --count "$CARDS" --out "$WORK/cards" >/dev/null 2>&1
cards=("$WORK"/cards/card*.jpg)
(( ${#cards[@]} == CARDS )) || { echo "cardgen made ${#cards[@]} of $CARDS cards"; exit 1; }

start() {
  XDG_CONFIG_HOME="$WORK/config" QT_QPA_PLATFORM=offscreen "$DESK/vostrel" >>"$WORK/program.log" 2>&1 &
  app=$!
}
drop() { # whole, then renamed in, as a copy tool should
  local src="$1" name="$2"
  cp "$src" "$WORK/stage/$name" 2>/dev/null && mv "$WORK/stage/$name" "$DESK/Inbox/.$name.part" 2>/dev/null &&
    mv "$DESK/Inbox/.$name.part" "$DESK/Inbox/$name" 2>/dev/null
}

kills=0 locks=0 fulls=0 bad=0 pipes=0 dropped=0
start
next=0
t0=$SECONDS
while (( next < CARDS )); do
  case $((RANDOM % 12)) in
    0|5) kill -KILL "$app" 2>/dev/null; wait "$app" 2>/dev/null; kills=$((kills + 1)); start ;;
    1) if [[ -z "${locker:-}" ]] || ! kill -0 "$locker" 2>/dev/null; then
         (printf 'BEGIN EXCLUSIVE;\n'; sleep 10; printf 'COMMIT;\n') | sqlite3 "$DB" >/dev/null 2>&1 &
         locker=$!; locks=$((locks + 1))
       fi ;;
    2) if ((tmpfs)); then
         # Fill what is left, keep it full a few seconds, give it back.
         dd if=/dev/zero of="$DESK/filler" bs=64k >/dev/null 2>&1
         fulls=$((fulls + 1)); sleep 3; rm -f "$DESK/filler"
       fi ;;
    3) printf 'not a card %d\n' "$bad" > "$WORK/stage/bad$bad.jpg"; mv "$WORK/stage/bad$bad.jpg" "$DESK/Inbox/" 2>/dev/null
       bad=$((bad + 1)) ;;
    4) mkfifo "$WORK/stage/pipe$pipes.jpg" && mv "$WORK/stage/pipe$pipes.jpg" "$DESK/Inbox/" 2>/dev/null
       pipes=$((pipes + 1)) ;;
    *) drop "${cards[$next]}" "$(basename "${cards[$next]}")" && dropped=$((dropped + 1)); next=$((next + 1)) ;;
  esac
  sleep "$((RANDOM % 2)).$((RANDOM % 9 + 1))"
done
fault_seconds=$((SECONDS - t0))

# Undisturbed: the lock ends by itself; wait until no good card is left in the inbox or 150 s.
[[ -n "${locker:-}" ]] && wait "$locker" 2>/dev/null
rm -f "$DESK/filler"
kill -0 "$app" 2>/dev/null || start
for ((i = 0; i < 150; i++)); do
  left=$(find "$DESK/Inbox" -maxdepth 1 -name 'card*.jpg' | wc -l)
  (( left == 0 )) && break
  sleep 1
done
kill -KILL "$app" 2>/dev/null; wait "$app" 2>/dev/null
app=

# The outcome, card by card: rows whose image is this card's bytes.
declare -A owner
rows=$(sqlite3 "$DB" "SELECT count(*) FROM PersonInfor")
while IFS= read -r image; do
  [[ -f "$DESK/ID/$image" ]] || continue
  sum=$(cksum < "$DESK/ID/$image")
  owner[$sum]=$(( ${owner[$sum]:-0} + 1 ))
done < <(sqlite3 "$DB" "SELECT 图像 FROM PersonInfor")
stored=0 waiting=0 held=0 duplicates=0 lost=0 aside=0
for c in "${cards[@]}"; do
  n=${owner[$(cksum < "$c")]:-0}
  name=$(basename "$c")
  if (( n == 1 )); then stored=$((stored + 1))
  elif (( n > 1 )); then duplicates=$((duplicates + n - 1))
  elif [[ -f "$DESK/Inbox/$name" ]]; then
    waiting=$((waiting + 1))
    # Recognised, but a check refused the direct store: its window waits for the operator.
    grep -qs "^inbox $DESK/Inbox/$name\$" "$DESK"/ID/.journal/* && held=$((held + 1))
  elif [[ -e "$DESK/Inbox/待处理/$name" ]]; then aside=$((aside + 1))
  else lost=$((lost + 1)); fi
done
missing=0
while IFS= read -r image; do
  [[ -f "$DESK/ID/$image" ]] || missing=$((missing + 1))
done < <(sqlite3 "$DB" "SELECT 图像 FROM PersonInfor")
shared=$(sqlite3 "$DB" "SELECT count(*) - count(DISTINCT 图像) FROM PersonInfor")
strangers=$(( rows - stored - duplicates ))
integrity=$(sqlite3 "$DB" "PRAGMA integrity_check")
refused=$(find "$DESK/Inbox/待处理" -mindepth 1 -maxdepth 1 ! -name '*.txt' 2>/dev/null | wc -l)

echo "seed:                               $SEED"
echo "cards dropped:                      $dropped in ${fault_seconds}s of faults"
echo "kills:                              $kills"
echo "database locks (10 s):              $locks"
echo "disk full (tmpfs):                  $fulls$( ((tmpfs)) || echo ' (no tmpfs)')"
echo "bad files / pipes:                  $bad / $pipes (set aside: $refused)"
echo "rows:                               $rows"
echo "cards stored once:                  $stored"
echo "cards still waiting in the inbox:   $waiting (of which in a window for the operator: $held)"
echo "good cards set aside as refused:    $aside"
echo "duplicates:                         $duplicates"
echo "rows sharing an image:              $shared"
echo "rows whose image is missing:        $missing"
echo "rows not matching a card's image:   $strangers"
echo "lost:                               $lost"
echo "integrity_check:                    $integrity"
(( duplicates == 0 && shared == 0 && missing == 0 && lost == 0 && aside == 0 && strangers == 0 )) &&
  [[ "$integrity" == ok ]]
