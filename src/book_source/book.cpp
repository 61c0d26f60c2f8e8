/*
 * Runs the operations of one book source: a url-text becomes an HTTP request, the fetched page
 * becomes a Content, and analyzer_ applies the source's rules to it. Requests go through
 * fetch_page and request_for; lists are read by book_list, single values by field, next-page links
 * by next_urls. State links the calls: book_info stores its page and address in temp_ and
 * temp_url_, chapter_list reads that page or resolves against that address and fills
 * chapter_urls_, and chapter_content uses temp_url_ and chapter_urls_. Run in that order, relative
 * addresses have a base and a chapter's pages stop at its neighbours.
 */
#include "book_source/book.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_set>

#include <strings.h>

#include <fmt/format.h>

#include "book_source/json_text.h"
#include "book_source/markup.h"
#include "book_source/url.h"
#include "text/utf8.h"

namespace quire::book_source {

using text::trim_white_space;

namespace {

// An unsigned decimal integer as the standard integer parser reads it (an optional "+").
SourceResult<std::uint64_t> parse_unsigned(std::string_view text) {
  // The text is not trimmed: "12" and "+12" give 12, while " 12", "-1" and a lone "+" are errors.
  if (text.empty())
    return source_fail(SourceError::parse_error("cannot parse integer from empty string"));
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return source_fail(SourceError::parse_error("invalid digit found in string"));
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return source_fail(SourceError::parse_error("invalid digit found in string"));
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value * 10 + d cannot wrap. With the maximum
    // 18446744073709551615 and value 1844674407370955161, the digit 5 still passes, but 6 lowers
    // the limit to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      return source_fail(SourceError::parse_error("number too large to fit in target type"));
    }
    value = value * 10 + d;
  }
  return value;
}

bool is_script(std::string_view s) {
  // Looks at the start of the trimmed text and nowhere else; `{{…}}` expressions further in are
  // judged by fill_variables.
  s = trim_white_space(s);
  return s.starts_with("@js:") || s.starts_with("<js>") || s.starts_with("<JS>");
}

std::string variable_value(const nlohmann::json& v) {
  // Strings are taken as they are, because dump() would put JSON quotes around them inside the URL
  // or body.
  if (v.is_string()) return v.get<std::string>();
  // The unsigned test comes first: is_number_integer() is true for unsigned numbers too, and
  // reading a large one as int64 would turn it negative.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  return v.dump();
}

// {{name}} answered by `vars`; any other expression needs a script.
SourceResult<std::string> fill_variables(std::string_view s, const nlohmann::json* vars) {
  // One pass from left to right: "q={{key}}&p={{page}}" with key "a" and page 2 gives "q=a&p=2".
  // Inserted values are not scanned again, so a key that itself contains "{{" stays plain text. A
  // "{{" without a closing "}}" is copied as it stands.
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i).starts_with("{{")) {
      std::size_t close = s.find("}}", i + 2);
      if (close != std::string_view::npos) {
        std::string name(trim_white_space(s.substr(i + 2, close - i - 2)));
        // With null `vars`, as in book_info or chapter_content, any closed {{…}} ends here with
        // the needs-script error.
        if (!vars || !vars->is_object() || !vars->contains(name)) {
          return source_fail(SourceError::other(std::string(kNeedsScript)));
        }
        out += variable_value((*vars)[name]);
        i = close + 2;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// A source URL without the fragment that tells two sources of one site apart.
std::string source_base(const std::string& url) {
  auto hash = url.find('#');
  return hash == std::string::npos ? url : url.substr(0, hash);
}

// A rule's URL value resolved against the page, with any options after it kept.
std::string resolve_url_text(const std::string& base, std::string_view value) {
  // The part before the options is trimmed and resolved; the part from the separator on is
  // appended unchanged, so that request_for can split it off again later.
  std::size_t sep = options_separator(value);
  std::string_view address = trim_white_space(value.substr(0, sep));
  // Callers take the empty result as "no URL given" and fall back to the page's own address, so an
  // empty value must not be resolved into the base.
  if (address.empty() && sep == std::string_view::npos) return {};
  std::string out = base.empty() ? std::string(address) : resolve_url(base, address);
  if (sep != std::string_view::npos) out += std::string(value.substr(sep));
  return out;
}

bool content_type_json(const HttpClient::Headers& headers) {
  for (const auto& [k, v] : headers) {
    // The header name matches in any letter case, but the value must contain "json" in lower case.
    if (strcasecmp(k.c_str(), "Content-Type") == 0 && v.find("json") != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

SourceResult<BookSourceParser> BookSourceParser::create(const BookSource& source) {
  // Building the client can fail, which a constructor could not return as a SourceResult; hence
  // the private constructor behind this factory.
  auto client = HttpClient::create(source);
  if (!client) return source_fail(client.error());
  return BookSourceParser(source, std::move(*client));
}

std::string BookSourceParser::field(std::string_view rule, const Content& content) {
  // A failed rule and a rule that matched nothing look the same to callers, which test for an
  // empty string. One bad rule therefore costs one field, not the whole book.
  auto v = analyzer_.string(rule, content);
  return v ? std::move(*v) : std::string();
}

SourceResult<HttpClient::Request> BookSourceParser::request_for(std::string_view url_text,
                                                                const std::string& base,
                                                                const nlohmann::json* vars,
                                                                std::uint64_t page) {
  if (is_script(url_text)) return source_fail(SourceError::other(std::string(kNeedsScript)));
  std::string chosen = choose_page_list(url_text, page);
  // Splitting comes before filling, so a search key that looks like an options part stays in the
  // address. Encoding comes after filling, so that the inserted values are encoded in the source's
  // charset too.
  UrlText split = split_url_text(chosen);
  // A webView option is fetched plainly: many such pages load without a browser.
  auto address = fill_variables(split.address, vars);
  if (!address) return source_fail(address.error());
  HttpClient::Request r;
  const std::string& charset = split.options.charset;
  std::string encoded = encode_address(*address, charset);
  // An empty base means an address given by the source itself, which the client resolves;
  // otherwise it is relative to the page it was found on.
  r.url = base.empty() ? client_.resolve(encoded) : resolve_url(base, encoded);
  r.method = split.options.method;
  r.headers = split.options.headers;
  r.charset = charset;
  r.retry = split.options.retry;
  if (split.options.body) {
    auto body = fill_variables(*split.options.body, vars);
    if (!body) return source_fail(body.error());
    // A JSON body is sent as filled in, without form encoding. Either sign is enough: the body was
    // JSON in the options, or the headers already declare a JSON content type.
    if (split.options.json_body || content_type_json(r.headers)) {
      r.body = *body;
      if (split.options.json_body && !content_type_json(r.headers))
        r.headers.emplace_back("Content-Type", "application/json");
    } else {
      r.body = encode_query(*body, charset, true);
      // A content type set by the source wins; the form type is added when none of the headers has
      // that name, in whatever letter case.
      bool typed = false;
      for (const auto& [k, v] : r.headers)
        typed = typed || strcasecmp(k.c_str(), "Content-Type") == 0;
      if (!typed) r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    }
    // A body turns the default GET into POST; another method named in the options is kept.
    if (r.method == "GET") r.method = "POST";
  }
  return r;
}

SourceResult<Content> BookSourceParser::fetch_page(std::string_view url_text,
                                                   const std::string& base, std::stop_token st,
                                                   const nlohmann::json* vars, std::uint64_t page) {
  auto request = request_for(url_text, base, vars, page);
  if (!request) return source_fail(request.error());
  auto response = client_.fetch(*request, std::move(st));
  if (!response) return source_fail(response.error());
  // The address reported by the response, not the requested one, becomes the page's URL and so the
  // base for the links found on it.
  return Content(std::move(response->body), std::move(response->url));
}

SourceResult<std::vector<ExploreItem>> BookSourceParser::explore_categories(std::stop_token st) {
  std::vector<ExploreItem> out;
  // A source without categories is not an error: an absent or blank exploreUrl gives an empty
  // list.
  if (!source_.explore_url) return out;
  const std::string& explore = *source_.explore_url;
  std::string_view text = trim_white_space(explore);
  if (text.empty()) return out;
  if (source_.rule_explore_item) {
    // Categories read by rules from the home page.
    auto page = fetch_page(source_base(source_.book_source_url), "", st);
    if (!page) return source_fail(page.error());
    auto elements = analyzer_.list(explore, *page);
    if (!elements) return source_fail(elements.error());
    for (const auto& element : *elements) {
      std::string title = field(source_.rule_explore_item->title, element);
      std::string url = field(source_.rule_explore_item->url, element);
      // An element that lacks either part is dropped, unlike in the JSON and line forms, where an
      // entry with an empty URL stays as a heading.
      if (title.empty() || url.empty()) continue;
      out.push_back({std::move(title), std::move(url)});
    }
    return out;
  }
  // Checked after the rule form above, where the text goes to analyzer_ as a rule.
  if (is_script(text)) return source_fail(SourceError::other(std::string(kNeedsScript)));
  if (text.starts_with("[") || text.starts_with("{")) {
    auto list = parse_lenient_json(text);
    if (!list) return source_fail(SourceError::json(readable_error("exploreUrl 不是 JSON 数组")));
    // A single category object is treated as an array of one.
    if (list->is_object()) *list = OrderedJson::array({*list});
    if (!list->is_array()) return source_fail(SourceError::json("exploreUrl 不是 JSON 数组"));
    for (const auto& e : *list) {
      if (!e.is_object()) continue;
      auto title = e.find("title");
      if (title == e.end() || !title->is_string()) continue;
      auto url = e.find("url");
      // An absent or non-string url becomes empty: the entry is a heading, and explore_books
      // refuses it with its own message.
      std::string u = url != e.end() && url->is_string() ? url->get<std::string>() : "";
      out.push_back({title->get<std::string>(), std::move(u)});
    }
    return out;
  }
  // Lines "title::url", separated by line feeds or "&&"; a line without "::" is decoration.
  std::string normalized;
  // Both separators become line feeds, so one loop can split them: "A::/a&&B::/b" turns into two
  // lines and then two items. The extra ++i skips the second "&".
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i).starts_with("&&")) {
      normalized += '\n';
      ++i;
    } else {
      normalized += text[i];
    }
  }
  std::size_t start = 0;
  // The bound is inclusive, so text after the last line feed is read as well; at the end start
  // becomes size + 1 and the loop stops.
  while (start <= normalized.size()) {
    std::size_t nl = normalized.find('\n', start);
    if (nl == std::string::npos) nl = normalized.size();
    std::string_view line =
        trim_white_space(std::string_view(normalized).substr(start, nl - start));
    start = nl + 1;
    // The first "::" divides title and URL; later ones belong to the URL.
    auto sep = line.find("::");
    if (sep == std::string_view::npos) continue;
    out.push_back({std::string(trim_white_space(line.substr(0, sep))),
                   std::string(trim_white_space(line.substr(sep + 2)))});
  }
  return out;
}

BookListItem BookSourceParser::book_list_item(const RuleSearch& rules, const Content& element,
                                              const std::string& page_url) {
  BookListItem item;
  const RuleBookInfo& r = rules.info;
  item.info.name = field(r.name, element);
  item.info.author = field(r.author, element);
  // Addresses are made absolute here, while the result page's URL is known, because the item is
  // later used without that page.
  item.info.cover_url = resolve_url_text(page_url, field(r.cover_url, element));
  item.info.intro = field(r.intro, element);
  item.info.kind = field(r.kind, element);
  item.info.last_chapter = field(r.last_chapter, element);
  item.info.toc_url = resolve_url_text(page_url, field(r.toc_url, element));
  item.info.word_count = field(r.word_count, element);
  item.book_url = resolve_url_text(page_url, field(rules.book_url, element));
  // Without a book URL of its own the result page is the detail page.
  if (item.book_url.empty()) item.book_url = page_url;
  return item;
}

SourceResult<std::vector<BookListItem>> BookSourceParser::book_list(const RuleSearch& rules,
                                                                    const Content& page) {
  auto elements = analyzer_.list(rules.book_list, page);
  if (!elements) return source_fail(elements.error());
  std::vector<BookListItem> out;
  for (const auto& element : *elements) {
    BookListItem item = book_list_item(rules, element, page.url());
    if (item.info.name.empty()) continue;  // nothing to show or open by
    out.push_back(std::move(item));
  }
  return out;
}

SourceResult<std::vector<BookListItem>> BookSourceParser::explore_books(
    std::string_view url_template, std::uint64_t page, std::uint64_t page_size,
    std::stop_token st) {
  const RuleSearch* rules = nullptr;
  // Explore rules count when they have a book list rule; otherwise the search rules read category
  // pages too. If both are blank, the call fails before any request.
  if (source_.rule_explore && !trim_white_space(source_.rule_explore->book_list).empty()) {
    rules = &*source_.rule_explore;
  } else if (!trim_white_space(source_.rule_search.book_list).empty()) {
    rules = &source_.rule_search;
  }
  if (!rules) return source_fail(SourceError::other("explore rule is none"));
  if (trim_white_space(url_template).empty())
    return source_fail(SourceError::other("这是分类标题，没有书籍"));
  // These names are what {{page}} and {{page_size}} may refer to; {{key}} has no value here and
  // would end as a needs-script error. The page number is also passed on its own, for
  // choose_page_list.
  nlohmann::json vars = {{"page", page}, {"page_size", page_size}};
  auto body = fetch_page(url_template, "", st, &vars, page);
  if (!body) return source_fail(body.error());
  const RuleSearch copy = *rules;
  return book_list(copy, *body);
}

SourceResult<std::vector<BookListItem>> BookSourceParser::search_books(std::string_view key,
                                                                       std::uint64_t page,
                                                                       std::uint64_t page_size,
                                                                       std::stop_token st) {
  if (trim_white_space(source_.search_url).empty())
    return source_fail(SourceError::other("书源没有 searchUrl"));
  nlohmann::json vars = {{"key", key}, {"page", page}, {"page_size", page_size}};
  auto body = fetch_page(source_.search_url, "", st, &vars, page);
  if (!body) return source_fail(body.error());
  const RuleSearch rules = source_.rule_search;
  return book_list(rules, *body);
}

SourceResult<BookInfo> BookSourceParser::book_info(std::string_view book_url, std::stop_token st) {
  auto page = fetch_page(book_url, "", st);
  if (!page) return source_fail(page.error());
  const RuleBookInfo r = source_.rule_book_info;
  Content content = *page;
  // The init rule narrows the content that the other rules see. If it fails, they run on the whole
  // page instead of failing the call.
  if (!trim_white_space(r.init).empty()) {
    if (auto init = analyzer_.element(r.init, *page)) content = std::move(*init);
  }
  const std::string& url = page->url();
  BookInfo info;
  info.name = field(r.name, content);
  info.author = field(r.author, content);
  info.cover_url = resolve_url_text(url, field(r.cover_url, content));
  info.intro = field(r.intro, content);
  info.kind = field(r.kind, content);
  info.last_chapter = field(r.last_chapter, content);
  info.toc_url = resolve_url_text(url, field(r.toc_url, content));
  info.word_count = field(r.word_count, content);
  // Stored after the fields are read, and as the whole page rather than the init part, because
  // chapter_list may read its table of contents from it. A failed fetch returns earlier and leaves
  // the previous page in place.
  temp_ = page->page()->text;
  temp_url_ = url;
  return info;
}

std::vector<std::string> BookSourceParser::next_urls(std::string_view rule, const Content& page) {
  std::vector<std::string> out;
  if (trim_white_space(rule).empty()) return out;
  std::string value = field(rule, page);
  std::size_t start = 0;
  // A rule may give several links, one per line; the inclusive bound also covers the last line.
  while (start <= value.size()) {
    std::size_t nl = value.find('\n', start);
    if (nl == std::string::npos) nl = value.size();
    std::string_view line = trim_white_space(std::string_view(value).substr(start, nl - start));
    start = nl + 1;
    // A rule over JSON data can yield these texts for an absent link; resolved, they would look
    // like real addresses.
    if (line.empty() || line == "null" || line == "[]") continue;
    std::string u = resolve_url_text(page.url(), line);
    if (std::find(out.begin(), out.end(), u) == out.end()) out.push_back(std::move(u));
  }
  return out;
}

SourceResult<std::vector<BookChapter>> BookSourceParser::chapter_list(const BookInfo& book,
                                                                      std::stop_token st) {
  // An empty toc_url stays empty and means that the table is on the page kept by book_info.
  std::string toc = resolve_url_text(temp_url_, book.toc_url);
  Content first;
  // No request is made when the table is on the page already held, be it by an empty address or by
  // the same one. Without a held page, a non-empty address is fetched.
  if (!toc.empty() && !(temp_ && toc == temp_url_)) {
    auto got = fetch_page(toc, temp_url_, st);
    if (!got) return source_fail(got.error());
    first = std::move(*got);
  } else if (temp_) {
    first = Content(*temp_, temp_url_);
  } else {
    return source_fail(SourceError::other("temp is none"));
  }
  const RuleToc rules = source_.rule_toc;
  std::string_view list_rule = trim_white_space(rules.chapter_list);
  // A leading "-" is a mark for order, not part of the rule: "-li" reads the elements with "li"
  // and turns the finished list round.
  bool reverse = list_rule.starts_with("-");
  if (reverse) list_rule.remove_prefix(1);

  std::vector<BookChapter> out;
  std::unordered_set<std::string> visited{first.url()};
  // Appends one page's chapters to `out`. A failing list rule fails the call on the first page; on
  // later pages it just adds nothing.
  auto read = [&](const Content& page, bool first_page) -> SourceResult<void> {
    auto elements = analyzer_.list(list_rule, page);
    if (!elements) {
      if (first_page) return source_fail(elements.error());
      return {};
    }
    for (const auto& element : *elements) {
      BookChapter c;
      c.name = field(rules.chapter_name, element);
      std::string url = resolve_url_text(page.url(), field(rules.chapter_url, element));
      // Without a URL of its own the chapter's text is on the table-of-contents page.
      c.url = url.empty() ? std::string(page.url()) : std::move(url);
      out.push_back(std::move(c));
    }
    return {};
  };
  if (auto ok = read(first, true); !ok) return source_fail(ok.error());

  Content page = first;
  // The first page counts, so at most kMaxFollowedPages pages are read in total.
  std::size_t pages = 1;
  while (pages < kMaxFollowedPages) {
    auto next = next_urls(rules.next_toc_url, page);
    std::erase_if(next, [&](const std::string& u) { return visited.contains(u); });
    if (next.empty()) break;
    // A single link is a chain, so the next round looks for a link on the new page. A failed fetch
    // ends the chain and keeps the chapters read so far.
    if (next.size() == 1) {
      visited.insert(next.front());
      auto got = fetch_page(next.front(), page.url(), st);
      if (!got) break;
      page = std::move(*got);
      // The requested and the reported address are both noted, so a link back under either one
      // ends the loop.
      visited.insert(page.url());
      ++pages;
      (void)read(page, false);
      continue;
    }
    // A list of pages: each read once, in order, without following them further.
    for (const auto& u : next) {
      if (pages >= kMaxFollowedPages) break;
      visited.insert(u);
      auto got = fetch_page(u, page.url(), st);
      if (!got) continue;
      ++pages;
      (void)read(*got, false);
    }
    break;
  }
  if (pages > 1) {
    // Pages repeat their newest chapters: the first entry of each URL is kept.
    std::unordered_set<std::string> seen;
    std::vector<BookChapter> unique;
    for (auto& c : out) {
      // Chapters without an address of their own carry that of their page, which is in `visited`;
      // many may share it, so they are all kept. Others are compared by URL: pages A, B, C and C,
      // D give A, B, C, D.
      bool own_url = !visited.contains(c.url);
      if (own_url && !seen.insert(c.url).second) continue;
      unique.push_back(std::move(c));
    }
    out = std::move(unique);
  }
  // Done after the repeats are dropped, so "first entry" means first in page order.
  if (reverse) std::reverse(out.begin(), out.end());
  chapter_urls_.clear();
  for (const auto& c : out) chapter_urls_.push_back(c.url);
  return out;
}

SourceResult<std::string> BookSourceParser::chapter_content(std::string_view chapter_url,
                                                            std::stop_token st) {
  return chapter_content(chapter_url, "", std::move(st));
}

SourceResult<std::string> BookSourceParser::chapter_content(std::string_view chapter_url,
                                                            std::string_view next_chapter_url,
                                                            std::stop_token st) {
  // A relative chapter address is resolved against the page of the last book_info.
  auto first = fetch_page(chapter_url, temp_url_, st);
  if (!first) return source_fail(first.error());
  if (const auto* more = std::get_if<RuleContentMore>(&source_.rule_content)) {
    // The older paged form: pages `start`..=`end` by an index template.
    const RuleContentMore m = *more;
    // `end` is evaluated once, on the first page, and must give a plain number.
    auto end_text = analyzer_.string(m.end, *first);
    if (!end_text) return source_fail(end_text.error());
    auto last = parse_unsigned(*end_text);
    if (!last) return source_fail(last.error());
    std::uint64_t index = m.start;
    // With start 2 and end 3, the first page is followed by the pages for index 2 and 3. With
    // start above end, the chapter is the first page alone.
    bool another = index <= *last;
    Content page = *first;
    std::string joined;
    bool first_part = true;
    std::size_t pages = 1;
    while (true) {
      auto part = analyzer_.string(m.content, page);
      // A failure on any page fails the whole chapter here, while the form below keeps what it
      // has.
      if (!part) return source_fail(part.error());
      if (!first_part) joined += "  ";
      joined += *part;
      first_part = false;
      if (!another || pages >= kMaxFollowedPages) break;
      nlohmann::json vars = {{"index", index}};
      auto url = analyzer_.string(m.next_content_url, page, &vars);
      if (!url) return source_fail(url.error());
      auto next = fetch_page(*url, page.url(), st);
      if (!next) return source_fail(next.error());
      page = std::move(*next);
      ++pages;
      // Compared before the increment, so the loop ends after the page for `last` even if that is
      // the largest value.
      another = index < *last;
      ++index;
    }
    return joined;
  }
  const RuleContentOne rules = std::get<RuleContentOne>(source_.rule_content);
  // Resolved in the same way as the links from next_urls, as the two are compared as strings.
  std::string next_chapter =
      next_chapter_url.empty() ? std::string() : resolve_url_text(temp_url_, next_chapter_url);
  auto page_text = [&](const Content& page) -> SourceResult<std::string> {
    auto v = analyzer_.chapter_text(rules.content, page);
    if (!v) return source_fail(v.error());
    return markup::format_content(*v);
  };
  auto text = page_text(*first);
  if (!text) return source_fail(text.error());
  std::vector<std::string> parts{std::move(*text)};
  std::unordered_set<std::string> visited{std::string(first->url()),
                                          resolve_url_text("", chapter_url)};
  Content page = *first;
  std::size_t pages = 1;
  while (pages < kMaxFollowedPages) {
    auto next = next_urls(rules.next_content_url, page);
    std::erase_if(next, [&](const std::string& u) {
      // What remains are further pages of this chapter. A "next" link at a chapter's end often
      // leads to the following chapter, whose text would otherwise be appended.
      if (visited.contains(u) || (!next_chapter.empty() && u == next_chapter)) return true;
      // Another chapter of the table of contents is no page of this one.
      return std::find(chapter_urls_.begin(), chapter_urls_.end(), u) != chapter_urls_.end() &&
             !visited.contains(u);
    });
    if (next.empty()) break;
    bool follow = next.size() == 1;
    for (const auto& u : next) {
      if (pages >= kMaxFollowedPages) break;
      visited.insert(u);
      auto got = fetch_page(u, page.url(), st);
      // With a single link, `page` is unchanged here, so the next round finds the same address,
      // now in `visited`, and the outer loop ends.
      if (!got) break;
      ++pages;
      auto t = page_text(*got);
      // A page whose text cannot be read is skipped, but its next link is still followed. `page`
      // takes over the content last, after page_text has used it.
      if (t && !t->empty()) parts.push_back(std::move(*t));
      if (follow) page = std::move(*got);
    }
    if (!follow) break;
  }
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += p;
  }
  if (!trim_white_space(rules.replace_regex).empty()) {
    std::string_view rr = trim_white_space(rules.replace_regex);
    // A pattern written without the "##" mark gets it here. The replacement runs on the joined
    // text, so it can match across page breaks; if it fails, the text stays as it was.
    std::string rule = rr.starts_with("##") ? std::string(rr) : "##" + std::string(rr);
    auto cleaned = analyzer_.string(rule, Content(joined));
    if (cleaned) joined = markup::format_content(*cleaned);
  }
  return joined;
}

}  // namespace quire::book_source
