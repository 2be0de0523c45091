#!/usr/bin/env bash
# Applies each mutation of a curated list to the source tree, one at a time, rebuilds the test
# programs of its area, runs them and reports whether the suites noticed: CAUGHT (a test failed,
# or the mutant did not build) or SURVIVED (every test passed). Measures the suite's strength, not
# its size. Run by hand or before a release; not part of CI. An entry that no longer applies (its
# original text not found exactly once, or no test matching its pattern) is reported as
# NOT APPLIED and fails the run: the list must follow the code it mutates.
#
#   scripts/mutation-check.sh [--build DIR] [--list FILE] [--only ID[,ID...]]
#
# The build directory must be configured and built already (the usual build/ by default). Each
# mutated file is copied aside first and put back after its run, also when the script is
# interrupted; a run killed outright leaves build/mutation-check.pending naming the file, and the
# next run puts it back before anything else. The build tree is rebuilt from the restored sources
# at the end.
#
# List format (scripts/mutations.txt): records separated by blank lines, '#' starts a comment line.
#   id:     short name
#   file:   path relative to the source tree
#   from:   exact original text (must occur exactly once in the file; one line)
#   to:     its replacement
#   tests:  ctest -R regular expression of the area's suites
#   filter: optional GoogleTest filter, to measure one check rather than the whole area
#   note:   optional, printed with the outcome
set -uo pipefail

SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$SOURCE/build
LIST=$SOURCE/scripts/mutations.txt
ONLY=""
JOBS=${JOBS:-4}
while [[ $# -gt 0 ]]; do
    case $1 in
        --build) BUILD=$(cd "$2" && pwd); shift 2 ;;
        --list) LIST=$2; shift 2 ;;
        --only) ONLY=$2; shift 2 ;;
        -h|--help) sed -n '2,25p' "$0"; exit 0 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
[[ -f $BUILD/CMakeCache.txt ]] || { echo "not a configured build directory: $BUILD" >&2; exit 2; }
[[ -f $LIST ]] || { echo "no mutation list: $LIST" >&2; exit 2; }

WORK=$(mktemp -d)
PENDING=$BUILD/mutation-check.pending
LOG=$BUILD/mutation-check.log
: > "$LOG"

# Puts the file named in the pending marker back from its saved copy.
restore() {
    if [[ -f $PENDING ]]; then
        local file saved
        file=$(sed -n 1p "$PENDING")
        saved=$(sed -n 2p "$PENDING")
        if [[ -f $saved ]]; then
            cat "$saved" > "$file"  # a fresh modification time, so the next build picks it up
            echo "restored $file" >> "$LOG"
        else
            echo "WARNING: saved copy of $file missing; run: git -C $SOURCE checkout -- $file" >&2
        fi
        rm -f "$PENDING"
    fi
}
cleanup() {
    restore
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A marker left by a run that was killed outright (its temporary directory is still there).
if [[ -f $PENDING ]]; then
    echo "a previous run left $(sed -n 1p "$PENDING") mutated; restoring it"
    restore
fi

# Parses the list into one record per mutation: fields joined by the unit separator.
records=$(python3 - "$LIST" <<'EOF'
import sys
records, cur = [], {}
for raw in open(sys.argv[1], encoding="utf-8").read().split("\n") + [""]:
    line = raw.rstrip("\n")
    if line.startswith("#"):
        continue
    if not line.strip():
        if cur:
            records.append(cur)
        cur = {}
        continue
    key, _, value = line.partition(":")
    cur[key.strip()] = value[1:] if value.startswith(" ") else value
for r in records:
    missing = [k for k in ("id", "file", "from", "to", "tests") if k not in r]
    if missing:
        sys.exit("record %r lacks %s" % (r.get("id", "?"), ", ".join(missing)))
    print("\x1f".join(r.get(k, "") for k in ("id", "file", "from", "to", "tests", "filter", "note")))
EOF
) || exit 2

# The test programs (build targets) behind the tests matching a ctest regular expression.
targets_of() {
    (cd "$BUILD" && ctest -N -R "$1" --show-only=json-v1) | python3 -c '
import json, os, sys
tests = json.load(sys.stdin).get("tests", [])
print(" ".join(sorted({os.path.basename(t["command"][0]) for t in tests if t.get("command")})))'
}

caught=0
survived=0
skipped=0
survivors=()
stale=()
results=()
while IFS=$'\x1f' read -r id file from to tests filter note; do
    if [[ -n $ONLY && ",$ONLY," != *",$id,"* ]]; then continue; fi
    path=$SOURCE/$file
    count=$(python3 -c 'import sys; print(open(sys.argv[1]).read().count(sys.argv[2]))' "$path" "$from" 2>/dev/null || echo 0)
    if [[ $count != 1 ]]; then
        outcome="NOT APPLIED (original text found $count times)"
        skipped=$((skipped + 1))
        stale+=("$id")
    else
        saved=$WORK/saved.$$
        cp "$path" "$saved"
        printf '%s\n%s\n' "$path" "$saved" > "$PENDING"
        python3 -c '
import sys
p, a, b = sys.argv[1:4]
s = open(p).read()
open(p, "w").write(s.replace(a, b, 1))' "$path" "$from" "$to"
        targets=$(targets_of "$tests")
        echo "=== $id: $file" >> "$LOG"
        if [[ -z $targets ]]; then
            outcome="NOT APPLIED (no test matches '$tests')"
            skipped=$((skipped + 1))
            stale+=("$id")
        elif ! cmake --build "$BUILD" -j"$JOBS" --target $targets >> "$LOG" 2>&1; then
            outcome="CAUGHT (the mutant does not build)"
            caught=$((caught + 1))
        elif (cd "$BUILD" && GTEST_FILTER=${filter:-*} ctest -j"$JOBS" -R "$tests" \
                  --output-on-failure >> "$LOG" 2>&1); then
            outcome="SURVIVED"
            survived=$((survived + 1))
            survivors+=("$id")
        else
            outcome="CAUGHT"
            caught=$((caught + 1))
        fi
        restore
    fi
    line=$(printf '%-34s %s' "$id" "$outcome")
    [[ -n $filter ]] && line+="  [filter $filter]"
    [[ -n $note ]] && line+="  ($note)"
    echo "$line"
    results+=("$line")
done <<< "$records"

echo "rebuilding from the restored sources" >> "$LOG"
cmake --build "$BUILD" -j"$JOBS" >> "$LOG" 2>&1 || echo "WARNING: the final rebuild failed; see $LOG" >&2

echo
echo "caught $caught, survived $survived, not applied $skipped (log: $LOG)"
status=0
if [[ ${#survivors[@]} -gt 0 ]]; then
    echo "survivors: ${survivors[*]}"
    status=1
fi
if [[ ${#stale[@]} -gt 0 ]]; then
    echo "NOT APPLIED: ${stale[*]}" >&2
    echo "FAILED: ${#stale[@]} entries no longer apply; update their from/tests lines" >&2
    status=1
fi
exit $status
