#!/usr/bin/python3
"""Compares the deflated size of every entry of the ZIP archives attached in
a PST (as a run in archive mode leaves them) with what zlib at level 8 gives
for the same content. The PST is read with pypff (python3-pypff), which
reads it independently of our own library.

    bench/archive-sizes.py NEW.pst

Entries whose content zlib shrinks by at least 1% count as compressible; the
script prints, per file name extension and in all, the bytes of content, the
archives' deflated bytes and zlib level 8's, and their ratio. Encrypted
entries are skipped (their content cannot be read here).
"""
import collections
import io
import os
import sys
import zipfile
import zlib

import pypff


def zlib8_size(data):
    d = zlib.compressobj(8, zlib.DEFLATED, -15, 8)
    return len(d.compress(data)) + len(d.flush())


def attachments(folder):
    """The content of every attachment of every message below folder."""
    for i in range(folder.number_of_sub_messages):
        message = folder.get_sub_message(i)
        for j in range(message.number_of_attachments):
            attachment = message.get_attachment(j)
            size = attachment.get_size()
            if size:
                yield attachment.read_buffer(size)
    for i in range(folder.number_of_sub_folders):
        yield from attachments(folder.get_sub_folder(i))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    totals = collections.defaultdict(lambda: [0, 0, 0, 0])  # entries, content, ours, zlib 8
    skipped = 0
    store = pypff.file()
    store.open(sys.argv[1])
    for content in attachments(store.get_root_folder()):
        if not content.startswith(b"PK\x03\x04"):
            continue
        with zipfile.ZipFile(io.BytesIO(content)) as archive:
            for info in archive.infolist():
                if info.flag_bits & 1 or info.compress_type != zipfile.ZIP_DEFLATED:
                    skipped += 1
                    continue
                data = archive.read(info)
                reference = zlib8_size(data)
                if reference > 0.99 * len(data):
                    continue
                ext = os.path.splitext(info.filename)[1].lower() or "(none)"
                for key in (ext, "all compressible"):
                    t = totals[key]
                    t[0] += 1
                    t[1] += len(data)
                    t[2] += info.compress_size
                    t[3] += reference
    print("%-18s %8s %14s %14s %14s %9s" % ("Extension", "Entries", "Content", "Archives", "zlib 8", "vs zlib 8"))
    for key in sorted(totals, key=lambda k: (k == "all compressible", k)):
        n, content, ours, ref = totals[key]
        print("%-18s %8d %14d %14d %14d %+8.2f%%" % (key, n, content, ours, ref, 100.0 * (ours / ref - 1) if ref else 0))
    if skipped:
        print("%d entries skipped (encrypted, or kept as they were without deflate)" % skipped)


if __name__ == "__main__":
    main()
