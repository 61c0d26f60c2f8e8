/*
 * Runs the operations of one book source: pages are fetched through client_ and turned into
 * records by running the source's rules through analyzer_. List operations first cut a page into
 * elements with evaluate_list, then evaluate one string rule per field on each element. The
 * operations share state: analyzer_ keeps the values that @put stores, and book_info leaves its
 * page in temp_, which chapter_list reads when the book's toc_url is not something to fetch. For
 * such a book, book_info must therefore run first. Failures are returned as SourceError values,
 * though some loops drop the failing element and go on.
 */
#include "book_source/book.h"

#include <charconv>
#include <limits>

#include "book_source/json_text.h"

namespace quire::book_source {
namespace {

// An unsigned decimal integer as the standard integer parser reads it (an optional "+").
SourceResult<std::uint64_t> parse_unsigned(std::string_view text) {
  // Must come before digits.front(), which is undefined on an empty view, and it gives empty text
  // a message of its own.
  if (text.empty())
    return source_fail(SourceError::parse_error("cannot parse integer from empty string"));
  std::string_view digits = text;
  // A single plus is dropped: "+12" gives 12, while "+" and "++1" both end as an invalid digit.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return source_fail(SourceError::parse_error("invalid digit found in string"));
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return source_fail(SourceError::parse_error("invalid digit found in string"));
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, because unsigned arithmetic would wrap silently. With
    // value 1844674407370955161, a next digit of 5 gives a bound of 1844674407370955161 and
    // passes, reaching the maximum exactly; a 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      return source_fail(SourceError::parse_error("number too large to fit in target type"));
    }
    value = value * 10 + d;
  }
  return value;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and empty input gives one empty piece. The
// views point into the caller's text, which has to outlive them.
std::vector<std::string_view> split_commas(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(',', start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

SourceResult<BookSourceParser> BookSourceParser::create(const BookSource& source) {
  auto client = HttpClient::create(source);
  if (!client) return source_fail(client.error());
  return BookSourceParser(source, std::move(*client));
}

// The presence of rule_explore_item decides how explore_url is read: with it, as a list rule over
// the page at book_source_url; without it, as a literal JSON array of items, with no request made.
// A source without explore_url has no categories, which is not an error.
SourceResult<std::vector<ExploreItem>> BookSourceParser::explore_categories(std::stop_token st) {
  std::vector<ExploreItem> out;
  if (!source_.explore_url) return out;
  const std::string& explore = *source_.explore_url;
  if (source_.rule_explore_item) {
    auto page = client_.get(source_.book_source_url, st);
    if (!page) return source_fail(page.error());
    auto elements = analyzer_.evaluate_list(explore, *page);
    if (!elements) return source_fail(elements.error());
    for (const auto& element : *elements) {
      auto title = analyzer_.evaluate_string(source_.rule_explore_item->title, element);
      // An element whose title or url rule fails is skipped, whereas in the JSON form below one
      // bad element fails the whole call.
      if (!title) continue;
      auto url = analyzer_.evaluate_string(source_.rule_explore_item->url, element);
      if (!url) continue;
      out.push_back({std::move(*title), std::move(*url)});
    }
    return out;
  }
  OrderedJson list;
  try {
    list = OrderedJson::parse(explore);
  } catch (const nlohmann::json::exception& e) {
    return source_fail(SourceError::json(json_error_text(e)));
  }
  if (!list.is_array()) return source_fail(invalid_type(list, "a sequence"));
  for (const auto& element : list) {
    auto item = explore_item_from_json(element);
    if (!item) return source_fail(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

SourceResult<BookListItem> BookSourceParser::book_list_item(const RuleSearch& rules,
                                                            std::string_view element) {
  BookListItem item;
  const RuleBookInfo& r = rules.info;
  std::pair<const std::string*, std::string*> fields[] = {
      {&rules.book_url, &item.book_url},
      {&r.name, &item.info.name},
      {&r.author, &item.info.author},
      {&r.cover_url, &item.info.cover_url},
      {&r.intro, &item.info.intro},
      {&r.kind, &item.info.kind},
      {&r.last_chapter, &item.info.last_chapter},
      {&r.toc_url, &item.info.toc_url},
      {&r.word_count, &item.info.word_count},
  };
  // The order of the table is the order of evaluation, and it matters: a rule may store a value
  // with @put that a later rule reads. The first failing rule discards the item.
  for (auto [rule, out] : fields) {
    auto v = analyzer_.evaluate_string(*rule, element);
    if (!v) return source_fail(v.error());
    *out = std::move(*v);
  }
  return item;
}

SourceResult<std::vector<BookListItem>> BookSourceParser::book_list(const RuleSearch& rules,
                                                                    std::string_view body) {
  auto elements = analyzer_.evaluate_list(rules.book_list, body);
  if (!elements) return source_fail(elements.error());
  std::vector<BookListItem> out;
  for (const auto& element : *elements) {
    // An element that fails any of its rules is left out, so the result can be shorter than the
    // element list, or empty, without an error.
    if (auto item = book_list_item(rules, element)) out.push_back(std::move(*item));
  }
  return out;
}

SourceResult<std::vector<BookListItem>> BookSourceParser::explore_books(
    std::string_view url_template, std::uint64_t page, std::uint64_t page_size,
    std::stop_token st) {
  if (!source_.rule_explore) return source_fail(SourceError::other("explore rule is none"));
  nlohmann::json vars = {{"page", page}, {"page_size", page_size}};
  // There is no page yet, so the template runs over empty content and takes its values from vars.
  auto url = analyzer_.evaluate_string(url_template, "", &vars);
  if (!url) return source_fail(url.error());
  auto body = client_.get(*url, st);
  if (!body) return source_fail(body.error());
  const RuleSearch rules = *source_.rule_explore;
  return book_list(rules, *body);
}

SourceResult<std::vector<BookListItem>> BookSourceParser::search_books(std::string_view key,
                                                                       std::uint64_t page,
                                                                       std::uint64_t page_size,
                                                                       std::stop_token st) {
  nlohmann::json vars = {{"key", key}, {"page", page}, {"page_size", page_size}};
  auto text = analyzer_.evaluate_string(source_.search_url, "", &vars);
  if (!text) return source_fail(text.error());
  std::string body;
  // The addresses are requested in order and each body replaces the one before, so only the last
  // page reaches the rules. A failure at any of them ends the search.
  for (auto url : split_commas(*text)) {
    auto got = client_.get(url, st);
    if (!got) return source_fail(got.error());
    body = std::move(*got);
  }
  const RuleSearch rules = source_.rule_search;
  return book_list(rules, body);
}

SourceResult<BookInfo> BookSourceParser::book_info(std::string_view book_url, std::stop_token st) {
  auto body = client_.get(book_url, st);
  if (!body) return source_fail(body.error());
  const RuleBookInfo& r = source_.rule_book_info;
  BookInfo info;
  std::pair<const std::string*, std::string*> fields[] = {
      {&r.name, &info.name},           {&r.author, &info.author},
      {&r.cover_url, &info.cover_url}, {&r.intro, &info.intro},
      {&r.kind, &info.kind},           {&r.last_chapter, &info.last_chapter},
      {&r.toc_url, &info.toc_url},     {&r.word_count, &info.word_count},
  };
  // A rule error is held back instead of returned at once, so that the page still reaches temp_
  // below. The move into temp_ has to wait until the loop ends, since the rules read *body. If the
  // fetch itself fails, temp_ keeps its earlier page.
  std::optional<SourceError> failure;
  for (auto [rule, out] : fields) {
    auto v = analyzer_.evaluate_string(*rule, *body);
    if (!v) {
      failure = v.error();
      break;
    }
    *out = std::move(*v);
  }
  // The page is kept whether or not its rules succeeded.
  temp_ = std::move(*body);
  if (failure) return source_fail(*failure);
  return info;
}

SourceResult<std::vector<BookChapter>> BookSourceParser::chapter_list(const BookInfo& book,
                                                                      std::stop_token st) {
  const std::string& toc = book.toc_url;
  std::string content;
  // Only a toc_url starting with "/" or "http" is fetched. Anything else, including an empty one,
  // means the chapters are on the page kept by the last book_info, whichever book that was for.
  if (toc.starts_with("/") || (toc.size() >= 4 && toc.starts_with("http"))) {
    auto got = client_.get(toc, st);
    if (!got) return source_fail(got.error());
    content = std::move(*got);
  } else if (temp_) {
    content = *temp_;
  } else {
    return source_fail(SourceError::other("temp is none"));
  }
  auto elements = analyzer_.evaluate_list(source_.rule_toc.chapter_list, content);
  if (!elements) return source_fail(elements.error());
  std::vector<BookChapter> out;
  out.reserve(elements->size());
  for (const auto& element : *elements) {
    auto name = analyzer_.evaluate_string(source_.rule_toc.chapter_name, element);
    if (!name) continue;
    auto url = analyzer_.evaluate_string(source_.rule_toc.chapter_url, element);
    if (!url) continue;
    out.push_back({std::move(*name), std::move(*url)});
  }
  return out;
}

SourceResult<std::string> BookSourceParser::chapter_content(std::string_view chapter_url,
                                                            std::stop_token st) {
  auto body = client_.get(chapter_url, st);
  if (!body) return source_fail(body.error());
  if (const auto* one = std::get_if<RuleContentOne>(&source_.rule_content)) {
    return analyzer_.evaluate_string(one->content, *body);
  }
  const RuleContentMore more = std::get<RuleContentMore>(source_.rule_content);
  // The end rule is evaluated once, on the first page; text that is not a plain unsigned number
  // fails the chapter.
  auto end_text = analyzer_.evaluate_string(more.end, *body);
  if (!end_text) return source_fail(end_text.error());
  auto last = parse_unsigned(*end_text);
  if (!last) return source_fail(last.error());
  // The page at chapter_url comes first, then one page per index from start to last inclusive.
  // With start 2 and last 3, indexes 2 and 3 are fetched and three parts are joined; with start 5
  // and last 3, only the first page is used.
  std::uint64_t index = more.start;
  bool another = index <= *last;  // tested before the increment, which may then wrap
  std::string page = std::move(*body);
  std::string joined;
  bool first = true;
  while (true) {
    auto part = analyzer_.evaluate_string(more.content, page);
    if (!part) return source_fail(part.error());
    // Tracked by a flag and not by joined being empty, so an empty first part is still followed by
    // a separator.
    if (!first) joined += "  ";
    joined += *part;
    first = false;
    if (!another) break;
    nlohmann::json vars = {{"index", index}};
    // Evaluated on the page just read, so each page can supply the address of the next.
    auto url = analyzer_.evaluate_string(more.next_content_url, page, &vars);
    if (!url) return source_fail(url.error());
    auto next = client_.get(*url, st);
    if (!next) return source_fail(next.error());
    page = std::move(*next);
    another = index < *last;
    ++index;
  }
  return joined;
}

}  // namespace quire::book_source
