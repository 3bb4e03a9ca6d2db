#!/usr/bin/env python3
"""A target spec that names the launcher in the directory's name,
'{TEMP}\\qt_{PID}_{RANDOM}_{PROGRAM_BASE}', packed (the packer accepts it
without a warning) and the launcher started by its bare name through PATH:
the parent's argv[0] is the bare name, so its {PROGRAM_BASE} is "qtapp";
the child, started with the module path as its argv[0], takes the three
PROGRAM tokens from the parent's argv[0] (QUELTA_ORIGINAL_ARGV0) and loads
the DLL from the directory the parent made, not from one named after its
own module path. The application runs and the directory is gone
afterwards. (A spec that starts with {PROGRAM_DIR} is refused by the
packer: started by a bare name, it would name a folder of the current
directory.)

  program_dir_test.py WINE_RUN PACKER APP_DIR WORK
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine_paths import windows_path  # noqa: E402

wine_run, packer, app_dir, work = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
bin_dir, cwd = os.path.join(work, "bin"), os.path.join(work, "cwd")
os.makedirs(bin_dir)
os.makedirs(cwd)
launcher = os.path.join(bin_dir, "qtapp.exe")
spec = "{TEMP}\\qt_{PID}_{RANDOM}_{PROGRAM_BASE}"
packed = subprocess.run([packer, "-q", app_dir, "--target-spec", spec, "-o", launcher],
                        capture_output=True, text=True)
failures = []
if packed.returncode != 0 or packed.stdout or packed.stderr:
    failures.append("the packer: exit %d, out %r, err %r" % (packed.returncode, packed.stdout, packed.stderr))

report = os.path.join(work, "report.txt")
env = dict(os.environ, TESTAPP_REPORT=windows_path(report))
command = "set PATH=%s;%%PATH%%&& cd /d %s&& qtapp" % (windows_path(bin_dir), windows_path(cwd))
run = subprocess.run([wine_run, "cmd", "/c", command], stdin=subprocess.DEVNULL, capture_output=True, env=env)
out, err = run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")
if run.returncode != 0 or out or err:
    failures.append("the run: exit %d, out %r, err %r" % (run.returncode, out, err))
values = {}
if os.path.exists(report):
    for line in open(report, encoding="utf-8"):
        key, _, value = line.rstrip("\n").partition("=")
        values[key] = value.replace("\\\\", "\\")
dll_path = values.get("dll_path", "")
if "\\qt_" not in dll_path or not dll_path.lower().endswith("_qtapp\\main.dll"):
    failures.append("dll_path %r, expected one in a qt_..._qtapp directory" % dll_path)
if values.get("env.QUELTA_ORIGINAL_ARGV0") != "qtapp":
    failures.append("QUELTA_ORIGINAL_ARGV0 %r, expected the bare name" % values.get("env.QUELTA_ORIGINAL_ARGV0"))
if os.listdir(cwd):
    failures.append("left in the current directory: %r" % os.listdir(cwd))
for failure in failures:
    print("FAIL " + failure)
if not failures:
    print("ok   packed without a warning, started through PATH, ran from %s" % dll_path)
sys.exit(1 if failures else 0)
