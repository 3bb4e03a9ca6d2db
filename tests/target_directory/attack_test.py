#!/usr/bin/env python3
"""An attacker beside a real packed launcher: it watches TEMP for the new
onefile_* directory and, as soon as it appears, plants something at a name
that the launcher is about to write (after the 64 MB big.bin, so the plant
comes first). Each row plants one thing; every run must either fail cleanly
with the open message for the planted name, or not be touched at all: the
planted DLL never runs and nothing outside the target directory changes.

Links are Unix symlinks, which Wine shows through Z: as reparse points
(Windows links can't be made under Wine). TEMP is a Z: directory of this
test, so the planted links are real. Wine enforces no DACL, so the
attacker can write into the private directory here; on Windows the
directory's DACL and label keep a process like it out altogether, which no
test under Wine can show.

A second table redirects the name the launcher's child loads from while
the run goes on: TEMP a link retargeted once main.dll is written (what an
attacker does through HKCU\\Environment TEMP/TMP and a junction; here a
Unix link through Z:, retargeted from the Linux side, which Wine's share
modes never see), and a Windows process that renames the private directory
or TEMP itself away and puts a directory of its own, with its DLL as
main.dll, at the name. Each run must run the packaged application from the
directory the parent made, and the planted DLL never.

  attack_test.py WINE_RUN LAUNCHER PLANTED_DLL WORK RENAME_ATTACKER
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine_paths import windows_path  # noqa: E402

wine_run, launcher, planted_dll, work, rename_attacker = sys.argv[1:6]


def plant_dll(target, outside):
    with open(os.path.join(target, "late.dll"), "xb") as f, open(planted_dll, "rb") as src:
        f.write(src.read())


def plant_file(target, outside):
    with open(os.path.join(target, "late.txt"), "x") as f:
        f.write("planted")


def plant_file_link(target, outside):
    os.symlink(os.path.join(outside, "victim.txt"), os.path.join(target, "late.txt"))


def plant_directory_link(target, outside):
    os.symlink(outside, os.path.join(target, "sub"))


# What is planted, the entry whose open must then fail, and whether the
# file the plant points to may be gone afterwards. The failing parent
# removes its target directory, planted link included; Wine shows a Unix
# symlink to a file as a plain file and its DeleteFileW deletes the file the
# link points to (Windows deletes a link itself). So in that row the file
# outside may vanish under Wine, but it is never written.
ROWS = [
    ("a DLL at a packaged DLL's name", plant_dll, "late.dll", False),
    ("a file at a packaged file's name", plant_file, "late.txt", False),
    ("a link to a file outside, at a packaged file's name", plant_file_link, "late.txt", True),
    ("a link to a directory outside, at a packaged folder's name", plant_directory_link, "sub\\late.txt", False),
]


def outside_state(outside):
    state = {}
    for name in sorted(os.listdir(outside)):
        with open(os.path.join(outside, name), "rb") as f:
            state[name] = f.read()
    return state


def run_row(index, plant):
    """One launcher run with the attacker; None when the plant came too late."""
    row = os.path.join(work, "row%d" % index)
    shutil.rmtree(row, ignore_errors=True)
    temp, outside = os.path.join(row, "temp"), os.path.join(row, "outside")
    os.makedirs(temp)
    os.makedirs(outside)
    with open(os.path.join(outside, "victim.txt"), "w") as f:
        f.write("victim")
    before = outside_state(outside)
    marker = os.path.join(row, "planted-dll-ran")
    # The application loads late.dll of its tree by name, as an application
    # loads its plug-ins: a planted one would leave the marker.
    env = dict(os.environ, QUELTA_ATTACK_MARKER=windows_path(marker), TESTAPP_LOAD="late.dll")
    process = subprocess.Popen([wine_run, "cmd", "/c", launcher_command(temp)], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    planted_at = None
    deadline = time.time() + 60
    while planted_at is None and process.poll() is None and time.time() < deadline:
        for name in os.listdir(temp):
            path = os.path.join(temp, name)
            if name.startswith("onefile_") and os.path.isdir(path) and not os.path.islink(path):
                try:
                    plant(path, outside)
                    planted_at = path
                except (FileExistsError, FileNotFoundError):
                    planted_at = ""
                break
    out, err = process.communicate(timeout=120)
    out, err = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
    if not planted_at:
        return None
    return {
        "code": process.returncode, "out": out, "err": err, "target": planted_at,
        "marker": os.path.exists(marker), "outside_before": before, "outside_after": outside_state(outside),
    }


def launcher_command(temp):
    # The launcher's TEMP is set inside Wine: Wine gives its first process
    # the prefix's own TEMP whatever the Unix environment holds. (A change
    # of HKCU\\Environment would reach every test sharing the prefix; the
    # launcher sees the same through its environment.)
    return "set TEMP=%s&& set TMP=%s&& %s" % (windows_path(temp), windows_path(temp), windows_path(launcher))


def retarget_link(row, temp, real):
    """Waits for main.dll in the run's directory, plants a directory of the
    same name holding the attacker's DLL elsewhere, and retargets TEMP's
    link to it. Gives what it did."""
    evil = os.path.join(row, "evil")
    os.makedirs(evil)
    deadline = time.time() + 60
    while time.time() < deadline:
        for name in os.listdir(real):
            if name.startswith("onefile_") and os.path.exists(os.path.join(real, name, "main.dll")):
                os.makedirs(os.path.join(evil, name))
                shutil.copy(planted_dll, os.path.join(evil, name, "main.dll"))
                os.symlink(evil, temp + ".new")
                os.replace(temp + ".new", temp)
                return "retargeted", os.path.join(evil, name)
    return "never-found", None


def run_redirect_row(index, mode):
    row = os.path.join(work, "redirect%d" % index)
    shutil.rmtree(row, ignore_errors=True)
    os.makedirs(row)
    real = os.path.join(row, "real")
    os.makedirs(real)
    if mode == "link":
        temp = os.path.join(row, "tlink")
        os.symlink(real, temp)
    else:
        temp = real
    marker = os.path.join(row, "planted-dll-ran")
    env = dict(os.environ, QUELTA_ATTACK_MARKER=windows_path(marker), TESTAPP_LOAD="late.dll")
    attacker = None
    if mode != "link":
        attacker = subprocess.Popen([wine_run, rename_attacker, windows_path(temp), windows_path(planted_dll), mode],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    env=env)
    process = subprocess.Popen([wine_run, "cmd", "/c", launcher_command(temp)], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if mode == "link":
        did, planted_at = retarget_link(row, temp, real)
    out, err = process.communicate(timeout=120)
    if attacker is not None:
        did = attacker.communicate(timeout=120)[0].decode("utf-8", "replace").strip()
    return {
        "did": did, "code": process.returncode, "out": out.decode("utf-8", "replace"),
        "err": err.decode("utf-8", "replace"), "marker": os.path.exists(marker),
    }


# What the attacker does, and what it may achieve under Wine: the link is
# retargeted (Wine can't refuse a change from the Linux side) but the child
# loads from the directory its parent holds; a Windows process's rename of
# a held directory is refused (32, a sharing violation).
REDIRECT_ROWS = [
    ("TEMP a link, retargeted once main.dll is written", "link", "retargeted"),
    ("the private directory renamed mid-unpack, the attacker's at its name", "target", "refused 32"),
    ("TEMP renamed mid-unpack, the attacker's at its name", "parent", "refused 32"),
]

failures = 0
for index, (what, mode, expected_did) in enumerate(REDIRECT_ROWS):
    result = None
    for attempt in range(5):
        result = run_redirect_row(index, mode)
        if result["did"] != "never-found":
            break
    problems = []
    if result["marker"]:
        problems.append("the planted DLL ran")
    if result["did"] != expected_did:
        problems.append("the attacker: %r, expected %r" % (result["did"], expected_did))
    if result["code"] != 0 or result["out"] or result["err"]:
        problems.append("expected the packaged application's exit code 0 and no output, got %d, out %r, err %r"
                        % (result["code"], result["out"], result["err"]))
    if problems:
        failures += 1
        print("FAIL %s: %s" % (what, "; ".join(problems)))
    else:
        print("ok   %s: the attacker %s, the packaged application ran" % (what, result["did"]))

for index, (what, plant, entry, may_vanish) in enumerate(ROWS):
    result = None
    for attempt in range(5):
        result = run_row(index, plant)
        if result is not None:
            break
    if result is None:
        print("FAIL %s: the attacker never planted before the launcher wrote the name" % what)
        failures += 1
        continue
    problems = []
    if result["marker"]:
        problems.append("the planted DLL ran")
    after = result["outside_after"]
    if may_vanish:
        after = dict(result["outside_before"], **after)
    if after != result["outside_before"]:
        problems.append("the launcher wrote outside its target directory: %r" % result["outside_after"])
    # Wine's Win32 calls can't remove a Unix symlink (a file link's delete
    # reaches its file, a directory link's removal fails), so only the rows
    # without a link can show the whole tree gone.
    if plant in (plant_dll, plant_file) and os.path.exists(result["target"]):
        problems.append("the failing parent left its target directory")
    expected = "Error, failed to open '%s\\%s' for writing." % (windows_path(result["target"]), entry)
    if result["code"] != 2 or expected not in result["err"]:
        problems.append("expected exit code 2 and %r, got exit code %d, out %r, err %r"
                        % (expected, result["code"], result["out"], result["err"]))
    if problems:
        failures += 1
        print("FAIL %s: %s" % (what, "; ".join(problems)))
    else:
        print("ok   %s: exit code 2 with the open message, nothing outside touched" % what)
sys.exit(1 if failures else 0)
