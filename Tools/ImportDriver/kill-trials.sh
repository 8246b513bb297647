#!/usr/bin/env bash
# Kill trials of the import: each trial imports a folder of JPEGs, RAW + JPEG pairs and
# duplicates into a fresh library with ImportDriver, kills it with SIGKILL at a random moment,
# lets the next ImportDriver finish the interrupted import and checks the library:
#   - every file in Originals is catalogued exactly once (as a photo's file or its twin),
#   - no ".importing" file, no journal, PRAGMA integrity_check ok;
# then imports the folder again and checks that each source file's bytes are in the library
# exactly once, and every file still catalogued once.
#
# usage: kill-trials.sh --driver <ImportDriver> [--trials n] [--files n] [--work <folder>]
# Needs sqlite3 and md5sum. Exit 0 when every trial passed, 1 when one failed, 2 on bad use.
set -u

driver="" trials=5 files=100 work=""
while [ $# -gt 0 ]; do
    case "$1" in
        --driver) driver="$2"; shift 2 ;;
        --trials) trials="$2"; shift 2 ;;
        --files) files="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
[ -x "$driver" ] || { echo "no driver: $driver" >&2; exit 2; }
command -v sqlite3 >/dev/null && command -v md5sum >/dev/null || { echo "sqlite3 and md5sum are needed" >&2; exit 2; }
own_work=0
if [ -z "$work" ]; then work=$(mktemp -d); own_work=1; fi
trap '[ $own_work = 1 ] && rm -rf "$work"' EXIT
source="$work/source"
empty="$work/empty"
mkdir -p "$source" "$empty"

# ---- the source folder: 70 % single JPEGs, 20 % RAW + JPEG pairs, 10 % duplicates ----------
base=$(mktemp)
# A small real JPEG to start every file with (the import reads its metadata); noise after it
# makes each file distinct.
printf '\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9' > "$base"
made=0 n=0
while [ $made -lt "$files" ]; do
    n=$((n + 1))
    folder="$source/card$((n % 4))"
    mkdir -p "$folder"
    kind=$((n % 10))
    name=$(printf 'IMG_%05d' "$n")
    if [ $kind -lt 2 ] && [ $((made + 2)) -le "$files" ]; then
        { cat "$base"; head -c $((20000 + n * 37)) /dev/urandom; } > "$folder/$name.JPG"
        { printf 'RAW'; head -c $((60000 + n * 11)) /dev/urandom; } > "$folder/$name.DNG"
        made=$((made + 2))
    elif [ $kind -eq 2 ] && [ $made -gt 0 ]; then
        previous=$(find "$source" -name '*.jpg' | head -n 1)
        if [ -n "$previous" ]; then cp "$previous" "$folder/copy-$name.jpg"; else continue; fi
        made=$((made + 1))
    else
        { cat "$base"; head -c $((30000 + n * 53)) /dev/urandom; } > "$folder/$name.jpg"
        made=$((made + 1))
    fi
done
rm -f "$base"

# ---- checks ----------------------------------------------------------------------------------
fail() { echo "trial $trial: $*"; failures=$((failures + 1)); ok=0; }

check_catalogued() { # library
    local lib="$1" file count
    while IFS= read -r -d '' file; do
        local rel="${file#"$lib/Originals/"}"
        local quoted=${rel//\'/\'\'}
        count=$(sqlite3 "$lib/Catalog.store" "SELECT (SELECT COUNT(*) FROM photos WHERE relativePath = '$quoted') + (SELECT COUNT(*) FROM photos WHERE pairedRelativePath = '$quoted');")
        [ "$count" = 1 ] || fail "$rel is catalogued $count times"
    done < <(find "$lib/Originals" -type f -print0)
    local missing
    missing=$(sqlite3 "$lib/Catalog.store" "SELECT relativePath FROM photos;" | while IFS= read -r rel; do
        [ -f "$lib/Originals/$rel" ] || echo "$rel"; done | head -n 3)
    [ -z "$missing" ] || fail "records without a file: $missing"
    [ -z "$(find "$lib/Originals" -name '*.importing' | head -n 1)" ] || fail "a .importing file is left"
    [ -z "$(find "$lib/Importing" -name '*.json' | head -n 1)" ] || fail "a journal is left"
    local integrity
    integrity=$(sqlite3 "$lib/Catalog.store" "PRAGMA integrity_check;")
    [ "$integrity" = ok ] || fail "integrity_check: $integrity"
}

# A full run's duration bounds the moment of the kill.
calibration="$work/calibration"
start=$(date +%s%N)
"$driver" --library "$calibration" "$source" > /dev/null || { echo "the driver failed on a plain run" >&2; exit 1; }
duration_ms=$(( ($(date +%s%N) - start) / 1000000 ))
rm -rf "$calibration"
[ $duration_ms -lt 50 ] && duration_ms=50

failures=0 killed=0 recovered_total=0
for trial in $(seq 1 "$trials"); do
    ok=1
    lib="$work/library-$trial"
    rm -rf "$lib"
    "$driver" --library "$lib" --no-recover "$source" > "$work/killed.json" 2>/dev/null &
    pid=$!
    delay_ms=$(( (RANDOM * 32768 + RANDOM) % (duration_ms + 1) ))
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    if kill -9 "$pid" 2>/dev/null; then killed=$((killed + 1)); fi
    wait "$pid" 2>/dev/null
    if [ ! -f "$lib/Catalog.store" ]; then
        echo "trial $trial: killed before the library existed (${delay_ms} ms)"
        continue
    fi
    line=$("$driver" --library "$lib" "$empty") || fail "the recovering driver failed"
    recovered=$(printf '%s' "$line" | sed -n 's/.*"recovered":\([0-9]*\).*/\1/p')
    recovered_total=$((recovered_total + ${recovered:-0}))
    check_catalogued "$lib"
    "$driver" --library "$lib" "$source" > /dev/null || fail "re-importing failed"
    check_catalogued "$lib"
    # Each source file's bytes in the library exactly once.
    (cd "$source" && find . -type f -exec md5sum {} + | cut -d' ' -f1 | sort -u) > "$work/source.md5"
    (cd "$lib/Originals" && find . -type f -exec md5sum {} + | cut -d' ' -f1 | sort) > "$work/library.md5"
    if ! diff -q "$work/source.md5" "$work/library.md5" > /dev/null; then
        fail "the library does not hold each source file exactly once"
    fi
    echo "trial $trial: killed after ${delay_ms} ms, recovered ${recovered:-0}: $([ $ok = 1 ] && echo ok || echo FAILED)"
    rm -rf "$lib"
done
echo "trials: $trials, files: $files, killed mid-run: $killed, photos recovered: $recovered_total, failures: $failures"
[ $failures = 0 ]
