#!/usr/bin/env python3
"""Crafts attached data that differs from a victim build's but keeps what a
digest over the header, the file table and the last 4,096 bytes of the
stream would see: the same table (names, sizes, flags), contents with one
file changed, compressed into a frame without a checksum, then a skippable
frame that pads the stream to the victim's length and ends with the
victim's last 4,096 bytes.

  craft_same_name.py VICTIM_DATA OUT_DATA NAME NEW_CONTENT
NEW_CONTENT must have the size of NAME's content in the victim.
"""
import struct
import subprocess
import sys

TAIL = 4096
SKIPPABLE_MAGIC = 0x184D2A50

victim_path, out_path, name, new_content = sys.argv[1:5]
new_content = new_content.encode()
with open(victim_path, "rb") as f:
    data = f.read()
table_size, stream_size = struct.unpack_from("<QQ", data, 0)
table = data[16:16 + table_size]
stream = data[16 + table_size:16 + table_size + stream_size]


def read_name(at):
    end = at
    while table[end:end + 2] != b"\0\0":
        end += 2
    return table[at:end].decode("utf-16-le"), end + 2


# Where NAME's content lies among the contents, in table order.
offset, at, found = 0, 0, None
while at < len(table):
    flags, size = struct.unpack_from("<IQ", table, at)
    entry, at = read_name(at + 12)
    if flags & 2:
        _, at = read_name(at)
    if entry.replace("\\", "/") == name:
        found = (offset, size)
    offset += size
if found is None or found[1] != len(new_content):
    sys.exit("craft_same_name: no entry %r of %d bytes" % (name, len(new_content)))

contents = subprocess.run(["zstd", "-d", "-c", "-q"], input=stream, stdout=subprocess.PIPE, check=True).stdout
crafted = contents[:found[0]] + new_content + contents[found[0] + found[1]:]
frame = subprocess.run(["zstd", "-19", "--no-check", "-c", "-q"], input=crafted, stdout=subprocess.PIPE,
                       check=True).stdout
room = stream_size - len(frame) - 8
if room < TAIL:
    sys.exit("craft_same_name: the crafted frame (%d bytes) leaves no room in %d" % (len(frame), stream_size))
skip = struct.pack("<II", SKIPPABLE_MAGIC, room) + bytes(room - TAIL) + stream[-TAIL:]
new_stream = frame + skip
assert len(new_stream) == stream_size
body = data[:16 + table_size] + new_stream
body += bytes((-len(body)) % 8)
body += struct.pack("<Q", len(body))
with open(out_path, "wb") as f:
    f.write(body)
