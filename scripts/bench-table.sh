#!/usr/bin/env bash
# Builds the benchmarks (bench/) and prints one table: each case, the library's figure on the
# Qualcomm-like and the Mali-like emulated runtime, each peer, and the ratio. All figures come
# from this one run on this machine, measured side by side; compare ratios, not absolute times.
#
#   scripts/bench-table.sh [--quick | --table-only]
#
# --table-only prints the table again from the results of the last run.
# Environment: VERUZ_BENCH_BUILD (build dir, default build-bench), VERUZ_BENCH_MIN_TIME (seconds
# per benchmark, default 2; --quick sets 0.3). Raw results stay in $build/bench-results/.
# Needs: Google Benchmark, OpenCV (libopencv-dev, for the peers; skipped without it), valgrind
# (for the instruction counts; skipped without it), python3. Takes a few minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VERUZ_BENCH_BUILD:-$root/build-bench}
min_time=${VERUZ_BENCH_MIN_TIME:-2}
if [ "${1:-}" = "--quick" ]; then min_time=0.3; fi
jobs=$(nproc 2>/dev/null || echo 2)
out=$build/bench-results
if [ "${1:-}" != "--table-only" ]; then
rm -rf "$out"
mkdir -p "$out" "$build/camera-cache"

cmake -S "$root" --preset bench -B "$build" >/dev/null
targets=(api_bench setup_bench devsim_all)
for t in pocl_bench peers_bench host_cost; do
  if grep -q "^$t:" <(cmake --build "$build" --target help 2>/dev/null | sed 's/^\.\.\. //; s/$/:/'); then
    targets+=("$t")
  fi
done
cmake --build "$build" -j"$jobs" --target "${targets[@]}" >/dev/null
bin=$build/bench

# Each benchmark process gets a PoCL kernel cache of its own, empty at the start, so that the
# first frame of the library benchmark includes the runtime's kernel compilation.
fresh_cache() { local d="$out/pocl-cache-$1"; rm -rf "$d"; mkdir -p "$d"; echo "$d"; }
gbench() {  # gbench NAME ENV... -- BINARY ARGS...
  local name=$1; shift
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  echo "bench-table: running $name" >&2
  env "${envs[@]}" "$@" --benchmark_min_time="$min_time" --benchmark_out="$out/$name.json" \
      --benchmark_out_format=json >"$out/$name.log" 2>&1 || echo "bench-table: $name failed (see $out/$name.log)" >&2
}

for profile in qualcomm mali; do
  gbench "api_$profile" LD_LIBRARY_PATH="$build/devicesim/$profile" VERUZ_SIM_PROFILE="$profile" \
         POCL_CACHE_DIR="$(fresh_cache "api-$profile")" -- "$bin/api_bench"
done
if [ -x "$bin/pocl_bench" ]; then
  gbench pocl POCL_CACHE_DIR="$(fresh_cache pocl)" -- "$bin/pocl_bench"
fi
if [ -x "$bin/peers_bench" ]; then
  # OpenCV's OpenCL path reaches PoCL's CPU device through the host ICD loader: no emulated
  # runtime on the library path of this process.
  gbench peers LD_LIBRARY_PATH= OPENCV_OPENCL_DEVICE=:CPU: POCL_CACHE_DIR="$(fresh_cache peers)" \
         -- "$bin/peers_bench"
fi
# Set-up from source with PoCL's kernel cache off (a cold host compiler every time) against
# set-up from the binary cache file.
echo "bench-table: running setup" >&2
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

fi  # --table-only

python3 - "$out" "$root/bench/callgrind_costs.py" <<'EOF'
import glob, json, os, platform, subprocess, sys
out, costs = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.dirname(costs))
import callgrind_costs as cg

def load(name):
    path = os.path.join(out, name + ".json")
    if not os.path.exists(path):
        return {}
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

def get(src, key, field="ms"):
    v = src[0].get(key) if src else None
    return v.get(field) if v else None

Q, M, P, R, S = (load(n) for n in ("api_qualcomm", "api_mali", "pocl", "peers", "setup"))
ctx = (Q or R or ({}, {}))[1]

def fmt(v, unit="ms"):
    if v is None:
        return "n/a"
    return f"{v:.2f} {unit}" if unit else f"{v:.0f}"

def ratio(a, b):
    return f"{a / b:.2f}x" if a is not None and b else "n/a"

rows = []
def row(case, ours_q, ours_m, peer, peer_v, kind="speedup", unit="ms"):
    # speedup: peer / ours (above 1: ours faster); bound: ours / bound (how far from it)
    if kind == "speedup":
        rq, rm = ratio(peer_v, ours_q), ratio(peer_v, ours_m)
    else:
        rq, rm = ratio(ours_q, peer_v), ratio(ours_m, peer_v)
    rows.append((case, fmt(ours_q, unit), fmt(ours_m, unit), peer, fmt(peer_v, unit), rq, rm))

for d in ("dewarp8", "dewarp16"):
    q, m = get(Q, d), get(M, d)
    label = d + " 4000x3000->3840x2160"
    for key, name in (("cv_cpu", "OpenCV remap CPU all threads, mesh expanded"),
                      ("cv_cpu_premapped", "OpenCV remap CPU all threads, map precomputed"),
                      ("cv_cpu1", "OpenCV remap CPU 1 thread, mesh expanded"),
                      ("cv_cpu1_premapped", "OpenCV remap CPU 1 thread, map precomputed"),
                      ("cv_umat", "OpenCV UMat on PoCL, mesh expanded"),
                      ("cv_umat_premapped", "OpenCV UMat on PoCL, map precomputed")):
        row(label, q, m, name, get(R, f"{d}/{key}"))
    row(label, q, m, "bound: memcpy of the input frame (ours/bound)",
        get(R, "memcpy/input8" if d == "dewarp8" else "memcpy/input16"), kind="bound")
    row(label, q, m, "same kernel on plain PoCL, no library/emulator (ours/plain)",
        get(P, "pocl/" + d), kind="bound")
    row(label + " CPU ms/frame", get(Q, d, "cpu_ms"), get(M, d, "cpu_ms"),
        "OpenCV remap CPU all threads, mesh expanded", get(R, f"{d}/cv_cpu", "cpu_ms"))
    row(d + " first frame after creation", get(Q, "first_frame/" + d), get(M, "first_frame/" + d),
        "steady frame (first/steady)", q, kind="bound")
    row(d + " instance creation", get(Q, "first_frame/" + d, "create_ms"),
        get(M, "first_frame/" + d, "create_ms"), "-", None)
q8, q16 = get(Q, "dewarp8"), get(Q, "dewarp16")
if q8 and q16:
    rows.append(("dewarp16 per pixel byte vs dewarp8", "", "", "(16-bit time / 2) / 8-bit time",
                 "", f"{q16 / 2 / q8:.2f}x", "n/a"))
for f, label in (("fusion8", "fusion 8-bit 2x4000x3000, mask 1000x750"),
                 ("fusion_p10", "fusion packed-10 2x4000x3000, mask 1000x750")):
    q, m = get(Q, f), get(M, f)
    for key, name in (("cv_cpu", "OpenCV 2x warpAffine + blend, CPU all threads"),
                      ("cv_cpu1", "OpenCV 2x warpAffine + blend, CPU 1 thread"),
                      ("cv_umat", "OpenCV 2x warpAffine + blend, UMat on PoCL")):
        row(label, q, m, name, get(R, f"{f}/{key}"))
    if f == "fusion8":
        row(label, q, m, "same kernel on plain PoCL, no library/emulator (ours/plain)",
            get(P, "pocl/fusion8"), kind="bound")
for f in ("p10_unpack", "p10_pack"):
    q, m = get(Q, f), get(M, f)
    row(f + " 4000x3000", q, m, "plain C++ loop, 1 thread", get(R, f + "/cpp_loop"))
    row(f + " 4000x3000", q, m, "bound: memcpy of the packed frame (ours/bound)",
        get(R, "memcpy/packed10"), kind="bound")
src, cache = get(S, "BM_SetupFromSource"), get(S, "BM_SetupFromCache")
rows.append(("kernel set-up (Qualcomm-like)", "from cache " + fmt(cache), "", "from source, cold PoCL",
             fmt(src), ratio(src, cache), ""))

fwd = os.path.join(out, "cg-forward")
parts = sorted(p for p in glob.glob(fwd + ".*") if p.rsplit(".", 1)[1].isdigit())
if len(parts) >= 2:
    a, b = cg.totals(parts[0]), cg.totals(parts[1])
    rows.append(("one forwarded OpenCL call (instructions)", fmt((a - b) / 10000.0, "more"), "",
                 "direct call into the ICD loader", "0 more", "", ""))
for tag in ("4000x3000", "1920x1080"):
    parts = sorted(p for p in glob.glob(os.path.join(out, f"cg-dewarp-{tag}.*")) if p.rsplit(".", 1)[1].isdigit())
    if parts:
        inside, rt = (v / 4.0 for v in cg.own(parts[0], "ZMCDeWarpProcess", "libVERUZLib.so"))
        own = inside - rt
        rows.append((f"library host instructions per dewarp call, {tag} input", fmt(own, ""), "",
                     "runtime calls made from it (host side)", fmt(rt, ""), "", ""))

head = ("case", "ours Qualcomm-like", "ours Mali-like", "peer", "peer", "ratio Q", "ratio M")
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
load = os.getloadavg()
print(f"\nMachine: {model}, {cpu} CPUs at {mhz} MHz, {platform.system()} {platform.release()}; "
      f"load average at the end {load[0]:.1f}. Ratio: peer / ours (above 1: ours faster); for bound "
      f"and plain-PoCL rows ours / that figure.")
EOF
