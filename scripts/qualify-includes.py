#!/usr/bin/env python3
"""Rewrites the project's quoted includes to paths from the source root.

Every target has the source root as its one include root, so an include names its header by its
path in the tree: #include "VERUZLib/DewarpPlan.h", "GPUEng/OpenCLEngine.h", "tests/...".

Each quoted include is resolved the way the compiler resolved it before the include roots were
reduced: the including file's own folder first, then the former include roots in order. The
header it finds is then written as its path from the source root. Left alone:
  - angle-bracket includes (system and third-party headers);
  - a path that already names a file from the source root;
  - same-folder includes inside an installed public header (they must resolve from the install
    layout, where only the header's own folder is guaranteed);
  - tests/packaging/consumer/, which builds against the installed headers only;
  - includes of stand-ins for system headers (STAND_IN_ROOTS).

An include that resolves to no file, or to different files through different roots, stops the
run before any file is written. Re-running on a rewritten tree changes nothing.

  scripts/qualify-includes.py           rewrite in place (then scripts/format-check.sh --fix)
  scripts/qualify-includes.py --check   list what would change; exit 1 if anything would
"""

import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
# Folders whose files are never rewritten: a consumer of the installed layout.
SKIPPED_FOLDERS = ("tests/packaging/consumer/",)
# The include roots the targets exported before they were reduced to the source root, in the
# order a compiler met them.
FORMER_ROOTS = ("VERUZLib", "GPUEng", "clruntime", "tests", "support", "tools", "devicesim",
                "motion/include", "motion/src", "python/native")
# Stand-ins for system headers (the test's own <android/log.h>): includes found there are left as
# they are.
STAND_IN_ROOTS = ("tests/foundation/android-log-stub",)
# Installed headers besides the product's header set (cmake/VERUZInstall.cmake installs it).
EXTRA_INSTALLED_HEADERS = ("motion/include/VERUZMotion.h",)

INCLUDE = re.compile(r'^(\s*#\s*include\s*)"([^"]+)"(.*)$')


def source_root():
    return os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def tracked_sources(root):
    try:
        listing = subprocess.run(
            ["git", "ls-files", "--cached", "--others", "--exclude-standard"], cwd=root,
            check=True, capture_output=True, text=True).stdout.split("\n")
    except (OSError, subprocess.CalledProcessError):
        # Not a git checkout (a source archive): every file outside build and hidden folders.
        listing = []
        for folder, subfolders, names in os.walk(root):
            subfolders[:] = [d for d in subfolders if not d.startswith(("build", "."))]
            listing += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    files = sorted({f for f in listing if f.endswith(SOURCE_SUFFIXES)})
    return [f for f in files
            if not f.startswith(SKIPPED_FOLDERS) and os.path.isfile(os.path.join(root, f))]


def installed_headers(root):
    """The product's public header set (VERUZ_PUBLIC_HEADERS in any CMakeLists.txt)."""
    headers = set(EXTRA_INSTALLED_HEADERS)
    found = False
    for folder, _, names in os.walk(root):
        if "CMakeLists.txt" not in names or "/build" in folder[len(root):]:
            continue
        text = open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8").read()
        for block in re.findall(r"set\(VERUZ_PUBLIC_HEADERS\s+([^)]*)\)", text):
            found = True
            headers.update(re.findall(r"[A-Za-z0-9_./-]+\.h", block))
    if not found:
        sys.exit("qualify-includes: no set(VERUZ_PUBLIC_HEADERS ...) found in any CMakeLists.txt")
    return headers


def inside(root, path):
    return os.path.commonpath([root, path]) == root


def resolve(root, including, name):
    """The header `name` included from `including`, as a path from the source root, or an
    error text."""
    own = os.path.normpath(os.path.join(root, os.path.dirname(including), name))
    if inside(root, own) and os.path.isfile(own):
        return os.path.relpath(own, root), None
    if os.path.isfile(os.path.join(root, name)) and os.path.normpath(name) == name:
        return name, None
    for folder in STAND_IN_ROOTS:
        if os.path.isfile(os.path.join(root, folder, name)):
            return name, None
    hits = []
    for folder in FORMER_ROOTS:
        candidate = os.path.normpath(os.path.join(root, folder, name))
        if inside(root, candidate) and os.path.isfile(candidate):
            relative = os.path.relpath(candidate, root)
            if relative not in hits:
                hits.append(relative)
    if not hits:
        return None, "resolves to no file of the tree"
    if len(hits) > 1:
        return None, "is ambiguous: " + ", ".join(hits)
    return hits[0], None


def rewrite(root, path, installed, errors):
    lines = open(os.path.join(root, path), encoding="utf-8").read().split("\n")
    changes = []
    for number, line in enumerate(lines, 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        prefix, name, rest = match.groups()
        if path in installed and "/" not in name and os.path.isfile(
                os.path.join(root, os.path.dirname(path), name)):
            continue
        target, error = resolve(root, path, name)
        if error:
            errors.append(f'{path}:{number}: #include "{name}" {error}')
            continue
        if target != name:
            lines[number - 1] = f'{prefix}"{target}"{rest}'
            changes.append(f'{path}:{number}: "{name}" -> "{target}"')
    return "\n".join(lines), changes


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] not in ([], ["--check"]):
        sys.exit(__doc__)
    root = source_root()
    installed = installed_headers(root)
    errors, rewritten, changes = [], {}, []
    for path in tracked_sources(root):
        text, file_changes = rewrite(root, path, installed, errors)
        if file_changes:
            rewritten[path] = text
            changes.extend(file_changes)
    if errors:
        print("qualify-includes: FAILED, nothing written; unresolved includes:", file=sys.stderr)
        for error in errors:
            print("  " + error, file=sys.stderr)
        return 2
    if check:
        for change in changes:
            print("  " + change)
        if changes:
            print(f"qualify-includes: {len(changes)} includes in {len(rewritten)} files are not "
                  "path-qualified (run scripts/qualify-includes.py)", file=sys.stderr)
            return 1
        print("qualify-includes: every project include is path-qualified")
        return 0
    for path, text in rewritten.items():
        with open(os.path.join(root, path), "w", encoding="utf-8") as out:
            out.write(text)
    print(f"qualify-includes: {len(changes)} includes rewritten in {len(rewritten)} files"
          + ("; run scripts/format-check.sh --fix to re-sort them" if rewritten else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
