#!/usr/bin/env python3
"""Removal check of the benchmarks: each must fail without the call it times.

Every benchmark marks the call its loop times with HJ_TIMED(...)
(bench/support/timed.h): the work measured, or for a wait what makes the
awaited event come. For each bench source, scratch copy k rewrites the k-th
marker of every function of the file to HJ_REMOVED(...), which never makes
the call and stands for an empty result of its type; the rest of the loop
(its counters, its checks, its clock reads) stays. The copy is compiled and
linked beside the plain build's objects, and the benchmarks whose functions
lost a call (directly or through a helper they call) are run: each must end
with an error (SkipWithError) within the time-out, never pass, hang or
crash. A benchmark function with no marker reachable is a problem too.

  scripts/bench-removal-check.py [--build build-plain] [--jobs 3] [bench/<area>/x.cpp ...]

Needs the plain build with its benchmarks built (-DHJ_BUILD_BENCH=ON).
Exits non-zero when a benchmark passes, hangs, crashes, has no marked call,
or a scratch copy does not build.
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
MARK, REMOVED = "HJ_TIMED(", "HJ_REMOVED("
BENCH_FUNC = re.compile(r"(?:^|\s)void\s+(\w+)\s*\(\s*benchmark::State\s*&")
NOT_FUNC = re.compile(r"^\s*(?:namespace|struct|class|union|enum|extern)\b|=\s*$|\]\s*(?:\([^)]*\))?[^()]*$")
WORD = re.compile(r"\b(\w+)\s*(?:<[^<>;{}()]*>)?\s*\($")


def code_mask(text):
    """A copy of text with comments, strings and character literals blanked
    (same length), so that braces and markers are found in code only."""
    out, i, n = list(text), 0, len(text)

    def blank(a, b):
        for j in range(a, b):
            if out[j] != "\n":
                out[j] = " "

    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.index("*/", i) + 2
            blank(i, j)
            i = j
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            delim = text[i + 2:text.index("(", i)]
            j = text.index(")" + delim + '"', i) + len(delim) + 2
            blank(i + 1, j - 1)
            i = j
        elif text[i] in "\"'" and not (text[i] == "'" and i > 0 and text[i - 1].isalnum() and
                                      i + 1 < n and text[i + 1].isalnum()):  # 1'000 digit separators
            q, j = text[i], i + 1
            while j < n and text[j] != q:
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, j)
            i = j + 1
        else:
            i += 1
    return "".join(out)


def functions(code):
    """Outermost function bodies: list of (name, start of header, end of body).
    Member functions of a class or struct count as functions; lambdas and
    blocks inside a function belong to it."""
    out, stack, header_from = [], [], 0
    for i, c in enumerate(code):
        if c == "{":
            header = code[header_from:i]
            inside_function = any(kind == "function" for kind, _, _ in stack)
            kind = "block"
            if not inside_function and not NOT_FUNC.search(header):
                # The name before the parameter list: the last word followed
                # by "(" at the header's own level.
                depth, name, head = 0, None, header.rstrip()
                for j, ch in enumerate(head):
                    if ch == "(":
                        if depth == 0 and name is None:
                            m = WORD.search(head[:j + 1])
                            if m and m.group(1) not in ("if", "for", "while", "switch", "catch", "return"):
                                name = m.group(1)
                        depth += 1
                    elif ch == ")":
                        depth -= 1
                if name:
                    kind = "function"
                    stack.append((kind, name, header_from))
                    header_from = i + 1
                    continue
            stack.append((kind, None, header_from))
            header_from = i + 1
        elif c == "}":
            if stack:
                kind, name, start = stack.pop()
                if kind == "function":
                    out.append((name, start, i + 1))
            header_from = i + 1
        elif c == ";":
            header_from = i + 1
    return out


def markers(code):
    return [m.start() for m in re.finditer(r"\bHJ_TIMED\(", code)]


def calls(code, funcs, name):
    """Names of the functions whose bodies mention name followed by ( or <."""
    pattern = re.compile(r"\b%s\s*[(<]" % re.escape(name))
    return {n for n, s, e in funcs if n != name and pattern.search(code, s, e)}


def with_callers(code, funcs, names):
    """names and every function that calls one of them, directly or through
    another."""
    out, todo = set(names), list(names)
    while todo:
        for caller in calls(code, funcs, todo.pop()) - out:
            out.add(caller)
            todo.append(caller)
    return out


def variants(text):
    """Yields (k, variant text, names of the functions that lost a call)."""
    code = code_mask(text)
    funcs = functions(code)
    marks = markers(code)
    per_func = {}
    for n, s, e in funcs:
        per_func.setdefault((n, s), [p for p in marks if s <= p < e])
    most = max((len(v) for v in per_func.values()), default=0)
    for k in range(most):
        edits, changed = [], set()
        for (n, _), ps in per_func.items():
            if k < len(ps):
                edits.append(ps[k])
                changed.add(n)
        out = text
        for p in sorted(edits, reverse=True):
            out = out[:p] + REMOVED + out[p + len(MARK):]
        # A benchmark calling a changed helper changed too.
        yield k + 1, out, with_callers(code, funcs, changed)


def unmarked(text):
    """Benchmark functions of the file with no marked call, their own or in a
    function they call."""
    code = code_mask(text)
    funcs = functions(code)
    marked = with_callers(code, funcs, {n for n, s, e in funcs if any(s <= p < e for p in markers(code))})
    bench = {m.group(1) for m in BENCH_FUNC.finditer(code)}
    registered = set(re.findall(r"\bBENCHMARK\(\s*(\w+)", code))
    return sorted((bench & registered) - marked)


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
    # Google Benchmark 1.7.1 dies fitting the big-O of a family whose runs
    # all failed before it reports the last run, even run alone: the copies
    # drop the fit, which does not change what runs.
    text = re.sub(r"->\s*Complexity\s*\([^()]*\)", "", text)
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
        # No colours: the errors are read from the console when a run dies.
        ran = subprocess.run(line_buffered + [exe, f"--benchmark_filter={pattern}", f"--benchmark_min_time={min_time}",
                              "--benchmark_color=false", f"--benchmark_out={out}", "--benchmark_out_format=json"],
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
                                   f"--benchmark_min_time={min_time}", "--benchmark_color=false"],
                                   capture_output=True, text=True,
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
    parser.add_argument("--timeout", type=int, default=300, help="seconds a scratch copy's run may take")
    parser.add_argument("--jobs", type=int, default=3, help="scratch copies built and run at once")
    parser.add_argument("sources", nargs="*")
    opts = parser.parse_args()
    # The compiler and linker run in the build folder: scratch paths must not
    # be relative to where the script was started.
    opts.build = os.path.abspath(opts.build)
    sources = opts.sources or sorted(
        os.path.join(d, f) for d, _, fs in os.walk(os.path.join(ROOT, "bench")) for f in fs if f.endswith(".cpp"))
    problems, tasks = [], []
    for source in sources:
        with open(source) as f:
            text = f.read()
        for n in unmarked(text):
            problems.append(f"{os.path.relpath(os.path.abspath(source), ROOT)} {n}: no call marked HJ_TIMED")
            print(f"  {problems[-1]}", flush=True)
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
    print(f"\n{checked} benchmark runs without a timed call ({len(tasks)} scratch copies), {len(problems)} problems")
    for p in problems:
        print(p.splitlines()[0])
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
