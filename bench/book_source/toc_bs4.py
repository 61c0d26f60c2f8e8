"""The same extraction as the engine's benchmark, with BeautifulSoup and soupsieve.

Usage: toc_bs4.py PAGE OUT_TSV RUNS -- prints the median seconds of one parse and extraction.
"""
import statistics
import sys
import time

from bs4 import BeautifulSoup


def extract(html):
    soup = BeautifulSoup(html, "html.parser")
    chapters = []
    for element in soup.select("#list dd"):
        links = element.select("a")
        name = "  ".join(a.get_text() for a in links).strip()
        url = "  ".join(a.get("href", "") for a in links).strip()
        chapters.append((name, url))
    return chapters


def main():
    page, out_path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(page, encoding="utf-8") as f:
        html = f.read()
    times = []
    chapters = []
    for _ in range(runs):
        start = time.perf_counter()
        chapters = extract(html)
        times.append(time.perf_counter() - start)
    with open(out_path, "w", encoding="utf-8") as f:
        for name, url in chapters:
            f.write(f"{name}\t{url}\n")
    print(f"{statistics.median(times):.6f}")


if __name__ == "__main__":
    main()
