#!/bin/bash
# Runs every benchmark of the tree once and writes the report: docs/benchmarks.md (a table of
# every figure beside its peer, measured in the same run) and docs/benchmarks.png (the chart of
# one check against the page's size).
#   tools/bench-report/bench-report.sh [BUILD-DIR] [DOCS-DIR]
# The figures of the whole process (start-up, resident memory, processor time) are taken here
# with public tools (/proc, /usr/bin/time); the others come from the Google Benchmark programs
# in their JSON form. Needs jq and gnuplot (make bench installs them).
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
DOCS=$(mkdir -p "${2:-docs}" && cd "${2:-docs}" && pwd)
CPU_SECONDS=${CPU_SECONDS:-20}
STARTUP_RUNS=${STARTUP_RUNS:-7}
export QT_QPA_PLATFORM=offscreen
WORK=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
# The benchmarks' own output stays beside the build for a closer look.
J=$BUILD/bench-report
rm -rf "$J"
mkdir -p "$J"
SRC=$(cd "$(dirname "$0")/../.." && pwd)

say() { echo "== $*" >&2; }

# A Google Benchmark program, its results as JSON in $J/NAME.json.
gbench() {
    local path=$1 name
    name=$(basename "$path")
    say "$name"
    "$path" --benchmark_format=console --benchmark_out="$J/$name.json" --benchmark_out_format=json >&2
}

# One field of one benchmark run: jqval FILE NAME FIELD ("nan" when there is none)
jqval() {
    [ -f "$J/$1.json" ] || { echo nan; return; }
    jq -r --arg n "$2" --arg f "$3" \
        '[.benchmarks[] | select(.name == $n or .run_name == $n or (.name | startswith($n + "/"))) | select((.aggregate_name // "median") == "median")][0][$f] // "nan"' \
        "$J/$1.json"
}

# Rounded for the table.
r() { LC_ALL=C awk -v v="$1" -v d="${2:-1}" 'BEGIN { if (v == "nan" || v == "") print "-"; else printf "%.*f\n", d, v }'; }
ratio() { LC_ALL=C awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0 || a == "nan" || b == "nan") print "-"; else printf "%.2f\n", a / b }'; }

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)

# --- Google Benchmark programs -----------------------------------------------------------------
# Every one of them, so that a new one shows at least among the other figures.
# BENCH_ONLY=REGEX runs only the programs whose name matches (for a quick look; the report
# then shows "-" for the rest).
for b in $(find "$BUILD/bench" -maxdepth 3 -type f -executable -name 'bench_*' | sort); do
    [[ -z ${BENCH_ONLY:-} || $(basename "$b") =~ $BENCH_ONLY ]] && gbench "$b"
done

# --- Start-up and resident memory against the bare Qt window ------------------------------------
say "start-up"
PAGE=$SRC/tests/fixtures/pages/nk60-normal-crlf.htm
mkdir -p "$WORK/kelvane"
# One run of each in turn, so that a change of load meanwhile falls on both alike; the medians are
# taken over the runs of each.
for i in $(seq "$STARTUP_RUNS"); do
    "$BUILD/bench/startup/startup-probe" --name peer --page "$PAGE" --runs 1 \
        -- "$BUILD/bench/startup/startup-peer" '{PORT}' --stay >"$J/startup-peer-$i.json"
    "$BUILD/bench/startup/startup-probe" --name kelvane --page "$PAGE" --runs 1 --folder "$WORK/kelvane" \
        -- "$BUILD/app/kelvane" --folder "$WORK/kelvane" >"$J/startup-kelvane-$i.json"
done
for who in peer kelvane; do
    jq -s --arg who "$who" 'def median: sort | if length % 2 == 1 then .[length / 2 | floor]
                                                 else (.[length / 2 - 1] + .[length / 2]) / 2 end;
        {name: $who, runs: length, startup_ms: (map(.startup_ms) | median),
         startup_min_ms: (map(.startup_ms) | min), startup_max_ms: (map(.startup_ms) | max),
         startup_cpu_ms: (map(.startup_cpu_ms) | median), rss_MiB: (map(.rss_MiB) | median)}' \
        "$J"/startup-"$who"-*.json >"$J/startup-$who.json"
done
# The bare window's whole life (start, one GET, exit) as /usr/bin/time sees it, for comparison.
"$BUILD/bench/startup/startup-probe" --name peer-exit --page "$PAGE" --runs 1 \
    -- /usr/bin/time -f '%e s %M KiB' -o "$J/peer-time.txt" "$BUILD/bench/startup/startup-peer" '{PORT}' >/dev/null || true

# --- Processor time idle and latched, against the simulated building ----------------------------
# Processor time of all threads of a process so far, in ns (/proc/PID/task/*/schedstat: finer
# than the 10 ms ticks of /proc/PID/stat).
runns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ t += $1 } END { printf "%.0f\n", t }'; }
cpu_percent() { # PID SECONDS -> percent of one processor
    local a b
    a=$(runns "$1"); sleep "$2"; b=$(runns "$1")
    LC_ALL=C awk -v a="$a" -v b="$b" -v s="$2" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 / s * 100 }'
}
free_port() { # a port that was free a moment ago on 127.0.0.1
    "$BUILD/bench/startup/startup-probe" --free-port
}
say "processor time (${CPU_SECONDS} s each)"
SIM_PORT=$(free_port)
"$BUILD/tools/harvest-sim/harvest-sim" --port "$SIM_PORT" >/dev/null 2>&1 &
pids+=($!)
for i in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$SIM_PORT/harvest.htm" && break; sleep 0.1; done
cpu_run() { # STATE -> percent of kelvane over CPU_SECONDS, the bare window beside it
    local dir=$WORK/cpu-$1
    mkdir -p "$dir"
    printf '[Data]\r\nURL=http://127.0.0.1:%s/harvest.htm\r\n\r\n[QaxAdded]\r\nCheckMerrowindIntMinutes=1\r\nCauseAlarmTture=18\r\nOnOff0LimitCreep=5\r\n\r\n' "$SIM_PORT" >"$dir/Wy3ini.txt"
    "$BUILD/app/kelvane" --folder "$dir" >/dev/null 2>&1 &
    local k=$!
    pids+=($k)
    sleep 3
    cpu_percent "$k" "$CPU_SECONDS"
    kill "$k"
}
curl -s -o /dev/null "http://127.0.0.1:$SIM_PORT/control?mode=ok&temp=21&rate=0&stalled=0"
CPU_IDLE=$(cpu_run idle)
curl -s -o /dev/null "http://127.0.0.1:$SIM_PORT/control?temp=15&rate=0"
CPU_LATCHED=$(cpu_run latched)
"$BUILD/bench/startup/startup-peer" 9 --stay >/dev/null 2>&1 &
peer=$!
pids+=($peer)
sleep 3
CPU_PEER=$(cpu_percent "$peer" "$CPU_SECONDS")
kill "$peer"

LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

# --- The table -----------------------------------------------------------------------------------
sj() { jq -r ".$2" "$J/startup-$1.json"; }
H_CLI=$(jqval bench_http_throughput BM_HttpCliVersusCurl httpcli_MBps); H_CURL=$(jqval bench_http_throughput BM_HttpCliVersusCurl curl_MBps)
S_CLI=$(jqval bench_http_throughput BM_HttpCliVersusCurlTls httpcli_MBps); S_CURL=$(jqval bench_http_throughput BM_HttpCliVersusCurlTls curl_MBps)
GAP_HTTP=$(jqval bench_http_throughput BM_HttpCliVersusCurl max_tick_gap_ms); GAP_TLS=$(jqval bench_http_throughput BM_HttpCliVersusCurlTls max_tick_gap_ms)
L_READ=$(jqval bench_page_lines BM_CountPageLinesShortLines bytes_per_second); L_PLAIN=$(jqval bench_page_lines BM_PlainCountShortLines bytes_per_second)
LL_READ=$(jqval bench_page_lines BM_PageLinesWorstCase bytes_per_second); LL_PLAIN=$(jqval bench_page_lines BM_PlainCountLongLines bytes_per_second)
MB=1048576
largename() { echo "BM_LargePageCheck/shape:$1/bytes:$2/iterations:1/real_time"; }
SMALL=$(largename 1 4096)
SMALL_RSS=$(jqval bench_large_page "$SMALL" rss_after_MB)
LOOKUP_GAP=$(jqval bench_large_page BM_SlowLookupCheck/iterations:1/real_time longest_block_ms)
largest() { # the largest value of FIELD over the large-page checks
    [ -f "$J/bench_large_page.json" ] || { echo nan; return; }
    jq -r --arg f "$1" '[.benchmarks[] | select(.name | startswith("BM_LargePageCheck")) | .[$f]] | max' "$J/bench_large_page.json"
}
VIEW_GAP=$(largest longest_block_ms)
VIEW_OWN=$(largest longest_own_ms)
P_MS=$(sj peer startup_ms); K_MS=$(sj kelvane startup_ms)
P_RSS=$(sj peer rss_MiB); K_RSS=$(sj kelvane rss_MiB)
P_CPU=$(sj peer startup_cpu_ms); K_CPU=$(sj kelvane startup_cpu_ms)

size_label() { LC_ALL=C awk -v b="$1" 'BEGIN { if (b >= 1073741824) printf "%g GiB", b / 1073741824; else if (b >= 1048576) printf "%g MiB", b / 1048576; else printf "%g KiB", b / 1024 }'; }

sed -n '/^<!-- long soak: written by make soak-long/,/^<!-- end of the long soak -->/p' "$DOCS/benchmarks.md" \
    >"$WORK/long-soak.md" 2>/dev/null || true
{
    echo "# Benchmarks"
    echo
    echo "Written by \`make bench\` (tools/bench-report/bench-report.sh) on $(date -u '+%Y-%m-%d %H:%M UTC'),"
    echo "$(nproc) processors, load average $LOAD_BEFORE before and $LOAD_AFTER after the run."
    echo "Every figure stands beside its peer measured in the same run; a load average above the"
    echo "number of processors means other work shared the machine, and times of one run then vary."
    echo
    echo "| Figure | Kelvane | Peer | Ratio | Goal |"
    echo "|---|---|---|---|---|"
    echo "| Body throughput over HTTP, MB/s (peer: curl) | $(r "$H_CLI" 0) | $(r "$H_CURL" 0) | $(ratio "$H_CLI" "$H_CURL") | ≥ 0.8 |"
    echo "| Body throughput over HTTPS, MB/s (peer: curl) | $(r "$S_CLI" 0) | $(r "$S_CURL" 0) | $(ratio "$S_CLI" "$S_CURL") | ≥ 0.95 |"
    echo "| Finding every line of a page of short lines, MB/s (peer: a plain line-end count) | $(r "$(LC_ALL=C awk -v v="$L_READ" 'BEGIN{print v/1e6}')" 0) | $(r "$(LC_ALL=C awk -v v="$L_PLAIN" 'BEGIN{print v/1e6}')" 0) | $(ratio "$L_READ" "$L_PLAIN") | |"
    echo "| Finding the read lines on a page of one long line, MB/s (peer: a plain line-end count) | $(r "$(LC_ALL=C awk -v v="$LL_READ" 'BEGIN{print v/1e6}')" 0) | $(r "$(LC_ALL=C awk -v v="$LL_PLAIN" 'BEGIN{print v/1e6}')" 0) | $(ratio "$LL_READ" "$LL_PLAIN") | |"
    echo "| Longest window stall during a download over HTTP / HTTPS, ms | $(r "$GAP_HTTP") / $(r "$GAP_TLS") | 50 | | < 50 |"
    echo "| Longest window stall while a page of up to 2 GiB is viewed and read, ms (less waits for a processor) | $(r "$VIEW_GAP") ($(r "$VIEW_OWN")) | 50 | | < 50 |"
    echo "| Longest window stall during a 2 s name lookup, ms | $(r "$LOOKUP_GAP") | 50 | | < 50 |"
    echo "| Start-up to the first request, ms (peer: a bare Qt window making one GET), median of $STARTUP_RUNS | $(r "$K_MS") | $(r "$P_MS") | $(ratio "$K_MS" "$P_MS") | ≤ 1.3 |"
    echo "| Processor time used until the first request, ms (peer: the bare window), median | $(r "$K_CPU") | $(r "$P_CPU") | $(ratio "$K_CPU" "$P_CPU") | |"
    echo "| Resident memory after the first check, MiB (peer: the bare window after its GET) | $(r "$K_RSS") | $(r "$P_RSS") | $(ratio "$K_RSS" "$P_RSS") | |"
    echo "| Processor time idle, % of one processor over ${CPU_SECONDS} s (peer: the bare window) | $(r "$CPU_IDLE" 3) | $(r "$CPU_PEER" 3) | | |"
    echo "| Processor time with the alarm latched, % over ${CPU_SECONDS} s (peer: the bare window) | $(r "$CPU_LATCHED" 3) | $(r "$CPU_PEER" 3) | | |"
    echo
    echo "## One whole check by page size"
    echo
    echo "Through the real window (offscreen): GET, download, storing, the document view, the reading"
    echo "and the evaluation. The peer is the time curl would take to receive the same bytes at its"
    echo "rate measured above. The next two columns count from the moment the page's last byte was"
    echo "sent: until the check has ended, and until the window thread first finds the page's"
    echo "beginning in the view. The view is bounded: it holds at"
    echo "most the page's first 256 KiB, and the whole page stays in the stored file the view's note names."
    echo "Memory growth is against the check of a 4 KiB page (goal: within 64 MB). The longest stall"
    echo "is the longest time the window thread handled no event (goal: under 50 ms); in brackets the"
    echo "same less the time the thread sat ready but waiting for a processor taken by other work."
    echo
    echo "| Page | Shape | Whole check, ms | Peer: the bytes at curl's rate, ms | After the last byte: check ends, ms | view shows the beginning, ms | Longest stall (own), ms | Peak MiB | Growth MiB |"
    echo "|---|---|---|---|---|---|---|---|---|"
    : >"$WORK/chart.dat"
    for shape in 1 0; do
        for bytes in 4096 65536 1048576 16777216 268435456 2147483648; do
            n=$(largename "$shape" "$bytes")
            full=$(jqval bench_large_page "$n" full_ms)
            check=$(jqval bench_large_page "$n" check_ms)
            view=$(jqval bench_large_page "$n" view_ms)
            peer=$(LC_ALL=C awk -v b="$bytes" -v rate="$H_CURL" 'BEGIN { if (rate == "nan") print "nan"; else print b / (rate * 1e6) * 1000 }')
            echo "| $(size_label "$bytes") | $([ "$shape" = 1 ] && echo lines || echo one line) | $(r "$full") | $(r "$peer") | $(r "$check") | $(r "$view") | $(r "$(jqval bench_large_page "$n" longest_block_ms)") ($(r "$(jqval bench_large_page "$n" longest_own_ms)")) | $(r "$(jqval bench_large_page "$n" peak_MB)") | $(r "$(jqval bench_large_page "$n" growth_MB)") |"
            if [ "$shape" = 1 ] && [ "$bytes" -le 268435456 ]; then
                echo "$bytes $full $view $peer" >>"$WORK/chart.dat"
            fi
        done
    done
    echo
    echo "![One check by page size](benchmarks.png)"
    echo
    echo "## Other figures"
    echo
    echo "| Benchmark | Time | Unit |"
    echo "|---|---|---|"
    for f in "$J"/bench_*.json; do
        case $(basename "$f") in bench_http_throughput.json | bench_page_lines.json | bench_large_page.json) continue ;; esac
        jq -r '.benchmarks[] | select((.aggregate_name // "median") == "median") | "| \(.name) | \(.real_time | . * 100 | round / 100) | \(.time_unit) |"' "$f"
    done
    echo
    echo "The bare window's whole life (start, one GET, exit) under /usr/bin/time: $(cat "$J/peer-time.txt" 2>/dev/null | tail -1)."
    # The long soak's section (make soak-long) is kept as that run wrote it.
    if [ -s "$WORK/long-soak.md" ]; then
        echo
        cat "$WORK/long-soak.md"
    fi
} >"$DOCS/benchmarks.md.new"
mv "$DOCS/benchmarks.md.new" "$DOCS/benchmarks.md"

[ -s "$WORK/chart.dat" ] && gnuplot <<GP
set terminal pngcairo size 900,560 font ",10"
set output "$DOCS/benchmarks.png"
set title "One whole check by page size (a page of short lines)"
set logscale xy
set xlabel "page size"
set format x "%.0s %cB"
set ylabel "ms"
set key left top
set grid
plot "$WORK/chart.dat" using 1:2 with linespoints title "whole check (request to evaluation)", \
     "$WORK/chart.dat" using 1:3 with linespoints title "last byte sent until the view shows the beginning", \
     "$WORK/chart.dat" using 1:4 with linespoints dashtype 2 title "curl receiving the same bytes"
GP
say "written $DOCS/benchmarks.md and $DOCS/benchmarks.png"
