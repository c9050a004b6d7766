#!/usr/bin/env python3
"""Writes a tar archive described by a JSON list of entries, for the installer tests.

usage: bundle_archive.py OUTPUT SPEC.json [xz|none] [truncate|corrupt]
Each entry: {"name", "type": file|dir|symlink|hardlink|chr|fifo, "data", "mode", "link"}.
"""
import io
import json
import lzma
import sys
import tarfile

TYPES = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "chr": tarfile.CHRTYPE, "fifo": tarfile.FIFOTYPE}


def main():
    output, spec = sys.argv[1], json.load(open(sys.argv[2]))
    compression = sys.argv[3] if len(sys.argv) > 3 else "xz"
    damage = sys.argv[4] if len(sys.argv) > 4 else ""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for entry in spec:
            info = tarfile.TarInfo(entry["name"])
            info.type = TYPES[entry.get("type", "file")]
            info.mode = int(entry.get("mode", "644"), 8)
            info.linkname = entry.get("link", "")
            data = entry.get("data", "").encode()
            if info.type == tarfile.REGTYPE:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
            else:
                tar.addfile(info)
    payload = raw.getvalue()
    if compression == "xz":
        payload = lzma.compress(payload, format=lzma.FORMAT_XZ)
    if damage == "truncate":
        payload = payload[: len(payload) // 2]
    elif damage == "corrupt":
        middle = len(payload) // 2
        payload = payload[:middle] + bytes(b ^ 0x5A for b in payload[middle:middle + 16]) + payload[middle + 16:]
    with open(output, "wb") as out:
        out.write(payload)


if __name__ == "__main__":
    main()
