#!/usr/bin/python3
"""Compares pst-oracle dumps of a source PST and of its copy.

Usage: compare_oracle_dumps.py ORACLE SOURCE.pst COPY.pst [--whole-store [--same-store-id]]
Prints one line per difference and exits 1 when there is any; 0 when the copy
holds the same folders, items, properties and attachment data as the source,
apart from the properties a copy legitimately changes (listed below).

Without options the IPM subtree (the user's mail folders) is compared, as the
oracle dumps it. With --whole-store every folder below the root is compared
(views, free/busy data, the search root and search folders too), with its
node id and properties, and the store's properties; --same-store-id expects
the copy to keep the store's record key.
"""
import importlib.machinery, json, re, subprocess, sys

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


def props_diff(where, src, dst, changed, problems, entry_ids=None):
    """entry_ids: (source record key, copy record key): an entry id of the
    source store in a folder's properties names the same node in the copy."""
    s = {unicode_key(k): v for k, v in src.items()}
    d = {unicode_key(k): v for k, v in dst.items()}
    if entry_ids and entry_ids[0] and entry_ids[1]:
        old, new = entry_ids
        s = {k: v.replace(old.lower(), new.lower()) if isinstance(v, str) else v for k, v in s.items()}
        d = {k: v.lower() if isinstance(v, str) and new.lower() in v.lower() else v for k, v in d.items()}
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


# Folder properties the writer keeps true itself (counts of what the copy holds).
CHANGED_IN_FOLDERS = {
    "0x36020003": "PR_CONTENT_COUNT: a search folder's contents are left for the mail program to rebuild",
    "0x36030003": "PR_CONTENT_UNREAD: the same",
    "0x36170003": "PR_ASSOC_CONTENT_COUNT: not stored by the writer (the associated contents table counts them)",
    "0x66350003": "PR_PST_HIDDEN_COUNT: the same",
    "0x66360003": "PR_PST_HIDDEN_UNREAD: the same",
}
ALWAYS_CHANGED_IN_FOLDERS = {"0x36170003"}
# Store properties the writer sets itself.
CHANGED_IN_STORE = {
    "0x0E340102": "replication version history: the copy is a new version of the store",
    "0x35DF0003": "PidTagValidFolderMask: the bits of the entry ids the copy stores",
    "0x66330003": "an Outlook flag the writer sets in every new file",
    "0x6633000B": "an Outlook flag the writer sets in every new file",
}
# Store properties a new file always has.
ADDED_TO_STORE = {
    "0x0E380003": "replication flags, 0 in every new file",
    "0x66FA0003": "in every new file Outlook makes",
    "0x66FC0003": "the same",
}
# Lists of entry ids (shown as digests): rewritten to the copy's record key in
# a new store, so compared only when the store id is kept.
REKEYED_LISTS = {"0x36E41102": "PR_ADDITIONAL_REN_ENTRYIDS"}
# Folders every new file has; a source without them gets them in its copy
# (but no common views folder: a source without one gets none).
OWN_FOLDERS = {"Search Root", "SPAM Search Folder 2"}


def load_oracle(path):
    return importlib.machinery.SourceFileLoader("pst_oracle", path).load_module()


def whole_store(oracle, path):
    """Every folder below the root, as libpff reads it: path -> folder."""
    pst = oracle.pypff.file()
    pst.open(path)
    oracle.DEFAULT_CODEPAGE[0] = oracle.guess_codepage(pst)
    names = oracle.name_map(pst)
    folders = {}

    def walk(folder, path):
        for i in range(folder.number_of_sub_folders):
            sub = folder.get_sub_folder(i)
            props = oracle.properties(sub, names)
            p = path + [oracle.prop(props, 0x3001) or sub.name or ""]
            key = "/".join(p)
            entry = {"id": sub.identifier, "properties": props, "messages": [], "order": len(folders)}
            for j in range(sub.number_of_sub_messages):
                try:
                    entry["messages"].append(oracle.message(sub.get_sub_message(j), names))
                except Exception as exc:
                    entry["messages"].append({"error": str(exc)})
            folders[key] = entry
            walk(sub, p)

    walk(pst.get_root_folder(), [])
    store = oracle.properties(pst.get_message_store(), names)
    return store, folders


def whole_store_diff(oracle, source, copy, same_store_id, problems):
    ss, sf = whole_store(oracle, source)
    ds, df = whole_store(oracle, copy)
    skey, dkey = ss.get("0x0FF90102"), ds.get("0x0FF90102")
    if same_store_id and skey != dkey:
        problems.append("store record key %r -> %r" % (skey, dkey))
    if not same_store_id and skey == dkey:
        problems.append("the copy kept the source's record key")
    changed = dict(CHANGED_IN_STORE)
    changed["0x0FF90102"] = "record key, compared above"
    for k, why in ADDED_TO_STORE.items():
        if k not in ss:
            changed[k] = why
    props_diff("store", ss, ds, changed, problems, entry_ids=(skey, dkey))
    for path in sorted(set(sf) | set(df), key=lambda p: (sf.get(p) or df.get(p))["order"]):
        if path not in df:
            problems.append("folder %r missing in the copy" % path)
            continue
        if path not in sf:
            if path not in OWN_FOLDERS:
                problems.append("folder %r only in the copy" % path)
            continue
        s, d = sf[path], df[path]
        if s["id"] != d["id"]:
            problems.append("folder %r id 0x%X -> 0x%X" % (path, s["id"], d["id"]))
        search = (s["id"] & 0x1F) == 0x03
        changed = dict(CHANGED_IN_FOLDERS) if search else {k: v for k, v in CHANGED_IN_FOLDERS.items() if k in ALWAYS_CHANGED_IN_FOLDERS}
        if not same_store_id:
            changed.update(REKEYED_LISTS)
        props_diff("folder %r" % path, s["properties"], d["properties"], changed, problems, entry_ids=(skey, dkey))
        if search:
            if d["messages"]:
                problems.append("search folder %r has contents in the copy" % path)
            continue
        if len(s["messages"]) != len(d["messages"]):
            problems.append("folder %r: %d items, copy has %d" % (path, len(s["messages"]), len(d["messages"])))
            continue
        for i, (x, y) in enumerate(zip(s["messages"], d["messages"])):
            message_diff("%s item %d" % (path, i), x, y, problems)
    order_s = [p for p in sorted(sf, key=lambda p: sf[p]["order"]) if p in df]
    order_d = [p for p in sorted(df, key=lambda p: df[p]["order"]) if p in sf]
    if order_s != order_d:
        problems.append("folders are listed in another order: %r -> %r" % (order_s, order_d))


def main(argv):
    flags = [a for a in argv[1:] if a.startswith("--")]
    argv = [argv[0]] + [a for a in argv[1:] if not a.startswith("--")]
    if len(argv) != 4 or not set(flags) <= {"--whole-store", "--same-store-id"}:
        sys.stderr.write(__doc__)
        return 2
    problems = []
    if "--whole-store" in flags:
        whole_store_diff(load_oracle(argv[1]), argv[2], argv[3], "--same-store-id" in flags, problems)
        for p in problems:
            print(p)
        return 1 if problems else 0
    src, dst = dump(argv[1], argv[2]), dump(argv[1], argv[3])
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
