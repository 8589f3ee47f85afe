#!/usr/bin/python3
"""Reads the name-to-id maps of a source PST and of files written from it
through libpff (python3-pypff), and checks that every named-property id of the
source names the same property in each of the others.

  compare_name_maps.py SOURCE.pst OUTPUT.pst...

Prints one line per id that is missing or names something else, and exits 1
when there is any; 0 when every output keeps the whole map.
"""
import struct
import sys

import pypff

PS_MAPI = b"\x28\x03\x02\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\x46"
PS_PUBLIC_STRINGS = b"\x29\x03\x02\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\x46"


def streams(path):
    pst = pypff.file()
    pst.open(path)
    records = pst.get_name_to_id_map().get_record_set(0)
    found = {}
    for i in range(records.number_of_entries):
        entry = records.get_entry(i)
        found[entry.entry_type] = bytes(entry.data or b"")
    pst.close()
    return found.get(2, b""), found.get(3, b""), found.get(4, b"")


def names(path):
    """Property id -> (GUID bytes, "lid" or "string", value)."""
    guids, entries, strings = streams(path)
    out = {}
    for at in range(0, len(entries) - 7, 8):
        value, guid_word, index = struct.unpack_from("<IHH", entries, at)
        guid_index = guid_word >> 1
        if guid_index == 1:
            guid = PS_MAPI
        elif guid_index == 2:
            guid = PS_PUBLIC_STRINGS
        else:
            guid = guids[16 * (guid_index - 3):16 * (guid_index - 2)]
        if guid_word & 1:
            size = struct.unpack_from("<I", strings, value)[0]
            name = ("string", strings[value + 4:value + 4 + size].decode("utf-16-le"))
        else:
            name = ("lid", value)
        pid = 0x8000 + index
        if pid in out:
            raise SystemExit("%s: id 0x%04X is in the map twice" % (path, pid))
        out[pid] = (guid.hex(),) + name
    return out


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    source = names(argv[1])
    wrong = 0
    for output in argv[2:]:
        kept = names(output)
        for pid, name in sorted(source.items()):
            if kept.get(pid) != name:
                wrong += 1
                print("%s: 0x%04X is %s in the source, %s here" % (output, pid, name, kept.get(pid)))
    print("%d ids of the source checked in %d files, %d differ" % (len(source), len(argv) - 2, wrong))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
