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


def run_tidy(db, file):
    run = subprocess.run([tidy, "-p", db, f"--config-file={os.path.join(root, '.clang-tidy')}", "-quiet", *extra, file],
                         capture_output=True, text=True)
    output = run.stdout + run.stderr
    return run.returncode == 0 and " warning: " not in output and " error: " not in output, output


def check(entry, k):
    clean, output = run_tidy(build, entry["file"])
    if clean:
        open(os.path.join(cache, k), "w").close()
    return entry["file"], clean, output


def flags(entry):
    return entry["command"].split(" -o ")[0]


# Most of clang-tidy's time goes to matching inside the Qt and library headers, which every file
# repeats. Files with the same compile line are checked together, a few per translation unit, and
# one by one only when their batch is not clean, so a finding still names one file's own check.
# A batch can hide a missing include behind an earlier file's; checks of changed files outside CI
# run one file per unit and still catch it.
BATCH = 8
batches_dir = os.path.join(build, "tidy-batches")


def check_batch(number, group):
    folder = os.path.join(batches_dir, str(number))
    os.makedirs(folder, exist_ok=True)
    source = os.path.join(folder, "batch.cpp")
    with open(source, "w") as out:
        for entry, _ in group:
            out.write(f'#include "{entry["file"]}" // NOLINT(bugprone-suspicious-include)\n')
    first = group[0][0]
    with open(os.path.join(folder, "compile_commands.json"), "w") as out:
        json.dump([{"directory": first["directory"], "file": source,
                    "command": f"{flags(first)} -o batch.o -c {shlex.quote(source)}"}], out)
    clean, _ = run_tidy(folder, source)
    if clean:
        for _, k in group:
            open(os.path.join(cache, k), "w").close()
        return [(entry["file"], True, "") for entry, _ in group]
    return [check(entry, k) for entry, k in group]


with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    keys = list(pool.map(key, entries))
    pending = [(e, k) for e, k in zip(entries, keys) if not os.path.exists(os.path.join(cache, k))]
    reused = len(entries) - len(pending)
    groups = {}
    for entry, k in sorted(pending, key=lambda p: p[0]["file"]):
        groups.setdefault(flags(entry), []).append((entry, k))
    work = []
    for group in groups.values():
        size = BATCH if only == [] else 1
        work += [group[i:i + size] for i in range(0, len(group), size)]
    results = pool.map(lambda job: check_batch(*job) if len(job[1]) > 1 else [check(*job[1][0])],
                       enumerate(work))
    failed = []
    for batch in results:
        for file, clean, output in batch:
            if not clean:
                failed.append(file)
                lines = [l for l in output.splitlines() if "warning:" in l or "error:" in l]
                print("\n".join(lines or output.splitlines()[-40:]), file=sys.stderr)

if failed:
    print(f"tidy: findings in {len(failed)} of {len(entries)} files (above)", file=sys.stderr)
    sys.exit(1)
print(f"tidy: clean ({len(entries)} files, {reused} unchanged since a clean check)")
