// The per-source store of scripts: persistence, expiry, and files it must not overwrite.
#include <gtest/gtest.h>

#include <fstream>

#include "book_source/script/source_store.h"
#include "cache/json_file.h"
#include "test_host.h"

namespace quire::book_source::script {
namespace {

using testing::TempDir;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string rather than a failure.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SourceStore, KeepsVariablesAndCacheAcrossOpens) {
  TempDir dir;
  auto path = dir.path() / "source_store.json";
  {
    auto s = SourceStore::open(path);
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)->variable("https://a.example"), "");
    ASSERT_TRUE((*s)->set_variable("https://a.example", "v1"));
    ASSERT_TRUE((*s)->cache_put("https://a.example", "k", "值", 0));
  }
  // The first store went out of scope with the block above, so what is read below can come only
  // from the file.
  auto s = SourceStore::open(path);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->variable("https://a.example"), "v1");
  EXPECT_EQ((*s)->cache_get("https://a.example", "k"), "值");
  // Entries belong to one source: the same key under another address finds nothing.
  EXPECT_EQ((*s)->cache_get("https://b.example", "k"), std::nullopt);
  auto j = cache::parse_json(read(path));
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["sources"]["https://a.example"]["cache"]["k"]["value"], "值");
}

TEST(SourceStore, EntriesExpireAfterTheirSeconds) {
  TempDir dir;
  // The clock counts milliseconds while lifetimes are in seconds. An entry put at 1'000'000 for 10
  // seconds ends at 1'010'000, so it still reads at 1'009'999 and is gone one tick later. The
  // lambda captures `now` by reference, so changing it moves the store's clock.
  std::int64_t now = 1'000'000;
  auto s = SourceStore::open(dir.path() / "source_store.json", [&] { return now; });
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->cache_put("src", "short", "a", 10));
  ASSERT_TRUE((*s)->cache_put("src", "forever", "b", 0));
  now += 9'999;
  EXPECT_EQ((*s)->cache_get("src", "short"), "a");
  now += 1;
  EXPECT_EQ((*s)->cache_get("src", "short"), std::nullopt);
  EXPECT_EQ((*s)->cache_get("src", "forever"), "b");
  // The next write drops what has expired.
  ASSERT_TRUE((*s)->cache_put("src", "other", "c", 0));
  EXPECT_EQ(read(dir.path() / "source_store.json").find("short"), std::string::npos);
}

TEST(SourceStore, ABadFileIsAnErrorAndStaysAsItWas) {
  TempDir dir;
  auto path = dir.path() / "source_store.json";
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "{\"sources\": "},
      {"not an object", "[1, 2]"},
      {"sources not an object", "{\"sources\": 3}"},
  };
  for (const auto& [name, text] : cases) {
    // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
    // the store opens it.
    std::ofstream(path, std::ios::binary) << text;
    auto s = SourceStore::open(path);
    EXPECT_FALSE(s) << name;
    EXPECT_EQ(read(path), text) << name;
  }
  // Past the size cap.
  {
    std::ofstream out(path, std::ios::binary);
    // The padding alone is as long as the cap, so the file must exceed it. The text is otherwise
    // valid, which leaves its size as the only ground for refusal.
    out << "{\"sources\":{},\"pad\":\"" << std::string(SourceStore::kMaxFileSize, 'x') << "\"}";
  }
  auto big = std::filesystem::file_size(path);
  EXPECT_FALSE(SourceStore::open(path));
  EXPECT_EQ(std::filesystem::file_size(path), big);
}

TEST(SourceStore, NeverWritesPastItsCap) {
  TempDir dir;
  auto path = dir.path() / "source_store.json";
  auto s = SourceStore::open(path);
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->cache_put("src", "small", "ok", 0));
  auto r = (*s)->cache_put("src", "huge", std::string(SourceStore::kMaxFileSize, 'h'), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "脚本缓存已满");
  // A refused put leaves no trace in memory either, and the earlier entry survives.
  EXPECT_EQ((*s)->cache_get("src", "huge"), std::nullopt);
  EXPECT_EQ((*s)->cache_get("src", "small"), "ok");
  EXPECT_LT(std::filesystem::file_size(path), std::size_t{1000});
}

TEST(SourceStore, DefaultPathIsInTheDataDirectory) {
  TempDir home;
  const char* old = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  setenv("HOME", home.path().c_str(), 1);
  auto p = SourceStore::default_path();
  // HOME is put back before the assertions, since a failing ASSERT leaves the test at once.
  if (old) {
    setenv("HOME", saved.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, home.path() / ".novel" / "source_store.json");
}

}  // namespace
}  // namespace quire::book_source::script
