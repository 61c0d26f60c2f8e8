#!/usr/bin/python3
"""Converts the platform tables into the data the g2p library embeds.

usage: make_tables.py PINYIN_DICT_GO COMPLETE_JSON JIEBA_DICT HMM_MODEL OUT_DIR

Writes into OUT_DIR:
  phrases.txt  phrase pinyin dictionary: "word syl syl ...", tone digit at the end
  chars.bin    code point -> first reading (tone digit at the end, "ü" kept)
  jieba.bin    the segmenter dictionary as a flat trie with log weights and tags
  hmm.bin      the segmenter's hidden Markov model
"""
import json
import math
import os
import re
import struct
import sys
import unicodedata

TONE_MARKS = {"\u0304": "1", "\u0301": "2", "\u030C": "3", "\u0300": "4"}

# Hand-made corrections; they come first and win over the general list.
CORRECTIONS = [
    ("发卡行", "fa4 ka3 hang2"),
    ("嗲", "dia3"),
    ("呗", "bei5"),
    ("不", "bu4"),
    # the general list gives "hā ha"; the word keeps both first tones
    ("哈哈", "ha1 ha1"),
    # the general list reads these as their rarer words: V不了 (cannot), the particle
    # 罢了 (that is all), 穿着 (wearing)
    ("不了", "bu4 liao3"),
    ("罢了", "ba4 le"),
    ("穿着", "chuan1 zhe"),
]


def to_tone_digit(syllable):
    """"lǜ" -> "lü4", "líng" -> "ling2", "ma" -> "ma" (neutral: no digit)."""
    tone = ""
    base = []
    for ch in unicodedata.normalize("NFD", syllable):
        if ch in TONE_MARKS:
            tone = TONE_MARKS[ch]
        else:
            base.append(ch)
    return unicodedata.normalize("NFC", "".join(base)) + tone


def undo_sandhi(word, syllables):
    """The general list writes 一 and 不 with their changed tones (yí duàn, bú pà);
    the tone rules expect the dictionary tones."""
    out = []
    for ch, syl in zip(word, syllables):
        if ch == "一" and syl in ("yi2", "yi4"):
            syl = "yi1"
        elif ch == "不" and syl == "bu2":
            syl = "bu4"
        out.append(syl)
    return out


def write_phrases(complete_json, path):
    with open(complete_json, encoding="utf-8") as f:
        data = json.load(f)
    seen = {w for w, _ in CORRECTIONS}
    lines = [f"{w} {p}" for w, p in CORRECTIONS]
    for word, value in data.items():
        if word in seen:
            continue
        syllables = [to_tone_digit(s) for s in value[0].split()]
        if len(syllables) == len(word):
            syllables = undo_sandhi(word, syllables)
        lines.append(word + " " + " ".join(syllables))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def write_chars(pinyin_go, path):
    entries = []
    pattern = re.compile(r'^\s*0x([0-9A-Fa-f]+):\s*"([^"]*)",')
    with open(pinyin_go, encoding="utf-8") as f:
        for line in f:
            m = pattern.match(line)
            if not m:
                continue
            first = m.group(2).split(",")[0].strip()
            if first:
                entries.append((int(m.group(1), 16), to_tone_digit(first)))
    entries.sort()
    pool = bytearray()
    index = bytearray()
    for cp, syl in entries:
        b = syl.encode("utf-8")
        index += struct.pack("<II", cp, (len(pool) << 8) | len(b))
        pool += b
    with open(path, "wb") as f:
        f.write(struct.pack("<II", len(entries), 0))
        f.write(index)
        f.write(pool)


def write_jieba(dict_path, path):
    words = []
    with open(dict_path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            w, freq, tag = line.split(" ")
            words.append((w, float(freq), tag))
    total = 0.0
    for _, freq, _ in words:
        total += freq
    tags = []
    tag_index = {}
    root = {}
    values = []
    for w, freq, tag in words:
        if tag not in tag_index:
            tag_index[tag] = len(tags)
            tags.append(tag)
        node = root
        for ch in w:
            node = node.setdefault(ord(ch), {})
        node[-1] = len(values)  # a later duplicate wins, as in the library
        values.append((math.log(freq / total), tag_index[tag]))
    min_weight = min(v[0] for v in values)

    # Breadth-first flattening: the children of a node are contiguous edges sorted by rune.
    nodes = []  # (first_edge, n_edges, value)
    edges = []  # (rune, child)
    queue = [root]
    nodes.append(None)
    head = 0
    while head < len(queue):
        node = queue[head]
        kids = sorted(k for k in node if k != -1)
        first = len(edges)
        for k in kids:
            edges.append([k, len(queue)])
            queue.append(node[k])
            nodes.append(None)
        nodes[head] = (first, len(kids), node.get(-1, -1))
        head += 1
    for t in tags:
        assert len(t.encode()) < 8, t
    with open(path, "wb") as f:
        f.write(struct.pack("<4sIIIIId", b"JBT1", len(nodes), len(edges), len(values),
                            len(tags), 0, min_weight))
        f.write(b"".join(struct.pack("<dII", wgt, t, 0) for wgt, t in values))
        f.write(b"".join(struct.pack("<IIi", *n) for n in nodes))
        f.write(b"".join(struct.pack("<II", r, c) for r, c in edges))
        f.write(b"".join(t.encode().ljust(8, b"\0") for t in tags))


def write_hmm(model_path, path):
    lines = []
    with open(model_path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                lines.append(line)
    start = [float(x) for x in lines[0].split(" ")]
    trans = [[float(x) for x in lines[1 + i].split(" ")] for i in range(4)]
    emit = [{} for _ in range(4)]
    for s in range(4):
        for item in lines[5 + s].split(","):
            ch, p = item.split(":")
            assert len(ch) == 1
            emit[s][ord(ch)] = float(p)
    runes = sorted(set().union(*[e.keys() for e in emit]))
    minimum = -3.14e100
    with open(path, "wb") as f:
        f.write(struct.pack("<4d", *start))
        for row in trans:
            f.write(struct.pack("<4d", *row))
        f.write(struct.pack("<II", len(runes), 0))
        f.write(struct.pack(f"<{len(runes)}I", *runes))
        if len(runes) % 2:
            f.write(b"\0\0\0\0")
        for r in runes:
            f.write(struct.pack("<4d", *[emit[s].get(r, minimum) for s in range(4)]))


def main():
    pinyin_go, complete_json, jieba_dict, hmm_model, out = sys.argv[1:6]
    os.makedirs(out, exist_ok=True)
    write_phrases(complete_json, os.path.join(out, "phrases.txt"))
    write_chars(pinyin_go, os.path.join(out, "chars.bin"))
    write_jieba(jieba_dict, os.path.join(out, "jieba.bin"))
    write_hmm(hmm_model, os.path.join(out, "hmm.bin"))


if __name__ == "__main__":
    main()
