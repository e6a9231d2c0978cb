#!/bin/sh
# make soak-long: the soak (kelvane-soak) for CHECKS checks with each seed in turn, then its
# figures into the "Long soak" section of DOCS/benchmarks.md (between the two marker lines below;
# the section is added at the end when the file has none). Fails when a seed misses a goal.
#
#   soak-long.sh BUILD DOCS CHECKS SEED...
#
# With SOAK_LOGS=folder set, nothing is run: the section is written from folder/seed-<SEED>.log,
# the soak's output of an earlier run.
set -u

if [ $# -lt 4 ]; then
    echo "usage: $0 BUILD DOCS CHECKS SEED..." >&2
    exit 2
fi
BUILD=$1
DOCS=$2
CHECKS=$3
shift 3
SEEDS=$*

BEGIN_MARK='<!-- long soak: written by make soak-long (tools/soak/soak-long.sh) -->'
END_MARK='<!-- end of the long soak -->'

if [ -n "${SOAK_LOGS:-}" ]; then
    LOGS=$SOAK_LOGS
else
    LOGS=$(mktemp -d)
    trap 'rm -rf "$LOGS"' EXIT
fi

load() { cut -d' ' -f1-3 /proc/loadavg; }
LOAD_BEFORE=$(load)
status=0
for seed in $SEEDS; do
    if [ -z "${SOAK_LOGS:-}" ]; then
        echo "== seed $seed: $CHECKS checks"
        # The soak's own status, not tee's.
        ("$BUILD/tools/soak/kelvane-soak" "$CHECKS" "$seed"; echo $? >"$LOGS/rc-$seed") | tee "$LOGS/seed-$seed.log"
        [ "$(cat "$LOGS/rc-$seed")" = 0 ] || status=1
    else
        [ -f "$LOGS/seed-$seed.log" ] || { echo "no $LOGS/seed-$seed.log" >&2; exit 2; }
        grep -q 'MISSED' "$LOGS/seed-$seed.log" && status=1
        grep -q '^notices: ' "$LOGS/seed-$seed.log" || status=1 # that run did not finish
    fi
done
LOAD_AFTER=$(load)

SECTION=$(mktemp)
{
    echo "$BEGIN_MARK"
    echo "## Long soak"
    echo
    echo "The whole window (offscreen) against the simulated building, a minute of the monitor's clock"
    echo "per check, the building's faults switched at random before each check (kelvane-soak; goals:"
    echo "resident memory within 2 MB of the warm-up, descriptors flat, no check refused as busy or run"
    echo "inside another, one readings-log line per check in the live file and the month files)."
    set -- $SEEDS
    if [ $# -eq 1 ]; then
        seeds_text="seed $1"
    else
        seeds_text="each of the seeds $(echo "$SEEDS" | sed 's/ \([^ ]*\)$/ and \1/')"
    fi
    counts=""
    for seed in $SEEDS; do
        n=$(sed -n 's/^checks: \([0-9]*\) in .*/\1/p' "$LOGS/seed-$seed.log")
        counts="$counts${counts:+, }seed $seed: ${n:-unfinished}"
    done
    if [ -z "${SOAK_LOGS:-}" ]; then
        echo "Written $(date -u '+%Y-%m-%d %H:%M') UTC, $(nproc) processors, load average $LOAD_BEFORE before"
        echo "and $LOAD_AFTER after; $CHECKS checks with $seeds_text."
    else
        echo "Written $(date -u '+%Y-%m-%d %H:%M') UTC from the soak's output of earlier runs on $(nproc)"
        echo "processors shared with other work; checks run ($counts)."
    fi
    echo
    echo "Resident memory every 10000 checks, kB (in brackets: against the end of the warm-up):"
    echo
    header="| Checks |"
    rule="|---|"
    for seed in $SEEDS; do
        header="$header Seed $seed |"
        rule="$rule---|"
    done
    echo "$header"
    echo "$rule"
    # One row per ten thousand checks, a column per seed.
    for seed in $SEEDS; do
        sed -n 's/^  \([0-9]*\): \([0-9]*\) kB resident (\(-*[0-9]*\) kB after the warm-up).*/\1 \2 (\3)/p' \
            "$LOGS/seed-$seed.log" >"$LOGS/curve-$seed"
    done
    first=$(echo "$SEEDS" | cut -d' ' -f1)
    cut -d' ' -f1 "$LOGS/curve-$first" | while read -r n; do
        row="| $n |"
        for seed in $SEEDS; do
            v=$(awk -v n="$n" '$1 == n { print $2, $3 }' "$LOGS/curve-$seed")
            row="$row ${v:--} |"
        done
        echo "$row"
    done
    for seed in $SEEDS; do
        echo
        echo "Seed $seed, the soak's summary:"
        echo
        echo '```'
        sed -n '/^checks: /,/^notices: /p' "$LOGS/seed-$seed.log" | grep -v '^  [0-9]*: '
        echo '```'
    done
    echo "$END_MARK"
} >"$SECTION"

OUT="$DOCS/benchmarks.md"
if [ -f "$OUT" ] && grep -qF "$BEGIN_MARK" "$OUT"; then
    awk -v b="$BEGIN_MARK" -v e="$END_MARK" -v f="$SECTION" '
        $0 == b { while ((getline line < f) > 0) print line; skip = 1; next }
        $0 == e { skip = 0; next }
        !skip { print }' "$OUT" >"$OUT.new" && mv "$OUT.new" "$OUT"
else
    { [ -f "$OUT" ] && echo; cat "$SECTION"; } >>"$OUT"
fi
rm -f "$SECTION"
echo "written the long soak's figures into $OUT"
exit $status
