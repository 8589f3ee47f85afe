#!/usr/bin/python3
# check_restore.py ORACLE SOURCE.pst SMALLER.pst RESTORED.pst: every message of SOURCE is
# in RESTORED (in the same order, as libpff sees them) with the same
# attachments: same count and order, every attachment property equal, every
# content byte-identical. Message properties the writer works out itself are
# left aside, and so is a message property the run's SMALLER file has changed
# already (the run's own, not the restore's); no restore record is left on any
# message.
# With --content-only (a file made before restore records, whose attachments
# come back by their notes, their old properties unknown): only the
# attachments' count, order, names and content are compared.
# Exit 1 with the differences listed.
import json
import subprocess
import sys

# Worked out by the writer from what it writes.
COMPUTED = {"0x0E080003", "0x0E1B000B", "0x0E170003", "0x0E070003", "0x0E200003"}
RECORD = "{5E1A7C42-93B0-4D6E-A1F8-2C64B7D0E915}"


def unicode_keys(props):
    """An 8-bit string of an ANSI source is the same text as the Unicode one
    a new file holds; libpff shows such a value under both types."""
    out = {}
    for k, v in props.items():
        if k not in COMPUTED:
            out[k[:-4] + {"001E": "001F", "101E": "101F"}.get(k[-4:], k[-4:])] = v
    return out


def messages(path):
    d = json.loads(subprocess.check_output([sys.argv[1], "dump", path]))
    out = [("", m) for m in d.get("subtree_messages", [])]
    # Folders by path, items by what they are (a copy need not keep the order).
    key = lambda m: [str(m["properties"].get(k)) for k in ("0x0037001F", "0x0037001E", "0x30070040", "0x00390040")]
    for f in sorted(d["folders"], key=lambda f: f["path"]):
        out.extend((f["path"], m) for m in sorted(f["messages"], key=key))
    for _, m in out:
        m["properties"] = unicode_keys(m["properties"])
        for a in m.get("attachments", []):
            a["properties"] = unicode_keys(a["properties"])
            # An object's value is the id of the node that holds it, which the
            # writer gives; its content is compared by the attachment's digest.
            a["properties"].pop("0x3701000D", None)
            # An embedded message's bytes are its node as the writer lays it
            # out (a plain copy changes them too), not content of its own.
            if a.get("method") == "05000000":
                a.pop("sha256", None)
                a.pop("size", None)
    return out


CONTENT_ONLY = "--content-only" in sys.argv
if CONTENT_ONLY:
    sys.argv.remove("--content-only")


def differences(source, restored):
    problems = []
    if len(source) != len(restored):
        problems.append(f"{len(source)} messages in the source, {len(restored)} restored")
    for (folder, a), (_, b) in zip(source, restored):
        where = f"{folder}: {a['properties'].get('0x0037001F')!r}"
        if any(RECORD in k for k in b["properties"]):
            problems.append(f"{where}: the restore record is still there")
        pa, pb = a["properties"], b["properties"]
        if pa != pb:
            for k in sorted(k for k in set(pa) | set(pb) if pa.get(k) != pb.get(k) and RECORD not in k):
                problems.append(f"{where}: message property {k} differs")
        xa, xb = a.get("attachments", []), b.get("attachments", [])
        if len(xa) != len(xb):
            problems.append(f"{where}: {len(xa)} attachments in the source, {len(xb)} restored")
            continue
        for i, (x, y) in enumerate(zip(xa, xb)):
            if CONTENT_ONLY:
                if (x.get("name"), x.get("sha256"), x.get("size")) != (y.get("name"), y.get("sha256"), y.get("size")):
                    problems.append(f"{where}: attachment {i} ({x.get('name')!r}) differs: {y.get('name')!r}, content")
                continue
            if x != y:
                keys = sorted(k for k in set(x["properties"]) | set(y["properties"])
                              if x["properties"].get(k) != y["properties"].get(k))
                problems.append(f"{where}: attachment {i} ({x.get('name')!r}) differs: {keys or 'content'}")
    return problems


def main():
    source = messages(sys.argv[2])
    # Only a message property the run changed is the run's own: whatever it
    # did to the attachments is what a restore must undo.
    of_the_run = {p for p in differences(source, messages(sys.argv[3])) if ": message property " in p}
    problems = [p for p in differences(source, messages(sys.argv[4])) if p not in of_the_run]
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
