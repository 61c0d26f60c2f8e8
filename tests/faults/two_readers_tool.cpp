// One reader of the data folder, driven line by line on stdin: it loads the shared
// records as the program does at start, changes them as the pages do, and at "quit"
// saves them as the program does at its end. Each command answers "ok" (or the error).
//
//   load | read KEY CHAPTER | forget KEY | import NAME | remove NAME | volume V | voice ID
//   | quit
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "book_source/book_source_cache.h"
#include "cache/history.h"
#include "tts/config.h"

using namespace quire;

namespace {

book_source::BookSource source(const std::string& name) {
  book_source::BookSource s;
  s.book_source_name = name;
  s.book_source_url = "https://" + name + ".example.invalid";
  s.search_url = "{{key}}";
  return s;
}

int run() {
  std::optional<cache::History> history;
  std::optional<book_source::BookSourceCache> sources, sources_synced;
  std::optional<tts::TTSConfig> tts;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, a, b;
    in >> cmd >> a >> b;
    std::string error;
    if (cmd == "load") {
      auto h = cache::History::load();
      auto s = book_source::BookSourceCache::load();
      auto t = tts::TTSConfig::load();
      if (!h || !s || !t) {
        error = !h ? h.error().text() : !s ? s.error().text() : t.error().text();
      } else {
        history = std::move(*h);
        sources = std::move(*s);
        sources_synced = sources;
        tts = *t;
      }
    } else if (cmd == "read") {
      // A reading page: its own copy, recorded into the shared history too, then saved.
      cache::History copy = *history;
      cache::LocalHistoryItem item{b, cache::DateTime::now(), 10, a};
      if (auto r = cache::record_progress(copy, &*history, a, item); !r) error = r.error().text();
    } else if (cmd == "forget") {
      // The history page: the file as it is now, one entry deleted, saved at once.
      auto h = cache::History::load();
      if (!h) {
        error = h.error().text();
      } else {
        history = std::move(*h);
        std::erase_if(history->histories, [&](const auto& e) { return e.first == a; });
        if (auto r = history->save(); !r) error = r.error().text();
      }
    } else if (cmd == "import" || cmd == "remove") {
      // The book-source page: changed, then saved at once.
      if (cmd == "import") {
        sources->import_source(source(a));
      } else {
        for (std::size_t i = 0; i < sources->book_sources.size(); ++i)
          if (sources->book_sources[i].book_source_name == a) sources->remove(i);
      }
      if (auto r = sources->save(); !r) error = r.error().text();
    } else if (cmd == "volume") {
      tts->volume = std::stof(a);
    } else if (cmd == "voice") {
      tts->voice = *tts::Voice::from_id(a);
    } else if (cmd == "quit") {
      // As at the program's end: the read-aloud settings, the book sources when they
      // changed, then the history as the shared value goes away.
      (void)tts->save();
      if (!(*sources == *sources_synced)) {
        if (auto r = sources->save(); !r) error = r.error().text();
      }
      history.reset();
      std::cout << (error.empty() ? "ok" : error) << '\n' << std::flush;
      return 0;
    } else {
      error = "unknown command " + cmd;
    }
    std::cout << (error.empty() ? "ok" : error) << '\n' << std::flush;
  }
  return 1;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 2;
  }
}
