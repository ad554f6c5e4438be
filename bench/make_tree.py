#!/usr/bin/env python3
"""Makes a benchmark tree, the same for the same arguments.

  bench/make_tree.py DIR hard FILES    the default tree: FILES files six
                                       levels deep, long UTF-8 names with
                                       blanks, files in every directory (20
                                       to 180 in the deepest), times spread
                                       over three years, sizes from 0 to 16
                                       KiB and one file in 500 of 64 KiB to
                                       4 MiB
  bench/make_tree.py DIR hard-update FILES
                                       after `hard`: makes DIR the recipient
                                       of an update: 10% missing, whole
                                       subtrees missing, 10% older and 5%
                                       newer than the sender's, both with
                                       other bytes (half of the same size),
                                       and files and directories of its own
  bench/make_tree.py DIR hard-outcome FILES
                                       after `hard`: makes DIR what the
                                       update must leave: the sender's files,
                                       where the recipient's are newer those,
                                       and the recipient's own
  bench/make_tree.py DIR easy FILES    small files of 1 to 8 KB, 100 to a
                                       directory, three levels deep (`small`
                                       names it too)
  bench/make_tree.py DIR wide FILES    files of 64 to 512 bytes, 1000 to a
                                       directory, two levels deep
  bench/make_tree.py DIR large FILES   FILES files of 100 MB in one directory
  bench/make_tree.py DIR older FILES   the files `large` makes, with other
                                       bytes of the same size, a day older
  bench/make_tree.py DIR update FILES  after `easy` or `wide`: makes DIR the
                                       recipient of an update: 10% older
                                       (the same bytes, a day and an hour
                                       earlier), 10% missing

The easy shapes give every file one last-write time (2024-01-01 12:00 UTC,
or a day and an hour earlier), so that runs compare alike. The hard shape's
times are whole seconds: the catalog keeps no fractions. Its paths below DIR
stay within HARD_PATH_BYTES bytes, so that DIR may take 260 - 190 = 70.
"""
import os
import random
import re
import shutil
import sys
from dataclasses import dataclass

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


# The hard shape. Every decision is drawn from a generator seeded with the
# file count and the relative path, so that the sender, the recipient and the
# outcome, made one after the other, agree without reading each other.
HARD_PATH_BYTES = 190
HARD_DIRECTORY_BYTES = 22
HARD_NAME_BYTES = 50
HARD_LEVELS = 6
HARD_FANOUT = 3
HARD_OWN_FILES = 4  # files of its own in every directory above the deepest
DAY = 86400
WORDS = (
    "Übersicht", "Straße", "Größe", "Café", "naïve", "Résumé", "Ärger",
    "Öl", "Fußnoten", "Entwürfe", "données", "façade", "Ångström", "Москва",
    "отчёт", "Αθήνα", "写真", "資料", "Mañana", "São Paulo", "Zürich",
    "Łódź", "Dvořák", "smörgåsbord", "Crème brûlée", "Jahr 2023",
    "alte Fassung", "neu", "Kopie", "final", "Rechnung", "Protokoll",
)
EXTENSIONS = (".txt", ".pdf", ".odt", ".jpg", ".dat", ".csv", ".md", "")


def fitted(text, limit):
    # Cut at a character, never inside one, and never leave a blank at the end.
    data = text.encode()
    while len(data) > limit:
        text = text[:-1]
        data = text.encode()
    return text.rstrip()


def hard_rng(files, relative):
    return random.Random("%d:%s" % (files, relative))


def hard_name(rng, words, limit, suffix):
    name = " ".join(rng.choice(WORDS) for _ in range(words))
    return fitted(name, limit - len(suffix.encode())) + suffix


@dataclass
class HardFile:
    relative: str
    size: int
    offset: int
    when: int


def hard_pool(files):
    return random.Random(files).randbytes(12 << 20)


def hard_size(rng):
    if rng.random() < 0.005:
        return 0
    if rng.random() < 0.002:
        return int(65536 * 64 ** rng.random())  # 64 KiB to 4 MiB
    return int(16384 ** rng.random())


def hard_files(files):
    """The sender's directories (parents first) and files."""
    leaves = max(1, files // 100)
    directories = []
    known = set()
    for leaf in range(leaves):
        digits = []
        rest = leaf
        for _ in range(HARD_LEVELS - 1):
            digits.append(rest % HARD_FANOUT)
            rest //= HARD_FANOUT
        digits.append(rest)
        path = ""
        for level, digit in enumerate(reversed(digits)):
            rng = hard_rng(files, "directory %d %s %d" % (level, path, digit))
            name = hard_name(rng, 2, HARD_DIRECTORY_BYTES, " %02d" % digit)
            path = name if not path else path + "/" + name
            if path not in known:
                known.add(path)
                directories.append(path)
    inner = [d for d in directories if d.count("/") < HARD_LEVELS - 1]
    deepest = [d for d in directories if d.count("/") == HARD_LEVELS - 1]
    counts = {d: HARD_OWN_FILES for d in inner}
    left = max(0, files - HARD_OWN_FILES * len(inner))
    weights = [hard_rng(files, "weight " + d).randint(20, 180) for d in deepest]
    total = sum(weights)
    given = 0
    for d, weight in zip(deepest, weights):
        counts[d] = left * weight // total
        given += counts[d]
    counts[deepest[-1]] += left - given
    result = []
    number = 0
    for d in directories:
        for _ in range(counts[d]):
            rng = hard_rng(files, "file %d" % number)
            suffix = " %06d%s" % (number, rng.choice(EXTENSIONS))
            name = hard_name(rng, 4, HARD_NAME_BYTES, suffix)
            relative = d + "/" + name
            assert len(relative.encode()) <= HARD_PATH_BYTES, relative
            size = hard_size(rng)
            result.append(HardFile(relative, size, rng.randrange((12 << 20) - size + 1),
                                   WHEN - rng.randrange(3 * 365 * DAY)))
            number += 1
    return directories, result


def hard(root, files):
    pool = hard_pool(files)
    directories, entries = hard_files(files)
    for d in directories:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for f in entries:
        write(os.path.join(root, f.relative), pool[f.offset : f.offset + f.size], f.when)


def other_bytes(pool, rng, f):
    # Other bytes than the sender's, of the same size for half of them.
    size = f.size if f.size and rng.random() < 0.5 else hard_size(rng) + 1
    while True:
        offset = rng.randrange(len(pool) - size + 1)
        data = pool[offset : offset + size]
        if data != pool[f.offset : f.offset + f.size]:
            return data


def hard_recipient(root, files, outcome):
    pool = hard_pool(files)
    directories, entries = hard_files(files)
    gone = set()  # whole subtrees the recipient lacks
    for d in directories:
        if d.count("/") >= 1 and hard_rng(files, "gone " + d).random() < 0.02:
            gone.add(d)

    def lacks(relative):
        parts = relative.split("/")
        return any("/".join(parts[:n]) in gone for n in range(1, len(parts) + 1))

    for f in entries:
        path = os.path.join(root, f.relative)
        rng = hard_rng(files, "recipient " + f.relative)
        chance = rng.random()
        if lacks(os.path.dirname(f.relative)) or chance < 0.10:
            if not outcome:
                os.remove(path)
        elif chance < 0.20:
            if not outcome:
                when = f.when - rng.randint(2 * 3600, 400 * DAY)
                write(path, other_bytes(pool, rng, f), when)
        elif chance < 0.25:
            write(path, other_bytes(pool, rng, f), f.when + rng.randint(2 * 3600, 100 * DAY))
    for d in directories:
        if d in gone and not outcome and not lacks(os.path.dirname(d)):
            shutil.rmtree(os.path.join(root, d))
    # Files and directories of the recipient's own, which an update leaves.
    for d in directories:
        if lacks(d):
            continue
        rng = hard_rng(files, "own " + d)
        if rng.random() < 0.3:
            for k in range(rng.randint(1, 3)):
                name = hard_name(rng, 2, HARD_NAME_BYTES, " nur hier %d.txt" % k)
                size = hard_size(rng)
                offset = rng.randrange(len(pool) - size + 1)
                write(os.path.join(root, d, name), pool[offset : offset + size],
                      WHEN - rng.randrange(3 * 365 * DAY))
        if d.count("/") == 1 and rng.random() < 0.2:
            own = os.path.join(root, d, "Ältere Fassung – ancienne version")
            os.makedirs(own, exist_ok=True)
            for k in range(rng.randint(3, 10)):
                size = hard_size(rng)
                offset = rng.randrange(len(pool) - size + 1)
                write(os.path.join(own, "Entwurf %02d.odt" % k), pool[offset : offset + size],
                      WHEN - rng.randrange(3 * 365 * DAY))


def hard_update(root, files):
    hard_recipient(root, files, False)


def hard_outcome(root, files):
    hard_recipient(root, files, True)


def main():
    kinds = {
        "hard": hard, "hard-update": hard_update, "hard-outcome": hard_outcome,
        "easy": small, "small": small, "wide": wide, "large": large, "older": older,
        "update": update,
    }
    if len(sys.argv) != 4 or sys.argv[2] not in kinds:
        sys.exit(__doc__)
    kinds[sys.argv[2]](sys.argv[1], int(sys.argv[3]))


main()
