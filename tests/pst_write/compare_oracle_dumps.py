#!/usr/bin/python3
"""Compares pst-oracle dumps of a source PST and of its copy.

Usage: compare_oracle_dumps.py ORACLE SOURCE.pst COPY.pst
Prints one line per difference and exits 1 when there is any; 0 when the copy
holds the same folders, items, properties and attachment data as the source,
apart from the properties a copy legitimately changes (listed below).
"""
import json, re, subprocess, sys

# Properties a copy changes, with the reason.
CHANGED_IN_MESSAGES = {
    "0x0E080003": "PR_MESSAGE_SIZE is recomputed from the blocks the copy has",
    "0x0E1B000B": "PR_HASATTACH is written on every message, true exactly when it keeps an attachment",
}
CHANGED_IN_ATTACHMENTS = {
    "0x0E200003": "PR_ATTACH_SIZE is recomputed from the copy's attachment properties",
    "0x3701000D": "an embedded message's object value holds its new subnode id and size",
    "0x370B0003": "PR_RENDERING_POSITION is added (-1) when the source has none",
}
ADDED_WHEN_MISSING = {
    "0x300B0102": "PR_SEARCH_KEY is required on a message and made when missing",
    "0x30070040": "PR_CREATION_TIME is required on a message and set when missing",
    "0x30080040": "PR_LAST_MODIFICATION_TIME is required on a message and set when missing",
    "0x0E170003": "PR_MSG_STATUS is required on a message and set when missing",
    "0x001A001F": "PR_MESSAGE_CLASS is required on a message and set when missing",
    "0x37050003": "PR_ATTACH_METHOD is required on an attachment and set when missing",
}
# The store's encryption: copies are written without encoding.
IGNORED_STORE = {"encryption"}


def dump(oracle, path):
    out = subprocess.run(["/usr/bin/python3", oracle, "dump", path], capture_output=True, check=True)
    return json.loads(out.stdout.decode("utf-8"))


def unicode_key(key):
    """8-bit strings are written as Unicode: compare them under the Unicode type."""
    return re.sub(r"(101E|001E)$", lambda m: m.group(1)[:2] + "1F", key)


def props_diff(where, src, dst, changed, problems):
    s = {unicode_key(k): v for k, v in src.items()}
    d = {unicode_key(k): v for k, v in dst.items()}
    for k in sorted(set(s) | set(d)):
        if k in changed:
            continue
        if k not in s:
            if k in ADDED_WHEN_MISSING:
                continue
            problems.append("%s: property %s only in the copy (%r)" % (where, k, d[k]))
        elif k not in d:
            problems.append("%s: property %s missing in the copy (%r)" % (where, k, s[k]))
        elif s[k] != d[k]:
            was_8bit_list = any(unicode_key(o) == k and o.endswith("101E") for o in src)
            if was_8bit_list:
                continue  # multi-valued 8-bit strings are re-encoded as UTF-16
            problems.append("%s: property %s differs: %r -> %r" % (where, k, s[k], d[k]))


def message_diff(where, s, d, problems):
    props_diff(where, s.get("properties", {}), d.get("properties", {}), CHANGED_IN_MESSAGES, problems)
    sa, da = s.get("attachments", []), d.get("attachments", [])
    if len(sa) != len(da):
        problems.append("%s: %d attachments, copy has %d" % (where, len(sa), len(da)))
        return
    for i, (x, y) in enumerate(zip(sa, da)):
        w = "%s attachment %d" % (where, i)
        for key in ("name", "method", "size", "sha256", "error", "data_error"):
            if key == "size" and x.get("method") == "05000000":
                continue  # embedded message: libpff reports the object's size, which is recomputed
            if key == "sha256" and x.get("method") == "05000000":
                continue
            if x.get(key) != y.get(key):
                problems.append("%s: %s %r -> %r" % (w, key, x.get(key), y.get(key)))
        props_diff(w, x.get("properties", {}), y.get("properties", {}), CHANGED_IN_ATTACHMENTS, problems)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    src, dst = dump(argv[1], argv[2]), dump(argv[1], argv[3])
    problems = []
    if src["store"]["display_name"] != dst["store"]["display_name"]:
        problems.append("store name %r -> %r" % (src["store"]["display_name"], dst["store"]["display_name"]))
    pairs = [("subtree", src["subtree_messages"], dst["subtree_messages"])]
    sf = {f["path"]: f for f in src["folders"]}
    df = {f["path"]: f for f in dst["folders"]}
    for path in sorted(set(sf) | set(df)):
        if path not in df:
            problems.append("folder %r missing in the copy" % path)
            continue
        if path not in sf:
            problems.append("folder %r only in the copy" % path)
            continue
        if sf[path]["container_class"] != df[path]["container_class"]:
            problems.append("folder %r class %r -> %r" % (path, sf[path]["container_class"], df[path]["container_class"]))
        pairs.append((path, sf[path].get("messages", []), df[path].get("messages", [])))
    for path, sm, dm in pairs:
        if len(sm) != len(dm):
            problems.append("folder %r: %d items, copy has %d" % (path, len(sm), len(dm)))
            continue
        for i, (s, d) in enumerate(zip(sm, dm)):
            message_diff("%s item %d" % (path, i), s, d, problems)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
