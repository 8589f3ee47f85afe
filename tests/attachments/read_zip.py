"""Reads back an archive written by the ZIP writer with Python's zipfile.

usage: read_zip.py ARCHIVE EXPECTED_FILE NAME_HEX [PASSWORD_HEX WRONG_PASSWORD_HEX]

Checks that the archive holds exactly one entry, named by the UTF-8 bytes
NAME_HEX (the UTF-8 flag is not set, so zipfile decodes the name as cp437),
whose content equals EXPECTED_FILE. With a password: the entry is encrypted,
reads back with PASSWORD_HEX and is refused with WRONG_PASSWORD_HEX. Without:
the entry is not encrypted. Exit status 0 when every check holds.
"""
import sys
import zipfile


def main():
    archive, expected_file, name_hex = sys.argv[1:4]
    password = bytes.fromhex(sys.argv[4]) if len(sys.argv) > 4 else None
    wrong = bytes.fromhex(sys.argv[5]) if len(sys.argv) > 5 else None
    expected = open(expected_file, "rb").read()
    with zipfile.ZipFile(archive) as zf:
        infos = zf.infolist()
        if len(infos) != 1:
            sys.exit(f"expected one entry, found {len(infos)}")
        info = infos[0]
        if info.flag_bits & 0x800:
            sys.exit("UTF-8 flag set")
        name = info.filename.encode("cp437")
        if name != bytes.fromhex(name_hex):
            sys.exit(f"entry name {name!r} differs")
        encrypted = bool(info.flag_bits & 1)
        if encrypted != (password is not None):
            sys.exit(f"encrypted={encrypted} but password given={password is not None}")
        content = zf.read(info, pwd=password)
        if content != expected:
            sys.exit(f"content differs: {len(content)} bytes read, {len(expected)} expected")
        if wrong is not None:
            try:
                zf.read(info, pwd=wrong)
            except Exception:  # bad password, or garbage that fails its CRC
                pass
            else:
                sys.exit("wrong password accepted")
    print("ok")


if __name__ == "__main__":
    main()
