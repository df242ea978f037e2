#!/usr/bin/python3
"""Writes the line recogniser's character prior from a Chinese word list with frequencies.

usage: lineprior.py WORDLIST KEYS OUT

WORDLIST: lines "word frequency [tag]" (the word segmenter's dictionary of the distribution).
KEYS: the recogniser's character list, one a line; the prior covers these characters only.
OUT: the binary file, written next to it first and moved into place when complete.

Counts are taken inside words only (a word list says nothing of what follows a word), each word
weighted by the log of its frequency: a common word counts more than a rare one, but not
thousands of times more. Bigrams are smoothed towards the unigram (Witten-Bell), unigrams by
adding half a count to every character. Words tagged as person names also give the characters
of given names (all but the first, the surname) their own unigram.

Layout, little-endian: "LPRI", u32 version, u32 key count K, u32 bigram count B; K u32 code
points (the keys, to check them against the ones loaded); K float32 log unigram; K float32 log
backoff weight; K float32 log given-name unigram; B records of u32 (a*K+b), float32 log P(b|a),
sorted by the first field (a and b indices into the keys).
"""
import math
import os
import struct
import sys

VERSION = 1


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    words_path, keys_path, out_path = argv[1:]
    with open(keys_path, encoding="utf-8") as f:
        keys = [line.rstrip("\r\n") for line in f]
    if any(len(k) != 1 for k in keys) or len(keys) < 100:
        sys.stderr.write("%s: not one character a line\n" % keys_path)
        return 1
    keys.append(" ")  # the recogniser adds the space it was trained on
    index = {c: i for i, c in enumerate(keys)}
    K = len(keys)

    uni = [0.0] * K
    name = [0.0] * K
    pairs = {}
    with open(words_path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2:
                continue
            word = parts[0]
            try:
                freq = float(parts[1])
            except ValueError:
                continue
            tag = parts[2] if len(parts) > 2 else ""
            weight = math.log1p(max(freq, 0.0))
            if weight <= 0:
                continue
            prev = None
            for c in word:
                i = index.get(c)
                if i is None or c == " ":
                    prev = None  # a character outside the keys breaks the word
                    continue
                uni[i] += weight
                if prev is not None:
                    k = prev * K + i
                    pairs[k] = pairs.get(k, 0.0) + weight
                prev = i
            # Given names: two- and three-character person names after their surname.
            if tag == "nr" and 2 <= len(word) <= 3:
                for c in word[1:]:
                    i = index.get(c)
                    if i is not None:
                        name[i] += 1.0

    def logs(counts):
        total = sum(counts) + 0.5 * K
        return [math.log((n + 0.5) / total) for n in counts]

    log_uni = logs(uni)
    log_name = logs(name)
    p_uni = [math.exp(v) for v in log_uni]
    follow = [0.0] * K  # weighted count of bigrams starting at a
    types = [0] * K  # distinct characters after a
    for k, n in pairs.items():
        a = k // K
        follow[a] += n
        types[a] += 1
    log_back = [0.0] * K
    for a in range(K):
        log_back[a] = math.log(types[a] / (follow[a] + types[a])) if types[a] else 0.0
    records = []
    for k in sorted(pairs):
        a, b = divmod(k, K)
        p = (pairs[k] + types[a] * p_uni[b]) / (follow[a] + types[a])
        records.append((k, math.log(p)))

    tmp = out_path + ".part"
    with open(tmp, "wb") as out:
        out.write(b"LPRI")
        out.write(struct.pack("<III", VERSION, K, len(records)))
        out.write(struct.pack("<%dI" % K, *[ord(c) for c in keys]))
        out.write(struct.pack("<%df" % K, *log_uni))
        out.write(struct.pack("<%df" % K, *log_back))
        out.write(struct.pack("<%df" % K, *log_name))
        for k, lp in records:
            out.write(struct.pack("<If", k, lp))
    os.replace(tmp, out_path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
