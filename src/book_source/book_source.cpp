/*
 * Converts book sources and book records between JSON and their structs. Reading goes through
 * ObjectReader: a reader function registers the fields it knows, each with a callback that fills
 * one member, and then calls run(), which checks the object and reports the first error. Nested
 * records use the same pattern, passing down the list of duplicate keys and a JSON pointer that
 * says where the object sits in the document. That list comes from parse_json_noting_duplicates,
 * which has to run on the text first; with a null list, repeated keys are not reported. The
 * writers build objects in a fixed key order with the names the readers expect.
 */
#include "book_source/book_source.h"

#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "book_source/json_text.h"

namespace quire::book_source {
namespace {

// No conversion takes place: a number or null where a string belongs is a type error.
SourceResult<std::string> read_string(const OrderedJson& v) {
  if (!v.is_string()) return source_fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// The JSON parser stores integers without a minus sign as unsigned, so a signed one comes from
// text such as -3, which is reported with its value. Text of -0 is parsed as a signed zero and
// falls through to the type error, as do fractions and strings.
SourceResult<std::uint64_t> read_u64(const OrderedJson& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() != 0) {
    return source_fail(SourceError::json(
        fmt::format("invalid value: integer `{}`, expected u64", v.get<std::int64_t>())));
  }
  return source_fail(invalid_type(v, "u64"));
}

// Integers are accepted too, so 2 is read as 2.0.
SourceResult<double> read_f64(const OrderedJson& v) {
  if (v.is_number()) return v.get<double>();
  return source_fail(invalid_type(v, "f64"));
}

// Appends one key to a JSON pointer with the standard escapes, so a slash inside a key is not
// taken for a new level: "a/b~c" under "/x" gives "/x/a~1b~0c". The parser that notes duplicates
// and the reader that looks them up both use this function, and the lookup works only while they
// build identical text.
std::string child_pointer(const std::string& parent, std::string_view key) {
  std::string out = parent + "/";
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Reads the members of one JSON object into a record: each known key's reader runs in the
// object's key order (so a type error is reported as it is met), then the first required key
// that is absent, in declared order, is "missing field".
class ObjectReader {
 public:
  using ReadFn = std::function<SourceResult<void>(const OrderedJson&, const std::string&)>;

  // Keeps a reference to obj and a view of expected, so both must outlive the reader. expected is
  // the type name used in the error when the value is not an object.
  ObjectReader(const OrderedJson& obj, std::string_view expected, const DuplicateKeys* dups,
               std::string pointer)
      : obj_(obj), expected_(expected), dups_(dups), pointer_(std::move(pointer)) {}

  // Fields must be registered before run(). Their order decides which absent field is named first,
  // not the order in which values are read.
  void field(std::string name, bool required, ReadFn read) {
    fields_.push_back({std::move(name), required, std::move(read)});
  }

  // Reads a rule string; an optional one keeps its default (the empty string) when absent.
  void string_field(std::string name, bool required, std::string& out) {
    // The callback holds a reference to out, so the target must still exist, at the same address,
    // when run() is called.
    field(std::move(name), required,
          [&out](const OrderedJson& v, const std::string&) -> SourceResult<void> {
            auto s = read_string(v);
            if (!s) return source_fail(s.error());
            out = std::move(*s);
            return {};
          });
  }

  // Stops at the first error and leaves earlier fields already written, so callers discard the
  // record on failure.
  SourceResult<void> run() {
    if (!obj_.is_object()) return source_fail(invalid_type(obj_, expected_));
    // Repeated keys are checked before any value is read, so a duplicate is reported ahead of a
    // type error in the same object. Only registered names count; a repeated unknown key is
    // ignored.
    if (dups_) {
      auto it = dups_->find(pointer_);
      if (it != dups_->end()) {
        for (const auto& key : it->second) {
          for (const auto& f : fields_) {
            if (f.name == key) {
              return source_fail(SourceError::json(fmt::format("duplicate field `{}`", key)));
            }
          }
        }
      }
    }
    std::vector<bool> seen(fields_.size(), false);
    // Keys that match no field are skipped without an error, so documents may carry extra members.
    for (auto it = obj_.begin(); it != obj_.end(); ++it) {
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name != it.key()) continue;
        seen[i] = true;
        // The child's pointer is handed to the callback so that a nested record can look up its
        // own duplicates.
        auto r = fields_[i].read(it.value(), child_pointer(pointer_, it.key()));
        if (!r) return r;
        break;
      }
    }
    // Presence alone counts here: a required key holding null is marked as seen, and it is up to
    // its callback to accept or refuse the null.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].required && !seen[i]) {
        return source_fail(SourceError::json(fmt::format("missing field `{}`", fields_[i].name)));
      }
    }
    return {};
  }

 private:
  struct Field {
    std::string name;
    bool required;
    ReadFn read;
  };
  // Held by reference: the parsed document has to stay alive until run() returns.
  const OrderedJson& obj_;
  std::string_view expected_;
  // Null turns the duplicate check off.
  const DuplicateKeys* dups_;
  std::string pointer_;
  std::vector<Field> fields_;
};

// Shared by the details rules and the search rules, whose info members sit at the same level as
// bookList and bookUrl. Only name and author are required; the others stay empty when absent.
void info_fields(ObjectReader& r, RuleBookInfo& info) {
  r.string_field("name", true, info.name);
  r.string_field("author", true, info.author);
  r.string_field("coverUrl", false, info.cover_url);
  r.string_field("intro", false, info.intro);
  r.string_field("kind", false, info.kind);
  r.string_field("lastChapter", false, info.last_chapter);
  r.string_field("tocUrl", false, info.toc_url);
  r.string_field("wordCount", false, info.word_count);
}

SourceResult<RuleBookInfo> read_rule_book_info(const OrderedJson& v, const DuplicateKeys* dups,
                                               const std::string& ptr) {
  RuleBookInfo out;
  ObjectReader r(v, "struct RuleBookInfo", dups, ptr);
  info_fields(r, out);
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return out;
}

// List rules and info rules are registered on one reader, because in JSON they form a single flat
// object. Two readers over it would change the order in which errors are reported.
SourceResult<RuleSearch> read_rule_search(const OrderedJson& v, const DuplicateKeys* dups,
                                          const std::string& ptr) {
  RuleSearch out;
  ObjectReader r(v, "struct RuleSearch", dups, ptr);
  r.string_field("bookList", true, out.book_list);
  r.string_field("bookUrl", true, out.book_url);
  info_fields(r, out.info);
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return out;
}

SourceResult<RuleToc> read_rule_toc(const OrderedJson& v, const DuplicateKeys* dups,
                                    const std::string& ptr) {
  RuleToc out;
  ObjectReader r(v, "struct RuleToc", dups, ptr);
  r.string_field("chapterList", true, out.chapter_list);
  r.string_field("chapterName", true, out.chapter_name);
  r.string_field("chapterUrl", true, out.chapter_url);
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return out;
}

SourceResult<RuleExploreItem> read_rule_explore_item(const OrderedJson& v,
                                                     const DuplicateKeys* dups,
                                                     const std::string& ptr) {
  RuleExploreItem out;
  ObjectReader r(v, "struct RuleExploreItem", dups, ptr);
  r.string_field("title", true, out.title);
  r.string_field("url", true, out.url);
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return out;
}

// Untagged: the paged shape first, then the one-page shape.
SourceResult<RuleContent> read_rule_content(const OrderedJson& v, const DuplicateKeys* dups,
                                            const std::string& ptr) {
  {
    // This shape has to be tried first. Unknown keys are ignored, so an object with all four
    // members would also satisfy the one-page shape and lose its paging.
    RuleContentMore more;
    ObjectReader r(v, "struct RuleContentMore", dups, ptr);
    r.string_field("content", true, more.content);
    r.string_field("nextContentUrl", true, more.next_content_url);
    r.field("start", true, [&more](const OrderedJson& s, const std::string&) -> SourceResult<void> {
      auto n = read_u64(s);
      if (!n) return source_fail(n.error());
      more.start = *n;
      return {};
    });
    r.string_field("end", true, more.end);
    // Whatever error the paged shape gave is dropped here. An object with content but no end, for
    // example, is then read as a one-page rule.
    if (r.run()) return RuleContent(std::move(more));
  }
  RuleContentOne one;
  ObjectReader r(v, "struct RuleContentOne", dups, ptr);
  r.string_field("content", true, one.content);
  // The specific error is dropped here as well, since neither shape can be said to be the intended
  // one; the caller gets a single message for both.
  if (r.run()) return RuleContent(std::move(one));
  return source_fail(
      SourceError::json("data did not match any variant of untagged enum RuleContent"));
}

SourceResult<RateLimit> read_rate_limit(const OrderedJson& v, const DuplicateKeys* dups,
                                        const std::string& ptr) {
  RateLimit out;
  ObjectReader r(v, "struct RateLimit", dups, ptr);
  r.field("maxCount", true, [&out](const OrderedJson& s, const std::string&) -> SourceResult<void> {
    auto n = read_u64(s);
    if (!n) return source_fail(n.error());
    out.max_count = *n;
    return {};
  });
  r.field("fillDuration", true,
          [&out](const OrderedJson& s, const std::string&) -> SourceResult<void> {
            auto d = read_f64(s);
            if (!d) return source_fail(d.error());
            out.fill_duration = *d;
            return {};
          });
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return out;
}

// The keys are free-form, so there are no fields to register and no missing-field check. One value
// that is not a string fails the whole map.
SourceResult<std::map<std::string, std::string>> read_string_map(const OrderedJson& v) {
  if (!v.is_object()) return source_fail(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto s = read_string(it.value());
    if (!s) return source_fail(s.error());
    out[it.key()] = std::move(*s);
  }
  return out;
}

// Each member may be absent or null, and both leave the default in place. A rateLimit that is
// given must be complete, because read_rate_limit requires both of its members.
SourceResult<HttpConfig> read_http_config(const OrderedJson& v, const DuplicateKeys* dups,
                                          const std::string& ptr) {
  HttpConfig out;
  ObjectReader r(v, "struct HttpConfig", dups, ptr);
  r.field("timeout", false, [&out](const OrderedJson& s, const std::string&) -> SourceResult<void> {
    if (s.is_null()) return {};
    auto n = read_u64(s);
    if (!n) return source_fail(n.error());
    out.timeout = *n;
    return {};
  });
  r.field("header", false, [&out](const OrderedJson& s, const std::string&) -> SourceResult<void> {
    if (s.is_null()) return {};
    auto m = read_string_map(s);
    if (!m) return source_fail(m.error());
    out.header = std::move(*m);
    return {};
  });
  // dups is captured as well, because the nested record looks up its repeated keys under the
  // pointer p.
  r.field("rateLimit", false,
          [&out, dups](const OrderedJson& s, const std::string& p) -> SourceResult<void> {
            if (s.is_null()) return {};
            auto rl = read_rate_limit(s, dups, p);
            if (!rl) return source_fail(rl.error());
            out.rate_limit = *rl;
            return {};
          });
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return out;
}

// Wraps a record reader so that null leaves out untouched, just as an absent key does. The
// callback refers to out, which must outlive run(); the record is assigned only after it was read
// completely.
template <class T, class F>
ObjectReader::ReadFn optional_record(std::optional<T>& out, const DuplicateKeys* dups, F read) {
  return [&out, dups, read](const OrderedJson& s, const std::string& p) -> SourceResult<void> {
    if (s.is_null()) return {};
    auto v = read(s, dups, p);
    if (!v) return source_fail(v.error());
    out = std::move(*v);
    return {};
  };
}

// Unlike optional_record, null is passed on to the record reader, which refuses it as not being an
// object. Whether the key may be absent is decided separately, by the flag given to field().
template <class T, class F>
ObjectReader::ReadFn required_record(T& out, const DuplicateKeys* dups, F read) {
  return [&out, dups, read](const OrderedJson& s, const std::string& p) -> SourceResult<void> {
    auto v = read(s, dups, p);
    if (!v) return source_fail(v.error());
    out = std::move(*v);
    return {};
  };
}

ObjectReader::ReadFn optional_string(std::optional<std::string>& out) {
  return [&out](const OrderedJson& s, const std::string&) -> SourceResult<void> {
    if (s.is_null()) return {};
    auto v = read_string(s);
    if (!v) return source_fail(v.error());
    out = std::move(*v);
    return {};
  };
}

// Takes the object by value and appends to it, so members already present keep their place ahead
// of these.
OrderedJson info_rules_json(OrderedJson j, const RuleBookInfo& info) {
  j["name"] = info.name;
  j["author"] = info.author;
  j["coverUrl"] = info.cover_url;
  j["intro"] = info.intro;
  j["kind"] = info.kind;
  j["lastChapter"] = info.last_chapter;
  j["tocUrl"] = info.toc_url;
  j["wordCount"] = info.word_count;
  return j;
}

OrderedJson rule_search_json(const RuleSearch& r) {
  OrderedJson j = OrderedJson::object();
  j["bookList"] = r.book_list;
  j["bookUrl"] = r.book_url;
  return info_rules_json(std::move(j), r.info);
}

// An empty optional is written as an explicit null instead of being left out; the matching readers
// treat null as unset.
template <class T>
OrderedJson or_null(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

}  // namespace

// Parses the text and records, for each object that repeats a key, the object's pointer and the
// repeated keys. In {"book_sources":[{"header":"a","header":"b"}]} the second header adds "header"
// under "/book_sources/0". ObjectReader later finds it there and reports it. Nothing is rejected
// here except malformed JSON; a repeated key becomes an error only if the record reader knows that
// key.
SourceResult<OrderedJson> parse_json_noting_duplicates(std::string_view text,
                                                       DuplicateKeys& duplicates) {
  // Records sit a few levels deep at most; deeper objects are never read as records, so their
  // keys are not noted (a pointer per level would make deep documents quadratic in memory).
  constexpr std::size_t kNotedDepth = 16;
  // One open object or array during parsing. index is the position of the current element in an
  // array, key is the member being read in an object, and seen holds the keys met so far.
  struct Frame {
    bool array = false;
    bool noted = false;
    std::size_t index = 0;
    std::string key;
    std::set<std::string> seen;
    std::string pointer;
  };
  std::vector<Frame> stack;
  auto push = [&](bool array) {
    Frame f;
    f.array = array;
    // The stack does not yet include the new frame, so the outermost 16 levels are noted.
    // Everything below an unnoted frame is unnoted too, which is why its empty pointer is not used
    // to build others.
    f.noted = stack.size() < kNotedDepth;
    if (f.noted && !stack.empty()) {
      const Frame& top = stack.back();
      f.pointer = top.array ? top.pointer + "/" + std::to_string(top.index)
                            : child_pointer(top.pointer, top.key);
    }
    stack.push_back(std::move(f));
  };
  // Moves an enclosing array on to its next element. Objects need no such step, as their next key
  // event sets the position.
  auto value_done = [&] {
    if (!stack.empty() && stack.back().array) ++stack.back().index;
  };
  OrderedJson::parser_callback_t cb = [&](int, OrderedJson::parse_event_t ev, OrderedJson& parsed) {
    switch (ev) {
      case OrderedJson::parse_event_t::object_start:
        push(false);
        break;
      case OrderedJson::parse_event_t::array_start:
        push(true);
        break;
      case OrderedJson::parse_event_t::key: {
        Frame& f = stack.back();
        if (!f.noted) break;
        f.key = parsed.get<std::string>();
        // insert reports false for a key already met in this object, so a key written three times
        // is listed twice.
        if (!f.seen.insert(f.key).second) duplicates[f.pointer].push_back(f.key);
        break;
      }
      case OrderedJson::parse_event_t::object_end:
      case OrderedJson::parse_event_t::array_end:
        // The frame is removed before value_done, because the finished container is itself an
        // element of whatever encloses it and the parent's index has to advance.
        stack.pop_back();
        value_done();
        break;
      case OrderedJson::parse_event_t::value:
        value_done();
        break;
    }
    // Returning true keeps the value; false would make the parser drop it from the result.
    return true;
  };
  try {
    return OrderedJson::parse(text.begin(), text.end(), cb);
  } catch (const nlohmann::json::exception& e) {
    return source_fail(SourceError::json(json_error_text(e)));
  }
}

// dups and pointer are handed on to the nested records, so pointer must be where value sits in the
// document that dups was built from, for example "/book_sources/2".
SourceResult<BookSource> book_source_from_json(const OrderedJson& value, const DuplicateKeys* dups,
                                               const std::string& pointer) {
  BookSource s;
  ObjectReader r(value, "struct BookSource", dups, pointer);
  r.string_field("bookSourceGroup", true, s.book_source_group);
  r.string_field("bookSourceName", true, s.book_source_name);
  r.string_field("bookSourceUrl", true, s.book_source_url);
  r.field("lastUpdateTime", true,
          [&s](const OrderedJson& v, const std::string&) -> SourceResult<void> {
            auto n = read_u64(v);
            if (!n) return source_fail(n.error());
            s.last_update_time = *n;
            return {};
          });
  r.string_field("searchUrl", true, s.search_url);
  r.field("exploreUrl", false, optional_string(s.explore_url));
  r.field("ruleExploreItem", false,
          optional_record(s.rule_explore_item, dups, read_rule_explore_item));
  r.field("header", false, optional_string(s.header));
  r.field("respondTime", false,
          [&s](const OrderedJson& v, const std::string&) -> SourceResult<void> {
            if (v.is_null()) return {};
            auto n = read_u64(v);
            if (!n) return source_fail(n.error());
            s.respond_time = *n;
            return {};
          });
  // The key may be absent, which leaves the default configuration, but a null is refused by the
  // record reader. Absent and null differ here, unlike for the optional members around it.
  r.field("httpConfig", false, required_record(s.http_config, dups, read_http_config));
  r.field("ruleBookInfo", true, required_record(s.rule_book_info, dups, read_rule_book_info));
  r.field("ruleContent", true, required_record(s.rule_content, dups, read_rule_content));
  r.field("ruleExplore", false, optional_record(s.rule_explore, dups, read_rule_search));
  r.field("ruleSearch", true, required_record(s.rule_search, dups, read_rule_search));
  r.field("ruleToc", true, required_record(s.rule_toc, dups, read_rule_toc));
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return s;
}

// Unset optional members are written as null, so the set of top-level keys is the same for each
// source. httpConfig is always written as an object, since its reader does not accept null.
OrderedJson book_source_to_json(const BookSource& s) {
  OrderedJson j = OrderedJson::object();
  j["bookSourceGroup"] = s.book_source_group;
  j["bookSourceName"] = s.book_source_name;
  j["bookSourceUrl"] = s.book_source_url;
  j["lastUpdateTime"] = s.last_update_time;
  j["searchUrl"] = s.search_url;
  j["exploreUrl"] = or_null(s.explore_url);
  if (s.rule_explore_item) {
    OrderedJson e = OrderedJson::object();
    e["title"] = s.rule_explore_item->title;
    e["url"] = s.rule_explore_item->url;
    j["ruleExploreItem"] = std::move(e);
  } else {
    j["ruleExploreItem"] = nullptr;
  }
  j["header"] = or_null(s.header);
  j["respondTime"] = or_null(s.respond_time);
  OrderedJson hc = OrderedJson::object();
  hc["timeout"] = or_null(s.http_config.timeout);
  if (s.http_config.header) {
    OrderedJson h = OrderedJson::object();
    for (const auto& [k, v] : *s.http_config.header) h[k] = v;
    hc["header"] = std::move(h);
  } else {
    hc["header"] = nullptr;
  }
  if (s.http_config.rate_limit) {
    OrderedJson rl = OrderedJson::object();
    rl["maxCount"] = s.http_config.rate_limit->max_count;
    rl["fillDuration"] = s.http_config.rate_limit->fill_duration;
    hc["rateLimit"] = std::move(rl);
  } else {
    hc["rateLimit"] = nullptr;
  }
  j["httpConfig"] = std::move(hc);
  j["ruleBookInfo"] = info_rules_json(OrderedJson::object(), s.rule_book_info);
  OrderedJson rc = OrderedJson::object();
  // The members written decide which shape is read back, as there is no tag: a paged rule needs
  // all four of them.
  if (const auto* more = std::get_if<RuleContentMore>(&s.rule_content)) {
    rc["content"] = more->content;
    rc["nextContentUrl"] = more->next_content_url;
    rc["start"] = more->start;
    rc["end"] = more->end;
  } else {
    rc["content"] = std::get<RuleContentOne>(s.rule_content).content;
  }
  j["ruleContent"] = std::move(rc);
  j["ruleExplore"] = s.rule_explore ? rule_search_json(*s.rule_explore) : OrderedJson(nullptr);
  j["ruleSearch"] = rule_search_json(s.rule_search);
  OrderedJson toc = OrderedJson::object();
  toc["chapterList"] = s.rule_toc.chapter_list;
  toc["chapterName"] = s.rule_toc.chapter_name;
  toc["chapterUrl"] = s.rule_toc.chapter_url;
  j["ruleToc"] = std::move(toc);
  return j;
}

// Accepts one source or an array of them, and treats errors differently. A single object that
// cannot be read fails the call, while a bad array element is left out: three sources of which one
// lacks searchUrl give two. An array with no readable element gives an empty list. Repeated keys
// are not reported, because the text is parsed without noting them.
SourceResult<std::vector<BookSource>> parse_book_source_document(std::string_view text) {
  OrderedJson value;
  try {
    value = OrderedJson::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return source_fail(SourceError::json(json_error_text(e)));
  }
  std::vector<BookSource> out;
  if (value.is_object()) {
    auto s = book_source_from_json(value);
    if (!s) return source_fail(s.error());
    out.push_back(std::move(*s));
    return out;
  }
  if (!value.is_array()) return source_fail(SourceError::other("value is not object or array"));
  for (const auto& element : value) {
    if (auto s = book_source_from_json(element)) out.push_back(std::move(*s));
  }
  return out;
}

// Strict where parse_book_source_document is lenient: the first source that fails, or a repeated
// known key, fails the whole document and none of the sources are returned.
SourceResult<std::vector<BookSource>> parse_stored_book_sources(std::string_view text) {
  DuplicateKeys dups;
  auto value = parse_json_noting_duplicates(text, dups);
  if (!value) return source_fail(value.error());
  ObjectReader r(*value, "struct BookSourceCache", &dups, "");
  std::vector<BookSource> out;
  r.field("book_sources", true,
          [&out, &dups](const OrderedJson& list, const std::string& p) -> SourceResult<void> {
            if (!list.is_array()) return source_fail(invalid_type(list, "a sequence"));
            for (std::size_t i = 0; i < list.size(); ++i) {
              // The pointer is extended by the array index in the same form the parser used, so
              // element 0 is looked up under "/book_sources/0".
              auto s = book_source_from_json(list[i], &dups, p + "/" + std::to_string(i));
              if (!s) return source_fail(s.error());
              out.push_back(std::move(*s));
            }
            return {};
          });
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return out;
}

// Wraps the list in the object that parse_stored_book_sources expects, so an empty list still
// gives a readable document.
OrderedJson stored_book_sources_to_json(const std::vector<BookSource>& sources) {
  OrderedJson list = OrderedJson::array();
  for (const auto& s : sources) list.push_back(book_source_to_json(s));
  OrderedJson j = OrderedJson::object();
  j["book_sources"] = std::move(list);
  return j;
}

// Both members are required. The null list means a repeated key is not reported.
SourceResult<ExploreItem> explore_item_from_json(const OrderedJson& value) {
  ExploreItem out;
  ObjectReader r(value, "struct ExploreItem", nullptr, "");
  r.string_field("title", true, out.title);
  r.string_field("url", true, out.url);
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return out;
}

OrderedJson explore_item_to_json(const ExploreItem& item) {
  OrderedJson j = OrderedJson::object();
  j["title"] = item.title;
  j["url"] = item.url;
  return j;
}

namespace {
// These are the extracted values, not the rules: the keys use underscores, and each one is
// required, so an empty value has to be present as an empty string.
void book_info_fields(ObjectReader& r, BookInfo& b) {
  r.string_field("author", true, b.author);
  r.string_field("cover_url", true, b.cover_url);
  r.string_field("intro", true, b.intro);
  r.string_field("kind", true, b.kind);
  r.string_field("last_chapter", true, b.last_chapter);
  r.string_field("name", true, b.name);
  r.string_field("toc_url", true, b.toc_url);
  r.string_field("word_count", true, b.word_count);
}

OrderedJson book_info_members(OrderedJson j, const BookInfo& b) {
  j["author"] = b.author;
  j["cover_url"] = b.cover_url;
  j["intro"] = b.intro;
  j["kind"] = b.kind;
  j["last_chapter"] = b.last_chapter;
  j["name"] = b.name;
  j["toc_url"] = b.toc_url;
  j["word_count"] = b.word_count;
  return j;
}
}  // namespace

SourceResult<BookInfo> book_info_from_json(const OrderedJson& value) {
  BookInfo out;
  ObjectReader r(value, "struct BookInfo", nullptr, "");
  book_info_fields(r, out);
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return out;
}

OrderedJson book_info_to_json(const BookInfo& info) {
  return book_info_members(OrderedJson::object(), info);
}

// The info members are read from the same flat object as book_url, not from a nested one. Since
// book_url is registered first, it is the first to be named when several keys are absent.
SourceResult<BookListItem> book_list_item_from_json(const OrderedJson& value) {
  BookListItem out;
  ObjectReader r(value, "struct BookListItem", nullptr, "");
  r.string_field("book_url", true, out.book_url);
  book_info_fields(r, out.info);
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return out;
}

// book_url is set before the info members are appended, which puts it first in the output.
OrderedJson book_list_item_to_json(const BookListItem& item) {
  OrderedJson j = OrderedJson::object();
  j["book_url"] = item.book_url;
  return book_info_members(std::move(j), item.info);
}

}  // namespace quire::book_source
