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
  // Run first on the detail page; what it selects is the content of the other rules. Written
  // only when not empty.
  std::string init;
  OrderedJson extra = OrderedJson::object();  // keys this engine does not read, kept as given
  friend bool operator==(const RuleBookInfo&, const RuleBookInfo&) = default;
};

// The book-info rules sit flat beside `book_list` and `book_url` in JSON.
struct RuleSearch {
  std::string book_list;
  std::string book_url;
  RuleBookInfo info;  // its `extra` holds the unknown keys of the whole object
  friend bool operator==(const RuleSearch&, const RuleSearch&) = default;
};

struct RuleToc {
  std::string chapter_list;
  std::string chapter_name;
  std::string chapter_url;
  std::string next_toc_url;  // written only when not empty
  OrderedJson extra = OrderedJson::object();
  friend bool operator==(const RuleToc&, const RuleToc&) = default;
};

// A chapter on one page.
struct RuleContentOne {
  RuleContentOne() = default;
  RuleContentOne(std::string c) : content(std::move(c)) {}  // NOLINT: braces name the content
  std::string content;
  // The next page of the same chapter; a cleanup run on the joined chapter text. Written
  // only when not empty.
  std::string next_content_url;
  std::string replace_regex;
  OrderedJson extra = OrderedJson::object();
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
  // Keys of the collections' format, written after the 15 above when present.
  std::optional<bool> enabled;                   // takes part in searches (absent: true)
  std::optional<bool> enabled_explore;           // categories shown (absent: true)
  std::optional<std::int64_t> book_source_type;  // 0 text, 1 audio, 2 image, 3 file
  std::optional<std::string> concurrent_rate;    // "N" ms between requests or "K/T"
  std::optional<std::string> login_url;
  OrderedJson extra = OrderedJson::object();  // other keys, kept as given
  friend bool operator==(const BookSource&, const BookSource&) = default;
};

// Whether a source's books are text (what this reader lists for reading).
inline bool is_text_source(const BookSource& s) {
  return !s.book_source_type || *s.book_source_type == 0;
}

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

// A book-source document read as the collections write it: one source or an array of them.
// Missing optional keys, empty rule objects ("ruleExplore": {} is no ruleExplore), a blank
// header and unknown keys (kept for writing back) are accepted. One object that does not read
// is an error; in an array the elements that do not read are skipped, and an array none of
// whose elements reads is an error naming what was skipped. Anything else: "value is not
// object or array". Error texts are valid UTF-8 and quote at most about 60 characters.
SourceResult<std::vector<BookSource>> parse_book_source_document(std::string_view text);

// What an import read: the sources, and why the others were skipped.
struct ImportSummary {
  std::size_t total = 0;
  std::size_t importable = 0;
  std::size_t skipped = 0;
  // Reasons with their counts, most frequent first, at most three; `other_skipped` counts the
  // skips of further reasons.
  std::vector<std::pair<std::string, std::size_t>> reasons;
  std::size_t other_skipped = 0;
  // "共 N 个书源：可导入 M 个，已跳过 K 个".
  std::string headline() const;
  // The reasons as lines "原因 (N 个)".
  std::vector<std::string> reason_lines() const;
};

struct ImportResult {
  std::vector<BookSource> sources;
  ImportSummary summary;
};

// The document read as parse_book_source_document reads it, with the summary instead of an
// error for skipped elements. Errors: the document is no JSON, too deep, or neither an object
// nor an array.
SourceResult<ImportResult> import_book_source_document(std::string_view text);

// Why the source at `value` cannot be imported, in the words the summary shows, or the source.
SourceResult<BookSource> book_source_from_document(const OrderedJson& value);

// What a source needs that this engine does not run, as the markers the pages show: "⚠ 需要JS"
// (a script in a rule, a URL, the header or the exploreUrl), "⚠ 需要登录" (a login page or
// form), "⚠ 需要网页" (a browser: webView, webJs). Empty when it needs none of them.
std::vector<std::string> source_needs(const BookSource& source);

// An error text fit to show: valid UTF-8, a quoted input cut to about 60 characters and "…".
std::string readable_error(std::string_view text);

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
