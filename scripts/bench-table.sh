#!/usr/bin/env bash
# Builds the benchmarks (bench/) and prints one table: each case, the library's figure on the
# Qualcomm-like and the Mali-like emulated runtime, each peer, and the ratio. On a shared machine
# a ratio means something only between runs made side by side, so the benchmark processes run in
# rounds, ours and the peers alternating (Qualcomm-like, peers, Mali-like, plain PoCL, growth
# cases), and every ratio is the median of the per-round ratios; the load average at the start
# of each run is recorded and shown per row. Instruction counts (callgrind) do not depend on the
# load and are counted once.
#
#   scripts/bench-table.sh [--quick | --table-only]
#
# --table-only prints the table again from the results of the last run.
# Environment: VERUZ_BENCH_BUILD (build dir, default build-bench), VERUZ_BENCH_MIN_TIME (seconds
# per benchmark, default 1; --quick sets 0.3), VERUZ_BENCH_ROUNDS (default 3; --quick sets 2).
# Raw results stay in $build/bench-results/ (one folder per round).
# Needs: Google Benchmark, OpenCV (libopencv-dev, for the peers; skipped without it), valgrind
# (for the instruction counts; skipped without it), python3. Takes about fifteen minutes (the first
# run longer: PoCL compiles the kernels under callgrind once, cached in $build/pocl-cache-cg).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VERUZ_BENCH_BUILD:-$root/build-bench}
min_time=${VERUZ_BENCH_MIN_TIME:-1}
rounds=${VERUZ_BENCH_ROUNDS:-3}
if [ "${1:-}" = "--quick" ]; then min_time=0.3; rounds=2; fi
jobs=${VERUZ_BENCH_JOBS:-4}
out=$build/bench-results
if [ "${1:-}" != "--table-only" ]; then
rm -rf "$out"
mkdir -p "$out" "$build/camera-cache"

cmake -S "$root" --preset bench -B "$build" >/dev/null
targets=(api_bench setup_bench devsim_all)
for t in pocl_bench kernel_cost peers_bench host_cost; do
  if grep -q "^$t:" <(cmake --build "$build" --target help 2>/dev/null | sed 's/^\.\.\. //; s/$/:/'); then
    targets+=("$t")
  fi
done
cmake --build "$build" -j"$jobs" --target "${targets[@]}" >/dev/null
bin=$build/bench

# Round 1 gives each library process a PoCL kernel cache of its own, empty at the start, so that
# the first frame after creation includes the runtime's kernel compilation; later rounds reuse
# it and skip the first-frame cases.
fresh_cache() { local d="$out/pocl-cache-$1"; rm -rf "$d"; mkdir -p "$d"; echo "$d"; }
cache() { local d="$out/pocl-cache-$1"; mkdir -p "$d"; echo "$d"; }
gbench() {  # gbench ROUND NAME ENV... -- BINARY ARGS...
  local round=$1 name=$2; shift 2
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  local dir="$out/r$round"
  mkdir -p "$dir"
  echo "bench-table: round $round: $name" >&2
  cut -d' ' -f1 /proc/loadavg >"$dir/$name.load"
  env "${envs[@]}" "$@" --benchmark_min_time="$min_time" --benchmark_out="$dir/$name.json" \
      --benchmark_out_format=json >"$dir/$name.log" 2>&1 || echo "bench-table: $name failed (see $dir/$name.log)" >&2
}
# Cost growth on plain PoCL (kernel_cost): frame sizes, mesh node counts, mask sizes.
growth_cases=(
  "dewarp8-2mp dewarp8 1920 1080 33 25"
  "dewarp8-12mp dewarp8 4000 3000 33 25"
  "dewarp8-48mp dewarp8 8000 6000 33 25"
  "dewarp8-n9x7 dewarp8 4000 3000 9 7"
  "dewarp8-n17x13 dewarp8 4000 3000 17 13"
  "dewarp8-n65x49 dewarp8 4000 3000 65 49"
  "dewarp8-n129x97 dewarp8 4000 3000 129 97"
  "fusion8-2mp widefusion8 1920 1080 480 270"
  "fusion8-12mp widefusion8 4000 3000 1000 750"
  "fusion8-48mp widefusion8 8000 6000 2000 1500"
  "fusion8-m250x188 widefusion8 4000 3000 250 188"
  "fusion8-m2000x1500 widefusion8 4000 3000 2000 1500"
  "fusion8-m4000x3000 widefusion8 4000 3000 4000 3000"
)
growth() {  # growth ROUND
  local dir="$out/r$1"
  mkdir -p "$dir"
  echo "bench-table: round $1: growth cases" >&2
  for c in "${growth_cases[@]}"; do
    # shellcheck disable=SC2086
    set -- $c
    cut -d' ' -f1 /proc/loadavg >"$dir/kc-$1.load"
    POCL_CACHE_DIR="$(cache kc)" "$bin/kernel_cost" "$2" "$3" "$4" "$5" "$6" 12 \
        >"$dir/kc-$1.txt" 2>&1 || echo "bench-table: growth $1 failed" >&2
  done
}

for round in $(seq 1 "$rounds"); do
  filter=()
  if [ "$round" -gt 1 ]; then filter=(--benchmark_filter='^(dewarp|fusion|p10)'); fi
  for step in api_qualcomm peers api_mali api_qualcomm1t pocl growth; do
    case $step in
      api_qualcomm1t)
        # Ours on one thread (PoCL's pthread device with one worker), against OpenCV's 1-thread rows.
        gbench "$round" "$step" LD_LIBRARY_PATH="$build/devicesim/qualcomm" \
               VERUZ_SIM_PROFILE=qualcomm POCL_CACHE_DIR="$(cache api-qualcomm)" \
               POCL_MAX_PTHREAD_COUNT=1 -- "$bin/api_bench" --benchmark_filter='^dewarp(8|16)/' ;;
      api_*)
        profile=${step#api_}
        if [ "$round" = 1 ]; then c=$(fresh_cache "api-$profile"); else c=$(cache "api-$profile"); fi
        gbench "$round" "$step" LD_LIBRARY_PATH="$build/devicesim/$profile" \
               VERUZ_SIM_PROFILE="$profile" POCL_CACHE_DIR="$c" -- "$bin/api_bench" "${filter[@]}" ;;
      peers)
        # OpenCV's OpenCL path reaches PoCL's CPU device through the host ICD loader: no
        # emulated runtime on the library path of this process.
        if [ -x "$bin/peers_bench" ]; then
          gbench "$round" peers LD_LIBRARY_PATH= OPENCV_OPENCL_DEVICE=:CPU: \
                 POCL_CACHE_DIR="$(cache peers)" -- "$bin/peers_bench"
        fi ;;
      pocl)
        if [ -x "$bin/pocl_bench" ]; then
          gbench "$round" pocl POCL_CACHE_DIR="$(cache pocl)" -- "$bin/pocl_bench"
        fi ;;
      growth)
        if [ -x "$bin/kernel_cost" ]; then growth "$round"; fi ;;
    esac
  done
done

# Set-up from source with PoCL's kernel cache off (a cold host compiler every time) against
# set-up from the binary cache file.
echo "bench-table: running setup" >&2
cut -d' ' -f1 /proc/loadavg >"$out/setup.load"
LD_LIBRARY_PATH="$build/devicesim/qualcomm" VERUZ_SIM_PROFILE=qualcomm POCL_KERNEL_CACHE=0 \
  POCL_CACHE_DIR="$(fresh_cache setup)" "$bin/setup_bench" --benchmark_out="$out/setup.json" \
  --benchmark_out_format=json >"$out/setup.log" 2>&1 || echo "bench-table: setup failed" >&2

# Instruction counts under callgrind.
if [ -x "$bin/host_cost" ] && command -v valgrind >/dev/null; then
  echo "bench-table: counting instructions" >&2
  (cd "$out" && LD_LIBRARY_PATH= valgrind --tool=callgrind --callgrind-out-file="$out/cg-forward" \
      "$bin/host_cost" forward 10000 >"$out/cg-forward.log" 2>&1) || true
  for size in "4000 3000 3840 2160" "1920 1080 1280 720"; do
    tag=$(echo "$size" | awk '{print $1 "x" $2}')
    # shellcheck disable=SC2086
    (cd "$out" && LD_LIBRARY_PATH="$build/devicesim/qualcomm" VERUZ_SIM_PROFILE=qualcomm \
        POCL_CACHE_DIR="$out/pocl-cache-api-qualcomm" valgrind --tool=callgrind \
        --callgrind-out-file="$out/cg-dewarp-$tag" "$bin/host_cost" dewarp $size 4 \
        >"$out/cg-dewarp-$tag.log" 2>&1) || true
  done
fi
# Kernel instructions per output pixel on PoCL (1284 x 722, 4 frames), the kernel's own functions
# only. PoCL compiles for the CPU that valgrind presents (no AVX-512), in a cache of its own that
# is kept between runs.
if [ -x "$bin/kernel_cost" ] && command -v valgrind >/dev/null; then
  mkdir -p "$build/pocl-cache-cg"
  for k in "dewarp8 dewarp_filter_8bit_ION 33 25" "dewarp16 dewarp_filter_16bit_ION 33 25" \
           "wide8 dewarp_wide_8bit_ION 33 25" "wide16 dewarp_wide_16bit_ION 33 25" \
           "floor8 bilinear_floor_8bit 33 25" "fusion8 warpfusion_8bit_ION 321 180" \
           "widefusion8 warpfusion_wide_8bit_ION 321 180"; do
    # shellcheck disable=SC2086
    set -- $k
    echo "bench-table: counting $1 kernel instructions" >&2
    POCL_CACHE_DIR="$build/pocl-cache-cg" valgrind --tool=callgrind --instr-atstart=no \
        --toggle-collect="*$2*" --callgrind-out-file="$out/cg-kernel-$1" \
        "$bin/kernel_cost" "$1" 1284 722 "$3" "$4" 4 >"$out/cg-kernel-$1.log" 2>&1 || true
  done
fi

# The phone-side measure: Oclgrind's instruction histograms of each kernel (LLVM IR as a GPU
# compiler receives it, vector operations counted once), 1284 x 722, 11 x 7 nodes (blocks of
# 128 pixels, as the main job's 125), one frame.
if [ -x "$bin/kernel_cost" ] && command -v oclgrind >/dev/null; then
  icd=$out/oclgrind-icd
  mkdir -p "$icd"
  for lib in /usr/lib/oclgrind /usr/lib64/oclgrind /usr/local/lib/oclgrind; do
    if [ -e "$lib/liboclgrind-rt-icd.so" ]; then echo "$lib/liboclgrind-rt-icd.so" >"$icd/oclgrind.icd"; fi
  done
  for k in dewarp8 wide8 dewarp16 wide16 floor8 fusion8 widefusion8; do
    echo "bench-table: Oclgrind instruction counts of $k" >&2
    nodes="11 7"; case $k in *fusion8) nodes="321 180" ;; esac
    # shellcheck disable=SC2086
    OCL_ICD_VENDORS="$icd" oclgrind --inst-counts "$bin/kernel_cost" "$k" 1284 722 $nodes 1 \
        >"$out/og-$k.txt" 2>&1 || echo "bench-table: Oclgrind count of $k failed" >&2
  done
fi

fi  # --table-only

python3 - "$out" "$root/bench/callgrind_costs.py" <<'EOF'
import glob, json, os, platform, statistics, sys
out, costs = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.dirname(costs))
import callgrind_costs as cg
import oclgrind_costs as og

rounds = sorted((d for d in glob.glob(os.path.join(out, "r*")) if d[len(out) + 2:].isdigit()),
                key=lambda d: int(d[len(out) + 2:]))

def parse(path):
    if not os.path.exists(path):
        return {}, {}
    with open(path) as f:
        data = json.load(f)
    res = {}
    for b in data.get("benchmarks", []):
        key = b["name"].split("/min_time")[0].split("/real_time")[0].split("/iterations")[0].split("/manual_time")[0]
        if b.get("error_occurred"):
            res[key] = None
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        res[key] = dict(ms=b["real_time"] * scale, **{k: v for k, v in b.items() if k in ("create_ms", "cpu_ms", "kernel_ms")})
    return res, data.get("context", {})

def read_load(path):
    try:
        with open(path) as f:
            return float(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None

class Source:
    """One benchmark process, run once per round (or once): its results and the load at each start."""
    def __init__(self, name, dirs):
        self.runs = [parse(os.path.join(d, name + ".json")) for d in dirs]
        self.loads = [read_load(os.path.join(d, name + ".load")) for d in dirs]
        self.ctx = next((c for _, c in self.runs if c), {})
    def values(self, key, field="ms"):
        return [((r.get(key) or {}).get(field) if key else None) for r, _ in self.runs]

Q, M, P, R = (Source(n, rounds) for n in ("api_qualcomm", "api_mali", "pocl", "peers"))
Q1 = Source("api_qualcomm1t", rounds)
S = Source("setup", [out])
ctx = Q.ctx or R.ctx

def med(vals):
    vals = [v for v in vals if v is not None]
    return statistics.median(vals) if vals else None

def per_round(a, b, f):
    """Median over the rounds of f(a_r, b_r), both figures from the same round."""
    return med([f(x, y) if x is not None and y else None for x, y in zip(a, b)])

def fmt(v, unit="ms"):
    if v is None:
        return "n/a"
    return f"{v:.2f} {unit}" if unit else f"{v:.0f}"

def fx(v):
    return f"{v:.2f}x" if v is not None else "n/a"

def load_text(loads):
    vals = [l for l in loads if l is not None]
    if not vals:
        return ""
    return f"{min(vals):.1f}-{max(vals):.1f}" if max(vals) - min(vals) >= 0.1 else f"{vals[0]:.1f}"

rows = []
def row(case, q, m, peer, peer_src, peer_key, field="ms", kind="speedup"):
    # q, m: keys in the Qualcomm-like and Mali-like sources (None: no figure)
    qv, mv, pv = Q.values(q, field), M.values(m, field), peer_src.values(peer_key, field)
    if kind == "speedup":  # peer / ours (above 1: ours faster)
        rq, rm = per_round(pv, qv, lambda p, o: p / o), per_round(pv, mv, lambda p, o: p / o)
    else:  # bound: ours / bound (how far from it)
        rq, rm = per_round(qv, pv, lambda o, p: o / p), per_round(mv, pv, lambda o, p: o / p)
    loads = (Q.loads if q else []) + (M.loads if m else []) + (peer_src.loads if peer_key else [])
    rows.append((case, fmt(med(qv)), fmt(med(mv)), peer, fmt(med(pv)), fx(rq), fx(rm),
                 load_text(loads)))

for d in ("dewarp8", "dewarp16"):
    label = d + " 4000x3000->3840x2160"
    for key, name in (("cv_cpu", "OpenCV remap CPU all threads, mesh expanded"),
                      ("cv_cpu_premapped", "OpenCV remap CPU all threads, map precomputed"),
                      ("cv_cpu1", "OpenCV remap CPU 1 thread, mesh expanded"),
                      ("cv_cpu1_premapped", "OpenCV remap CPU 1 thread, map precomputed"),
                      ("cv_umat", "OpenCV UMat on PoCL, mesh expanded"),
                      ("cv_umat_premapped", "OpenCV UMat on PoCL, map precomputed"),
                      ("cv_cpu_fixed", "OpenCV remap CPU all threads, CV_16SC2 maps"),
                      ("cv_cpu1_fixed", "OpenCV remap CPU 1 thread, CV_16SC2 maps")):
        row(label, d, d, name, R, f"{d}/{key}")
    # OpenCV's fastest remap (precomputed float maps or CV_16SC2 maps), per round the faster of
    # the two measured in that round; named by the one faster in most rounds.
    for threads, keys in (("all threads", ("cv_cpu_premapped", "cv_cpu_fixed")),
                          ("1 thread", ("cv_cpu1_premapped", "cv_cpu1_fixed"))):
        a, b = (R.values(f"{d}/{k}") for k in keys)
        best = [min(x, y) if x is not None and y is not None else None for x, y in zip(a, b)]
        wins = sum(1 for x, y in zip(a, b) if x is not None and y is not None and y < x)
        named = "CV_16SC2 maps" if wins * 2 > len([v for v in best if v is not None]) else "float maps"
        if threads == "1 thread":  # ours on one thread too (Qualcomm-like only)
            qv, mv, ours = Q1.values(d), [None] * len(best), label + ", ours on 1 PoCL thread"
        else:
            qv, mv, ours = Q.values(d), M.values(d), label
        rq = per_round(best, qv, lambda p, o: p / o)
        rm = per_round(best, mv, lambda p, o: p / o)
        rows.append((ours, fmt(med(qv)), fmt(med(mv)),
                     f"OpenCV fastest remap CPU {threads} ({named})", fmt(med(best)), fx(rq),
                     fx(rm), load_text(Q.loads + M.loads + R.loads)))
    row(label, d, d, "bound: memcpy of the input frame, cached (ours/bound)", R,
        "memcpy/input8" if d == "dewarp8" else "memcpy/input16", kind="bound")
    if d == "dewarp8":
        row(label, d, d, "bound: memcpy 1 thread, frames from memory (ours/bound)", R,
            "memcpy_rotated/input8", kind="bound")
        row(label, d, d, "bound: memcpy all threads, frames from memory (ours/bound)", R,
            "memcpy_all/input8", kind="bound")
    row(label, d, d, "four-pixel kernel on plain PoCL, 32x16 groups (ours/plain)", P, "pocl/" + d,
        kind="bound")
    if d == "dewarp8":
        row(label, None, d, "plain PoCL, MediaTek 2x2 groups (ours/plain)", P, "pocl/dewarp8_2x2",
            kind="bound")
        row(label, None, d, "plain PoCL, 2x2 groups, frames mapped per frame (ours/plain)", P,
            "pocl/dewarp8_2x2_mapped", kind="bound")
    row(label + " CPU ms/frame", d, d, "OpenCV remap CPU all threads, mesh expanded", R,
        f"{d}/cv_cpu", field="cpu_ms")
    row(d + " first frame after creation", "first_frame/" + d, "first_frame/" + d,
        "steady frame (first/steady)", Q, d, kind="bound")
    row(d + " instance creation", "first_frame/" + d, "first_frame/" + d, "-", Q, None,
        field="create_ms")
rq = per_round(Q.values("dewarp16"), Q.values("dewarp8"), lambda a, b: a / 2 / b)
rows.append(("dewarp16 per pixel byte vs dewarp8", "", "", "(16-bit time / 2) / 8-bit time", "",
             fx(rq), "n/a", load_text(Q.loads)))
for f, label in (("fusion8", "fusion 8-bit 2x4000x3000, mask 1000x750"),
                 ("fusion_p10", "fusion packed-10 2x4000x3000, mask 1000x750")):
    for key, name in (("cv_cpu", "OpenCV 2x warpAffine + blend, CPU all threads"),
                      ("cv_cpu1", "OpenCV 2x warpAffine + blend, CPU 1 thread"),
                      ("cv_umat", "OpenCV 2x warpAffine + blend, UMat on PoCL")):
        row(label, f, f, name, R, f"{f}/{key}")
    if f == "fusion8":
        row(label, f, f, "same wide kernel on plain PoCL, no library/emulator (ours/plain)", P,
            "pocl/fusion8", kind="bound")
for f in ("p10_unpack", "p10_pack"):
    row(f + " 4000x3000", f, f, "plain C++ loop, 1 thread", R, f + "/cpp_loop")
    row(f + " 4000x3000", f, f, "bound: memcpy of the packed frame (ours/bound)", R,
        "memcpy/packed10", kind="bound")
src, cache = med(S.values("BM_SetupFromSource")), med(S.values("BM_SetupFromCache"))
rows.append(("kernel set-up (Qualcomm-like)", "from cache " + fmt(cache), "", "from source, cold PoCL",
             fmt(src), fx(src / cache) if src and cache else "n/a", "", load_text(S.loads)))

# Cost growth on plain PoCL: ns per output pixel (median over the rounds) and, per round, against
# the reference case of its group measured in the same round.
def kc(name):
    vals, loads = [], []
    for d in rounds:
        try:
            with open(os.path.join(d, f"kc-{name}.txt")) as f:
                kv = dict(l.split() for l in f if len(l.split()) == 2)
            vals.append(float(kv["ms"]) * 1e6 / float(kv["pixels"]))
        except (OSError, KeyError, ValueError):
            vals.append(None)
        loads.append(read_load(os.path.join(d, f"kc-{name}.load")))
    return vals, loads
for name, ref, label in (
        ("dewarp8-2mp", "dewarp8-12mp", "dewarp8 2 MP (1920x1080), 33x25 nodes"),
        ("dewarp8-12mp", "dewarp8-12mp", "dewarp8 12 MP (4000x3000), 33x25 nodes"),
        ("dewarp8-48mp", "dewarp8-12mp", "dewarp8 48 MP (8000x6000), 33x25 nodes"),
        ("dewarp8-n9x7", "dewarp8-12mp", "dewarp8 12 MP, 9x7 nodes"),
        ("dewarp8-n17x13", "dewarp8-12mp", "dewarp8 12 MP, 17x13 nodes"),
        ("dewarp8-n65x49", "dewarp8-12mp", "dewarp8 12 MP, 65x49 nodes"),
        ("dewarp8-n129x97", "dewarp8-12mp", "dewarp8 12 MP, 129x97 nodes"),
        ("fusion8-2mp", "fusion8-12mp", "fusion8 2 MP, mask 480x270"),
        ("fusion8-12mp", "fusion8-12mp", "fusion8 12 MP, mask 1000x750"),
        ("fusion8-48mp", "fusion8-12mp", "fusion8 48 MP, mask 2000x1500"),
        ("fusion8-m250x188", "fusion8-12mp", "fusion8 12 MP, mask 250x188"),
        ("fusion8-m2000x1500", "fusion8-12mp", "fusion8 12 MP, mask 2000x1500"),
        ("fusion8-m4000x3000", "fusion8-12mp", "fusion8 12 MP, mask 4000x3000 (full size)")):
    vals, loads = kc(name)
    refs, _ = kc(ref)
    if not any(v is not None for v in vals):
        continue
    rel = per_round(vals, refs, lambda a, b: a / b)
    rows.append(("growth, plain PoCL: " + label, fmt(med(vals), "ns/px"), "",
                 "per pixel against the 12 MP case of its group (33x25 nodes, mask 1000x750)", "",
                 fx(rel), "", load_text(loads)))

KERNELS = (("dewarp8", "dewarp 8-bit", "dewarp_filter_8bit_ION"),
           ("wide8", "dewarp 8-bit wide (ZMCDeWarpProcess)", "dewarp_wide_8bit_ION"),
           ("dewarp16", "dewarp 16-bit", "dewarp_filter_16bit_ION"),
           ("wide16", "dewarp 16-bit wide (ZMCDeWarpProcess)", "dewarp_wide_16bit_ION"),
           ("floor8", "lean bilinear floor, 8-bit", "bilinear_floor_8bit"),
           ("fusion8", "fusion 8-bit", "warpfusion_8bit_ION"),
           ("widefusion8", "fusion 8-bit wide (processing call)", "warpfusion_wide_8bit_ION"))
for k, label, kernel in KERNELS:
    path = os.path.join(out, "og-" + k + ".txt")
    try:
        with open(path) as f:
            pixels = next(int(l.split()[1]) for l in f if l.startswith("pixels"))
        ir, mem, div = og.costs(path, kernel, pixels)
        rows.append((f"Oclgrind per output pixel, {label}: IR instructions / memory ops / divisions",
                     f"{ir:.1f} / {mem:.2f} / {div:.2f}", "", "-", "", "", "", ""))
    except (OSError, StopIteration, SystemExit):
        pass
for k, label, _ in KERNELS:
    path = os.path.join(out, "cg-kernel-" + k)
    try:
        with open(path + ".log") as f:
            pixels = next(int(l.split()[1]) for l in f if l.startswith("pixels"))
        rows.append((f"kernel instructions per output pixel, {label} (callgrind, plain PoCL)",
                     f"{cg.totals(path) / (4.0 * pixels):.1f}", "", "-", "", "", "", ""))
    except (OSError, StopIteration, SystemExit):
        pass

fwd = os.path.join(out, "cg-forward")
parts = sorted(p for p in glob.glob(fwd + ".*") if p.rsplit(".", 1)[1].isdigit())
if len(parts) >= 2:
    a, b = cg.totals(parts[0]), cg.totals(parts[1])
    rows.append(("one forwarded OpenCL call (instructions)", fmt((a - b) / 10000.0, "more"), "",
                 "direct call into the ICD loader", "0 more", "", "", ""))
for tag in ("4000x3000", "1920x1080"):
    parts = sorted(p for p in glob.glob(os.path.join(out, f"cg-dewarp-{tag}.*")) if p.rsplit(".", 1)[1].isdigit())
    if parts:
        inside, rt = (v / 4.0 for v in cg.own(parts[0], "ZMCDeWarpProcess", "libVERUZLib.so"))
        own = inside - rt
        rows.append((f"library host instructions per dewarp call, {tag} input", fmt(own, ""), "",
                     "runtime calls made from it (host side)", fmt(rt, ""), "", "", ""))

head = ("case", "ours Qualcomm-like", "ours Mali-like", "peer", "peer", "ratio Q", "ratio M", "load")
widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
print(line(head))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print(line(r))
cpu = ctx.get("num_cpus", "?")
mhz = ctx.get("mhz_per_cpu", "?")
model = "?"
try:
    with open("/proc/cpuinfo") as f:
        model = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
except Exception:
    pass
print(f"\nMachine: {model}, {cpu} CPUs at {mhz} MHz, {platform.system()} {platform.release()}; "
      f"{len(rounds)} rounds. Times: median over the rounds. Ratio: median over the rounds of the "
      f"ratio within one round, peer / ours (above 1: ours faster); for bound and plain-PoCL rows "
      f"ours / that figure. Load: 1-minute load average at the start of the row's runs (min-max).")
EOF
