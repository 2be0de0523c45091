#!/usr/bin/env bash
# Applies the project's naming style (CONTRIBUTING.md, .clang-tidy) to the whole tree, in place.
# Re-runnable and idempotent: a second run on its own output changes nothing.
#
#   scripts/apply-naming.sh            JOBS=N sets the clang-tidy jobs (default: all cores)
#
# 1. Renames that clang-tidy cannot derive, as whole-word text edits: the abbreviated namespaces
#    (vw, dwtest, ...) to whole words, the tool's requested rectangle vw::DewarpRegion to
#    RequestedRegion (the library's DewarpRegion is the derived region with crop), and the chroma
#    plane offsets to uvIn/uvOut everywhere.
# 2. Compile databases for every configuration that compiles C++ of this tree: the host build
#    with tests, tool, benchmarks and the Python helper library; the libFuzzer targets; the
#    AArch64 cross build (when its compiler is installed); the packaging consumer. Merged into
#    one database: each C++ file once per distinct set of -D flags.
# 3. clang-tidy's readability-identifier-naming over the merged database, its fixes merged and
#    applied by clang-apply-replacements (a name seen by several files is renamed once).
# 4. The renames carried into the text that names code: scripts/mutations.txt (each entry's
#    from/to lines, per file) and the code spans of docs/*.md and the folders' README.md files.
# 5. clang-format over the tree, then a report of every mutation entry that no longer applies.
#
# Needs cmake, clang-tidy, clang-apply-replacements, run-clang-tidy and python3 with PyYAML;
# clang++-15 and aarch64-linux-gnu-g++ when present. Work files go to build-naming/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$root/build-naming
tidy=${CLANG_TIDY:-clang-tidy}
mkdir -p "$work"
start=$(date +%s)

# ---- 1. text renames -----------------------------------------------------------------------
python3 - <<'EOF'
import re, subprocess
files = subprocess.run(["git", "ls-files", "*.cpp", "*.h", "*.c", "*.md", "*.txt", "*.py", "*.sh"],
                       capture_output=True, text=True, check=True).stdout.split()
# Namespaces: abbreviations to whole words. Only namespace positions are touched: after
# `namespace`, before `::`, in `using namespace X;`.
namespaces = {
    "vw": "tool", "dwtest": "dewarp_test", "wftest": "warpfusion_test", "restest": "resource_test",
    "enginetest": "engine_test", "loadertest": "loader_test", "relfuzz": "reliability_fuzz",
    "rel": "reliability", "vzm": "motion", "vzt": "motion_test", "devsim": "devicesim",
    "devsim_ctl": "devicesim_control", "e2e": "end_to_end", "fakecl": "fake_opencl",
    "blendcases": "blend_cases", "packed10cases": "packed10_cases", "ref": "reference",
}
ns_alt = "|".join(sorted(namespaces, key=len, reverse=True))
ns_decl = re.compile(r"(\bnamespace\s+(?:[a-z_][a-z0-9_]*::)*)(" + ns_alt + r")\b")
ns_nested = re.compile(r"(\bnamespace\s+[a-z_][a-z0-9_:]*::)(" + ns_alt + r")\b")
ns_use = re.compile(r"(?<![A-Za-z0-9_.>\"'/-])(" + ns_alt + r")::(?=[A-Za-z_~])")
ns_after = re.compile(r"(\b[a-z_][a-z0-9_]*::)(" + ns_alt + r")::(?=[A-Za-z_~])")

def rename_namespaces(text):
    for _ in range(3):  # nested spellings (veruz::ref::, namespace veruz::ref) need a second pass
        text = ns_decl.sub(lambda m: m.group(1) + namespaces[m.group(2)], text)
        text = ns_nested.sub(lambda m: m.group(1) + namespaces[m.group(2)], text)
        text = ns_use.sub(lambda m: namespaces[m.group(1)] + "::", text)
        text = ns_after.sub(lambda m: m.group(1) + namespaces[m.group(2)] + "::", text)
    return text

# The tool's requested rectangle: every DewarpRegion of the tool and its tests that is not the
# library's (veruz::DewarpRegion, or a file of the library that names it unqualified).
tool_dirs = ("tools/", "tests/tool/", "tests/motion/")
requested = re.compile(r"(?<![A-Za-z0-9_:])(tool::)?DewarpRegion\b")
# The chroma plane offsets: one spelling, uvIn / uvOut.
offsets = {"in_uv": "uvIn", "out_uv": "uvOut", "inUv": "uvIn", "outUv": "uvOut"}
offsets_re = re.compile(r"\b(" + "|".join(offsets) + r")\b")
# The separate chroma planes of the kernel tests: inUVPlane / outUVPlane (as the library's inUVMem).
planes = {"inUV": "inUVPlane", "outUV": "outUVPlane"}
planes_re = re.compile(r"\b(inUV|outUV)\b")

changed = 0
for path in files:
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except (UnicodeDecodeError, FileNotFoundError, IsADirectoryError):
        continue
    new = text
    if not path.endswith((".py", ".sh")) and path != "scripts/apply-naming.sh":
        new = rename_namespaces(new)
    if path.startswith(tool_dirs) and path.endswith((".cpp", ".h")):
        new = requested.sub(lambda m: (m.group(1) or "") + "RequestedRegion", new)
    elif path.endswith(".md") or path == "scripts/mutations.txt":
        new = new.replace("vw::DewarpRegion", "tool::RequestedRegion")
        new = new.replace("tool::DewarpRegion", "tool::RequestedRegion")
    if path.endswith((".cpp", ".h")) or path == "scripts/mutations.txt":
        new = offsets_re.sub(lambda m: offsets[m.group(1)], new)
        if path.startswith("tests/") or path == "scripts/mutations.txt":
            new = planes_re.sub(lambda m: planes[m.group(1)], new)
    if new != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(new)
        changed += 1
print(f"apply-naming: text renames changed {changed} files")
EOF

# ---- 2. compile databases ------------------------------------------------------------------
cxx=()
if command -v clang++-15 >/dev/null; then cxx=(-DCMAKE_C_COMPILER=clang-15 -DCMAKE_CXX_COMPILER=clang++-15); fi
configure() {  # configure DIR ARGS...: a compile database in $work/DIR, quietly
    local dir=$1
    shift
    if ! cmake -S "$root" -B "$work/$dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >"$work/$dir.log" 2>&1; then
        echo "apply-naming: configuring $dir failed (see $work/$dir.log)" >&2
        return 1
    fi
}
dbs=()
configure host -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERUZ_BUILD_TESTS=ON -DVERUZ_BUILD_TOOLS=ON \
    -DVERUZ_BUILD_BENCH=ON -DVERUZ_BUILD_PYTHON=ON "${cxx[@]}"
dbs+=("$work/host/compile_commands.json")
if [ ${#cxx[@]} -gt 0 ]; then
    configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERUZ_FUZZ=ON -DVERUZ_BUILD_TOOLS=OFF "${cxx[@]}"
    dbs+=("$work/fuzz/compile_commands.json")
else
    echo "apply-naming: no clang++-15, the fuzz-only files are not covered" >&2
fi
if command -v aarch64-linux-gnu-g++ >/dev/null; then
    configure cross -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERUZ_BUILD_TESTS=ON
    dbs+=("$work/cross/compile_commands.json")
else
    echo "apply-naming: no aarch64-linux-gnu-g++, the cross-only files are not covered" >&2
fi
# Sources compiled by the build (the kernel program text, the embedded .cl) are generated into the
# build tree: the build dirs' own files are left out, so nothing has to be built first.
python3 - "$root" "$work/merged" "${dbs[@]}" <<'EOF'
import json, os, shlex, sys
root, out, dbs = sys.argv[1], sys.argv[2], sys.argv[3:]
os.makedirs(out, exist_ok=True)
seen, merged = set(), []
def defines(args):
    return tuple(sorted(a for a in args if a.startswith(("-D", "-U"))))
for db in dbs:
    for e in json.load(open(db)):
        f = os.path.normpath(os.path.join(e["directory"], e["file"]))
        rel = os.path.relpath(f, root)
        if rel.startswith(("build", "..")) or not rel.endswith((".cpp", ".cc", ".cxx")):
            continue
        args = e.get("arguments") or shlex.split(e["command"])
        key = (f, defines(args))
        if key in seen:
            continue
        seen.add(key)
        merged.append(e)
# The packaging consumer is compiled against the installed headers by a test of its own; here
# against the source tree's, which the installed ones are copied from.
consumer = os.path.join(root, "tests/packaging/consumer/main.cpp")
if os.path.exists(consumer):
    merged.append({"directory": root, "file": consumer,
                   "arguments": ["c++", "-std=c++17", "-I" + root, "-I" + root + "/VERUZLib",
                                 "-I" + root + "/GPUEng", "-I" + root + "/clruntime",
                                 "-DCL_TARGET_OPENCL_VERSION=200", "-c", consumer]})
json.dump(merged, open(os.path.join(out, "compile_commands.json"), "w"), indent=1)
print(f"apply-naming: {len(merged)} translation units ({len(seen)} distinct) from {len(dbs)} builds")
EOF

# ---- 3. clang-tidy fixes ---------------------------------------------------------------------
rm -rf "$work/fixes" && mkdir -p "$work/fixes"
run-clang-tidy -clang-tidy-binary "$(command -v "$tidy")" -p "$work/merged" -j "$jobs" -quiet \
    -export-fixes "$work/fixes/all.yaml" >"$work/tidy.log" 2>&1 || true
if grep -q -E 'error: |Error while processing' "$work/tidy.log"; then
    echo "apply-naming: clang-tidy reported errors (first ones below; all in $work/tidy.log)" >&2
    grep -E 'error: ' "$work/tidy.log" | sort -u | head -20 >&2
    exit 1
fi
# The rename map of each file (old text -> new text at every replaced spot), before applying.
python3 - "$root" "$work" <<'EOF'
import collections, json, os, sys, yaml
root, work = sys.argv[1], sys.argv[2]
path = os.path.join(work, "fixes", "all.yaml")
if not os.path.exists(path):
    json.dump({}, open(os.path.join(work, "renames.json"), "w"))
    print("apply-naming: no fixes")
    sys.exit(0)
doc = yaml.safe_load(open(path)) or {}
per_file = collections.defaultdict(collections.Counter)
contents = {}
names = set()
for d in doc.get("Diagnostics") or []:
    msg = d.get("DiagnosticMessage", {})
    for r in msg.get("Replacements") or []:
        f = r["FilePath"]
        if f not in contents:
            try:
                contents[f] = open(f, "rb").read()
            except OSError:
                continue
        old = contents[f][r["Offset"]:r["Offset"] + r["Length"]].decode()
        if old and old != r["ReplacementText"]:
            per_file[os.path.relpath(f, root)][(old, r["ReplacementText"])] += 1
            names.add(old)
renames = {f: {} for f in per_file}
for f, counts in per_file.items():
    for (old, new), _ in counts.most_common():
        renames[f].setdefault(old, new)
json.dump(renames, open(os.path.join(work, "renames.json"), "w"), indent=1, sort_keys=True)
print(f"apply-naming: {len(names)} names renamed in {len(renames)} files")
EOF
if [ -s "$work/fixes/all.yaml" ]; then
    clang-apply-replacements "$work/fixes"
fi

# ---- 4. the text that names code -----------------------------------------------------------
python3 - "$root" "$work" <<'EOF'
import collections, json, os, re, subprocess, sys
root, work = sys.argv[1], sys.argv[2]
renames = json.load(open(os.path.join(work, "renames.json")))
word = lambda old: re.compile(r"(?<![A-Za-z0-9_])" + re.escape(old) + r"(?![A-Za-z0-9_])")

def apply(text, mapping):
    for old, new in mapping.items():
        text = word(old).sub(new, text)
    return text

# mutations.txt: the from/to lines of an entry follow the renames of the entry's file (and of the
# headers it includes: a name renamed anywhere with one new spelling).
everywhere = collections.defaultdict(set)
for f, m in renames.items():
    for old, new in m.items():
        everywhere[old].add(new)
unique = {old: next(iter(news)) for old, news in everywhere.items() if len(news) == 1}
mpath = os.path.join(root, "scripts/mutations.txt")
if os.path.exists(mpath):
    lines = open(mpath).read().split("\n")
    current, changed = None, 0
    for i, line in enumerate(lines):
        if line.startswith("file:"):
            current = line[5:].strip()
        elif line.startswith(("from:", "to:")) and current:
            key, _, body = line.partition(":")
            mapping = dict(unique)
            mapping.update(renames.get(current, {}))
            # Only identifiers that occur in the entry's body, longest first.
            mapping = {o: n for o, n in sorted(mapping.items(), key=lambda kv: -len(kv[0]))
                       if o in body}
            new = key + ":" + apply(body, mapping)
            if new != line:
                lines[i] = new
                changed += 1
        elif not line.strip():
            current = None
    open(mpath, "w").write("\n".join(lines))
    print(f"apply-naming: {changed} mutation lines follow the renames")

# Docs: names inside `code spans` that were renamed with one new spelling. Only names that are
# unmistakably code (an underscore, or mixed case) are touched; plain words stay.
codeish = {o: n for o, n in unique.items() if "_" in o or (o != o.lower() and o != o.capitalize())}
docs = [p for p in subprocess.run(["git", "ls-files", "*.md"], capture_output=True, text=True,
                                  cwd=root).stdout.split()
        if p.startswith("docs/") or p.endswith("/README.md")]
span = re.compile(r"`[^`\n]+`")
for p in docs:
    full = os.path.join(root, p)
    text = open(full).read()
    new = span.sub(lambda m: apply(m.group(0), {o: n for o, n in codeish.items() if o in m.group(0)}), text)
    if new != text:
        open(full, "w").write(new)
        print(f"apply-naming: {p} follows the renames")
EOF

# ---- 5. format, then check the mutation list -----------------------------------------------
./scripts/format-check.sh --fix >/dev/null
python3 - "$root" <<'EOF'
import os, sys
root = sys.argv[1]
mpath = os.path.join(root, "scripts/mutations.txt")
if not os.path.exists(mpath):
    sys.exit(0)
bad, entry = [], {}
def check(e):
    if "file" in e and "from" in e:
        try:
            n = open(os.path.join(root, e["file"])).read().count(e["from"])
        except OSError:
            n = 0
        if n != 1:
            bad.append(f"{e.get('id', '?')}: `{e['from']}` found {n} times in {e['file']}")
for line in open(mpath).read().split("\n") + [""]:
    if not line.strip():
        check(entry)
        entry = {}
    elif not line.startswith("#") and ":" in line:
        k, _, v = line.partition(":")
        entry[k.strip()] = v[1:] if v.startswith(" ") else v
if bad:
    print("apply-naming: NOT APPLIED mutation entries after the renames:", file=sys.stderr)
    for b in bad:
        print("  " + b, file=sys.stderr)
    sys.exit(1)
print("apply-naming: every mutation entry applies")
EOF
echo "apply-naming: done in $(($(date +%s) - start)) s"
