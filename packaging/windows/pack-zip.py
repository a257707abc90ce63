#!/usr/bin/env python3
"""Packs files into a zip, the same bytes wherever and whenever they are packed.

The entries come in the order given, not the directory's; each is dated with the release's time
(SOURCE_DATE_EPOCH, else now) in UTC, carries fixed permissions and no other times: a general
archiver adds the files' access and change times, which no two builds share.

    pack-zip.py OUTPUT.zip DIRECTORY FILE...      (FILE relative to DIRECTORY)
"""
import os
import sys
import time
import zipfile


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    output, directory, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))
    # A zip's DOS time starts in 1980 and counts in two-second steps.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in names:
            entry = zipfile.ZipInfo(name, date_time=stamp)
            executable = name.lower().endswith(".exe")
            entry.external_attr = (0o100755 if executable else 0o100644) << 16
            entry.create_system = 3  # Unix, so the permissions above are the ones read back
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(directory, name), "rb") as source:
                archive.writestr(entry, source.read(), compresslevel=9)


if __name__ == "__main__":
    main()
