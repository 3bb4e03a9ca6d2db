#!/usr/bin/env python3
"""The reusable tree, through real packed launchers under Wine.

reuse_a and reuse_b are two builds (data.txt differs) of one product packed
with --reuse; reuse_default is build a in the default mode; reuse_stable is
build a with a stable --target-spec in a Z: directory of this test;
reuse_victim is build a packed at another level and reuse_crafted attached
data made from it with the same file table and the same last 4,096 bytes of
the stream (craft_same_name.py); reuse_big is build a with 64 MiB more, for
scenes that act while a first start unpacks. Each row sets the scene from
Unix, runs launchers and checks what the application
(tests/support/report_app.cpp) reported and what is on disk.

The attacker of the attack rows is the same user acting from outside the
launcher (here from Unix, or through Wine's registry tool): on Windows a
medium-integrity process of the user who approves an elevated launcher.

Wine keeps no DACL and no label, so these runs can't show the private
directory keeping anyone out, nor the label check refusing a tree; they show
the owner and link checks, the marker, the rename and the removal. Windows
refuses to rename a directory with open files; Wine does not, so a tree's
being in use shows here only through its held marker.

  reuse_test.py WINE_RUN BUILD_DIR WORK [settings]

With "settings" it runs only the rows that change the user's own settings
in the prefix (HKCU's shell folders): every launcher and test that runs
meanwhile sees them, so CTest runs that part alone.
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from report import listed, read_report  # noqa: E402
from wine_paths import windows_path  # noqa: E402

wine_run, build_dir, work = sys.argv[1:4]
settings_rows = sys.argv[4:5] == ["settings"]
root = os.path.dirname(os.path.dirname(os.path.abspath(wine_run)))
prefix = os.environ.get("QUELTA_WINEPREFIX", os.path.join(root, "out", "wine"))
MARKER = ".quelta-complete"
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
PROFILE = os.path.join(prefix, "drive_c", "users", os.environ.get("USER", "root"))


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
    return os.path.dirname(unix_path(result["dll_path"])) if "dll_path" in result else None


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
    for place in (PRODUCT, os.path.join(work, "stable"), os.path.join(work, "scene"),
                  os.path.join(PROFILE, "quelta-scene")):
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
    # The launcher publishes the short form of its directory: Wine gives one
    # to each name that is not 8.3 (this build tree's may have such names).
    expect(p, "env.QUELTA_ONEFILE_DIRECTORY" in r and r.get("directory_long") == windows_path(build_dir),
           "directory %r" % r)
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
    # The registry, token and descriptor calls come from KERNELBASE and
    # NTDLL: a start that makes nothing new loads no ADVAPI32.
    expect(p, r.get("advapi32") == "not loaded", "ADVAPI32 %r" % r.get("advapi32"))
    # Nor anything else a plain program does not load: no random generator,
    # no shell or registry library. A tree that stays at one name asks for
    # no RANDOM, TIME or TIME_US value.
    loaded = [m for m in r.get("modules_before", "").split(";") if m and not m.endswith(".exe")]
    extra = [m for m in loaded if m not in ("ntdll.dll", "kernelbase.dll", "kernel32.dll", "ucrtbase.dll")]
    expect(p, loaded and not extra, "a repeated start loaded %r" % loaded)
    per_run = ("env.QUELTA_ONEFILE_RANDOM", "env.QUELTA_ONEFILE_TIME_US", "env.QUELTA_ONEFILE_START")
    values = [n for n in per_run if n in r]
    expect(p, not values, "per-run values made: %r" % values)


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


def ran_elsewhere(p, r, tree):
    """The packed code ran as the default mode runs it: in a child, from a
    private directory of its own that is gone after the run; nothing at the
    tree's name was used."""
    ran(p, r)
    used = tree_of(r) if "dll_path" in r else ""
    expect(p, os.path.basename(used).startswith("onefile_"), "ran from %r" % used)
    expect(p, used != tree and not os.path.exists(used), "the private directory %r stayed" % used)
    expect(p, r.get("env.QUELTA_ONEFILE_PARENT") not in (None, r.get("pid")), "no child ran it: %r" % r)


def row_blocked_name(p):
    # Anything at the tree's name that is not a tree of the launcher's own
    # it can use or take away: a link to a complete-looking tree elsewhere (a
    # Unix symlink, a reparse point through Wine), a file, and a directory
    # that another process keeps in use with another build's marker. Wine
    # shows every file as the user's own, so a directory of another owner
    # can't be made here. Each one failed every later start before.
    outside = os.path.join(work, "scene", "outside")

    def link():
        shutil.copytree(TREE_A, outside)
        write(os.path.join(outside, "data.txt"), "planted")
        shutil.rmtree(TREE_A)
        os.symlink(outside, TREE_A)

    def plain_file():
        shutil.rmtree(TREE_A)
        write(TREE_A, "a file")

    for what, plant in (("link", link), ("file", plain_file)):
        clean()
        run("reuse_a")
        plant()
        q = []
        r = run("reuse_a")
        ran_elsewhere(q, r, TREE_A)
        if what == "link":
            expect(q, os.path.islink(TREE_A), "the link is gone")
            expect(q, sorted(os.listdir(outside)) == sorted([MARKER, "data.txt", "main.dll", "sub"]),
                   "the tree behind the link changed: %r" % os.listdir(outside))
            with open(os.path.join(outside, "data.txt")) as f:
                expect(q, f.read() == "planted", "a file behind the link was written")
            # Wine can't remove a Unix symlink through Win32: the test does.
            os.unlink(TREE_A)
        else:
            expect(q, os.path.isfile(TREE_A), "the file at the name is gone")
        p.extend("%s: %s" % (what, problem) for problem in q)

    clean()
    flag = os.path.join(work, "scene", "release")
    held, _ = hold("reuse_a", flag)
    try:
        # Written from Unix, past the holder's share modes.
        write(os.path.join(TREE_A, MARKER), "0" * len(DIGEST_A))
        q = []
        ran_elsewhere(q, run("reuse_a"), TREE_A)
        p.extend("in use: %s" % problem for problem in q)
    finally:
        write(flag, "")
        held.communicate(timeout=120)


def with_cache_dir(value, action):
    """Runs action with the user's Local AppData ({CACHE_DIR}) set to value in
    HKCU's User Shell Folders, as the user may set it, then sets it back."""
    query = subprocess.run([wine_run, "reg", "query", SHELL_FOLDERS, "/v", "Local AppData"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    kind, old = re.search(r"Local AppData\s+(REG_\w+)\s+(.*?)\s*$", query.stdout.decode("utf-8", "replace"),
                          re.M).groups()

    def put(text, of_kind):
        subprocess.run([wine_run, "reg", "add", SHELL_FOLDERS, "/v", "Local AppData", "/t", of_kind, "/d", text, "/f"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    put(value, "REG_EXPAND_SZ")
    try:
        action()
    finally:
        put(old, kind)


def row_planted_cache_dir(p):
    # {CACHE_DIR} pointed at a folder that holds a complete tree of this
    # build (its marker and all), with the planted data.txt: the planted
    # main.dll never loads. (On Windows a planted tree also lacks the High
    # label; Wine keeps no labels, so only the place can be refused here.)
    run("reuse_a")
    planted = os.path.join(work, "scene", "planted")
    tree = os.path.join(planted, "Quelta", os.path.basename(PRODUCT), DIGEST_A)
    shutil.copytree(TREE_A, tree)
    write(os.path.join(tree, "data.txt"), "planted")
    shutil.rmtree(PRODUCT)
    results = []
    with_cache_dir(windows_path(planted), lambda: results.append(run("reuse_a")))
    r = results[0]
    ran(p, r)
    expect(p, not unix_path(r.get("dll_path", "Z:\\")).startswith(planted), "ran from %r" % r.get("dll_path"))
    with open(os.path.join(tree, "data.txt")) as f:
        expect(p, f.read() == "planted", "the planted tree was written")
    # A share on another machine: never asked (the name below matches no
    # host), the run still runs from a private directory.
    results = []
    with_cache_dir(r"\\quelta-no-such-host\share", lambda: results.append(run("reuse_a")))
    q = []
    ran_elsewhere(q, results[0], None)
    p.extend("share: %s" % problem for problem in q)


def row_crafted_same_name(p):
    # A build whose data has another data.txt but the victim build's table
    # and the last 4,096 bytes of its stream runs first: the victim's
    # launcher still runs its own files.
    crafted = run("reuse_crafted")
    ran(p, crafted, data="crafted")
    victim = run("reuse_victim")
    ran(p, victim)
    expect(p, tree_of(victim) != tree_of(crafted), "both builds ran from %s" % tree_of(victim))


def row_marker_faults(p):
    # A marker that holds only part of the digest, or nothing, is no match:
    # the changed tree is unpacked anew.
    for what, text in (("a prefix", DIGEST_A[:-1]), ("half", DIGEST_A[:len(DIGEST_A) // 2]), ("nothing", ""),
                       ("the digest and more", DIGEST_A + "0")):
        clean()
        run("reuse_a")
        write(os.path.join(TREE_A, "data.txt"), "changed")
        write(os.path.join(TREE_A, MARKER), text)
        q = []
        ran(q, run("reuse_a"))
        expect(q, marker_of(TREE_A) == DIGEST_A, "marker %r" % marker_of(TREE_A))
        p.extend("%s: %s" % (what, problem) for problem in q)


BIG_SIZE = 64 << 20


def watch_first_start(name, seen_sibling):
    """Starts name and, while it runs, calls seen_sibling(path) for every
    entry of the product directory that has the sibling form."""
    process = start(name)
    while process.poll() is None:
        for entry in entries():
            if entry.count(".") >= 2:
                seen_sibling(os.path.join(PRODUCT, entry))
        time.sleep(0.001)
    return finish(process)


def row_marker_last(p):
    # While a first start unpacks, its sibling never holds the marker before
    # every file is complete.
    states = []

    def look(sibling):
        marked = os.path.exists(os.path.join(sibling, MARKER))
        try:
            size = os.path.getsize(os.path.join(sibling, "sub", "big.bin"))
        except OSError:
            size = -1
        states.append((marked, size))
    r = watch_first_start("reuse_big", look)
    ran(p, r)
    expect(p, any(not marked for marked, _ in states), "never saw the sibling while it was unpacked: %r" % states[:3])
    early = [(marked, size) for marked, size in states if marked and size != BIG_SIZE]
    expect(p, not early, "the marker came before the files: %r" % early[:3])


def row_retargeted_product(p):
    # The product directory is a link (a Unix symlink through Z: stands in
    # for a junction) to a folder of the user's; once the first start has
    # made its sibling there, the link is turned to another folder that
    # holds a directory of the sibling's name. Nothing the launcher writes
    # goes there, and nothing there becomes a tree.
    scene = os.path.join(PROFILE, "quelta-scene")
    real, evil = os.path.join(scene, "real"), os.path.join(scene, "evil")
    os.makedirs(real)
    os.makedirs(evil)
    os.makedirs(os.path.dirname(PRODUCT), exist_ok=True)
    os.symlink(real, PRODUCT)
    turned = []

    def turn(sibling):
        if turned:
            return
        name = os.path.basename(sibling)
        os.makedirs(os.path.join(evil, name))
        write(os.path.join(evil, name, "main.dll"), "planted")
        os.symlink(evil, PRODUCT + ".new")
        os.replace(PRODUCT + ".new", PRODUCT)
        turned.append(name)
    try:
        r = watch_first_start("reuse_big", turn)
        ran(p, r)
        expect(p, turned, "never saw the sibling while it was unpacked")
        if turned:
            planted = os.path.join(evil, turned[0])
            expect(p, os.listdir(evil) == [turned[0]], "in the other folder: %r" % os.listdir(evil))
            expect(p, os.listdir(planted) == ["main.dll"], "in the planted sibling: %r" % os.listdir(planted))
        # The tree was made where the link led when the start pinned it.
        made = [e for e in os.listdir(real) if "." not in e]
        expect(p, len(made) == 1 and os.path.isfile(os.path.join(real, made[0], MARKER)), "in the pinned folder: %r"
               % os.listdir(real))
        expect(p, not unix_path(r.get("dll_path", "Z:\\")).startswith(evil), "ran from %r" % r.get("dll_path"))
    finally:
        if os.path.islink(PRODUCT):
            os.unlink(PRODUCT)


def row_load_failure_retry(p):
    # A found tree whose main.dll does not load (193: not an image; 126:
    # gone) is moved away and unpacked once more.
    for what, damage in (("not an image", lambda dll: write(dll, "not a dll")), ("gone", os.unlink)):
        clean()
        run("reuse_a")
        damage(os.path.join(TREE_A, "main.dll"))
        q = []
        r = run("reuse_a")
        ran(q, r)
        expect(q, tree_of(r) == TREE_A, "ran from %s" % tree_of(r))
        expect(q, entries() == [DIGEST_A], "product directory holds %r" % entries())
        p.extend("%s: %s" % (what, problem) for problem in q)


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
        # The losers of the race use the winner's tree, not a directory of
        # their own.
        expect(p, tree_of(r) == TREE_A, "run %d ran from %s" % (i, tree_of(r)))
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
    ("a link, a file or a directory in use at the name: the run still runs", row_blocked_name),
    ("a crafted build with the same table and tail", row_crafted_same_name),
    ("a marker with part of the digest or nothing", row_marker_faults),
    ("the marker comes after every file", row_marker_last),
    ("the product directory retargeted during a first start", row_retargeted_product),
    ("a main.dll that does not load from a found tree", row_load_failure_retry),
    ("pre-planted siblings", row_planted_sibling),
    ("20 simultaneous first starts leave one tree", row_twenty_first_starts),
    ("an instance running while a new build starts", row_running_instance),
    ("a new build's tree replaces the old one", row_old_tree),
    ("the default mode is unchanged", row_default_mode),
]
SETTINGS_ROWS = [
    ("{CACHE_DIR} pointed at a planted tree", row_planted_cache_dir),
]

failures = 0
for what, row in SETTINGS_ROWS if settings_rows else ROWS:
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
