#!/usr/bin/env python3
"""Makes a benchmark tree, the same for the same arguments.

  bench/make_tree.py DIR small FILES   small files of 1 to 8 KB, 100 to a
                                       directory, three levels deep
  bench/make_tree.py DIR large FILES   FILES files of 100 MB in one directory
  bench/make_tree.py DIR update FILES  after `small`: makes DIR the recipient
                                       of an update: 10% older, 10% missing
  bench/make_tree.py DIR wide FILES    tiny files of a few bytes, 1,000 to a
                                       directory, one level deep
  bench/make_tree.py DIR wideupdate FILES  after `wide`: as `update`

Every file gets one last-write time (2024-01-01 12:00 UTC), so that runs
compare alike.
"""
import os
import random
import sys

WHEN = 1704110400
OLDER = WHEN - 90000
PER_DIRECTORY = 100


def small(root, files):
    rng = random.Random(files)
    block = bytes(rng.getrandbits(8) for _ in range(8192))
    for i in range(files):
        d = os.path.join(root, "a%02d" % (i // 10000), "b%03d" % (i // PER_DIRECTORY % 100))
        if i % PER_DIRECTORY == 0:
            os.makedirs(d, exist_ok=True)
        path = os.path.join(d, "f%06d.dat" % i)
        size = rng.randint(1024, 8192)
        with open(path, "wb") as f:
            f.write(block[:size])
        os.utime(path, (WHEN, WHEN))


def large(root, files):
    os.makedirs(root, exist_ok=True)
    chunk = os.urandom(1 << 20)
    for i in range(files):
        path = os.path.join(root, "big%02d.dat" % i)
        with open(path, "wb") as f:
            for _ in range(100):
                f.write(chunk)
        os.utime(path, (WHEN, WHEN))


def update(root, files):
    for i in range(files):
        d = os.path.join(root, "a%02d" % (i // 10000), "b%03d" % (i // PER_DIRECTORY % 100))
        path = os.path.join(d, "f%06d.dat" % i)
        if i % 10 == 0:
            os.remove(path)
        elif i % 10 == 1:
            os.utime(path, (OLDER, OLDER))


WIDE_PER_DIRECTORY = 1000


def wide_path(root, i):
    return os.path.join(root, "d%04d" % (i // WIDE_PER_DIRECTORY), "f%06d.txt" % i)


def wide(root, files):
    for i in range(files):
        path = wide_path(root, i)
        if i % WIDE_PER_DIRECTORY == 0:
            os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"%d\n" % i)
        os.utime(path, (WHEN, WHEN))


def wideupdate(root, files):
    for i in range(files):
        path = wide_path(root, i)
        if i % 10 == 0:
            os.remove(path)
        elif i % 10 == 1:
            os.utime(path, (OLDER, OLDER))


def main():
    modes = ("small", "large", "update", "wide", "wideupdate")
    if len(sys.argv) != 4 or sys.argv[2] not in modes:
        sys.exit(__doc__)
    globals()[sys.argv[2]](sys.argv[1], int(sys.argv[3]))


main()
