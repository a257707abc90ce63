#!/usr/bin/env python3
"""Sets an installer's package code and its summary times, in place.

wixl gives every .msi it writes a new random package code (the summary's revision number) and
the time of writing, so no two builds of one package are alike. This puts in the package code
derived from what the package holds, and the release's time (SOURCE_DATE_EPOCH) when one is
given. Both fit the bytes they replace, so the file keeps its layout.

    msi-summary.py FILE.msi {PACKAGE-CODE} [EPOCH]
"""
import struct
import sys

import olefile

PID_REVNUMBER = 9
PID_CREATE_DTM = 12
PID_LASTSAVE_DTM = 13
VT_LPSTR = 30
VT_FILETIME = 64
# FILETIME counts 100 ns from 1601-01-01; Unix time from 1970-01-01.
EPOCH_AS_FILETIME = 116444736000000000


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    path, code = sys.argv[1], sys.argv[2].encode("ascii")
    epoch = int(sys.argv[3]) if len(sys.argv) == 4 else None
    with olefile.OleFileIO(path, write_mode=True) as msi:
        name = "\x05SummaryInformation"
        data = bytearray(msi.openstream(name).read())
        # Property set stream: header, one section; the section lists (id, offset) pairs.
        (section_offset,) = struct.unpack_from("<I", data, 44)
        (count,) = struct.unpack_from("<I", data, section_offset + 4)
        for index in range(count):
            pid, offset = struct.unpack_from("<II", data, section_offset + 8 + 8 * index)
            at = section_offset + offset
            (kind,) = struct.unpack_from("<I", data, at)
            if pid == PID_REVNUMBER and kind == VT_LPSTR:
                (length,) = struct.unpack_from("<I", data, at + 4)
                if length != len(code) + 1:
                    sys.exit(f"{path}: revision number of {length} bytes, not {len(code) + 1}")
                data[at + 8:at + 8 + len(code)] = code
            elif pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM) and kind == VT_FILETIME and epoch is not None:
                struct.pack_into("<Q", data, at + 4, EPOCH_AS_FILETIME + epoch * 10_000_000)
        msi.write_stream(name, bytes(data))


if __name__ == "__main__":
    main()
