#!/usr/bin/env python3
"""Makes a benchmark tree, the same for the same arguments.

  bench/make_tree.py DIR small FILES   small files of 1 to 8 KB, 100 to a
                                       directory, three levels deep
  bench/make_tree.py DIR wide FILES    files of 64 to 512 bytes, 1000 to a
                                       directory, two levels deep
  bench/make_tree.py DIR large FILES   FILES files of 100 MB in one directory
  bench/make_tree.py DIR older FILES   the files `large` makes, with other
                                       bytes of the same size, a day older
  bench/make_tree.py DIR update FILES  after `small` or `wide`: makes DIR the
                                       recipient of an update: 10% older,
                                       10% missing

Every file gets one last-write time (2024-01-01 12:00 UTC, or a day and an
hour earlier), so that runs compare alike.
"""
import os
import random
import re
import sys

WHEN = 1704110400
OLDER = WHEN - 90000
PER_DIRECTORY = 100
PER_WIDE_DIRECTORY = 1000
LARGE_SIZE = 100 << 20
NUMBERED = re.compile(r"f(\d+)\.dat$")


def write(path, data, when):
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (when, when))


def small(root, files):
    rng = random.Random(files)
    block = bytes(rng.getrandbits(8) for _ in range(8192))
    for i in range(files):
        d = os.path.join(root, "a%02d" % (i // 10000), "b%03d" % (i // PER_DIRECTORY % 100))
        if i % PER_DIRECTORY == 0:
            os.makedirs(d, exist_ok=True)
        write(os.path.join(d, "f%06d.dat" % i), block[: rng.randint(1024, 8192)], WHEN)


def wide(root, files):
    rng = random.Random(files)
    block = rng.randbytes(512)
    for i in range(files):
        d = os.path.join(root, "d%04d" % (i // PER_WIDE_DIRECTORY))
        if i % PER_WIDE_DIRECTORY == 0:
            os.makedirs(d, exist_ok=True)
        write(os.path.join(d, "f%07d.dat" % i), block[: rng.randint(64, 512)], WHEN)


def big_files(root, files, seed, when):
    # Every file has bytes of its own, so that no copy can pass for another.
    os.makedirs(root, exist_ok=True)
    for i in range(files):
        chunk = random.Random(seed * 1000 + i).randbytes(1 << 20)
        path = os.path.join(root, "big%02d.dat" % i)
        with open(path, "wb") as f:
            for _ in range(LARGE_SIZE // len(chunk)):
                f.write(chunk)
        os.utime(path, (when, when))


def large(root, files):
    big_files(root, files, 1, WHEN)


def older(root, files):
    big_files(root, files, 2, OLDER)


def update(root, files):
    # Goes by the number in each file's name, so that it fits every layout.
    for d, _, names in os.walk(root):
        for name in names:
            number = NUMBERED.match(name)
            if not number:
                continue
            i = int(number.group(1))
            path = os.path.join(d, name)
            if i % 10 == 0:
                os.remove(path)
            elif i % 10 == 1:
                os.utime(path, (OLDER, OLDER))


def main():
    kinds = ("small", "wide", "large", "older", "update")
    if len(sys.argv) != 4 or sys.argv[2] not in kinds:
        sys.exit(__doc__)
    globals()[sys.argv[2]](sys.argv[1], int(sys.argv[3]))


main()
