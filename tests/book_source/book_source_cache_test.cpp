/*
 * Checks the list of book sources as it changes in memory and as it goes to disk and back. Lists
 * are compared as flattened strings, so order counts as much as content. Tests that touch the disk
 * run against a temporary home directory and look at the raw text beside the loaded value, which
 * pins the stored layout as well as the round trip.
 */
#include "book_source/book_source_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_home.h"

namespace quire::book_source {
namespace {

namespace fs = std::filesystem;

BookSource source(const std::string& url, const std::string& name, const std::string& group = "g") {
  BookSource s;
  s.book_source_url = url;
  s.book_source_name = name;
  s.book_source_group = group;
  s.search_url = "{{key}}";
  return s;
}

std::vector<std::string> identities(const BookSourceCache& c) {
  std::vector<std::string> out;
  for (const auto& s : c.book_sources)
    out.push_back(s.book_source_url + "|" + s.book_source_name + "|" + s.book_source_group);
  return out;
}

class BookSourceCacheFile : public ::testing::Test {
 protected:
  fs::path file() const { return home_ / ".novel" / "book_sources.json"; }
  std::string read() const {
    std::ifstream in(file());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  test_support::TempHome temp_;
  // Members are built in declaration order, so temp_ must stay above home_, which is read from it.
  const fs::path home_ = temp_.home();
};

TEST(BookSourceCache, ImportReplacesTheSameIdentityAndMovesItToTheEnd) {
  struct Step {
    BookSource add;
    std::vector<std::string> after;
  };
  // One cache runs through these steps, so each expectation builds on the last. URL and name form
  // the identity: A2 is added beside A, while A with group "new" drops the old A from the front
  // and goes to the end.
  const std::vector<Step> steps = {
      {source("http://a", "A"), {"http://a|A|g"}},
      {source("http://b", "B"), {"http://a|A|g", "http://b|B|g"}},
      {source("http://a", "A2"), {"http://a|A|g", "http://b|B|g", "http://a|A2|g"}},  // other name
      {source("http://a", "A", "new"), {"http://b|B|g", "http://a|A2|g", "http://a|A|new"}},
      {source("http://b", "B", "again"), {"http://a|A2|g", "http://a|A|new", "http://b|B|again"}},
  };
  BookSourceCache c;
  for (const auto& s : steps) {
    c.import_source(s.add);
    EXPECT_EQ(identities(c), s.after);
  }
  EXPECT_NE(c.find("http://a", "A"), nullptr);
  EXPECT_EQ(c.find("http://a", "A")->book_source_group, "new");
  EXPECT_EQ(c.find("http://a", "B"), nullptr);
  c.remove(0);
  EXPECT_EQ(identities(c), (std::vector<std::string>{"http://a|A|new", "http://b|B|again"}));
  c.remove(5);  // out of range: nothing
  EXPECT_EQ(c.book_sources.size(), 2u);
}

TEST_F(BookSourceCacheFile, MissingFileIsEmptyAndASavedListReadsBackWithAllFifteenKeys) {
  auto empty = BookSourceCache::load();
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->book_sources.empty());
  EXPECT_FALSE(fs::exists(file()));

  BookSourceCache c;
  c.import_source(source("http://a", "A"));
  c.import_source(source("http://b", "B"));
  ASSERT_TRUE(c.save());
  // ordered_json keeps the keys as they stand in the text; the plain json type would sort them and
  // hide the written order.
  const auto j = nlohmann::ordered_json::parse(read());
  ASSERT_EQ(j["book_sources"].size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j["book_sources"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "bookSourceGroup", "bookSourceName", "bookSourceUrl", "lastUpdateTime", "searchUrl",
                "exploreUrl", "ruleExploreItem", "header", "respondTime", "httpConfig",
                "ruleBookInfo", "ruleContent", "ruleExplore", "ruleSearch", "ruleToc"}));
  EXPECT_TRUE(j["book_sources"][0]["exploreUrl"].is_null());
  EXPECT_TRUE(read().starts_with("{\n  \"book_sources\": [\n    {\n"));
  auto back = BookSourceCache::load();
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, c);
}

TEST_F(BookSourceCacheFile, AFileThatIsNotTheStoredListIsAnError) {
  // An ofstream creates no directories. Without this the writes would fail silently, and load
  // would find nothing and return an empty list instead of an error.
  fs::create_directories(file().parent_path());
  for (const char* text : {"[]", "{\"book_sources\": 3}",
                           "{\"book_sources\": [{\"bookSourceName\": 1}]}", "not json"}) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // load reads it.
    std::ofstream(file()) << text;
    auto c = BookSourceCache::load();
    EXPECT_FALSE(c) << text;
  }
}

}  // namespace
}  // namespace quire::book_source
