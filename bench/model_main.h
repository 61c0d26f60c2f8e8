#pragma once
// The main function of a benchmark over a model file given as --model=PATH.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace quire::bench {

// Takes --model=PATH out of the arguments into `model`, then runs the registered
// benchmarks with the rest.
inline int run_with_model(int argc, char** argv, std::string& model) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--model=", 8) == 0) {
      model = argv[i] + 8;
    } else {
      args.push_back(argv[i]);
    }
  }
  if (model.empty()) {
    std::fprintf(stderr, "usage: %s --model=PATH [benchmark options]\n", argv[0]);
    return 2;
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace quire::bench
