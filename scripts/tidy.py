"""Runs clang-tidy over the compile lines of src/ and tools/ in parallel, remembering clean files.

A file's key is the tidy binary's version, the .clang-tidy text, the file's path inside the tree
and its preprocessed text (with the tree's own path taken out, so another clone shares it). Only
clean results are remembered; a finding is always checked again.
Arguments: ROOT BUILD TIDY [FILE...]   (FILEs relative to ROOT; none means every file)
"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys

root, build, tidy, *only = sys.argv[1:]
cache = os.environ.get("TORRELIN_TIDY_CACHE") or os.path.join(os.path.expanduser("~"), ".cache", "torrelin", "tidy")
os.makedirs(cache, exist_ok=True)

commands = json.load(open(os.path.join(build, "compile_commands.json")))
wanted = {os.path.join(root, f) for f in only if f.endswith(".cpp")} if only else None
entries = [c for c in commands
           if c["file"].endswith(".cpp") and c["file"].startswith((root + "/src/", root + "/tools/"))
           and (wanted is None or c["file"] in wanted)]
if wanted is not None and not entries:
    print("tidy: no changed source file to check")
    sys.exit(0)

version = subprocess.run([tidy, "--version"], capture_output=True, text=True).stdout
config = open(os.path.join(root, ".clang-tidy"), "rb").read()
extra = ["-extra-arg=-Wno-unknown-warning-option", "-extra-arg=-Wno-deprecated-experimental-coroutine"]


def key(entry):
    args = shlex.split(entry["command"])
    # Preprocess only: drop the output, add -E -P.
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a == "-c":
            continue
        out.append(a)
    text = subprocess.run(out + ["-E", "-P", "-o", "-"], cwd=entry["directory"], capture_output=True).stdout
    h = hashlib.sha256()
    for part in (version.encode(), config, os.path.relpath(entry["file"], root).encode(),
                 text.replace(root.encode(), b"<root>")):
        h.update(hashlib.sha256(part).digest())
    return h.hexdigest()


def check(entry):
    k = key(entry)
    mark = os.path.join(cache, k)
    if os.path.exists(mark):
        return entry["file"], True, "", True
    run = subprocess.run([tidy, "-p", build, "-quiet", *extra, entry["file"]], capture_output=True, text=True)
    output = run.stdout + run.stderr
    clean = run.returncode == 0 and " warning: " not in output and " error: " not in output
    if clean:
        open(mark, "w").close()
    return entry["file"], clean, output, False


failed, reused = [], 0
with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    for file, clean, output, cached in pool.map(check, entries):
        reused += cached
        if not clean:
            failed.append(file)
            lines = [l for l in output.splitlines() if "warning:" in l or "error:" in l]
            print("\n".join(lines or output.splitlines()[-40:]), file=sys.stderr)

if failed:
    print(f"tidy: findings in {len(failed)} of {len(entries)} files (above)", file=sys.stderr)
    sys.exit(1)
print(f"tidy: clean ({len(entries)} files, {reused} unchanged since a clean check)")
