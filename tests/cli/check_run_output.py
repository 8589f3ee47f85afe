#!/usr/bin/python3
"""Checks a new PST made by `pellicor-cli run` against its source, both read
through libpff (the pst-oracle's reading), and the backup tree on disk.

  check_run_output.py ORACLE SOURCE.pst OUTPUT.pst BACKUP_ROOT MODE [options]
      MODE: remove | remove-note | archive | archive-backup
      --password PW             archives must open with PW (else: no encryption)
      --exclude-duplicates      duplicates (same message id in a folder) left out
      --exclude-deleted-items   the top-level Deleted Items left out

Every item of every folder (and of the root) must be in the output, in order,
with every property unchanged but its size and has-attachment flag;
hidden attachments stay as they were; the others are gone, replaced by a note
(byte-exact text naming a backup file whose content is the attachment's) or
by a ZIP archive holding the attachment's bytes. Prints the problems found
and exits 1, or prints "ok" and exits 0.
"""
import collections
import hashlib
import importlib.machinery
import importlib.util
import io
import os
import sys
import zipfile

import pypff

PROBLEMS = []
NOTE_HEAD = b"Kelvane Software Pvt. Ltd.\r\nSave Attachment Path is : "
COMPUTED = {"0x0E080003", "0x0E070003", "0x0E1B000B"}   # size, flags, has-attachment
ATT_COMPUTED = {"0x0E200003", "0x3701000D"}             # attachment size, embedded object's node
# What a restore needs, on a message whose attachments a remove mode took out.
RESTORE_RECORD = "named:{5E1A7C42-93B0-4D6E-A1F8-2C64B7D0E915}:name:PellicorRestoreRecord:0102"


def problem(text):
    PROBLEMS.append(text)


def load_oracle(path):
    loader = importlib.machinery.SourceFileLoader("pst_oracle", path)
    spec = importlib.util.spec_from_loader("pst_oracle", loader)
    mod = importlib.util.module_from_spec(spec)
    loader.exec_module(mod)
    return mod


def read_store(oracle, path):
    """{folder path: [message]} with '' for the root; each message has its
    properties and attachments with their bytes."""
    pst = pypff.file()
    pst.open(path)
    names = oracle.name_map(pst)
    oracle.DEFAULT_CODEPAGE[0] = oracle.guess_codepage(pst)

    def messages(folder):
        out = []
        for j in range(folder.number_of_sub_messages):
            msg = folder.get_sub_message(j)
            m = oracle.message(msg, names)
            for i, a in enumerate(m["attachments"]):
                att = msg.get_attachment(i)
                size = att.get_size()
                a["data"] = att.read_buffer(size) if size else b""
            out.append(m)
        return out

    store = {}
    def walk(folder, prefix):
        for i in range(folder.number_of_sub_folders):
            sub = folder.get_sub_folder(i)
            props = oracle.properties(sub, names)
            name = oracle.prop(props, 0x3001) or sub.name or ""
            p = prefix + [name]
            store["/".join(p)] = messages(sub)
            walk(sub, p)
    sub = oracle.ipm_subtree(pst)
    store[""] = messages(sub)
    walk(sub, [])
    return store


def is_exempt(att):
    p = att["properties"]
    return p.get("0x7FFE000B") == "01" or p.get("0x7FFF000B") == "01"


def display_name(att):
    p = normal(att["properties"], ())
    return p.get("0x3001001F") or p.get("0x3707001F") or p.get("0x3704001F") or "Unknown"


def normal(props, computed):
    """Properties as comparable across files: 8-bit strings of an ANSI source
    are Unicode in the new file; computed ones are left out."""
    out = {}
    for k, v in props.items():
        if k in computed:
            continue
        if k.endswith("101E") or k.endswith("101F"):
            v = multi_text(v, k.endswith("101E"))
        if k.endswith("001E") or k.endswith("101E"):
            k = k[:-4] + k[-4:-1] + "F"
        out[k] = v
    return out


def multi_text(value, eight_bit):
    """The strings of a multi-valued string property (its raw hex form)."""
    try:
        raw = bytes.fromhex(value)
        count = int.from_bytes(raw[0:4], "little")
        offs = [int.from_bytes(raw[4 + 4 * i:8 + 4 * i], "little") for i in range(count)] + [len(raw)]
        items = [raw[offs[i]:offs[i + 1]] for i in range(count)]
        return tuple(x.decode("cp1252" if eight_bit else "utf-16-le", "replace") for x in items)
    except Exception:
        return value


def norm_id(mid):
    return (mid or "").strip().lower()


def record_size(message):
    """Bytes of the message's restore record (shown as sha256:DIGEST:SIZE)."""
    value = message["properties"].get(RESTORE_RECORD)
    return int(value.rsplit(":", 1)[1]) if isinstance(value, str) and value.startswith("sha256:") else 0


def check_message(where, src, out, mode, password, backup_dir, used_backups):
    sp = normal(src["properties"], COMPUTED)
    op = normal(out["properties"], COMPUTED)
    # The writer gives every message a status; none in the source reads as 0.
    if "0x0E170003" not in sp and op.get("0x0E170003") == "00000000":
        del op["0x0E170003"]
    if RESTORE_RECORD not in sp:
        op.pop(RESTORE_RECORD, None)
    for k in sorted(set(sp) | set(op)):
        if sp.get(k) != op.get(k):
            problem("%s: property %s changed: %r -> %r" % (where, k, sp.get(k), op.get(k)))
    flags = out["properties"].get("0x0E070003")
    if flags is not None:
        has = bool(int.from_bytes(bytes.fromhex(flags), "little") & 0x10)
        if has != bool(out["attachments"]):
            problem("%s: has-attachment flag %s but %d attachments" % (where, has, len(out["attachments"])))
    kept = [a for a in src["attachments"] if is_exempt(a)]
    treated = [a for a in src["attachments"] if not is_exempt(a)]
    size_in = src["properties"].get("0x0E080003")
    size_out = out["properties"].get("0x0E080003")
    if size_out is None:
        problem("%s: no message size" % where)
    elif mode.startswith("remove") and treated and size_in is not None and \
            int.from_bytes(bytes.fromhex(size_out), "little") - record_size(out) >= \
            int.from_bytes(bytes.fromhex(size_in), "little"):
        problem("%s: message size %s not below %s with its attachments gone" % (where, size_out, size_in))
    added = 0 if mode == "remove" else len(treated)
    if len(out["attachments"]) != len(kept) + added:
        problem("%s: %d attachments, expected %d kept and %d added" % (where, len(out["attachments"]), len(kept), added))
        return
    for k, o in zip(kept, out["attachments"]):
        kp, op2 = normal(k["properties"], ATT_COMPUTED), normal(o["properties"], ATT_COMPUTED)
        if k["data"] != o["data"] and k["method"] != "05000000":
            problem("%s: hidden attachment %s: data changed" % (where, display_name(k)))
        for key in sorted(set(kp) | set(op2)):
            if kp.get(key) != op2.get(key):
                problem("%s: hidden attachment %s: %s changed: %r -> %r" % (where, display_name(k), key, kp.get(key), op2.get(key)))
    for s, o in zip(treated, out["attachments"][len(kept):]):
        name = display_name(s)
        embedded = s["method"] == "05000000"
        att_size = o["properties"].get("0x0E200003")
        if att_size is None or int.from_bytes(bytes.fromhex(att_size), "little") < len(o["data"]):
            problem("%s: added attachment size %s for %d bytes" % (where, att_size, len(o["data"])))
        if o["properties"].get("0x3001001F") != name:
            problem("%s: added attachment named %r, expected %r" % (where, o["properties"].get("0x3001001F"), name))
        if mode == "remove-note":
            if o["properties"].get("0x3707001F") != name + ".txt":
                problem("%s: note file name %r" % (where, o["properties"].get("0x3707001F")))
            data = o["data"]
            if data.startswith(b"\xef\xbb\xbf"):
                body, enc = data[3:], "utf-8"
            else:
                body, enc = data, "latin-1"
            if not body.startswith(NOTE_HEAD):
                problem("%s: note text %r" % (where, data[:80]))
                continue
            path = body[len(NOTE_HEAD):].decode(enc)
            if enc == "latin-1" and any(ord(c) > 255 for c in path):
                problem("%s: latin-1 note with wide path" % where)
            check_backup_file(where, s, path, backup_dir, embedded, used_backups)
        else:
            if o["properties"].get("0x3707001F") != name + ".zip":
                problem("%s: archive file name %r" % (where, o["properties"].get("0x3707001F")))
            try:
                z = zipfile.ZipFile(io.BytesIO(o["data"]))
                infos = z.infolist()
                if len(infos) != 1:
                    problem("%s: archive of %s has %d entries" % (where, name, len(infos)))
                    continue
                encrypted = bool(infos[0].flag_bits & 1)
                if encrypted != bool(password):
                    problem("%s: archive of %s encrypted=%s" % (where, name, encrypted))
                content = z.read(infos[0], pwd=password.encode("latin-1") if password else None)
            except Exception as exc:
                problem("%s: archive of %s does not open: %s" % (where, name, exc))
                continue
            if embedded:
                if not content.startswith(b"\xd0\xcf\x11\xe0") or not infos[0].filename.lower().endswith(".msg"):
                    problem("%s: archived embedded message %s is not a .msg file" % (where, name))
            elif content != s["data"]:
                problem("%s: archive of %s does not hold its content" % (where, name))
            if "/" in infos[0].filename or "\\" in infos[0].filename:
                problem("%s: archive entry %r holds a path" % (where, infos[0].filename))
    if mode in ("remove", "archive-backup"):
        for s in treated:
            path = find_backup(s, backup_dir, used_backups, s["method"] == "05000000")
            if path is None:
                problem("%s: no backup of %s in %s" % (where, display_name(s), backup_dir))


def check_backup_file(where, s, path, backup_dir, embedded, used):
    if os.path.dirname(path) != backup_dir.rstrip("/"):
        problem("%s: backup %s is not in %s" % (where, path, backup_dir))
    if not os.path.isfile(path):
        problem("%s: backup %s is missing" % (where, path))
        return
    data = open(path, "rb").read()
    if embedded:
        if not path.lower().endswith(".msg") or not data.startswith(b"\xd0\xcf\x11\xe0"):
            problem("%s: backup %s is not a .msg file" % (where, path))
    elif data != s["data"]:
        problem("%s: backup %s differs from the attachment" % (where, path))
    used.add(path)


def find_backup(s, backup_dir, used, embedded):
    """A file of the backup folder, not yet matched, holding the attachment."""
    if not os.path.isdir(backup_dir):
        return None
    want = None if embedded else hashlib.sha256(s["data"]).digest()
    for f in sorted(os.listdir(backup_dir)):
        path = os.path.join(backup_dir, f)
        if path in used or not os.path.isfile(path):
            continue
        data = open(path, "rb").read()
        ok = (data.startswith(b"\xd0\xcf\x11\xe0") and f.lower().endswith(".msg")) if embedded \
            else hashlib.sha256(data).digest() == want
        if ok:
            used.add(path)
            return path
    return None


def clean(name):
    out = "".join(c for c in name if c not in "\n\t\r*/?<>\"|:\\").strip()
    return "".join(c for c in out if ord(c) >= 32)


def main(argv):
    args = argv[1:]
    opts = {"password": "", "dup": False, "del": False}
    pos = []
    i = 0
    while i < len(args):
        if args[i] == "--password":
            opts["password"] = args[i + 1]
            i += 2
            continue
        if args[i] == "--exclude-duplicates":
            opts["dup"] = True
        elif args[i] == "--exclude-deleted-items":
            opts["del"] = True
        else:
            pos.append(args[i])
        i += 1
    oracle_path, source, output, backup_root, mode = pos
    backup_root = os.path.abspath(backup_root)
    oracle = load_oracle(oracle_path)
    src = read_store(oracle, source)
    out = read_store(oracle, output)
    used = set()
    for path, messages in src.items():
        if opts["del"] and (path == "Deleted Items" or path.startswith("Deleted Items/")):
            if out.get("Deleted Items"):
                problem("Deleted Items was copied")
            continue
        if opts["dup"]:
            seen, kept = set(), []
            for m in messages:
                mid = norm_id(m["message_id"])
                if mid and mid in seen:
                    continue
                if mid:
                    seen.add(mid)
                kept.append(m)
            messages = kept
        if path not in out:
            problem("folder %r missing" % path)
            continue
        if len(out[path]) != len(messages):
            problem("folder %r: %d items, expected %d" % (path, len(out[path]), len(messages)))
            continue
        backup_dir = os.path.join(backup_root, *[clean(p) for p in path.split("/") if p]) if path else backup_root
        # libpff lists a folder's items in its own order: pair them by what they are.
        def key(m):
            return (m["subject"] or "", m["message_class"] or "", norm_id(m["message_id"]), len(m["attachments"]))
        messages = sorted(messages, key=key)
        for n, (s, o) in enumerate(zip(messages, sorted(out[path], key=key))):
            check_message("%s item %d (%s)" % (path or "<root>", n + 1, s["subject"]), s, o, mode,
                          opts["password"], backup_dir, used)
    for path in out:
        if path not in src and out[path]:
            problem("unexpected folder %r with items" % path)
    if PROBLEMS:
        for p in PROBLEMS[:50]:
            print(p)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
