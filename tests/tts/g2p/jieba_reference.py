#!/usr/bin/python3
"""Reference segmentation from python3-jieba: jieba.posseg with HMM.

Reads one sentence per line on stdin and prints, per sentence, one line of items
"word<TAB>flag<TAB>route" joined by "\x1f". route is 1 when the word is one the
dictionary route chose (a dictionary word of two or more characters, or a single
character standing alone); 0 when it came from posseg's own hidden Markov model, which
tags and groups the runs of single characters that the route leaves.
"""
import logging
import re
import sys

import jieba
import jieba.posseg as pseg

jieba.setLogLevel(logging.ERROR)
han = re.compile(r"([\u4E00-\u9FD5a-zA-Z0-9+#&\._]+)")


def route_spans(sentence):
    spans = set()
    pos = 0
    for block in han.split(sentence):
        if block and han.match(block):
            dag = jieba.dt.get_DAG(block)
            route = {}
            jieba.dt.calc(block, dag, route)
            x = 0
            singles = []
            while x <= len(block):
                y = route[x][1] + 1 if x < len(block) else x + 2
                if x < len(block) and y - x == 1:
                    singles.append(x)
                else:
                    if len(singles) == 1:
                        spans.add((pos + singles[0], pos + singles[0] + 1))
                    singles = []
                    if x < len(block):
                        spans.add((pos + x, pos + y))
                x = y
        pos += len(block)
    return spans


for line in sys.stdin:
    sentence = line.rstrip("\n")
    spans = route_spans(sentence)
    items = []
    at = 0
    for pair in pseg.cut(sentence, HMM=True):
        end = at + len(pair.word)
        items.append(f"{pair.word}\t{pair.flag}\t{1 if (at, end) in spans else 0}")
        at = end
    print("\x1f".join(items))
