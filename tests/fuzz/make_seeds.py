#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

The seeds are small and kept in the repository; run this again only to
change them. Catalog seeds carry the sandbox roots of fuzz_compare_catalogs
("/tmp/velmar-fuzz-XXXXXX/s" and ".../r", 25 characters each): the pass cuts
paths by the root's length, not by its text.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SENDER = "/tmp/velmar-fuzz-000000/s"
RECIPIENT = "/tmp/velmar-fuzz-000000/r"


def record(date, time, size, path):
    body = f"{date}\t{time}\t{size:010d}\t".encode() + path.encode()
    if len(path) < 260:
        body += b"#" * (260 - len(path))
    return body[:291] + b"\r\n"


def compare_input(flags, answers, sender, recipient):
    return bytes([flags, answers]) + struct.pack("<H", len(sender)) + sender + recipient


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def catalogs():
    s = SENDER + "/"
    r = RECIPIENT + "/"
    sender = (record("12.03.1998", "10:15:02", 12345, s + "a.txt")
              + record("01.02.1998", "10:00:00", 7, s + "docs/plan.txt")
              + record("31.12.1997", "23:59:59", 0, s + "docs/old/x#y.txt")
              + record("01.01.1970", "00:00:00", 4294967295, s + "docs/old/.hidden")
              + record("09.09.2099", "09:09:09", 2, s + "zz"))
    recipient = (record("11.03.1998", "09:00:00", 12000, r + "a.txt")
                 + record("31.01.1998", "10:00:00", 7, r + "docs/plan.txt")
                 + record("01.01.1998", "10:00:00", 5, r + "docs/old/X#Y.txt")
                 + record("01.01.1970", "00:00:00", 9999999999, r + "docs/old/.hidden"))
    write("fuzz_compare_catalogs", "datetime_prompts", compare_input(0, 0b10101, sender, recipient))
    write("fuzz_compare_catalogs", "datetime_quiet", compare_input(4, 0, sender, recipient))
    write("fuzz_compare_catalogs", "filesize_prompts", compare_input(1, 0xFF, sender, recipient))
    write("fuzz_compare_catalogs", "filesize_quiet", compare_input(5, 0, sender, recipient))
    write("fuzz_compare_catalogs", "copyall", compare_input(2, 0, sender, recipient))
    write("fuzz_compare_catalogs", "empty_recipient", compare_input(4, 0, sender, b""))
    write("fuzz_compare_catalogs", "empty_both", compare_input(0, 0, b"", b""))
    # A short last record, lengths that are not multiples of 293.
    write("fuzz_compare_catalogs", "short_tail", compare_input(4, 0, sender[:-100], recipient[:150]))
    # Paths shorter than the root, of 3 characters and fewer, all fill, NUL bytes.
    odd = (record("01.01.2000", "00:00:00", 1, "abc")
           + record("01.01.2000", "00:00:00", 1, "/tmp/x")
           + record("01.01.2000", "00:00:00", 1, "")
           + b"#" * 293
           + b"\0" * 293
           + record("01.01.2000", "00:00:00", 1, s + "a\0.txt"))
    write("fuzz_compare_catalogs", "odd_paths", compare_input(4, 0, odd, odd))
    # Dates and sizes that are no numbers.
    junk = (record("xx.yy.zzzz", "aa:bb:cc", 0, s + "a.txt").replace(b"0000000000", b"-123456789")
            + record("99.99.9999", "99:99:99", 0, s + "zz"))
    write("fuzz_compare_catalogs", "junk_fields", compare_input(0, 0xFF, junk, recipient))
    write("fuzz_compare_catalogs", "junk_fields_size", compare_input(5, 0, junk, recipient))
    # Paths that step out of the tree: never copied.
    out = (record("12.03.1998", "10:15:02", 1, s + "../x/evil.txt")
           + record("12.03.1998", "10:15:02", 1, s + "docs/../../escape.txt")
           + record("12.03.1998", "10:15:02", 1, s + "a.txt"))
    write("fuzz_compare_catalogs", "dotdot_paths_quiet", compare_input(4, 0, out, b""))
    write("fuzz_compare_catalogs", "dotdot_paths_copyall", compare_input(2, 0, out, b""))


def setup_files():
    seeds = {
        "plain": b"Work=/home/user/work\nStick=/media/stick\n",
        "notes_crlf": b"Work=/home/user/work;the work tree\r\nExWork=/tmp/lock;locked\r\nStick=/media/stick\r\n",
        "markers": b"Na me=first;second=third\n;comment\n\nabc=def\nnomarkerline\n=;=;\n",
        "guards": b"ExWork=/a;n\nexWork=/b;n\neXWork=/c;n\nEXWork=/d;n\nWork=/w\n",
        "empty": b"",
        "eof_byte": b"Work=/w\n\x1a",
        "long_fields": b"N" * 100 + b"=" + b"p" * 300 + b";" + b"n" * 100 + b"\nWork=/w",
        "too_many": b"".join(b"Entry%02d=/p%d\n" % (i, i) for i in range(25)),
        "bytes": bytes(range(256)),
    }
    for name, data in seeds.items():
        write("fuzz_setup_file", name, data)


def wildcards():
    seeds = {
        "star": b"*\0anything",
        "star_empty": b"*\0",
        "star_dot_star": b"*.*\0a.b",
        "star_dot_star_no_dot": b"*.*\0abc",
        "question": b"a?c\0abc",
        "question_end": b"abc?\0abc",
        "case": b"ABC\0abc",
        "follower_case": b"*B\0abB",
        "no_backtracking": b"*a*b\0xaxb",
        "double_star": b"**\0a*b",
        "empty": b"\0",
        "high_bytes": b"\xc4*\xe4\0\xc4x\xe4",
    }
    for name, data in seeds.items():
        write("fuzz_match_wildcard", name, data)


def globs():
    a200 = b"a" * 200
    seeds = {
        "plain": b"name.txt\0name.txt",
        "ending": b"*.tmp\0a.tmp",
        "star_no_slash": b"a*b\0a/b",
        "question": b"a?c\0abc",
        "class": b"file[0-9].txt\0file7.txt",
        "class_outside": b"[!a-c]x\0dx",
        "class_bracket_first": b"[]x]\0]",
        "open_bracket": b"[abc\0[abc",
        "names": b"a/**/b\0a/x/y/b",
        "names_none": b"**/cache\0cache",
        "everything": b"logs/**\0logs/a/b.log",
        "names_twice": b"**/**/b\0a/b",
        "escapes": b"\\*\\?\\[a]\\\0*?[a]\\",
        "escaped_slash": b"a\\/**/b\0a/x/b",
        "stars_200": b"*a" * 14 + b"*b\0" + a200,
        "names_deep": b"**/" * 30 + b"b\0" + b"a/" * 60 + b"c",
        "empty": b"\0",
    }
    for name, data in seeds.items():
        write("fuzz_match_glob", name, data)


def frame(kind, payload=b""):
    return bytes([kind]) + struct.pack("<I", len(payload)) + payload


def text(value):
    value = value.encode() if isinstance(value, str) else value
    return struct.pack("<I", len(value)) + value


def remote_frames():
    """The remote protocol's streams: a flag byte (1: the magic first), then frames."""
    hello = frame(1, struct.pack("<I", 2))
    opened = frame(3, bytes([0, 1, 0]))
    rules = (frame(62, bytes([0]) + text("/r/.velmarignore") + bytes([0]) + text("*.log\n!keep.log\nbuild/\n"))
             + frame(62, bytes([1]) + text("--exclude") + bytes([1]) + text("de"))
             + frame(62, bytes([1]) + text("--exclude") + bytes([0]) + text("ep/")))
    pattern_file = (frame(61, bytes([1]) + text("") + text("") + bytes([1]) + text("src/*.o\n"))
                    + frame(61, bytes([1]) + text("") + text("") + bytes([0]) + text("[a-z]?x\n")))
    foreign = frame(61, bytes([2]) + text("nobody") + text("") + bytes([0]) + text(""))
    guard = frame(63, text("/mnt/backup/.unplugged")) + frame(64, bytes([1]))
    catalog_end = frame(9, struct.pack("<I", 3) + bytes([0]) + struct.pack("<I", 1) + text("/r/gap")
                        + struct.pack("<I", 1) + struct.pack("<Q", 2) + text("/r/long"))
    event = frame(10, bytes([4, 0]) + text("sub/x.log") + text("excluded by a pattern (--exclude)"))
    begin = frame(12, struct.pack("<Q", 7) + text("a/b.txt") + bytes([1]) + struct.pack("<I", 0o644)
                  + struct.pack("<QI", 1700000000, 0) * 2 + struct.pack("<Q", 3))
    copy = begin + frame(13, b"abc") + frame(14, bytes([1]) + text(""))
    hashed = frame(21, struct.pack("<I", 2) + bytes([1]) + struct.pack("<QQ", 1, 2) + text("")
                   + bytes([0]) + struct.pack("<QQ", 0, 0) + text("gone"))
    write("fuzz_remote_frames", "handshake", b"\x01VELMAR-SERVE" + hello + opened)
    write("fuzz_remote_frames", "rules", b"\x00" + rules)
    write("fuzz_remote_frames", "pattern_file", b"\x00" + pattern_file + foreign)
    write("fuzz_remote_frames", "guard", b"\x00" + guard)
    write("fuzz_remote_frames", "catalog", b"\x00" + event + catalog_end)
    write("fuzz_remote_frames", "copy", b"\x00" + copy + frame(16, struct.pack("<Q", 7) + bytes([1, 0]) + text("")))
    write("fuzz_remote_frames", "hashes", b"\x00" + frame(20, struct.pack("<I", 1) + text("a.txt")) + hashed)
    write("fuzz_remote_frames", "cut", b"\x00" + copy[:-3])
    write("fuzz_remote_frames", "unknown_type", b"\x00" + frame(59) + frame(200))
    write("fuzz_remote_frames", "too_long", b"\x00" + bytes([13]) + struct.pack("<I", (1 << 20) + 1))


if __name__ == "__main__":
    catalogs()
    setup_files()
    wildcards()
    globs()
    remote_frames()
