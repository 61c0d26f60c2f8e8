// Prints the time of the first g2p call of the process (every table built), in ms.
#include <chrono>
#include <cstdio>

#include "tts/g2p/g2p.h"

int main() {
  auto t0 = std::chrono::steady_clock::now();
  auto r = quire::tts::g2p::g2p("今天天气很好，我们一起去公园散步吧！Hello ABC 2024");
  auto t1 = std::chrono::steady_clock::now();
  if (!r || r->empty()) return 1;
  std::printf("%.3f\n", std::chrono::duration<double, std::milli>(t1 - t0).count());
  return 0;
}
