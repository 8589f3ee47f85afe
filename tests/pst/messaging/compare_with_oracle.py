#!/usr/bin/python3
"""Compares what `pellicor-cli inspect --items --json` reads in a PST with what
libpff reads (the pst-oracle dump) and, for embedded messages, which libpff's
python binding does not open, with what readpst writes out.

  compare_with_oracle.py CLI ORACLE FILE.pst

Checked: folder paths and item counts; per message subject, class and message
id; per attachment name, size and SHA-256; for embedded messages, their
subjects and attachments (name, SHA-256) must appear in readpst's output.
Prints every difference and exits 1 if there is one, 0 otherwise.
"""
import collections, email, email.header, hashlib, json, mailbox, os, re, subprocess, sys, tempfile

problems = []
EXCEPTION_CLASS = "IPM.OLE.CLASS."


def problem(text):
    problems.append(text)


def subject_text(s):
    # The stored subject may start with U+0001 and a prefix-length character.
    if s and len(s) >= 2 and s[0] == "\x01":
        return s[2:]
    return s or ""


def ours_name(att):
    return att["long_filename"] or att["display_name"]


def compare_message(where, mine, theirs, embedded_out):
    if "error" in theirs:
        problem("%s: libpff could not read it (%s); compare with readpst instead" % (where, theirs["error"]))
        return
    for key, a, b in (("subject", mine["subject"], subject_text(theirs["subject"])),
                      ("message_class", mine["message_class"], theirs["message_class"] or ""),
                      ("message_id", mine["message_id"], theirs["message_id"])):
        if a != b:
            problem("%s: %s %r, libpff %r" % (where, key, a, b))
    ours, libpff = mine["attachments"], theirs["attachments"]
    if len(ours) != len(libpff):
        problem("%s: %d attachments, libpff %d" % (where, len(ours), len(libpff)))
        return
    for i, (a, b) in enumerate(zip(ours, libpff)):
        aw = "%s attachment %d" % (where, i + 1)
        if "error" in b or "data_error" in b:
            problem("%s: libpff could not read it (%s)" % (aw, b.get("error") or b.get("data_error")))
            continue
        if a["method"] == 5:
            # libpff reports the embedded object's raw bytes; check the message via readpst.
            if a.get("message") is None:
                problem("%s: embedded message not read" % aw)
            else:
                embedded_out.append((aw, a["message"]))
            continue
        name = b["name"] or ""
        if ours_name(a) != name and a["display_name"] != name:
            problem("%s: name %r, libpff %r" % (aw, ours_name(a), name))
        if a["size"] != b["size"] or a["sha256"] != b["sha256"]:
            problem("%s: %d bytes sha256 %s, libpff %d bytes %s" % (aw, a["size"], a["sha256"], b["size"], b["sha256"]))


def readpst_content(path):
    """Subjects and (file name, SHA-256) of every attachment readpst writes, at every level."""
    subjects, attachments, embedded = collections.Counter(), collections.Counter(), 0
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["readpst", "-q", "-r", "-D", "-8", "-o", out, path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for root, _, files in os.walk(out):
            for f in files:
                if f != "mbox":
                    continue
                raw = open(os.path.join(root, f), "rb").read()
                # readpst starts each embedded message with a quoted mbox From line.
                raw = re.sub(rb"(Content-Type: message/rfc822\r?\n\r?\n)>From [^\n]*\n", rb"\1", raw)
                tmp = os.path.join(out, "fixed.mbox")
                open(tmp, "wb").write(raw)
                for msg in mailbox.mbox(tmp):
                    for part in msg.walk():
                        if part.get_content_type() == "message/rfc822":
                            embedded += 1
                        if part.get("Subject") is not None:
                            subj = str(email.header.make_header(email.header.decode_header(part.get("Subject"))))
                            subjects[subj] += 1
                        fn = part.get_filename()
                        if fn:
                            data = part.get_payload(decode=True) or b""
                            attachments[(fn, hashlib.sha256(data).hexdigest())] += 1
                os.unlink(tmp)
    return subjects, attachments, embedded


def check_embedded(path, embedded):
    """Returns how many embedded messages (at every level) were checked."""
    if not embedded:
        return 0
    subjects, attachments, _ = readpst_content(path)
    stack, checked = list(embedded), 0
    while stack:
        where, m = stack.pop()
        checked += 1
        where = where + " (embedded)"
        if m["message_class"].startswith(EXCEPTION_CLASS):
            # readpst does not write appointment exceptions out; they have no subject of their own.
            if m["message_class"] != EXCEPTION_CLASS + "{00061055-0000-0000-C000-000000000046}":
                problem("%s: class %r is not an appointment exception's" % (where, m["message_class"]))
        elif m["subject"] not in subjects:
            problem("%s: subject %r not in readpst's output" % (where, m["subject"]))
        for i, a in enumerate(m["attachments"]):
            if a["method"] == 5:
                stack.append(("%s attachment %d" % (where, i + 1), a["message"]))
            elif (ours_name(a), a["sha256"]) not in attachments:
                problem("%s attachment %d: %r (%s) not in readpst's output" % (where, i + 1, ours_name(a), a["sha256"]))
    return checked


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    cli, oracle, path = argv[1:]
    run = subprocess.run([cli, "inspect", "--items", "--json", path], capture_output=True)
    if run.returncode != 0:
        print("inspect failed (%d): %s" % (run.returncode, run.stderr.decode(errors="replace")))
        return 1
    mine = json.loads(run.stdout)
    theirs = json.loads(subprocess.run(["/usr/bin/python3", oracle, "dump", path], capture_output=True,
                                       check=True).stdout)
    for e in mine["errors"]:
        problem("inspect error at %s: %s" % (e["where"], e["what"]))
    if mine["display_name"] != (theirs["store"]["display_name"] or ""):
        problem("display name %r, libpff %r" % (mine["display_name"], theirs["store"]["display_name"]))
    encryption = {0: "none", 1: "compressible", 2: "high"}[theirs["store"]["encryption"]]
    if mine["encryption"] != encryption:
        problem("encryption %s, libpff %s" % (mine["encryption"], encryption))

    embedded = []
    if mine["root_items"] != len(theirs["subtree_messages"]) or len(mine["root_messages"]) != len(theirs["subtree_messages"]):
        problem("root items %d, libpff %d" % (mine["root_items"], len(theirs["subtree_messages"])))
    else:
        for i, (a, b) in enumerate(zip(mine["root_messages"], theirs["subtree_messages"])):
            compare_message("root message %d" % (i + 1), a, b, embedded)

    ours = sorted(mine["folders"], key=lambda f: "/".join(f["path"]))
    libpff = sorted(theirs["folders"], key=lambda f: f["path"])
    ours_paths, libpff_paths = ["/".join(f["path"]) for f in ours], [f["path"] for f in libpff]
    if ours_paths != libpff_paths:
        problem("folders differ: ours %s, libpff %s" % (ours_paths, libpff_paths))
        ours, libpff = [], []
    for a, b in zip(ours, libpff):
        path = b["path"]
        if a["items"] != b["items"]:
            problem("folder %s: %d items, libpff %d" % (path, a["items"], b["items"]))
        if (a["container_class"] or None) != b["container_class"]:
            problem("folder %s: class %r, libpff %r" % (path, a["container_class"], b["container_class"]))
        if len(a["messages"]) != len(b["messages"]):
            problem("folder %s: %d messages read, libpff %d" % (path, len(a["messages"]), len(b["messages"])))
            continue
        # libpff lists a folder's messages in its own order; pair them by content.
        ours_msgs = sorted(a["messages"], key=lambda m: (m["subject"], m["message_class"], m["message_id"] or ""))
        libpff_msgs = sorted(b["messages"], key=lambda m: (subject_text(m.get("subject")), m.get("message_class") or "", m.get("message_id") or ""))
        for i, (ma, mb) in enumerate(zip(ours_msgs, libpff_msgs)):
            compare_message("folder %s message %d" % (path, i + 1), ma, mb, embedded)
    checked = check_embedded(argv[3], embedded)

    for p in problems:
        print(p)
    print("%s: %d folders, %d embedded messages checked, %d differences" % (
        os.path.basename(argv[3]), len(ours), checked, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
