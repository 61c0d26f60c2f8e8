/*
 * Serves a novel out of two vectors matched by index, titles and texts, with the reading place
 * kept in current and percent. A test sets the public members and reads the counters back.
 * content_fetch() copies what the chapter needs into the closure it returns and shares the stopped
 * counter with it by pointer, so a fetch can run on another thread and is not touched by a later
 * change of chapter.
 */
#pragma once
// An in-memory novel for the reading-view tests: chapters with texts, and switches that
// make a chapter's fetch or the saving fail, or hold the fetches until they are stopped.
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "novel/novel.h"

namespace quire::pages::testing {

class FakeNovel : public novel::Novel {
 public:
  std::vector<std::string> titles;
  std::vector<std::string> texts;
  std::set<std::size_t> failing;  // chapters whose fetch fails
  bool fail_save = false;
  int saves = 0;
  std::size_t current = 0;
  double percent = 0;
  // While set, a chapter fetch after the first waits until it is stopped.
  std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(false);
  // Fetches started, and fetches that ended because they were stopped.
  std::shared_ptr<std::atomic<int>> fetches = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> stopped = std::make_shared<std::atomic<int>>(0);

  Result<std::vector<novel::ChapterEntry>> chapter_list() const override {
    std::vector<novel::ChapterEntry> out;
    for (std::size_t i = 0; i < titles.size(); ++i) out.push_back({titles[i], std::uint64_t{i}});
    return out;
  }
  Result<std::vector<novel::ChapterTitle>> chapter_titles() const override {
    std::vector<novel::ChapterTitle> out;
    for (std::size_t i = 0; i < titles.size(); ++i) out.push_back({titles[i], i});
    return out;
  }
  Result<std::size_t> chapter_count() const override { return titles.size(); }
  Result<novel::ChapterEntry> current_chapter() const override {
    if (current >= titles.size()) return fail(AppError::message(novel::kCurrentChapterMissing));
    return novel::ChapterEntry{titles[current], std::uint64_t{current}};
  }
  // Checks the index and leaves percent as it was. set_position() below takes an index unchecked,
  // so a place past the end is possible, and current_chapter() then fails.
  Result<void> set_chapter(std::size_t index) override {
    if (index >= titles.size()) return fail(AppError::message(novel::kChapterMissing));
    current = index;
    return {};
  }
  Result<double> progress_percent() const override {
    return cache::history_percent(current, titles.size(), percent);
  }
  novel::ContentFetch content_fetch() const override {
    // With no titles, texts[0] is the text whatever current says. A chapter with a title but no
    // text gives an empty string, not an error.
    const std::size_t i = titles.empty() ? 0 : current;
    const bool fails = failing.contains(i);
    const std::string text = i < texts.size() ? texts[i] : std::string();
    // Decided here, when the fetch is made, not when it runs. The count goes up even while hold is
    // off, so the object's first fetch passes, and clearing hold later does not release a fetch
    // already held.
    const bool held = fetches->fetch_add(1) > 0 && *hold;
    return [fails, text, held, stopped = stopped](std::stop_token stop) -> Result<std::string> {
      while (held && !stop.stop_requested())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // A stop wins over the failure switch and over the text, whether the fetch was held or not.
      if (stop.stop_requested()) {
        ++*stopped;
        return fail(AppError::message(novel::kCancelled));
      }
      if (fails) return fail(AppError::io("读取失败"));
      return text;
    };
  }
  std::size_t current_chapter_index() const override { return current; }
  double line_percent() const override { return percent; }
  void set_position(std::size_t index, double line_percent) override {
    current = index;
    percent = line_percent;
  }
  Result<void> save_cache() override {
    if (fail_save) return fail(AppError::io("磁盘已满"));
    ++saves;
    return {};
  }
  Result<novel::HistoryEntry> history_entry(const cache::DateTime& read_at) const override {
    cache::LocalHistoryItem item;
    item.current_chapter = current < titles.size() ? titles[current] : "";
    item.last_read_at = read_at;
    item.percent = cache::history_percent(current, titles.size(), percent);
    item.title = "fake.txt";
    return novel::HistoryEntry{"/fake.txt", item};
  }
};

}  // namespace quire::pages::testing
