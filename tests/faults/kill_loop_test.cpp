// Saves interrupted by SIGKILL: a child process saves a large history, a theme, the
// book-source list and a local novel's cache over and over, alternating two versions of
// each; it is killed at random moments. After every kill each file holds one of the two
// versions in full, and temporary files of interrupted saves do not pile up: the next
// save of the same file removes or reuses them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "book_source/book_source.h"
#include "cache/data_dir.h"
#include "cache/history.h"
#include "cache/json_file.h"
#include "novel/local_novel.h"
#include "support/temp_home.h"
#include "theme/theme.h"

namespace quire {
namespace {

namespace fs = std::filesystem;
using book_source::BookSource;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two versions of every record.
struct Versions {
  cache::History history[2];
  theme::ThemeConfig theme[2];
  std::vector<BookSource> sources[2];
  std::pair<std::size_t, double> position[2] = {{3, 0.25}, {1500, 0.75}};
};

Versions make_versions() {
  Versions v;
  for (int k = 0; k < 2; ++k) {
    auto& h = v.history[k];
    h.local_path = "/home/读者/小说/" + std::to_string(k);
    for (int i = 0; i < 100; ++i) {
      cache::LocalHistoryItem item{"第" + std::to_string(i) + "章 " + std::string(200, 'x'),
                                   *cache::DateTime::parse_rfc3339("2024-05-01T08:30:00+08:00"),
                                   k * 50.0 + i * 0.25, "小说" + std::to_string(i) + ".txt"};
      h.histories.emplace_back("/home/读者/小说/" + std::string(300, 'p') + std::to_string(i),
                               item);
    }
    auto colors = theme::ThemeColors::default_colors();
    colors.primary_color = k ? theme::Color::rgb(10, 20, 30) : theme::Color::indexed(33);
    v.theme[k] = theme::ThemeConfig::from_colors(colors);
    for (int i = 0; i < 60; ++i) {
      BookSource s;
      s.book_source_group = "组";
      s.book_source_name = "源" + std::to_string(i) + (k ? "乙" : "甲");
      s.book_source_url = "http://127.0.0.1:1/" + std::to_string(i);
      s.last_update_time = 1700000000000 + static_cast<std::uint64_t>(k);
      s.search_url = "/search?q={{key}}&p={{page}}";
      s.rule_search.book_list = "@css:div.book" + std::string(100, ' ');
      s.rule_toc.chapter_list = "@css:ul li";
      v.sources[k].push_back(std::move(s));
    }
  }
  return v;
}

class KillLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    novel_ = home_ / "长篇.txt";
    std::ofstream out(novel_, std::ios::binary);
    for (int i = 0; i < 3000; ++i) out << "第" << i << "章 标题" << i << "\n正文。\n";
  }

  // Saves version k of everything; the child's loop body.
  static void save_all(const Versions& v, novel::LocalNovel& novel, int k) {
    (void)v.history[k].save();
    (void)v.theme[k].save();
    auto list = cache::book_sources_path();
    if (list)
      (void)cache::save_json_value(*list, book_source::stored_book_sources_to_json(v.sources[k]));
    novel.set_position(v.position[k].first, v.position[k].second);
    (void)novel.save_cache();
  }

  // A child that saves every file `cycles` times (0: until killed). The novel is opened
  // once, by the parent, so that every child starts saving at once.
  static pid_t start_saver(const Versions& v, novel::LocalNovel& novel, int cycles) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    for (int i = 0; cycles == 0 || i < cycles; ++i) save_all(v, novel, i % 2);
    ::_exit(0);  // no destructors: the History values would save again
  }

  // Which version each file holds; a message for a file that holds neither.
  std::string check_files(const Versions& v) const {
    std::string problems;
    auto h = cache::History::load();
    if (!h) {
      problems += "history: " + h.error().text() + "\n";
    } else if (h->histories != v.history[0].histories && h->histories != v.history[1].histories) {
      problems += "history: neither version\n";
    }
    auto theme_text = read_file(*cache::theme_path());
    auto t = theme::parse_theme(theme_text);
    if (!t || (*t != v.theme[0] && *t != v.theme[1])) {
      problems += "theme: neither version (" + std::to_string(theme_text.size()) + " bytes)\n";
    }
    auto s = book_source::parse_stored_book_sources(read_file(*cache::book_sources_path()));
    if (!s) {
      problems += "book sources: " + s.error().text() + "\n";
    } else if (*s != v.sources[0] && *s != v.sources[1]) {
      problems += "book sources: neither version\n";
    }
    auto cache_file = cache::local_cache_path(novel_);
    auto value = cache::parse_json(read_file(*cache_file));
    auto record = value ? cache::decode_json<novel::LocalNovelCache>(*value, "")
                        : Result<novel::LocalNovelCache>(fail(value.error()));
    if (!record) {
      problems += "novel cache: " + record.error().text() + "\n";
    } else {
      std::pair<std::size_t, double> at{record->current_chapter, record->line_percent};
      if (at != v.position[0] && at != v.position[1]) problems += "novel cache: neither version\n";
      if (record->chapters.size() != 3000) problems += "novel cache: chapters lost\n";
    }
    return problems;
  }

  // Files in the data folder and its subfolders that are not one of the saved files.
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    const std::set<fs::path> saved = {*cache::history_path(), *cache::theme_path(),
                                      *cache::book_sources_path(),
                                      *cache::local_cache_path(novel_)};
    for (const auto& e : fs::recursive_directory_iterator(*cache::data_dir())) {
      if (e.is_regular_file() && !saved.count(e.path())) out.push_back(e.path());
    }
    return out;
  }

  test_support::TempHome temp_;
  const fs::path home_ = temp_.home();
  fs::path novel_;
};

TEST_F(KillLoop, EveryFileIsTheOldOrTheNewVersionAfterEachOf200Kills) {
  const Versions v = make_versions();
  auto opened = novel::LocalNovel::open(novel_);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  novel::LocalNovel& novel = **opened;
  // Version 0 of everything on disk, and the time one full cycle of saves takes.
  auto t0 = std::chrono::steady_clock::now();
  pid_t first = start_saver(v, novel, 1);
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto cycle = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(check_files(v), "");

  std::mt19937 rng(20240501);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(cycle * 3).count();
  std::uniform_int_distribution<long> delay(0, std::max<long>(span, 1000));
  int damaged = 0;
  std::size_t most_leftovers = 0;
  for (int kill = 0; kill < 200; ++kill) {
    pid_t pid = start_saver(v, novel, 0);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended by itself";
    const std::string problems = check_files(v);
    if (!problems.empty()) {
      ++damaged;
      ADD_FAILURE() << "after kill " << kill << ":\n" << problems;
    }
    most_leftovers = std::max(most_leftovers, leftovers().size());
  }
  EXPECT_EQ(damaged, 0);
  // At most one interrupted save per file can be waiting for that file's next save.
  EXPECT_LE(most_leftovers, 4u);

  // One complete cycle of saves leaves no temporary file behind.
  pid_t last = start_saver(v, novel, 1);
  ASSERT_EQ(::waitpid(last, &status, 0), last);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(check_files(v), "");
  const auto left = leftovers();
  std::string names;
  for (std::size_t i = 0; i < left.size() && i < 5; ++i) names += left[i].filename().string() + " ";
  EXPECT_TRUE(left.empty()) << left.size() << " temporary files left: " << names;
}

}  // namespace
}  // namespace quire
