#!/usr/bin/env python3
"""The reusable tree, through real packed launchers under Wine.

reuse_a and reuse_b are two builds (data.txt differs) of one product packed
with --reuse; reuse_default is build a in the default mode; reuse_stable is
build a with a stable --target-spec in a Z: directory of this test. Each row
sets the scene from Unix, runs launchers and checks what the application
(tests/support/report_app.cpp) reported and what is on disk.

Wine keeps no DACL and no label, so these runs can't show the private
directory keeping anyone out, nor the label check refusing a tree; they show
the owner and link checks, the marker, the rename and the removal. Windows
refuses to rename a directory with open files; Wine does not, so a tree's
being in use shows here only through its held marker.

  reuse_test.py WINE_RUN BUILD_DIR WORK
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from report import listed, read_report  # noqa: E402
from wine_paths import windows_path  # noqa: E402

wine_run, build_dir, work = sys.argv[1:4]
root = os.path.dirname(os.path.dirname(os.path.abspath(wine_run)))
prefix = os.environ.get("QUELTA_WINEPREFIX", os.path.join(root, "out", "wine"))
MARKER = ".quelta-complete"


def launcher(name):
    return os.path.join(build_dir, name + ".exe")


def unix_path(windows):
    drive, rest = windows[0].lower(), windows[2:].replace("\\", "/")
    return rest if drive == "z" else os.path.join(prefix, "drive_" + drive) + rest


REPORTS = os.path.join(work, "scene", "reports")
started = [0]


def start(name, *args, go=None):
    """A run whose application reports (with its listing) into a file of its
    own and returns 7; with go, it waits for that file before it returns."""
    started[0] += 1
    os.makedirs(REPORTS, exist_ok=True)
    report = os.path.join(REPORTS, "%d.txt" % started[0])
    env = dict(os.environ, TESTAPP_REPORT=windows_path(report), TESTAPP_EXIT="7", TESTAPP_LIST="1")
    if go is not None:
        env.update(TESTAPP_MODE="wait", TESTAPP_GO=windows_path(go))
    process = subprocess.Popen([wine_run, launcher(name)] + list(args), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    process.report = report
    return process


def finish(process):
    out, err = process.communicate(timeout=300)
    result = read_report(process.report)
    result["code"], result["err"] = process.returncode, err.decode("utf-8", "replace")
    result["out"] = out.decode("utf-8", "replace")
    return result


def run(name, *args):
    return finish(start(name, *args))


def tree_of(result):
    return os.path.dirname(unix_path(result["dll_path"]))


def expect(problems, condition, text):
    if not condition:
        problems.append(text)


def ran(problems, result, data="build-a", more="packaged"):
    """The application ran to its end and saw its packaged files."""
    expect(problems, result["code"] == 7, "exit code %r, err %r" % (result["code"], result["err"]))
    for name, text in (("data.txt", data), ("sub\\more.txt", more)):
        seen, wanted = result.get("file." + name), listed(text.encode())
        expect(problems, seen == wanted, "%s %r, wanted %r (%r)" % (name, seen, wanted, text))


# Where the product's trees are: found once from a first start.
first = run("reuse_a")
if "dll_path" not in first:
    print("FAIL first start gave no output: %r" % first)
    sys.exit(1)
TREE_A = tree_of(first)
PRODUCT = os.path.dirname(TREE_A)
DIGEST_A = os.path.basename(TREE_A)
STABLE = os.path.join(work, "stable", "tree")


def clean():
    for place in (PRODUCT, os.path.join(work, "stable"), os.path.join(work, "scene")):
        if os.path.islink(place):
            os.unlink(place)
        shutil.rmtree(place, ignore_errors=True)
    os.makedirs(os.path.join(work, "scene"))


def entries():
    return sorted(os.listdir(PRODUCT)) if os.path.isdir(PRODUCT) else []


def marker_of(tree):
    with open(os.path.join(tree, MARKER)) as f:
        return f.read()


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def row_first_start(p):
    r = run("reuse_a", "one", "two words")
    ran(p, r)
    expect(p, tree_of(r) == TREE_A, "tree %s, wanted %s" % (tree_of(r), TREE_A))
    expect(p, entries() == [DIGEST_A], "product directory holds %r" % entries())
    expect(p, marker_of(TREE_A) == DIGEST_A, "marker %r" % marker_of(TREE_A))
    # What a child would see: argv[0] the module path, the arguments, the
    # launcher's variables; here in the launcher's own process.
    expect(p, r.get("argv.0") == windows_path(launcher("reuse_a")), "argv0 %r" % r.get("argv.0"))
    expect(p, r.get("argc") == "3" and r.get("argv.2") == "two words", "arguments %r" % r)
    expect(p, r.get("env.QUELTA_ONEFILE_DIRECTORY") == windows_path(build_dir), "directory %r" % r)
    # The tree by name: the directory of the DLL it loaded.
    expect(p, r.get("env.QUELTA_ONEFILE_TARGET_DIRECTORY") == r.get("dll_path").rsplit("\\", 1)[0],
           "target directory %r" % r)
    expect(p, r.get("env.QUELTA_ONEFILE_PARENT") == r.get("pid"), "no second process: %r" % r)


def row_repeated_start(p):
    made = run("reuse_a")
    ran(p, made)
    expect(p, os.path.isdir(TREE_A), "no tree after a first start: %r" % made)
    if p:
        return
    times = {n: os.stat(os.path.join(TREE_A, n)).st_mtime_ns for n in ("main.dll", "data.txt", MARKER)}
    write(os.path.join(TREE_A, "sub", "more.txt"), "changed")
    r = run("reuse_a")
    ran(p, r, more="changed")
    after = {n: os.stat(os.path.join(TREE_A, n)).st_mtime_ns for n in times}
    expect(p, after == times, "files were written again: %r -> %r" % (times, after))


def row_marker_removed(p):
    run("reuse_a")
    write(os.path.join(TREE_A, "sub", "more.txt"), "changed")
    os.unlink(os.path.join(TREE_A, MARKER))
    ran(p, run("reuse_a"))
    expect(p, entries() == [DIGEST_A], "product directory holds %r" % entries())
    expect(p, marker_of(TREE_A) == DIGEST_A, "marker not written again")


def row_other_marker(p):
    b = run("reuse_b")
    digest_b = os.path.basename(tree_of(b))
    shutil.rmtree(PRODUCT)
    run("reuse_a")
    write(os.path.join(TREE_A, "data.txt"), "changed")
    write(os.path.join(TREE_A, MARKER), digest_b)
    ran(p, run("reuse_a"))
    expect(p, marker_of(TREE_A) == DIGEST_A, "marker %r" % marker_of(TREE_A))
    # The same with a stable spec of its own, where a new build meets the
    # old tree at the same name.
    run("reuse_stable")
    write(os.path.join(STABLE, "data.txt"), "changed")
    write(os.path.join(STABLE, MARKER), digest_b)
    r = run("reuse_stable")
    ran(p, r)
    expect(p, tree_of(r) == STABLE, "stable tree %s" % tree_of(r))
    expect(p, os.listdir(os.path.dirname(STABLE)) == ["tree"], "beside the stable tree: %r"
           % os.listdir(os.path.dirname(STABLE)))


def row_link(p):
    # A complete-looking tree elsewhere, reached through a Unix symlink at
    # the tree's name (a reparse point through Wine): never used, never
    # entered, never removed through.
    run("reuse_a")
    outside = os.path.join(work, "scene", "outside")
    shutil.copytree(TREE_A, outside)
    write(os.path.join(outside, "data.txt"), "planted")
    shutil.rmtree(TREE_A)
    os.symlink(outside, TREE_A)
    r = run("reuse_a")
    expect(p, r["code"] == 2 and "Error, " in r["err"] + r["out"], "exit %r err %r" % (r["code"], r["err"]))
    expect(p, r.get("file.data.txt") != listed(b"planted"), "the planted tree ran")
    expect(p, os.path.islink(TREE_A), "the link is gone")
    expect(p, sorted(os.listdir(outside)) == sorted([MARKER, "data.txt", "main.dll", "sub"]),
           "the tree behind the link changed: %r" % os.listdir(outside))
    with open(os.path.join(outside, "data.txt")) as f:
        expect(p, f.read() == "planted", "a file behind the link was written")
    # Wine can't remove a Unix symlink through Win32: the test does it.
    os.unlink(TREE_A)


def row_planted_sibling(p):
    # Names of the sibling form: a link to a directory outside and a
    # directory of an ended launcher (pid 4242 is not running).
    os.makedirs(PRODUCT)
    outside = os.path.join(work, "scene", "outside")
    os.makedirs(outside)
    write(os.path.join(outside, "keep.txt"), "keep")
    link = os.path.join(PRODUCT, DIGEST_A + ".4242.AAAAAAAAAAA")
    os.symlink(outside, link)
    stale = os.path.join(PRODUCT, DIGEST_A + ".4243.BBBBBBBBBBB")
    os.makedirs(os.path.join(stale, "sub"))
    write(os.path.join(stale, "main.dll"), "not a dll")
    ran(p, run("reuse_a"))
    expect(p, os.listdir(outside) == ["keep.txt"], "outside changed: %r" % os.listdir(outside))
    expect(p, os.path.islink(link), "the planted link is gone")
    left = [e for e in entries() if e != os.path.basename(link)]
    expect(p, left == [DIGEST_A], "product directory holds %r" % entries())
    os.unlink(link)


def row_twenty_first_starts(p):
    results = [finish(proc) for proc in [start("reuse_a", str(i)) for i in range(20)]]
    for i, r in enumerate(results):
        ran(p, r)
        expect(p, r.get("argv.1") == str(i), "run %d saw %r" % (i, r.get("argv.1")))
    expect(p, entries() == [DIGEST_A], "product directory holds %r" % entries())
    expect(p, marker_of(TREE_A) == DIGEST_A, "marker %r" % marker_of(TREE_A))


def hold(name, flag):
    """A run whose application has reported and keeps running from its tree
    until flag exists."""
    process = start(name, go=flag)
    report = read_report(process.report)
    for _ in range(1200):
        if "end" in report or process.poll() is not None:
            break
        time.sleep(0.05)
        report = read_report(process.report)
    return process, report


def row_running_instance(p):
    flag = os.path.join(work, "scene", "release")
    held, seen = hold("reuse_a", flag)
    mtime = os.stat(os.path.join(TREE_A, "main.dll")).st_mtime_ns
    # Another start of the same build uses the running instance's tree.
    ran(p, run("reuse_a"))
    expect(p, os.stat(os.path.join(TREE_A, "main.dll")).st_mtime_ns == mtime, "tree unpacked again")
    # A new build makes its tree and leaves the tree in use alone.
    b = run("reuse_b")
    ran(p, b, data="build-b")
    digest_b = os.path.basename(tree_of(b))
    expect(p, entries() == sorted([DIGEST_A, digest_b]), "while a runs: %r" % entries())
    write(flag, "")
    out, err = held.communicate(timeout=120)
    expect(p, held.returncode == 7 and seen.get("file.data.txt") == listed(b"build-a"),
           "the held run: %r %r" % (seen, err))
    # Build a's run made its tree before build b's: its end leaves the newer
    # tree alone, and a's tree stays until a run makes a new tree again.
    expect(p, entries() == sorted([DIGEST_A, digest_b]), "after a ended: %r" % entries())
    shutil.rmtree(tree_of(b))
    ran(p, run("reuse_b"), data="build-b")
    expect(p, entries() == [digest_b], "after b made its tree again: %r" % entries())


def row_old_tree(p):
    run("reuse_a")
    b = run("reuse_b")
    ran(p, b, data="build-b")
    expect(p, entries() == [os.path.basename(tree_of(b))], "product directory holds %r" % entries())


def row_default_mode(p):
    r = run("reuse_default")
    ran(p, r)
    name = os.path.basename(tree_of(r))
    expect(p, name.startswith("onefile_"), "default tree %s" % tree_of(r))
    expect(p, not os.path.exists(tree_of(r)), "the default tree stayed: %s" % tree_of(r))
    expect(p, r.get("env.QUELTA_ONEFILE_PARENT") != r.get("pid"), "the default mode ran no child: %r" % r)
    expect(p, entries() == [], "the default mode touched the product: %r" % entries())


ROWS = [
    ("first start", row_first_start),
    ("repeated start unpacks nothing", row_repeated_start),
    ("a tree without its marker is unpacked anew", row_marker_removed),
    ("a changed tree with another build's marker is unpacked anew", row_other_marker),
    ("a tree whose directory is a link is never used", row_link),
    ("pre-planted siblings", row_planted_sibling),
    ("20 simultaneous first starts leave one tree", row_twenty_first_starts),
    ("an instance running while a new build starts", row_running_instance),
    ("a new build's tree replaces the old one", row_old_tree),
    ("the default mode is unchanged", row_default_mode),
]

failures = 0
for what, row in ROWS:
    clean()
    problems = []
    try:
        row(problems)
    except Exception as error:  # a missing file or a hung run is a failure of the row
        problems.append("%s: %s" % (type(error).__name__, error))
    if problems:
        failures += 1
        print("FAIL %s: %s" % (what, "; ".join(problems)))
    else:
        print("ok   %s" % what)
clean()
sys.exit(1 if failures else 0)
