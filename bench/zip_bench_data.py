#!/usr/bin/env python3
"""Writes a game-like tree for the zip benchmark: FILES files, TOTAL bytes, in nested folders.

Content mixes text (scripts, configs), structured binary (meshes, tables: about 2:1 compressible)
and incompressible data (already compressed textures and sound). Deterministic.
"""
import os
import random
import sys

FILES = 5000
TOTAL = 200 * 1000 * 1000


def main():
    out = sys.argv[1]
    rnd = random.Random(77)
    words = [w.encode() for w in "brim vale stone ember keep tower river guild forge quest mana loot "
             "spawn npc health armor sword shield potion dungeon raid 0 1 2 3 42 100 0.5 true false "
             "{ } = ; \n\t".split(" ")]
    corpus = b" ".join(rnd.choices(words, k=1_500_000))
    low_bits = bytes(b & 0x1F for b in range(256))
    sizes = [rnd.lognormvariate(9.5, 1.5) for _ in range(FILES)]
    scale = TOTAL / sum(sizes)
    for i, size in enumerate(sizes):
        size = max(1, int(size * scale))
        kind = rnd.random()
        if kind < 0.4:
            start = rnd.randrange(0, max(1, len(corpus) - size))
            data = (corpus[start:start + size] * (size // max(1, len(corpus)) + 1))[:size]
            ext = "txt"
        elif kind < 0.7:
            data = rnd.randbytes(size).translate(low_bits)
            ext = "bin"
        else:
            data = rnd.randbytes(size)
            ext = "pak"
        folder = os.path.join(out, f"data{i % 8}", f"group{i % 97:02d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"file{i:05d}.{ext}"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
