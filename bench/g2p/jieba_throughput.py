#!/usr/bin/python3
"""Bytes per second of python3-jieba's jieba.cut (HMM on) over a UTF-8 file."""
import logging
import sys
import time

import jieba

jieba.setLogLevel(logging.ERROR)
jieba.initialize()
text = open(sys.argv[1], encoding="utf-8").read()
size = len(text.encode("utf-8"))
best = None
for _ in range(3):
    t = time.perf_counter()
    for _ in jieba.cut(text, HMM=True):
        pass
    elapsed = time.perf_counter() - t
    best = elapsed if best is None else min(best, elapsed)
print(size / best)
