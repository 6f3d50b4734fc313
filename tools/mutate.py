#!/usr/bin/env python3
"""Mutation testing for dsplift: how many small faults in the product code
the fast test suite would miss.

Each mutant is one small textual change to one line of the product code
(cli/, archive/, extract/, platform/ and platform/linux/). The Windows-only
files (platform/windows/, cli/main_windows.cpp) are left out: their tests run
under Wine, which makes a run over them far too slow here.

The working tree is never edited. Each worker copies the tree (the files git
lists) into a scratch folder of its own, configures one Release build with
the tests there once, and then for each mutant changes its copy, builds
incrementally, runs the suite without the tests labelled slow, fail-fast,
and restores the file. The tests run in the order that kills most mutants
soonest: first those that killed an earlier mutant of the same file, then
the rest quickest first, as timed by a first run on the unchanged tree (the
baseline, which must pass). A mutant whose build fails is counted as
did-not-compile; one whose test outlives --timeout is killed by the timeout,
as ctest's TIMEOUT would catch the hang.

Operators (a mutant's id is FILE:LINE:OPERATOR:INDEX, INDEX counting the
operator's places on that line):
  guard       an `if (...) return|continue|break ...;` line removed
  negate      the condition of an if or while negated
  relational  <, <=, >, >= moved by one (< to <=, <= to <, > to >=, >= to >)
  boolean     true and false swapped
  constant    a 0 or 1 literal swapped for the other
  call        a statement that is a call alone removed (the result ignored:
              static_cast<void>(...), a bare call)
  swap        two adjacent statements swapped, on the naming path only
              (extract/ and platform/linux/outputs.cpp)
Comments, string and character literals and preprocessor lines are never
changed. Left out as redundant: negating a guard's condition (removing the
guard tests it), the 0 or 1 a declared variable starts with (overwritten
before it is read in most places), and swapping constants or two statements
without a call that share no name.

The ending-signal sweep (Signals/EndingSignalTest) runs in full for mutants
of the signal set-up only (platform/linux/process_setup.cpp,
termination_signals.hpp, cleanup_registry.cpp); elsewhere the signal sent
changes nothing but the signal, and TERM, INT, HUP, PIPE, KILL, RTMIN and
RTMAX stand for the rest.

  tools/mutate.py --list                    the mutants, not run
  tools/mutate.py --jobs 8                  every mutant
  tools/mutate.py --files 'extract/*' --jobs 4
  tools/mutate.py --sample 12 --seed 1 --jobs 2
  tools/mutate.py --ids-file survivors.txt  the mutants named, one id a line
  tools/mutate.py --jobs 8 --resume         go on from the scratch folder's journal
  tools/mutate.py --report                  the table of the journal's results

Exit status: 0 when the run finished and killed at least one mutant that
built; 1 when the baseline failed or no built mutant was killed; 2 on a
usage or set-up error. Survivors do not fail the run.
"""

import argparse
import fnmatch
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

PRODUCT_DIRS = ("cli/", "archive/", "extract/", "platform/")
LEFT_OUT = ("platform/windows/", "cli/main_windows.cpp")
SWAP_FILES = ("extract/*.cpp", "platform/linux/outputs.cpp")
OPERATORS = ("guard", "negate", "relational", "boolean", "constant", "call", "swap")
BUILD_TYPE = "Release"
# The ending-signal sweep sends each of some forty signals in turn, and only
# the signal set-up tells one from another: elsewhere a few stand for all.
SIGNAL_SWEEP = re.compile(r"^Signals/EndingSignalTest\.[^/]+/([A-Z0-9]+(?:_plus_\d+)?)(?:_|$)")
SIGNAL_SET_UP = ("platform/linux/process_setup.cpp", "platform/linux/termination_signals.hpp",
                 "platform/linux/cleanup_registry.cpp", "platform/process_setup.hpp")
SIGNALS_THAT_STAND_FOR_ALL = {"TERM", "INT", "HUP", "PIPE", "KILL", "RTMIN", "RTMAX"}


# --- finding the mutants -------------------------------------------------


def mask_code(text):
    """The text with every comment, string and character literal blanked
    out by spaces, so that columns and lines stay where they were."""
    out = list(text)
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out[i] = " "
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            for j in range(i, end):
                if text[j] != "\n":
                    out[j] = " "
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2 : open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            for j in range(i + 1, end):
                if text[j] != "\n":
                    out[j] = " "
            i = end
        elif c in "\"'":
            # A digit separator (1'000) is no literal; the sources have none.
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            for k in range(i + 1, min(j, n)):
                out[k] = " "
            i = j + 1
        else:
            i += 1
    return "".join(out)


def matching_paren(line, open_at):
    depth = 0
    for i in range(open_at, len(line)):
        if line[i] == "(":
            depth += 1
        elif line[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    return -1


KEYWORD_STARTS = ("return", "break", "continue", "case", "default", "if", "for", "while", "else", "do", "switch",
                  "try", "catch", "template", "namespace", "using", "public", "private", "protected", "class",
                  "struct", "enum", "static_assert", "}", "{", "#")
GUARD = re.compile(r"^\s*if \(")
CALL_STATEMENT = re.compile(r"^\s*(?:static_cast<void>\(|(?:::)?[A-Za-z_][\w:]*(?:(?:\.|->)[A-Za-z_]\w*)*\()")
RELATIONAL = re.compile(r"(?<=\s)(<=|>=|<|>)(?=\s)")
RELATIONAL_MOVE = {"<": "<=", "<=": "<", ">": ">=", ">=": ">"}
BOOLEAN = re.compile(r"\b(true|false)\b")
CONSTANT = re.compile(r"(?<![\w.'])([01])(?![\w.'])")
CONDITION = re.compile(r"\b(if|while) \(")
DECLARATION = re.compile(r"^\s*(?:[A-Za-z_][\w:<>,*&]*\s+)+[*&]?([A-Za-z_]\w*)\s*(?:=(?!=)|\{|;|\()")
DECLARED_IN_CONDITION = re.compile(r"^\s*(?:[A-Za-z_][\w:<>,*&]*\s+)+[*&]?([A-Za-z_]\w*)\s*=(?!=)")


def is_statement(masked):
    """A whole statement on one line that no if, for or while governs from
    the line before is left out of this test: see braceless_body."""
    s = masked.strip()
    return s.endswith(";") and not s.startswith(KEYWORD_STARTS) and not s.endswith(") {")


def braceless_body(previous_masked):
    """Whether a line is the body of an if, for or while on the line before,
    which removing or moving it would change into something else."""
    s = previous_masked.strip()
    return s.endswith(")") or s == "else"


def top_level_split(condition, separator):
    depth = 0
    for i, c in enumerate(condition):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == separator and depth == 0:
            return i
    return -1


def negated(condition):
    """The condition negated. One that declares a name (if (auto x = f()))
    keeps the declaration and tests the name negated."""
    head, test = "", condition
    semicolon = top_level_split(condition, ";")
    if semicolon >= 0:
        head, test = condition[: semicolon + 1] + " ", condition[semicolon + 1 :].strip()
    declared = DECLARED_IN_CONDITION.match(test)
    if declared and not head:
        return f"{test}; !{declared.group(1)}"
    return f"{head}!({test})"


def without_template_arguments(text):
    """The text with every <...> that follows a name taken out, so that
    std::array<char, 16> reads as one word."""
    out, depth = [], 0
    for i, c in enumerate(text):
        if c == "<" and (depth or (i and (text[i - 1].isalnum() or text[i - 1] == "_"))):
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif not depth:
            out.append(c)
    return "".join(out)


def declared_name(masked):
    m = DECLARATION.match(without_template_arguments(masked))
    if not m or m.group(0).lstrip().startswith(KEYWORD_STARTS):
        return None
    return m.group(1)


def independent(first, second):
    """Whether two statements cannot be swapped (the first declares what the
    second uses) or swap to the same program: constants, or two statements
    without a call that share no name."""
    name = declared_name(first)
    if name and re.search(rf"\b{re.escape(name)}\b", second):
        return True
    if "constexpr" in first or "constexpr" in second:
        return True
    if "(" in first or "(" in second:
        return False
    names = lambda text: set(re.findall(r"[A-Za-z_]\w*", text))
    return not names(first) & names(second)


def mutants_of_file(path, text):
    """Every mutant of one file, in line order: (id, line number, old line,
    new lines). new lines replaces the line (and, for swap, the next)."""
    lines = text.split("\n")
    masked_lines = mask_code(text).split("\n")
    swaps = any(fnmatch.fnmatch(path, glob) for glob in SWAP_FILES)
    found = []

    def add(number, operator, index, new_lines, span=1):
        found.append({
            "id": f"{path}:{number + 1}:{operator}:{index}",
            "file": path,
            "line": number + 1,
            "operator": operator,
            "old": lines[number:number + span],
            "new": new_lines,
        })

    # A static_assert is decided by the compiler: changing one either fails
    # the build or changes nothing.
    compile_time = set()
    for number, masked in enumerate(masked_lines):
        if "static_assert(" in masked:
            end = number
            while end < len(masked_lines) and not masked_lines[end].rstrip().endswith(";"):
                end += 1
            compile_time.update(range(number, end + 1))

    for number, (line, masked) in enumerate(zip(lines, masked_lines)):
        stripped = masked.strip()
        if not stripped or stripped.startswith("#") or number in compile_time:
            continue
        previous = next((m for m in reversed(masked_lines[:number]) if m.strip()), "")
        # A line that goes on from the one before is part of its statement.
        starts = previous.strip().endswith((";", "{", "}", ":", ")")) or previous.strip().startswith("#") or \
            previous.strip() in ("", "else")
        indent = line[: len(line) - len(line.lstrip())]

        if GUARD.match(masked):
            close = matching_paren(masked, masked.index("("))
            rest = masked[close + 1 :].strip() if close >= 0 else ""
            if re.match(r"^(return\b.*|continue|break);$", rest) and not braceless_body(previous):
                add(number, "guard", 0, [indent])

        # A guard's condition is tested by removing the guard; negating it
        # too fails nearly every test and tells nothing more.
        guarded = bool(found) and found[-1]["line"] == number + 1 and found[-1]["operator"] == "guard"
        for index, m in enumerate([] if guarded else CONDITION.finditer(masked)):
            open_at = m.end() - 1
            close = matching_paren(masked, open_at)
            if close < 0:
                continue
            condition = line[open_at + 1 : close]
            add(number, "negate", index, [line[: open_at + 1] + negated(condition) + line[close:]])

        for index, m in enumerate(RELATIONAL.finditer(masked)):
            add(number, "relational", index,
                [line[: m.start()] + RELATIONAL_MOVE[m.group(1)] + line[m.end() :]])

        for index, m in enumerate(BOOLEAN.finditer(masked)):
            other = "false" if m.group(1) == "true" else "true"
            add(number, "boolean", index, [line[: m.start()] + other + line[m.end() :]])

        # The value a variable starts with is, in most places, overwritten
        # before it is read: such constants are left alone.
        initialiser = declared_name(masked) is not None and re.search(r"(=|\{)\s*-?[01]\s*\}?;\s*$", masked)
        for index, m in enumerate([] if initialiser else CONSTANT.finditer(masked)):
            other = "1" if m.group(1) == "0" else "0"
            add(number, "constant", index, [line[: m.start()] + other + line[m.end() :]])

        if starts and is_statement(masked) and not braceless_body(previous):
            call = CALL_STATEMENT.match(masked)
            # Name(); in a class is a constructor's declaration, no call.
            if call and not re.match(r"^\s*~?[A-Z]\w*\(\);", masked):
                close = matching_paren(masked, call.end() - 1)
                if close >= 0 and masked[close + 1 :].strip() == ";":
                    add(number, "call", 0, [indent])

        if swaps and number + 1 < len(lines):
            following = masked_lines[number + 1]
            same_indent = indent == following[: len(indent)] and not following[len(indent) :].startswith(" ")
            if (starts and is_statement(masked) and is_statement(following) and same_indent
                    and not braceless_body(previous) and not following.strip().startswith("#")):
                if not independent(masked, following):
                    add(number, "swap", 0, [lines[number + 1], line], span=2)
    return found


def product_files(repo):
    listed = subprocess.run(["git", "-C", str(repo), "ls-files", "--cached", "--others", "--exclude-standard"],
                            check=True, capture_output=True, text=True).stdout.split()
    return sorted(
        f for f in set(listed)
        if f.startswith(PRODUCT_DIRS) and f.endswith((".cpp", ".hpp")) and not f.startswith(LEFT_OUT)
        and (repo / f).is_file())


def all_mutants(repo, globs):
    mutants = []
    for path in product_files(repo):
        if globs and not any(fnmatch.fnmatch(path, g) for g in globs):
            continue
        mutants.extend(mutants_of_file(path, (repo / path).read_text()))
    return mutants


def diff_line(mutant):
    old = " / ".join(line.strip() for line in mutant["old"])
    new = " / ".join(line.strip() for line in mutant["new"]) or "(removed)"
    return f"- {old}\n      + {new}"


# --- running them --------------------------------------------------------


class HarnessError(Exception):
    pass


def run_quietly(command, log, **kwargs):
    with open(log, "ab") as out:
        return subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, **kwargs).returncode


def tracked_files(repo):
    listed = subprocess.run(["git", "-C", str(repo), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            check=True, capture_output=True).stdout.split(b"\0")
    return sorted({os.fsdecode(f) for f in listed if f})


def sync_tree(repo, tree):
    """The tree's files as they are in the working tree. Only files that
    differ are written, so that a later run rebuilds only what changed."""
    for name in tracked_files(repo):
        source, target = repo / name, tree / name
        if not source.is_file() or source.is_symlink():
            continue
        data = source.read_bytes()
        if target.is_file() and target.read_bytes() == data:
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
        shutil.copymode(source, target)


class Suite:
    """The fast tests as ctest lists them, each run as its own process."""

    def __init__(self, build):
        listing = subprocess.run(["ctest", "--test-dir", str(build), "--show-only=json-v1", "-LE", "slow"],
                                 check=True, capture_output=True, text=True).stdout
        self.tests = []
        for test in json.loads(listing)["tests"]:
            properties = {p["name"]: p["value"] for p in test.get("properties", [])}
            if "command" not in test or properties.get("DISABLED"):
                continue
            env = dict(os.environ)
            for item in properties.get("ENVIRONMENT", []):
                key, _, value = item.partition("=")
                env[key] = value
            self.tests.append({
                "name": test["name"].split("  #")[0],
                "command": test["command"],
                "cwd": properties.get("WORKING_DIRECTORY", str(build)),
                "env": env,
                "will_fail": bool(properties.get("WILL_FAIL")),
                "skip_code": properties.get("SKIP_RETURN_CODE"),
                # ctest's own default where the test sets none.
                "timeout": float(properties.get("TIMEOUT", 1500)),
            })
        if not self.tests:
            raise HarnessError(f"ctest lists no tests in {build}")


def run_tests(tests, parallel, timeout, log, stop):
    """Runs the tests in order, `parallel` at a time, and stops at the first
    that fails. Returns (status, failing test, seconds each test took) with
    status "passed", "failed" or "timeout"."""
    pending = list(tests)
    running = []
    times = {}
    result = ("passed", None)
    with open(log, "ab") as out:
        while (pending or running) and not stop.is_set():
            while pending and len(running) < parallel and result[0] == "passed":
                test = pending.pop(0)
                process = subprocess.Popen(test["command"], cwd=test["cwd"], env=test["env"], stdout=out,
                                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                           start_new_session=True)
                running.append((test, process, time.monotonic()))
            if not running:
                break
            time.sleep(0.01)
            still = []
            for test, process, started in running:
                code = process.poll()
                elapsed = time.monotonic() - started
                if code is None:
                    if elapsed > (timeout or test["timeout"]) and result[0] == "passed":
                        result = ("timeout", test["name"])
                        kill_group(process)
                    still.append((test, process, started))
                    continue
                times[test["name"]] = elapsed
                if not passes(test, code) and result[0] == "passed":
                    # A failure counts once the test fails again on its own:
                    # a case that waits on the tool can miss its moment on a
                    # machine loaded by others.
                    out.write(f"\n*** {test['name']} failed (status {code}); once more alone\n".encode())
                    out.flush()
                    try:
                        again = subprocess.run(test["command"], cwd=test["cwd"], env=test["env"], stdout=out,
                                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                               timeout=timeout or test["timeout"], check=False).returncode
                    except subprocess.TimeoutExpired:
                        again = None
                    if again is not None and passes(test, again):
                        out.write(f"\n*** {test['name']} passed alone: not counted\n".encode())
                    else:
                        result = ("failed", test["name"])
            running = still
            if result[0] != "passed":
                for _, process, _ in running:
                    kill_group(process)
                for _, process, _ in running:
                    process.wait()
                running = []
                pending = []
        # A run stopped from outside leaves nothing running behind it.
        for _, process, _ in running:
            kill_group(process)
            process.wait()
    if stop.is_set() and result[0] == "passed":
        raise HarnessError("stopped")
    return result[0], result[1], times


def end_leftovers(build):
    """Ends every process still running a program of this build: a tool
    that a mutant sent into an endless loop outlives the test that started
    it in a process group of its own."""
    prefix = str(build) + os.sep
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            program = (entry / "cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        if program.startswith(prefix):
            try:
                os.kill(int(entry.name), signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass


def passes(test, code):
    if test["will_fail"]:
        return code != 0
    return code == 0 or (test["skip_code"] is not None and code == test["skip_code"])


def kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Worker:
    def __init__(self, index, repo, scratch, build_jobs):
        self.index = index
        self.repo = repo
        self.tree = scratch / f"w{index}" / "tree"
        self.build = scratch / f"w{index}" / "build"
        self.log = scratch / f"w{index}" / "log.txt"
        self.build_jobs = build_jobs
        self.suite = None

    def set_up(self):
        self.tree.mkdir(parents=True, exist_ok=True)
        self.log.write_bytes(b"")
        sync_tree(self.repo, self.tree)
        if not (self.build / "CMakeCache.txt").exists():
            # Warnings are not errors here: a mutant that draws a warning is
            # still a mutant, whatever CI sets.
            if run_quietly(["cmake", "-S", str(self.tree), "-B", str(self.build), f"-DCMAKE_BUILD_TYPE={BUILD_TYPE}",
                            "-DDSPLIFT_BUILD_TESTS=ON", "-DDSPLIFT_WERROR=OFF"], self.log) != 0:
                raise HarnessError(f"configure failed: see {self.log}")
        if not self.compile():
            raise HarnessError(f"the unchanged tree does not build: see {self.log}")
        self.suite = Suite(self.build)

    def compile(self):
        return run_quietly(["cmake", "--build", str(self.build), "-j", str(self.build_jobs)], self.log) == 0

    def write(self, path, text):
        # A time past the file's last, so that the build sees every change
        # however coarse the filesystem's clock.
        target = self.tree / path
        before = target.stat().st_mtime_ns
        target.write_text(text)
        stamp = max(time.time_ns(), before + 10_000_000)
        os.utime(target, ns=(stamp, stamp))

    def run_mutant(self, mutant, order, parallel, timeout, stop):
        path = mutant["file"]
        original = (self.tree / path).read_text()
        lines = original.split("\n")
        number = mutant["line"] - 1
        span = len(mutant["old"])
        if lines[number:number + span] != mutant["old"]:
            raise HarnessError(f"{mutant['id']}: the line is not what was listed")
        lines[number:number + span] = mutant["new"]
        started = time.monotonic()
        with open(self.log, "ab") as out:
            out.write(f"\n=== {mutant['id']}\n".encode())
        self.write(path, "\n".join(lines))
        try:
            if not self.compile():
                return {"status": "did-not-compile", "test": None, "seconds": time.monotonic() - started}
            status, test, _ = run_tests(order(self, path), parallel, timeout, self.log, stop)
        finally:
            end_leftovers(self.build)
            self.write(path, original)
        status = {"passed": "survived", "failed": "killed", "timeout": "timeout"}[status]
        return {"status": status, "test": test, "seconds": time.monotonic() - started}


def stands_for_all(name):
    swept = SIGNAL_SWEEP.match(name)
    return not swept or swept.group(1) in SIGNALS_THAT_STAND_FOR_ALL


class Orderer:
    """Which tests a mutant runs first: those that killed the latest
    mutants of its file, then every other quickest first."""

    def __init__(self, times):
        self.times = times
        self.killers = {}
        self.lock = threading.Lock()

    def __call__(self, worker, path):
        with self.lock:
            first = list(self.killers.get(path, []))
        tests = [t for t in worker.suite.tests if path in SIGNAL_SET_UP or stands_for_all(t["name"])]
        by_name = {t["name"]: t for t in tests}
        rest = sorted(tests, key=lambda t: self.times.get(t["name"], 1.0))
        ordered = [by_name[name] for name in first if name in by_name]
        return ordered + [t for t in rest if t["name"] not in first]

    def killed_by(self, path, test):
        with self.lock:
            killers = self.killers.setdefault(path, [])
            if test in killers:
                killers.remove(test)
            killers.insert(0, test)
            del killers[8:]


COLUMNS = ("killed", "timeout", "survived", "did-not-compile", "not run")
WIDTHS = (7, 7, 8, 8, 7)


def summary(mutants, results):
    per_file = {}
    for m in mutants:
        row = per_file.setdefault(m["file"], dict.fromkeys(COLUMNS, 0))
        row[results.get(m["id"], {}).get("status", "not run")] += 1
    lines = [f"{'file':38} {'mutants':>7} {'killed':>7} {'timeout':>7} {'survived':>8} {'no-build':>8}"
             + (f" {'not run':>7}" if len(results) < len(mutants) else "")]
    total = dict.fromkeys(COLUMNS, 0)

    def row_text(name, row):
        text = f"{name:38} {sum(row.values()):7} " + " ".join(f"{row[k]:{w}}" for k, w in zip(COLUMNS, WIDTHS))
        return text if len(results) < len(mutants) else text.rsplit(" ", 1)[0].rstrip()

    for path, row in per_file.items():
        for k in total:
            total[k] += row[k]
        lines.append(row_text(path, row))
    lines.append(row_text("total", total))
    built = total["killed"] + total["timeout"] + total["survived"]
    if built:
        lines.append(f"killed {100 * (total['killed'] + total['timeout']) / built:.1f} % of the mutants that built")
    survivors = [m for m in mutants if results.get(m["id"], {}).get("status") == "survived"]
    if survivors:
        lines.append("")
        lines.append(f"survivors ({len(survivors)}):")
        for m in survivors:
            lines.append(f"  {m['id']}\n      {diff_line(m)}")
    return "\n".join(lines), total


def read_journal(journal, mutants):
    """The results the journal holds for these mutants, each the latest for
    the mutant as it is now."""
    by_id = {m["id"]: m for m in mutants}
    results = {}
    for line in journal.read_text().splitlines():
        entry = json.loads(line)
        mutant = by_id.get(entry["id"])
        if mutant and mutant["new"] == entry["new"] and mutant["old"] == entry["old"]:
            results[entry["id"]] = {k: entry[k] for k in ("status", "test", "seconds")}
    return results


def pin_to_cores(count):
    allowed = sorted(os.sched_getaffinity(0))
    if count < len(allowed):
        os.sched_setaffinity(0, allowed[:count])
    return min(count, len(allowed))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], epilog=__doc__.split("\n\n", 1)[1],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--jobs", type=int, default=2,
                        help="cores to use, one mutant worker each; the whole run is held to this many cores")
    parser.add_argument("--test-jobs", type=int, default=6,
                        help="tests one worker runs at once (most wait on the tool, not on a core); default 6")
    parser.add_argument("--files", nargs="+", metavar="GLOB", help="only the product files these match")
    parser.add_argument("--operators", nargs="+", choices=OPERATORS, help="only these operators")
    parser.add_argument("--sample", type=int, metavar="N", help="a fixed sample of N mutants (see --seed)")
    parser.add_argument("--seed", type=int, default=1, help="the sample's seed; default 1")
    parser.add_argument("--ids-file", type=Path, help="only the mutants whose ids the file lists, one a line")
    parser.add_argument("--list", action="store_true", help="print the mutants with their change and stop")
    parser.add_argument("--timeout", type=float,
                        help="seconds one test of a mutant may take before the mutant counts as killed by the "
                             "timeout; default the test's own ctest TIMEOUT (300 s), as a hang is caught there")
    parser.add_argument("--scratch", type=Path, help="the workers' copies and builds; default build-mutate/")
    parser.add_argument("--json", type=Path, help="write every mutant's result here")
    parser.add_argument("--report", action="store_true",
                        help="print the table of the results in the scratch folder's journal and stop; a mutant "
                             "with none counts as not run")
    parser.add_argument("--resume", action="store_true",
                        help="take the results of mutants already run, unchanged, from the scratch folder's "
                             "journal (results.jsonl) and run only the rest")
    args = parser.parse_args()

    repo = Path(subprocess.run(["git", "rev-parse", "--show-toplevel"], cwd=Path(__file__).parent, check=True,
                               capture_output=True, text=True).stdout.strip())
    mutants = all_mutants(repo, args.files)
    if args.operators:
        mutants = [m for m in mutants if m["operator"] in args.operators]
    if args.ids_file:
        wanted = {line.strip() for line in args.ids_file.read_text().splitlines() if line.strip()}
        missing = wanted - {m["id"] for m in mutants}
        if missing:
            print(f"mutate: no such mutant: {sorted(missing)[0]}", file=sys.stderr)
            return 2
        mutants = [m for m in mutants if m["id"] in wanted]
    if args.sample is not None and args.sample < len(mutants):
        chosen = set(random.Random(args.seed).sample(range(len(mutants)), args.sample))
        mutants = [m for i, m in enumerate(mutants) if i in chosen]
    if args.list:
        for m in mutants:
            print(f"{m['id']}\n      {diff_line(m)}")
        print(f"{len(mutants)} mutants", file=sys.stderr)
        return 0
    if not mutants:
        print("mutate: no mutants", file=sys.stderr)
        return 2
    if args.report:
        journal = (args.scratch or repo / "build-mutate").resolve() / "results.jsonl"
        results = read_journal(journal, mutants) if journal.exists() else {}
        print(summary(mutants, results)[0])
        return 0

    cores = pin_to_cores(max(1, args.jobs))
    workers_count = min(cores, len(mutants))
    scratch = (args.scratch or repo / "build-mutate").resolve()
    started = time.monotonic()
    print(f"mutate: {len(mutants)} mutants, {workers_count} workers on {cores} cores, "
          f"{args.test_jobs} tests at once each, scratch {scratch}", file=sys.stderr, flush=True)

    workers = [Worker(i, repo, scratch, max(1, cores // workers_count)) for i in range(workers_count)]
    errors = []

    def set_up(worker):
        try:
            worker.set_up()
        except (HarnessError, subprocess.CalledProcessError, OSError) as error:
            errors.append(str(error))

    threads = [threading.Thread(target=set_up, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        print(f"mutate: {errors[0]}", file=sys.stderr)
        return 2
    print(f"mutate: {workers_count} builds ready in {time.monotonic() - started:.0f} s; "
          f"{len(workers[0].suite.tests)} tests", file=sys.stderr, flush=True)

    # The baseline: the unchanged tree must pass, and its times order the
    # tests.
    stop = threading.Event()
    baseline_started = time.monotonic()
    status, test, times = run_tests(workers[0].suite.tests, args.test_jobs * workers_count, args.timeout,
                                    workers[0].log, stop)
    if status != "passed":
        print(f"mutate: the unchanged tree fails {test} ({status}): see {workers[0].log}", file=sys.stderr)
        return 1
    print(f"mutate: baseline passed in {time.monotonic() - baseline_started:.0f} s", file=sys.stderr, flush=True)

    order = Orderer(times)
    journal = scratch / "results.jsonl"
    results = {}
    if args.resume and journal.exists():
        results = read_journal(journal, mutants)
        print(f"mutate: {len(results)} results taken from {journal}", file=sys.stderr, flush=True)
    elif journal.exists():
        journal.unlink()
    queue = [m for m in mutants if m["id"] not in results]
    lock = threading.Lock()

    def work(worker):
        while not stop.is_set():
            with lock:
                if not queue:
                    return
                mutant = queue.pop(0)
            try:
                result = worker.run_mutant(mutant, order, args.test_jobs, args.timeout, stop)
            except (HarnessError, OSError) as error:
                errors.append(str(error))
                stop.set()
                return
            if result["test"] and result["status"] in ("killed", "timeout"):
                order.killed_by(mutant["file"], result["test"])
            with lock:
                results[mutant["id"]] = result
                done = len(results)
                with open(journal, "a") as out:
                    out.write(json.dumps({"id": mutant["id"], "old": mutant["old"], "new": mutant["new"], **result})
                              + "\n")
            by = f" by {result['test']}" if result["test"] else ""
            print(f"[{done}/{len(mutants)}] {mutant['id']} {result['status']}{by} ({result['seconds']:.1f} s)",
                  file=sys.stderr, flush=True)

    threads = [threading.Thread(target=work, args=(w,)) for w in workers]
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    try:
        for t in threads:
            t.start()
        # Joined a second at a time, so that an interrupt is seen at once.
        for t in threads:
            while t.is_alive():
                t.join(timeout=1)
    except KeyboardInterrupt:
        stop.set()
        for t in threads:
            t.join()
        raise
    if errors:
        print(f"mutate: {errors[0]}", file=sys.stderr)
        return 2

    table, total = summary(mutants, results)
    print(table)
    print(f"\n{len(results)} mutants in {time.monotonic() - started:.0f} s")
    if args.json:
        args.json.write_text(json.dumps([dict(m, **results[m["id"]]) for m in mutants if m["id"] in results],
                                        indent=1))
    built = total["killed"] + total["timeout"] + total["survived"]
    if built and total["killed"] + total["timeout"] == 0:
        print("mutate: no mutant that built was killed: the harness runs the wrong tests", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
