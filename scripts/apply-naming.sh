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
#    from/to lines, exactly where they lie in their file) and the code spans of docs/*.md and the
#    folders' README.md files.
# 5. clang-format over the tree, then a report of every mutation entry that no longer applies.
#
# Needs cmake, clang-tidy-15 (Debian package; its run-clang-tidy and clang-apply-replacements in
# /usr/lib/llvm-15/bin) and python3 with PyYAML; clang++-15 and aarch64-linux-gnu-g++ when present. Work files go to build-naming/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$root/build-naming
# The clang-tidy of the Clang the strict build uses (clang-tidy-15 knows _Float16 on x86-64).
llvm=/usr/lib/llvm-15/bin
[ -x $llvm/clang-tidy ] || llvm=$(dirname "$(command -v clang-tidy)")
tidy=${CLANG_TIDY:-$llvm/clang-tidy}
mkdir -p "$work"
start=$(date +%s)
# The ids of the mutation entries whose from text is not found exactly once in their file.
stale_mutations() {
    python3 - "$root" <<'EOF'
import os, sys
root = sys.argv[1]
mpath = os.path.join(root, "scripts/mutations.txt")
entry, bad = {}, []
def check(e):
    if "file" in e and "from" in e:
        try:
            n = open(os.path.join(root, e["file"]), encoding="utf-8").read().count(e["from"])
        except OSError:
            n = 0
        if n != 1:
            bad.append(e.get("id", "?"))
if os.path.exists(mpath):
    for line in open(mpath, encoding="utf-8").read().split("\n") + [""]:
        if not line.strip():
            check(entry)
            entry = {}
        elif not line.startswith("#") and ":" in line:
            k, _, v = line.partition(":")
            entry[k.strip()] = v[1:] if v.startswith(" ") else v
for b in sorted(bad):
    print(b)
EOF
}
stale_mutations >"$work/mutations-before.txt"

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
"$llvm/run-clang-tidy" -clang-tidy-binary "$tidy" -p "$work/merged" -j "$jobs" -quiet \
    -export-fixes "$work/fixes/all.yaml" >"$work/tidy.log" 2>&1 || true
if grep -q -E 'error: |Error while processing' "$work/tidy.log"; then
    echo "apply-naming: clang-tidy reported errors (first ones below; all in $work/tidy.log)" >&2
    grep -E 'error: ' "$work/tidy.log" | sort -u | head -20 >&2
    exit 1
fi
# The fixes are filtered before they are applied: clang-tidy reports a lambda's implicit capture
# ([&], [=]) as a use of each captured name, at the capture default; a replacement whose text is
# not the old name is dropped. The same replacement seen from several files is kept once.
# The renames are then carried into the text that names code: scripts/mutations.txt and docs.
python3 - "$root" "$work" <<'EOF'
import collections, os, re, subprocess, sys, yaml
root, work = sys.argv[1], sys.argv[2]
src = os.path.join(work, "fixes", "all.yaml")
doc = (yaml.safe_load(open(src)) if os.path.exists(src) else None) or {}
contents, kept, seen = {}, [], set()
renamed = collections.defaultdict(set)   # old name -> new names
spots = collections.defaultdict(list)    # file -> [(offset, length, new)]
def content(f):
    if f not in contents:
        try:
            contents[f] = open(f, "rb").read()
        except OSError:
            contents[f] = None
    return contents[f]
# One record per declaration (seen from several files): its old name, its new one, every place.
decls = collections.OrderedDict()
for d in doc.get("Diagnostics") or []:
    msg = d.get("DiagnosticMessage", {})
    m = re.search(r"'([^']+)'", msg.get("Message", ""))
    if not m:
        continue
    old = m.group(1)
    kind = re.search(r"for (.*?) '", msg.get("Message", ""))
    rec = decls.setdefault((msg.get("FilePath"), msg.get("FileOffset")),
                           {"old": old, "diag": d, "reps": {}, "kind": kind.group(1) if kind else ""})
    # No fix from one file (a use inside a macro body there): the name is not renamed anywhere.
    if not msg.get("Replacements"):
        rec["unfixable"] = True
    for r in msg.get("Replacements") or []:
        data = content(r["FilePath"])
        if data is None or data[r["Offset"]:r["Offset"] + r["Length"]] != old.encode():
            continue
        rec["reps"][(r["FilePath"], r["Offset"], r["Length"])] = r
skipped = []
# Names used in the macro bodies (#define lines and their continuations) anywhere in the tree are
# left alone: clang-tidy does not rename inside a macro, and a macro of one file may name a
# function of another (devicesim's entry_util.h calls devicesim::fault()).
macro_names = set()
for f in subprocess.run(["git", "ls-files", "*.cpp", "*.h", "*.c"], capture_output=True,
                        text=True, cwd=root).stdout.split():
    in_macro = False
    for line in (content(os.path.join(root, f)) or b"").split(b"\n"):
        if in_macro or re.match(rb"\s*#\s*define\b", line):
            macro_names.update(re.findall(rb"[A-Za-z_][A-Za-z0-9_]*", line))
            in_macro = line.rstrip().endswith(b"\\")
words_of = {}
def words(f):
    if f not in words_of:
        words_of[f] = set(re.findall(rb"[A-Za-z_][A-Za-z0-9_]*", content(f) or b""))
    return words_of[f]
# A rename whose new name is already taken would change what a name refers to (output_window()
# and struct OutputWindow in one header): it is checked against every file the rename touches (a
# name that is hidden or shadowed elsewhere the build's -Wshadow and the compiler catch). A name
# left alone in one declaration (a namespace or function declared in several files) is left alone
# in all of them, so its declarations stay one name.
# A member is checked against the unqualified words of the file that declares it only: its uses
# elsewhere are qualified (record.member), and an unqualified use in a method beside a same-named
# local is a -Wshadow error.
# Where the derived name is taken, CHOSEN gives the name to use instead (a function named after
# the type it returns takes a verb or a qualifier; a local beside its camelCase twin says which).
LOCAL_KINDS = ("parameter", "variable", "local variable", "local constant")
CHOSEN = {
    "Vt": "vTransposed", "calibration": "CalibrationText", "handle_": "suiteHandle",
    "device_arithmetic": "ToolArithmetic", "dewarp_launch": "MakeDewarpLaunch",
    "frame_bytes": "FrameByteCount", "in_stride": "inStrideBytes", "out_stride": "outStrideBytes",
    "uv_in": "uvInOffset", "uv_out": "uvOutOffset", "lens_rays": "MakeLensRays",
    "mappings": "LiveMappings", "non_uniform": "IsNonUniform", "output_window": "MakeOutputWindow",
    "p010_part": "P010PartOf", "point_distance": "MeasurePointDistance",
    "program_language": "ProgramLanguageOf", "reported": "ReportedValue",
    "rotation": "RotationAt", "scene": "MakeScene", "settings": "CurrentSettings",
    "sizes": "SizesField", "split_pieces": "SplitIntoPieces", "strictness": "CurrentStrictness",
    "wobble": "MeasureWobble", "run": "RunTool", "frame": "LoadFrame", "s": "Str", "u": "Unsigned",
}
held = set()
for rec in decls.values():
    reps = list(rec["reps"].values())
    where = os.path.relpath(rec["diag"]["DiagnosticMessage"]["FilePath"], root)
    if not reps:
        if rec["kind"] not in LOCAL_KINDS:
            held.add(rec["old"])
        continue
    if rec.get("unfixable") or rec["old"].encode() in macro_names:
        rec["skip"] = f"{rec['old']} (used inside a macro; {where})"
    else:
        new = reps[0]["ReplacementText"]
        if any(r["ReplacementText"] != new for r in reps):
            rec["skip"] = f"{rec['old']} -> {new} (several new names; {where})"
        def taken(name):
            if rec["kind"] == "member":
                home = rec["diag"]["DiagnosticMessage"]["FilePath"]
                return re.search(rb"(?<![.>A-Za-z0-9_])" + name.encode() + rb"(?![A-Za-z0-9_])",
                                 content(home) or b"") is not None
            return any(name.encode() in words(r["FilePath"]) for r in reps)
        if "skip" not in rec and taken(new) and rec["old"] in CHOSEN:
            new = CHOSEN[rec["old"]]
            for r in reps:
                r["ReplacementText"] = new
        if "skip" not in rec and taken(new):
            rec["skip"] = f"{rec['old']} -> {new} (new name taken; {where})"
    if "skip" in rec and rec["kind"] not in LOCAL_KINDS:
        held.add(rec["old"])
# A name left alone is marked where it is declared, so the naming check passes and the reason is
# read beside the name: a NOLINTNEXTLINE line above the declaration's line.
marks, held_files = set(), set()
def mark(rec, reason):
    msg = rec["diag"]["DiagnosticMessage"]
    f, at = msg.get("FilePath"), msg.get("FileOffset")
    data = content(f) if f else None
    if data is None or at is None or not os.path.relpath(f, root).split(os.sep)[0] in top:
        return
    start = data.rfind(b"\n", 0, at) + 1
    before = data[max(0, data.rfind(b"\n", 0, max(start - 1, 0)) + 1):start]
    if (f, start) in marks or b"NOLINTNEXTLINE(readability-identifier-naming)" in before:
        return
    marks.add((f, start))
    held_files.add(f)
    note = {"FilePath": f, "Offset": start, "Length": 0,
            "ReplacementText": f"// NOLINTNEXTLINE(readability-identifier-naming): {reason}\n"}
    kept.append({"DiagnosticName": "readability-identifier-naming",
                 "DiagnosticMessage": {"Message": "mark", "FilePath": f, "FileOffset": start,
                                       "Replacements": [note]}})
top = set(p.split("/")[0] for p in subprocess.run(["git", "ls-files"], capture_output=True,
                                                   text=True, cwd=root).stdout.split())
for rec in decls.values():
    reps = list(rec["reps"].values())
    if not reps and "unfixable" not in rec:
        rec["skip"] = f"{rec['old']} (no rename found)"
    if "skip" not in rec and rec["kind"] not in LOCAL_KINDS and rec["old"] in held:
        rec["skip"] = f"{rec['old']} (left alone in another declaration)"
    if not reps and "skip" not in rec:
        rec["skip"] = f"{rec['old']} (used inside a macro)"
    if "skip" in rec:
        skipped.append(rec["skip"])
        mark(rec, "in a macro" if "macro" in rec["skip"] else
             "name taken" if "taken" in rec["skip"] else "as elsewhere")
        continue
    new = reps[0]["ReplacementText"]
    reps = [r for r in reps if (r["FilePath"], r["Offset"], r["Length"]) not in seen]
    for r in reps:
        seen.add((r["FilePath"], r["Offset"], r["Length"]))
        spots[r["FilePath"]].append((r["Offset"], r["Length"], r["ReplacementText"]))
    renamed[rec["old"]].add(new)
    rec["diag"]["DiagnosticMessage"]["Replacements"] = reps
    kept.append(rec["diag"])
with open(os.path.join(work, "held-files.txt"), "w") as f:
    f.write("".join(p + "\n" for p in sorted(held_files)))
if skipped:
    with open(os.path.join(work, "skipped.txt"), "w") as f:
        f.write("\n".join(sorted(set(skipped))) + "\n")
    print(f"apply-naming: {len(set(skipped))} renames not made, their new name is taken (see {work}/skipped.txt):")
    for line in sorted(set(skipped))[:40]:
        print("  " + line)
os.makedirs(os.path.join(work, "apply"), exist_ok=True)
for f in os.listdir(os.path.join(work, "apply")):
    os.remove(os.path.join(work, "apply", f))
if kept:
    yaml.safe_dump({"MainSourceFile": "", "Diagnostics": kept},
                   open(os.path.join(work, "apply", "fixes.yaml"), "w"))
print(f"apply-naming: {len(renamed)} names renamed at {len(seen)} places in {len(spots)} files")

word = lambda old: re.compile(r"(?<![A-Za-z0-9_])" + re.escape(old) + r"(?![A-Za-z0-9_])")
def apply(text, mapping):
    for old in sorted(mapping, key=len, reverse=True):
        text = word(old).sub(mapping[old], text)
    return text

# mutations.txt: an entry's from line is found in its file and rewritten with exactly the
# replacements that fall inside it; its to line follows with the same old -> new names.
mpath = os.path.join(root, "scripts/mutations.txt")
if os.path.exists(mpath) and spots:
    lines = open(mpath, encoding="utf-8").read().split("\n")
    changed, entry = 0, {}
    for n, line in enumerate(lines + [""]):
        if not line.strip() or line.startswith("#"):
            if "file" in entry and "from" in entry:
                full = os.path.join(root, entry["file"][1])
                data = content(full)
                body = entry["from"][1]
                needle = body.encode()
                if data is not None and needle and data.count(needle) == 1:
                    at = data.index(needle)
                    inside = sorted((o, l, t) for o, l, t in spots.get(full, [])
                                    if at <= o and o + l <= at + len(needle))
                    if inside:
                        out, pos, mapping = b"", at, {}
                        for o, l, t in inside:
                            out += data[pos:o] + t.encode()
                            mapping[data[o:o + l].decode()] = t
                            pos = o + l
                        out += data[pos:at + len(needle)]
                        k = entry["from"][0]
                        lines[k] = lines[k][:len(lines[k]) - len(body)] + out.decode()
                        if "to" in entry:
                            k, tbody = entry["to"][0], entry["to"][1]
                            lines[k] = lines[k][:len(lines[k]) - len(tbody)] + apply(tbody, mapping)
                        changed += 1
            entry = {}
            continue
        key, _, value = line.partition(":")
        entry[key.strip()] = (n, value[1:] if value.startswith(" ") else value)
    open(mpath, "w", encoding="utf-8").write("\n".join(lines))
    print(f"apply-naming: {changed} mutation entries follow the renames")

import json
json.dump({o: sorted(n) for o, n in renamed.items()}, open(os.path.join(work, "renames.json"), "w"))
EOF
if [ -s "$work/apply/fixes.yaml" ]; then
    "$llvm/clang-apply-replacements" "$work/apply"
fi
# The YAML round trip leaves an empty line after each inserted NOLINTNEXTLINE line: taken out, so
# the mark stands right above its declaration.
python3 - "$root" <<'EOF'
import re, subprocess, sys
root = sys.argv[1]
mark = re.compile(r"(// NOLINTNEXTLINE\(readability-identifier-naming\)[^\n]*\n)[ \t]*\n")
for p in subprocess.run(["git", "ls-files", "*.cpp", "*.h", "*.c"], capture_output=True, text=True,
                        cwd=root).stdout.split():
    path = f"{root}/{p}"
    text = open(path, encoding="utf-8").read()
    new = mark.sub(r"\1", text)
    if new != text:
        open(path, "w", encoding="utf-8").write(new)
EOF

# Docs: a name in a `code span` follows its rename when it had one new spelling and no longer
# occurs anywhere in the code (a name that still exists somewhere, in a C interface, in Python, as
# a trace word, is left alone), and is not part of a file name.
python3 - "$root" "$work" <<'EOF'
import json, os, re, subprocess, sys
root, work = sys.argv[1], sys.argv[2]
path = os.path.join(work, "renames.json")
renamed = json.load(open(path)) if os.path.exists(path) else {}
listed = subprocess.run(["git", "ls-files"], capture_output=True, text=True, cwd=root).stdout.split()
words = set()
for p in listed:
    if p.endswith((".cpp", ".h", ".c", ".cl", ".py", ".sh", ".txt", ".cmake", ".yml", ".in", ".toml")):
        try:
            words.update(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", open(os.path.join(root, p), encoding="utf-8").read()))
        except (UnicodeDecodeError, OSError):
            pass
gone = {o: n[0] for o, n in renamed.items() if len(n) == 1 and o not in words}
span = re.compile(r"`[^`\n]+`")
def follow(m):
    text = m.group(0)
    for old in sorted((o for o in gone if o in text), key=len, reverse=True):
        text = re.sub(r"(?<![A-Za-z0-9_/.])" + re.escape(old) + r"(?![A-Za-z0-9_/]|\.(?:h|cpp|c|py|md)\b)", gone[old], text)
    return text
for p in listed:
    if p.endswith(".md") and (p.startswith("docs/") or p.endswith("/README.md")):
        full = os.path.join(root, p)
        text = open(full, encoding="utf-8").read()
        new = span.sub(follow, text)
        if new != text:
            open(full, "w", encoding="utf-8").write(new)
            print(f"apply-naming: {p} follows the renames")
EOF

# ---- 4. format, then check the mutation list -----------------------------------------------
./scripts/format-check.sh --fix >/dev/null
stale_mutations >"$work/mutations-after.txt"
broken=$(comm -13 "$work/mutations-before.txt" "$work/mutations-after.txt")
if [ -s "$work/mutations-before.txt" ]; then
    echo "apply-naming: mutation entries that did not apply before the renames either (left as they are):" >&2
    sed 's/^/  /' "$work/mutations-before.txt" >&2
fi
# An entry whose from line grew past the line limit is wrapped by clang-format and can no longer
# be one line: it is listed for a hand update (mutation-check reports it as NOT APPLIED; the build
# and the tests do not depend on it).
if [ -n "$broken" ]; then
    echo "apply-naming: WARNING: mutation entries that no longer apply after the renames (update by hand):" >&2
    echo "$broken" | sed 's/^/  /' >&2
else
    echo "apply-naming: every mutation entry that applied before still applies"
fi

# ---- 5. the names left alone, marked where clang-format left them ---------------------------
# clang-format may re-wrap a declaration so that a mark stands above the wrong line: the
# translation units that see a file with a name left alone are checked again and every name still
# reported gets its mark above the line it is reported at (twice at most: a mark can re-wrap).
for pass in 1 2; do
    python3 - "$root" "$work" <<'EOF' >"$work/recheck.txt"
import json, os, re, subprocess, sys
root, work = sys.argv[1], sys.argv[2]
held = set()
if os.path.exists(os.path.join(work, "held-files.txt")):
    held = set(os.path.normpath(l.strip()) for l in open(os.path.join(work, "held-files.txt")) if l.strip())
listed = subprocess.run(["git", "ls-files", "*.cpp", "*.h"], capture_output=True, text=True,
                        cwd=root).stdout.split()
inc = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
includes = {}
for p in listed:
    full = os.path.join(root, p)
    found = set()
    for name in inc.findall(open(full, encoding="utf-8", errors="replace").read()):
        for base in (root, os.path.dirname(full)):
            cand = os.path.normpath(os.path.join(base, name))
            if os.path.exists(cand):
                found.add(cand)
                break
    includes[full] = found
def sees(f, seen):
    if f in held:
        return True
    for g in includes.get(f, ()):
        if g not in seen:
            seen.add(g)
            if sees(g, seen):
                return True
    return False
units = sorted(set(os.path.normpath(os.path.join(e["directory"], e["file"]))
                   for e in json.load(open(os.path.join(work, "merged", "compile_commands.json")))))
for u in units:
    if u in includes and sees(u, set()):
        print(u)
EOF
    [ -s "$work/recheck.txt" ] || break
    xargs -P "$jobs" -n 4 "$tidy" -p "$work/merged" --quiet <"$work/recheck.txt" >"$work/recheck.log" 2>&1 || true
    python3 - "$root" "$work" <<'EOF' || break
import collections, os, re, sys
root, work = sys.argv[1], sys.argv[2]
taken = set()
if os.path.exists(os.path.join(work, "skipped.txt")):
    taken = set(l.split()[0] for l in open(os.path.join(work, "skipped.txt")) if "taken" in l)
at = collections.defaultdict(dict)
for m in re.finditer(r"^(/[^:\n]+):(\d+):\d+: warning: invalid case style for [^\n]*?'([^']+)' \[readability-identifier-naming\]",
                     open(os.path.join(work, "recheck.log"), errors="replace").read(), re.M):
    if m.group(1).startswith(root + "/") and "/build" not in m.group(1)[len(root):]:
        at[m.group(1)][int(m.group(2))] = m.group(3)
if not at:
    sys.exit(1)
MARK = "// NOLINTNEXTLINE(readability-identifier-naming)"
for f, lines in at.items():
    text = open(f, encoding="utf-8").read().split("\n")
    for n in sorted(lines, reverse=True):
        name = lines[n]
        # A mark that clang-format left a line or more above its declaration is taken out.
        for k in (2, 3, 4):
            if n - 1 - k >= 0 and MARK in text[n - 1 - k]:
                del text[n - 1 - k]
                n -= 1
                break
        if n >= 2 and MARK in text[n - 2]:
            continue
        reason = "name taken" if name in taken else "in a macro"
        indent = re.match(r"\s*", text[n - 1]).group(0)
        text.insert(n - 1, f"{indent}{MARK}: {reason}")
    open(f, "w", encoding="utf-8").write("\n".join(text))
    print(f"apply-naming: {len(lines)} names marked again in {f[len(root) + 1:]}")
EOF
    ./scripts/format-check.sh --fix >/dev/null
done
echo "apply-naming: done in $(($(date +%s) - start)) s"
