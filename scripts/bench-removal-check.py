#!/usr/bin/env python3
"""Removal check of the benchmarks: each must fail without the work it times.

For each bench source, a scratch copy has a timed part of every timed loop
removed, is compiled and linked beside the plain build's objects, and its
benchmarks are run; every benchmark whose loop lost a part must end with an
error (SkipWithError). The timed parts of a loop are the stretches between
two of its top-level clock reads that the loop subtracts (ratio benchmarks
time two halves by hand), else what lies outside state.PauseTiming() and
ResumeTiming(), else the whole body; variant k removes the k-th timed part
of every loop of the file at once. A check that would need a part removed
from inside a statement (a timed call whose result the loop tests in place)
is not this script's: remove such a call by hand.

  scripts/bench-removal-check.py [--build build-plain] [--jobs 3] [bench/<area>/x.cpp ...]

Needs the plain build with its benchmarks built (-DHJ_BUILD_BENCH=ON).
Exits non-zero when a benchmark passes, crashes, or a scratch copy does not
build.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOOP = re.compile(r"for \(auto _ : state\)|while \(state\.KeepRunning(?:Batch)?\([^)]*\)\)")
FUNC = re.compile(r"^(?:template\s*<[^>]*>\s*)?(?:static\s+)?(?:inline\s+)?void\s+(\w+)\s*\(\s*benchmark::State\s*&",
                  re.M)
CLOCK = re.compile(r"^\s*(?:const\s+)?auto\s+(\w+)\s*=\s*[\w:]*(?:Clock|steady_clock|high_resolution_clock)::now\(\);")
# A stretch between two clock reads is timed when its ends are subtracted.
SPANS = (re.compile(r"Seconds\((\w+),\s*(\w+)\)"), re.compile(r"\((\w+)\s*-\s*(\w+)\)"))
PAUSE = re.compile(r"^\s*state\.PauseTiming\(\);")
RESUME = re.compile(r"^\s*state\.ResumeTiming\(\);")


def match_brace(text, open_at):
    """Index of the brace closing text[open_at], skipping strings, chars and comments."""
    depth, i = 0, open_at
    while i < len(text):
        c = text[i]
        if text.startswith("//", i):
            i = text.index("\n", i)
            continue
        if text.startswith("/*", i):
            i = text.index("*/", i) + 2
            continue
        if c == 'R' and text.startswith('R"', i):
            delim = text[i + 2:text.index("(", i)]
            i = text.index(")" + delim + '"', i) + len(delim) + 2
            continue
        if c in "\"'":
            j = i + 1
            while text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return i
        i += 1
    raise ValueError("unbalanced braces")


def loops(text):
    """Each timed loop as (start, end, parts): parts are (from, to) character
    ranges of its body to remove, one at a time."""
    out = []
    for m in LOOP.finditer(text):
        after = m.end()
        rest = text[after:]
        stripped = len(rest) - len(rest.lstrip(" "))
        if rest[stripped] != "{":  # one statement, no braces
            end = text.index(";", after) + 1
            out.append((m.start(), end, [(after, end)], True))
            continue
        open_at = after + stripped
        close = match_brace(text, open_at)
        body_from = text.index("\n", open_at) + 1
        # Lines at the body's top level with their offsets.
        lines, depth, pos = [], 0, body_from
        for line in text[body_from:close].splitlines(keepends=True):
            lines.append((pos, line, depth))
            code = re.sub(r'//.*|"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'', "", line)
            depth += code.count("{") - code.count("}")
            pos += len(line)
        body_to = lines[-1][0] + len(lines[-1][1]) if lines else body_from
        top = [(p, l) for p, l, d in lines if d == 0]
        clocks = [(p, p + len(l), CLOCK.match(l).group(1)) for p, l in top if CLOCK.match(l)]
        pauses = [(p, p + len(l), bool(PAUSE.match(l))) for p, l in top if PAUSE.match(l) or RESUME.match(l)]
        if len(clocks) >= 2:
            body = text[body_from:close]
            spans = {m.groups() for m in SPANS[0].finditer(body)} | {m.groups()[::-1] for m in SPANS[1].finditer(body)}
            pairs = [(clocks[i], clocks[i + 1]) for i in range(len(clocks) - 1)]
            timed = [(a, b) for a, b in pairs if (a[2], b[2]) in spans] or pairs
            parts = [(a[1], b[0]) for a, b in timed]
        elif pauses:
            parts, start = [], body_from
            for p, e, is_pause in pauses:
                if is_pause and start is not None:
                    parts.append((start, p))
                    start = None
                elif not is_pause:
                    start = e
            if start is not None:
                parts.append((start, body_to))
        else:
            parts = [(body_from, body_to)]
        # A part with no statement (a pause at the body's start) removes nothing.
        parts = [(a, b) for a, b in parts if re.sub(r"//[^\n]*|\s", "", text[a:b])]
        out.append((m.start(), close + 1, parts, False))
    return out


def functions(text):
    """Benchmark-shaped functions: name -> (start, end) of their text."""
    out = {}
    for m in FUNC.finditer(text):
        brace = text.find("{", m.end())
        semi = text.find(";", m.end())
        if brace < 0 or (0 <= semi < brace):
            continue  # a declaration
        out[m.group(1)] = (m.start(), match_brace(text, brace) + 1)
    return out


def variants(text):
    """(variant text, names of the functions whose loops changed) per k."""
    found = loops(text)
    funcs = functions(text)
    most = max((len(p) for _, _, p, _ in found), default=0)
    for k in range(most):
        edits, changed = [], set()
        for start, _, parts, one_line in found:
            if k >= len(parts):
                continue
            a, b = parts[k]
            edits.append((a, b, " {}" if one_line else ""))
            changed.update(n for n, (fs, fe) in funcs.items() if fs <= start < fe)
        out = text
        for a, b, repl in sorted(edits, reverse=True):
            out = out[:a] + repl + out[b:]
        # A benchmark calling a changed helper changed too.
        grown = True
        while grown:
            grown = False
            for n, (fs, fe) in funcs.items():
                if n not in changed and any(re.search(r"\b%s\s*\(" % c, text[fs:fe]) for c in changed):
                    changed.add(n)
                    grown = True
        yield k + 1, out, changed


def build_commands(build, source):
    with open(os.path.join(build, "compile_commands.json")) as f:
        entry = next(e for e in json.load(f) if os.path.samefile(e["file"], source))
    compile_args = shlex.split(entry["command"])
    obj = compile_args[compile_args.index("-o") + 1]
    target_dir, target = re.match(r"(.*)/CMakeFiles/([^/]+)\.dir/", obj).groups()
    link = subprocess.run(["ninja", "-C", build, "-t", "commands", f"{target_dir}/{target}"], check=True,
                          capture_output=True, text=True).stdout.strip().splitlines()[-1]
    return compile_args, obj, link, f"{target_dir}/{target}"


def run_variant(build, source, k, text, changed, min_time, timeout):
    scratch = os.path.join(build, "removal-check")
    os.makedirs(os.path.join(scratch, "sandbox"), exist_ok=True)
    stem = os.path.relpath(source, ROOT).replace("/", "_").rsplit(".", 1)[0] + f".v{k}"
    src = os.path.join(scratch, stem + ".cpp")
    with open(src, "w") as f:
        f.write(text)
    compile_args, obj, link, binary = build_commands(build, source)
    args = list(compile_args)
    args[args.index("-o") + 1] = os.path.join(scratch, stem + ".o")
    args[args.index("-c") + 1] = src
    args[1:1] = ["-iquote", os.path.dirname(os.path.abspath(source))]
    for flag in ("-MF", "-MT"):
        while flag in args:
            i = args.index(flag)
            del args[i:i + 2]
    # No debug information: the scratch copies are only run.
    args = [a for a in args if a != "-MD"] + ["-g0"]
    problems = []
    built = subprocess.run(args, cwd=build, capture_output=True, text=True)
    if built.returncode != 0:
        return [f"v{k}: the scratch copy does not compile:\n{built.stderr[-3000:]}"], 0
    exe = os.path.join(scratch, stem)
    link = link.replace(f" {obj} ", f" {os.path.join(scratch, stem + '.o')} ", 1)
    link = link.replace(f" -o {binary} ", f" -o {exe} ", 1)
    linked = subprocess.run(link.lstrip(": &"), shell=True, cwd=build, capture_output=True, text=True)
    if linked.returncode != 0:
        return [f"v{k}: the scratch copy does not link:\n{linked.stderr[-3000:]}"], 0
    listed = subprocess.run([exe, "--benchmark_list_tests"], capture_output=True, text=True).stdout.split()
    names = [n for n in listed if re.split(r"[/<]", n)[0] in changed]
    if not names:
        return [f"v{k}: no registered benchmark runs the changed loops ({sorted(changed)})"], 0
    pattern = "^(" + "|".join(re.escape(n) for n in names) + ")$"
    out = os.path.join(scratch, stem + ".json")
    try:
        env = dict(os.environ, HJ_SANDBOX_PARENT=os.path.join(scratch, "sandbox"))
        # Line-buffered, so that a run that dies leaves its lines.
        line_buffered = ["stdbuf", "-oL"] if shutil.which("stdbuf") else []
        ran = subprocess.run(line_buffered + [exe, f"--benchmark_filter={pattern}", f"--benchmark_min_time={min_time}",
                              f"--benchmark_out={out}", "--benchmark_out_format=json"],
                             capture_output=True, text=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return [f"v{k}: did not end within {timeout} s ({names})"], len(names)
    results = {}
    if os.path.exists(out):
        with open(out) as f:
            try:
                results = {b["name"]: b for b in json.load(f).get("benchmarks", [])}
            except json.JSONDecodeError:
                pass
    # Google Benchmark 1.7.1 dies fitting the big-O of a family whose runs all
    # failed, before the later families run: the console has each run's error
    # by then, and a benchmark without a result runs again on its own.
    def errors_in(console):
        for m in re.finditer(r"^(\S+)\s+ERROR OCCURRED: '(.*)'$", console, re.M):
            results.setdefault(m.group(1), {"error_occurred": True, "error_message": m.group(2)})
    errors_in(ran.stdout)
    if ran.returncode < 0:
        for n in [n for n in names if n not in results]:
            alone = subprocess.run(line_buffered + [exe, f"--benchmark_filter=^{re.escape(n)}$",
                                   f"--benchmark_min_time={min_time}"], capture_output=True, text=True,
                                   timeout=timeout, env=env)
            errors_in(alone.stdout)
    for n in names:
        b = results.get(n)
        if b is None:
            problems.append(f"v{k}: {n}: no result (exit {ran.returncode}): {ran.stderr.strip()[-300:]}")
        elif not b.get("error_occurred"):
            problems.append(f"v{k}: {n}: passes without its timed work")
        else:
            print(f"  {os.path.relpath(source, ROOT)} v{k} {n}: fails: {b.get('error_message')}", flush=True)
    for p in (src, exe, os.path.join(scratch, stem + ".o"), out):
        if os.path.exists(p):
            os.remove(p)
    return problems, len(names)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-plain"))
    parser.add_argument("--min-time", default="0.01")
    parser.add_argument("--timeout", type=int, default=600)
    parser.add_argument("--jobs", type=int, default=3, help="scratch copies built and run at once")
    parser.add_argument("sources", nargs="*")
    opts = parser.parse_args()
    sources = opts.sources or sorted(
        os.path.join(d, f) for d, _, fs in os.walk(os.path.join(ROOT, "bench")) for f in fs if f.endswith(".cpp"))
    problems, tasks = [], []
    for source in sources:
        with open(source) as f:
            text = f.read()
        for k, variant, changed in variants(text):
            tasks.append((os.path.abspath(source), k, variant, changed))
    checked = 0
    with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
        futures = {pool.submit(run_variant, opts.build, source, k, variant, changed, opts.min_time, opts.timeout):
                   source for source, k, variant, changed in tasks}
        for done in concurrent.futures.as_completed(futures):
            found, count = done.result()
            name = os.path.relpath(futures[done], ROOT)
            for p in found:
                print(f"  {name} {p}", flush=True)
            problems += [f"{name} {p}" for p in found]
            checked += count
    print(f"\n{checked} benchmark runs without a timed part ({len(tasks)} scratch copies), {len(problems)} problems")
    for p in problems:
        print(p.splitlines()[0])
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
