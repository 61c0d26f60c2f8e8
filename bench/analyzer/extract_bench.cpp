// Extractor words over sloppy and deep pages, through the rule language: 4,000 unclosed
// divs (each nested in the one before), 8,000 properly nested divs, 4,000 paragraphs
// that are never closed, 4,000 nested divs around a carriage-return reference, and 4,000
// nested svg groups. What each rule returns is linear in the page.
// `--check` runs each rule once and prints how many values it returned.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <string>

#include "book_source/analyzer_manager.h"

namespace qb = quire::book_source;

namespace {

std::string repeat(std::string_view piece, int n) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

std::string unclosed_divs(int n) {
  return repeat("<div id=\"x\">text", n);
}
std::string nested_divs(int n) {
  return repeat("<div id=\"x\">text", n) + repeat("</div>", n);
}
std::string unclosed_paragraphs(int n) {
  return "<div id=\"content\">" + repeat("<p>第一行文字，一段正文。", n) + "</div>";
}
std::string nested_carriage_return(int n) {
  return repeat("<div>", n) + "a&#13;b" + repeat("</div>", n);
}
std::string nested_svg(int n) {
  return "<svg>" + repeat("<g id=\"x\">", n) + repeat("</g>", n) + "</svg>";
}

struct Case {
  const char* name;
  std::string (*page)(int);
  int size;
  const char* rule;
  const char* marker;  // what each value holds once
  int values;          // how many the rule gives
};

const Case kCases[] = {
    {"BM_SloppyExtract4000", unclosed_divs, 4000, "@css:div@id", "x", 4000},
    {"BM_NestedAttr8000", nested_divs, 8000, "@css:div@id", "x", 8000},
    {"BM_UnclosedPText4000", unclosed_paragraphs, 4000, "@css:p@text", "第一行", 4000},
    {"BM_NestedCr4000", nested_carriage_return, 4000, "@css:div@text", "a",
     2000},  // text is read 2,000 levels deep
    {"BM_NestedSvg4000", nested_svg, 4000, "@css:g@id", "x", 4000},
};

// Values in a get_string result: each holds `marker` once.
size_t count_values(const std::string& joined, std::string_view marker) {
  size_t n = 0;
  for (size_t at = joined.find(marker); at != std::string::npos;
       at = joined.find(marker, at + marker.size()))
    ++n;
  return n;
}

void run(benchmark::State& state, const Case& c) {
  const std::string page = c.page(c.size);
  qb::AnalyzerManager manager;
  size_t values = 0;
  for (auto _ : state) {
    auto result = manager.evaluate_string(c.rule, page);
    if (!result) {
      state.SkipWithError(result.error().what());
      return;
    }
    values = count_values(*result, c.marker);
    benchmark::DoNotOptimize(result);
  }
  if (values != static_cast<size_t>(c.values)) {
    state.SkipWithError(("wrong number of values: " + std::to_string(values)).c_str());
    return;
  }
  state.counters["page_bytes"] = static_cast<double>(page.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--check") == 0) {
    for (const Case& c : kCases) {
      qb::AnalyzerManager manager;
      auto result = manager.evaluate_string(c.rule, c.page(c.size));
      std::printf("%s %zu\n", c.name, result ? count_values(*result, c.marker) : size_t{0});
    }
    return 0;
  }
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s) {
      run(s, c);
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
