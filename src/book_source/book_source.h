#pragma once
// Book sources: the JSON rule sets that say how to reach one novel site, and the records the
// engine produces from them.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "book_source/analyzer/source_error.h"

namespace quire::book_source {

using OrderedJson = nlohmann::ordered_json;

struct RateLimit {
  std::uint64_t max_count = 0;
  double fill_duration = 0;  // seconds
  friend bool operator==(const RateLimit&, const RateLimit&) = default;
};

struct HttpConfig {
  std::optional<std::uint64_t> timeout;  // milliseconds
  std::optional<std::map<std::string, std::string>> header;
  std::optional<RateLimit> rate_limit;
  friend bool operator==(const HttpConfig&, const HttpConfig&) = default;
};

struct RuleExploreItem {
  std::string title;
  std::string url;
  friend bool operator==(const RuleExploreItem&, const RuleExploreItem&) = default;
};

struct RuleBookInfo {
  std::string name;
  std::string author;
  std::string cover_url;
  std::string intro;
  std::string kind;
  std::string last_chapter;
  std::string toc_url;
  std::string word_count;
  friend bool operator==(const RuleBookInfo&, const RuleBookInfo&) = default;
};

// The book-info rules sit flat beside `book_list` and `book_url` in JSON.
struct RuleSearch {
  std::string book_list;
  std::string book_url;
  RuleBookInfo info;
  friend bool operator==(const RuleSearch&, const RuleSearch&) = default;
};

struct RuleToc {
  std::string chapter_list;
  std::string chapter_name;
  std::string chapter_url;
  friend bool operator==(const RuleToc&, const RuleToc&) = default;
};

// A chapter on one page.
struct RuleContentOne {
  std::string content;
  friend bool operator==(const RuleContentOne&, const RuleContentOne&) = default;
};

// A chapter spread over pages `start`..=`end` reached through `next_content_url`.
struct RuleContentMore {
  std::string content;
  std::string next_content_url;
  std::uint64_t start = 0;
  std::string end;
  friend bool operator==(const RuleContentMore&, const RuleContentMore&) = default;
};

using RuleContent = std::variant<RuleContentMore, RuleContentOne>;

struct BookSource {
  std::string book_source_group;
  std::string book_source_name;
  std::string book_source_url;
  std::uint64_t last_update_time = 0;
  std::string search_url;
  std::optional<std::string> explore_url;
  std::optional<RuleExploreItem> rule_explore_item;
  std::optional<std::string> header;
  std::optional<std::uint64_t> respond_time;
  HttpConfig http_config;
  RuleBookInfo rule_book_info;
  RuleContent rule_content = RuleContentOne{};
  std::optional<RuleSearch> rule_explore;
  RuleSearch rule_search;
  RuleToc rule_toc;
  friend bool operator==(const BookSource&, const BookSource&) = default;
};

struct ExploreItem {
  std::string title;
  std::string url;
  friend bool operator==(const ExploreItem&, const ExploreItem&) = default;
};

struct BookInfo {
  std::string author;
  std::string cover_url;
  std::string intro;
  std::string kind;
  std::string last_chapter;
  std::string name;
  std::string toc_url;
  std::string word_count;
  friend bool operator==(const BookInfo&, const BookInfo&) = default;
};

struct BookListItem {
  std::string book_url;
  BookInfo info;
  friend bool operator==(const BookListItem&, const BookListItem&) = default;
};

struct BookChapter {
  std::string name;
  std::string url;
  friend bool operator==(const BookChapter&, const BookChapter&) = default;
};

// Keys given more than once, per object, by JSON pointer of the object ("" is the top level,
// "/book_sources/0/ruleSearch" a nested one). Filled by parse_json_noting_duplicates.
using DuplicateKeys = std::map<std::string, std::vector<std::string>>;

// Parses `text` (only white space may follow the value) and records repeated keys of the
// objects less than 16 levels deep (records are never deeper). The value keeps the last
// occurrence of each key.
SourceResult<OrderedJson> parse_json_noting_duplicates(std::string_view text,
                                                       DuplicateKeys& duplicates);

// Reads one source. Without `duplicates` a repeated key has already been resolved (the last
// wins); with them, a repeated known key of the object at `pointer` (or of its nested
// records) is the error "duplicate field `key`".
SourceResult<BookSource> book_source_from_json(const OrderedJson& value,
                                               const DuplicateKeys* duplicates = nullptr,
                                               const std::string& pointer = "");
// All 15 keys in order, null for absent optional values; `httpConfig` always has its 3 keys.
OrderedJson book_source_to_json(const BookSource& source);

// A book-source document: one source (its error is reported) or an array of sources (the
// elements that do not read are dropped). Anything else: "value is not object or array".
SourceResult<std::vector<BookSource>> parse_book_source_document(std::string_view text);

// The stored list: an object whose `book_sources` member is an array of sources, read
// strictly (a repeated key is an error, every element must read).
SourceResult<std::vector<BookSource>> parse_stored_book_sources(std::string_view text);
// `{"book_sources": [...]}` with every source written in full.
OrderedJson stored_book_sources_to_json(const std::vector<BookSource>& sources);

SourceResult<ExploreItem> explore_item_from_json(const OrderedJson& value);
OrderedJson explore_item_to_json(const ExploreItem& item);

// Snake-case records: `BookInfo` keys in the order author, cover_url, intro, kind,
// last_chapter, name, toc_url, word_count; `BookListItem` puts `book_url` first.
SourceResult<BookInfo> book_info_from_json(const OrderedJson& value);
OrderedJson book_info_to_json(const BookInfo& info);
SourceResult<BookListItem> book_list_item_from_json(const OrderedJson& value);
OrderedJson book_list_item_to_json(const BookListItem& item);

}  // namespace quire::book_source
