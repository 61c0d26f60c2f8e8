// Helper of the local-novel benchmark: generates the novel, opens it once (timed from
// outside), reports the peak memory that opening takes, writes its cache file, or
// splits a cached novel again with a listed heading pattern (timed from outside).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "corpus.h"
#include "novel/local_novel.h"

namespace {

// A field of /proc/self/status in kB.
long status_kb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(f, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  }
  return -1;
}

int usage() {
  std::fprintf(stderr,
               "usage: local_novel_tool generate|open|peak|cache FILE\n"
               "       local_novel_tool split PATTERN FILE  (zhang, hui, jie, juan_bu, chapter, "
               "prologue)\n");
  return 2;
}

// Splits the cached novel again with the pattern named `id`; prints the chapter count.
int split(const char* id, const std::filesystem::path& file) {
  auto rule = quire::novel::HeadingRule::from_id(id, "");
  if (!rule || rule->kind() == quire::novel::HeadingKind::Custom) return usage();
  auto novel = quire::novel::LocalNovel::open(file);
  if (!novel || !(*novel)->opened_from_cache()) {
    std::fprintf(stderr, "split: no cached opening; run cache first\n");
    return 1;
  }
  auto result = (*novel)->resplit(*rule, 0).join();
  if (!result) {
    std::fprintf(stderr, "split: %s\n", result.error().text().c_str());
    return 1;
  }
  std::printf("%zu\n", result->chapters.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "split") == 0) return split(argv[2], argv[3]);
  if (argc != 3) return usage();
  const std::string cmd = argv[1];
  const std::filesystem::path file = argv[2];
  if (cmd == "generate") {
    // 50 MB, 5,000 chapters; chapter 2500 is 30 KB.
    quire::bench::write_gbk_novel(file, 50u << 20, 5000, 2500, 30u << 10);
    return 0;
  }
  if (cmd == "cache") {
    auto novel = quire::novel::LocalNovel::open(file);
    if (!novel || !(*novel)->save_cache()) {
      std::fprintf(stderr, "cache: could not open and save\n");
      return 1;
    }
    return 0;
  }
  if (cmd == "open" || cmd == "peak") {
    const long base = status_kb("VmHWM");
    auto novel = quire::novel::LocalNovel::open(file);
    if (!novel) {
      std::fprintf(stderr, "open: %s\n", novel.error().text().c_str());
      return 1;
    }
    if ((*novel)->opened_from_cache()) {
      std::fprintf(stderr, "open: a cache file exists; point HOME elsewhere\n");
      return 1;
    }
    if (cmd == "peak") {
      std::printf("%.2f %zu\n", static_cast<double>(status_kb("VmHWM") - base) / 1024.0,
                  (*novel)->chapters().size());
    }
    return 0;
  }
  return usage();
}
