"""The reader of the test application's report for test scripts (the C++
tests have tests/support/report.h); the format is described at the top of
tests/support/report_app.cpp."""
import hashlib


def unescape(text):
    """Undoes the escapes: a doubled backslash and \\uXXXX (one UTF-16 code
    unit, which may be a surrogate without its pair)."""
    out, at = [], 0
    while at < len(text):
        if text[at] == "\\" and text[at + 1:at + 2] == "u":
            out.append(chr(int(text[at + 2:at + 6], 16)))
            at += 6
        elif text[at] == "\\":
            out.append("\\")
            at += 2
        else:
            out.append(text[at])
            at += 1
    return "".join(out)


def parse_report(text):
    """Key -> value; the last line, "end", is there as the key "end". A last
    line without its line feed is still being written and left out."""
    report = {}
    for line in text.split("\n")[:-1]:
        key, _, value = line.partition("=")
        report[unescape(key)] = unescape(value)
    return report


def read_report(path):
    """The report in the file ({} when there is none)."""
    try:
        with open(path, "rb") as f:
            return parse_report(f.read().decode("utf-8", "surrogateescape"))
    except FileNotFoundError:
        return {}


def listed(contents):
    """What the listing says of a file with these bytes: "SIZE SHA256"."""
    return "%d %s" % (len(contents), hashlib.sha256(contents).hexdigest())
