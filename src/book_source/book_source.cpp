/*
 * Reads and writes book sources and book records as JSON. ObjectReader holds a reader per key, and
 * strict functions such as book_source_from_json are built on it. Imported collections take a
 * looser path: import_book_source_document parses the text, book_source_from_document brings an
 * element into the strict shape and hands it to book_source_from_json, and failures are counted in
 * an ImportSummary. Stored sources skip that step but are checked for repeated keys, which the
 * parser callback notes under JSON pointers. Last, source_needs walks a source's JSON for signs
 * that it needs scripts, a login or a browser.
 */
#include "book_source/book_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "book_source/content.h"
#include "book_source/json_text.h"
#include "book_source/url.h"
#include "text/utf8.h"

namespace quire::book_source {
namespace {

SourceResult<std::string> read_string(const OrderedJson& v) {
  if (!v.is_string()) return source_fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

SourceResult<std::uint64_t> read_u64(const OrderedJson& v) {
  // Non-negative integers in JSON text parse as unsigned. What is left is a negative number such
  // as -5, reported as a bad value; a signed zero ("-0"), a fraction or another type is reported
  // as a wrong type.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() != 0) {
    return source_fail(SourceError::json(
        fmt::format("invalid value: integer `{}`, expected u64", v.get<std::int64_t>())));
  }
  return source_fail(invalid_type(v, "u64"));
}

SourceResult<double> read_f64(const OrderedJson& v) {
  // Whole numbers are accepted too: 2 reads as 2.0.
  if (v.is_number()) return v.get<double>();
  return source_fail(invalid_type(v, "f64"));
}

std::string child_pointer(const std::string& parent, std::string_view key) {
  // Escapes a key as JSON Pointer does: the key "a/b~c" under "/x" gives "/x/a~1b~0c".
  // parse_json_noting_duplicates builds its pointers with this function as well, and the lookup in
  // ObjectReader::run depends on the two being equal.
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

  // Keeps a reference to `obj` and the pointer `dups`, so both must outlive the reader. `dups` may
  // be null, which turns the check for repeated keys off; `pointer` is the object's place in the
  // document.
  ObjectReader(const OrderedJson& obj, std::string_view expected, const DuplicateKeys* dups,
               std::string pointer)
      : obj_(obj), expected_(expected), dups_(dups), pointer_(std::move(pointer)) {}

  // Keys without a field are copied into `extra`.
  void keep_unknown(OrderedJson& extra) { extra_ = &extra; }

  void field(std::string name, bool required, ReadFn read) {
    // Registers a key; nothing is read before run(). The order of these calls decides which absent
    // key is reported first.
    fields_.push_back({std::move(name), required, std::move(read)});
  }

  // Reads a rule string; an optional one keeps its default (the empty string) when absent.
  void string_field(std::string name, bool required, std::string& out) {
    // The lambda holds a reference to `out`, so the record being filled must stay in place until
    // run() has returned.
    field(std::move(name), required,
          [&out](const OrderedJson& v, const std::string&) -> SourceResult<void> {
            auto s = read_string(v);
            if (!s) return source_fail(s.error());
            out = std::move(*s);
            return {};
          });
  }

  SourceResult<void> run() {
    if (!obj_.is_object()) return source_fail(invalid_type(obj_, expected_));
    // Repeats are looked up first, so they are reported before a wrong type or an absent key. A
    // repeated key without a registered field is let through.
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
    // The walk follows the document, not the registered fields, so of two wrong values the one
    // written earlier is reported.
    for (auto it = obj_.begin(); it != obj_.end(); ++it) {
      bool known = false;
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name != it.key()) continue;
        seen[i] = true;
        known = true;
        // The reader gets the pointer of its own value, so that nested records can look up their
        // repeats. Its error is returned as it is, and the fields already read keep their new
        // values.
        auto r = fields_[i].read(it.value(), child_pointer(pointer_, it.key()));
        if (!r) return r;
        break;
      }
      // Without keep_unknown, a key that has no field is ignored and lost when the record is
      // written again.
      if (!known && extra_) (*extra_)[it.key()] = it.value();
    }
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
  // Not a copy: the object must stay alive and unchanged until run() is over.
  const OrderedJson& obj_;
  std::string_view expected_;
  const DuplicateKeys* dups_;
  std::string pointer_;
  std::vector<Field> fields_;
  OrderedJson* extra_ = nullptr;
};

// Shared by the detail rules and the search rules. Callers register their own keys before or after
// it on the same reader.
void info_fields(ObjectReader& r, RuleBookInfo& info) {
  r.string_field("name", true, info.name);
  r.string_field("author", true, info.author);
  r.string_field("coverUrl", false, info.cover_url);
  r.string_field("intro", false, info.intro);
  r.string_field("kind", false, info.kind);
  r.string_field("lastChapter", false, info.last_chapter);
  r.string_field("tocUrl", false, info.toc_url);
  r.string_field("wordCount", false, info.word_count);
  r.keep_unknown(info.extra);
}

SourceResult<RuleBookInfo> read_rule_book_info(const OrderedJson& v, const DuplicateKeys* dups,
                                               const std::string& ptr) {
  RuleBookInfo out;
  ObjectReader r(v, "struct RuleBookInfo", dups, ptr);
  info_fields(r, out);
  // Registered here and not in info_fields: in search rules an "init" key is unknown and lands in
  // the extra members.
  r.string_field("init", false, out.init);
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return out;
}

SourceResult<RuleSearch> read_rule_search(const OrderedJson& v, const DuplicateKeys* dups,
                                          const std::string& ptr) {
  RuleSearch out;
  ObjectReader r(v, "struct RuleSearch", dups, ptr);
  r.string_field("bookList", true, out.book_list);
  r.string_field("bookUrl", true, out.book_url);
  // The shared fields sit in the same JSON object as bookList, but in a nested struct here; the
  // unknown keys go to out.info.extra.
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
  r.string_field("nextTocUrl", false, out.next_toc_url);
  r.keep_unknown(out.extra);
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
    // Fits when all four keys are present with the right types. An object with just "content" and
    // "nextContentUrl" lacks "start", so this attempt fails, its error is dropped and the one-page
    // shape is tried.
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
    if (r.run()) return RuleContent(std::move(more));
  }
  // Starts with a new record and reader, so nothing that the failed attempt read can leak in. A
  // "start" or "end" found here is an unknown key and is kept in `extra`.
  RuleContentOne one;
  ObjectReader r(v, "struct RuleContentOne", dups, ptr);
  r.string_field("content", true, one.content);
  r.string_field("nextContentUrl", false, one.next_content_url);
  r.string_field("replaceRegex", false, one.replace_regex);
  r.keep_unknown(one.extra);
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

SourceResult<std::map<std::string, std::string>> read_string_map(const OrderedJson& v) {
  // The first value that is not a string fails the whole map.
  if (!v.is_object()) return source_fail(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto s = read_string(it.value());
    if (!s) return source_fail(s.error());
    out[it.key()] = std::move(*s);
  }
  return out;
}

SourceResult<HttpConfig> read_http_config(const OrderedJson& v, const DuplicateKeys* dups,
                                          const std::string& ptr) {
  HttpConfig out;
  ObjectReader r(v, "struct HttpConfig", dups, ptr);
  r.field("timeout", false, [&out](const OrderedJson& s, const std::string&) -> SourceResult<void> {
    // Null counts as absent in all three members: the record keeps its default.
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
  r.field("rateLimit", false,
          [&out, dups](const OrderedJson& s, const std::string& p) -> SourceResult<void> {
            // The pointer handed in is passed on, so repeats inside rateLimit are found under that
            // object's own place.
            if (s.is_null()) return {};
            auto rl = read_rate_limit(s, dups, p);
            if (!rl) return source_fail(rl.error());
            out.rate_limit = *rl;
            return {};
          });
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return out;
}

// Wraps a record reader for a member that may be null: null leaves `out` untouched, and an error
// in the record becomes the error of the field. `out` is held by reference and must outlive the
// reader.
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

// The same without the null case: null reaches `read`, which refuses it as a wrong type. Whether
// the key itself may be absent is decided by the flag given to field().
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
  // Null leaves the optional empty, which differs from an empty string: the one is written back as
  // null, the other as "".
  return [&out](const OrderedJson& s, const std::string&) -> SourceResult<void> {
    if (s.is_null()) return {};
    auto v = read_string(s);
    if (!v) return source_fail(v.error());
    out = std::move(*v);
    return {};
  };
}

void append_extra(OrderedJson& j, const OrderedJson& extra) {
  // Fields written before win over a member of the same name, so this has to come after the known
  // keys. An `extra` that is not an object, such as null, adds nothing.
  if (!extra.is_object()) return;
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    if (!j.contains(it.key())) j[it.key()] = it.value();
  }
}

// Takes the object by value, so a caller can put its own keys in front; OrderedJson keeps the
// order of insertion.
OrderedJson info_rules_json(OrderedJson j, const RuleBookInfo& info) {
  j["name"] = info.name;
  j["author"] = info.author;
  j["coverUrl"] = info.cover_url;
  j["intro"] = info.intro;
  j["kind"] = info.kind;
  j["lastChapter"] = info.last_chapter;
  j["tocUrl"] = info.toc_url;
  j["wordCount"] = info.word_count;
  // Optional rules above are written even when empty, but "init" is left out then, so records that
  // had none do not gain one.
  if (!info.init.empty()) j["init"] = info.init;
  append_extra(j, info.extra);
  return j;
}

OrderedJson rule_search_json(const RuleSearch& r) {
  OrderedJson j = OrderedJson::object();
  j["bookList"] = r.book_list;
  j["bookUrl"] = r.book_url;
  return info_rules_json(std::move(j), r.info);
}

template <class T>
OrderedJson or_null(const std::optional<T>& v) {
  // Absent values are written as null, which the optional readers take back as absent.
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

}  // namespace

SourceResult<OrderedJson> parse_json_noting_duplicates(std::string_view text,
                                                       DuplicateKeys& duplicates) {
  // Records sit a few levels deep at most; deeper objects are never read as records, so their
  // keys are not noted (a pointer per level would make deep documents quadratic in memory).
  constexpr std::size_t kNotedDepth = 16;
  // One open object or array. `index` counts the finished elements of an array, `key` is the key
  // read last in an object, and together with `pointer` they give the address of the next child.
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
    // A frame is noted while fewer than kNotedDepth containers enclose it. Frames open and close
    // in nested order, so the parent of a noted frame is noted too and its pointer is filled in.
    f.noted = stack.size() < kNotedDepth;
    if (f.noted && !stack.empty()) {
      // For {"book_sources":[{"a":1,"a":2}]} the pointers are "", "/book_sources" and
      // "/book_sources/0", and "a" is noted under the last one.
      const Frame& top = stack.back();
      f.pointer = top.array ? top.pointer + "/" + std::to_string(top.index)
                            : child_pointer(top.pointer, top.key);
    }
    stack.push_back(std::move(f));
  };
  auto value_done = [&] {
    // Moves an array on to its next element. In an object the next key event replaces `key`, so
    // there is nothing to do; after a lone top-level value the stack is empty.
    if (!stack.empty() && stack.back().array) ++stack.back().index;
  };
  // Repeats have to be caught while parsing: the finished object holds a key once, so they can no
  // longer be seen there.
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
        // A key written three times is listed twice; the reader stops at the first entry that it
        // knows.
        if (!f.seen.insert(f.key).second) duplicates[f.pointer].push_back(f.key);
        break;
      }
      case OrderedJson::parse_event_t::object_end:
      case OrderedJson::parse_event_t::array_end:
        // Popped first, so that the count goes to the array around the closed container and not to
        // the container itself.
        stack.pop_back();
        value_done();
        break;
      case OrderedJson::parse_event_t::value:
        value_done();
        break;
    }
    // Returning true keeps the value; the callback watches and filters nothing out.
    return true;
  };
  try {
    return OrderedJson::parse(text.begin(), text.end(), cb);
  } catch (const nlohmann::json::exception& e) {
    return source_fail(SourceError::json(readable_error(json_error_text(e))));
  }
}

SourceResult<BookSource> book_source_from_json(const OrderedJson& value, const DuplicateKeys* dups,
                                               const std::string& pointer) {
  // The strict form: required keys must be there with the right type. Readers registered below
  // refer to the members of `s`, which stays in place until run() is done.
  BookSource s;
  ObjectReader r(value, "struct BookSource", dups, pointer);
  r.string_field("bookSourceGroup", true, s.book_source_group);
  r.string_field("bookSourceName", true, s.book_source_name);
  r.string_field("bookSourceUrl", true, s.book_source_url);
  // Negative numbers and fractions are refused here; book_source_from_document turns looser forms
  // into an unsigned number beforehand.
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
  // May be absent, but not null: the key is optional while the reader is the one without a null
  // case.
  r.field("httpConfig", false, required_record(s.http_config, dups, read_http_config));
  r.field("ruleBookInfo", true, required_record(s.rule_book_info, dups, read_rule_book_info));
  r.field("ruleContent", true, required_record(s.rule_content, dups, read_rule_content));
  // Uses the same record as ruleSearch; null or absent leaves it empty, and category pages are
  // then read with the search rules.
  r.field("ruleExplore", false, optional_record(s.rule_explore, dups, read_rule_search));
  r.field("ruleSearch", true, required_record(s.rule_search, dups, read_rule_search));
  r.field("ruleToc", true, required_record(s.rule_toc, dups, read_rule_toc));
  // From here on the readers are lenient: a value of another type is ignored and the field stays
  // unset instead of failing the source.
  auto optional_bool = [](std::optional<bool>& out) {
    return [&out](const OrderedJson& v, const std::string&) -> SourceResult<void> {
      if (v.is_boolean()) out = v.get<bool>();
      // Any text except exactly "false" counts as true, the empty string included.
      if (v.is_string()) out = v.get<std::string>() != "false";
      return {};
    };
  };
  r.field("enabled", false, optional_bool(s.enabled));
  r.field("enabledExplore", false, optional_bool(s.enabled_explore));
  r.field("bookSourceType", false,
          [&s](const OrderedJson& v, const std::string&) -> SourceResult<void> {
            if (v.is_number_integer()) s.book_source_type = v.get<std::int64_t>();
            if (v.is_string()) {
              const std::string& t = v.get_ref<const std::string&>();
              // At most two digits are accepted, so stoll has a number to read and cannot
              // overflow: "12" gives 12, while "123" is ignored.
              if (!t.empty() && t.size() < 3 && std::all_of(t.begin(), t.end(), ::isdigit))
                s.book_source_type = std::stoll(t);
            }
            return {};
          });
  r.field("concurrentRate", false,
          [&s](const OrderedJson& v, const std::string&) -> SourceResult<void> {
            if (v.is_string()) s.concurrent_rate = v.get<std::string>();
            // A number is kept as its text, so 1000 becomes "1000" and is written back as a
            // string. Negative numbers and fractions are ignored.
            if (v.is_number_unsigned()) s.concurrent_rate = std::to_string(v.get<std::uint64_t>());
            return {};
          });
  r.field("loginUrl", false, [&s](const OrderedJson& v, const std::string&) -> SourceResult<void> {
    // The key is registered, so a value of another type is dropped rather than kept among the
    // unknown members.
    if (v.is_string()) s.login_url = v.get<std::string>();
    return {};
  });
  r.keep_unknown(s.extra);
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return s;
}

OrderedJson book_source_to_json(const BookSource& s) {
  // Keys are written in a fixed order that need not match the document the source came from;
  // unknown members follow at the end.
  OrderedJson j = OrderedJson::object();
  j["bookSourceGroup"] = s.book_source_group;
  j["bookSourceName"] = s.book_source_name;
  j["bookSourceUrl"] = s.book_source_url;
  j["lastUpdateTime"] = s.last_update_time;
  j["searchUrl"] = s.search_url;
  // Optional values up to respondTime, and the members of httpConfig, are written as null when
  // unset; those after the rules, from enabled on, are left out.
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
  // The shape is not named in the output. The paged form writes all four of its keys, and that is
  // how read_rule_content recognises it again.
  if (const auto* more = std::get_if<RuleContentMore>(&s.rule_content)) {
    rc["content"] = more->content;
    rc["nextContentUrl"] = more->next_content_url;
    rc["start"] = more->start;
    rc["end"] = more->end;
  } else {
    const auto& one = std::get<RuleContentOne>(s.rule_content);
    rc["content"] = one.content;
    // Optional rules of the one-page form and of the table of contents are left out when empty;
    // their readers then fall back to the empty string.
    if (!one.next_content_url.empty()) rc["nextContentUrl"] = one.next_content_url;
    if (!one.replace_regex.empty()) rc["replaceRegex"] = one.replace_regex;
    append_extra(rc, one.extra);
  }
  j["ruleContent"] = std::move(rc);
  j["ruleExplore"] = s.rule_explore ? rule_search_json(*s.rule_explore) : OrderedJson(nullptr);
  j["ruleSearch"] = rule_search_json(s.rule_search);
  OrderedJson toc = OrderedJson::object();
  toc["chapterList"] = s.rule_toc.chapter_list;
  toc["chapterName"] = s.rule_toc.chapter_name;
  toc["chapterUrl"] = s.rule_toc.chapter_url;
  if (!s.rule_toc.next_toc_url.empty()) toc["nextTocUrl"] = s.rule_toc.next_toc_url;
  append_extra(toc, s.rule_toc.extra);
  j["ruleToc"] = std::move(toc);
  if (s.enabled) j["enabled"] = *s.enabled;
  if (s.enabled_explore) j["enabledExplore"] = *s.enabled_explore;
  if (s.book_source_type) j["bookSourceType"] = *s.book_source_type;
  if (s.concurrent_rate) j["concurrentRate"] = *s.concurrent_rate;
  if (s.login_url) j["loginUrl"] = *s.login_url;
  // Comes last, so an unknown member cannot replace a field written above.
  append_extra(j, s.extra);
  return j;
}

namespace {

std::string cut_quote(std::string_view quoted) {
  // Made valid first, so that cutting by lead bytes below cannot split a character.
  std::string valid = text::to_valid_utf8(quoted);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. At the lead byte of the
    // 61st character the text is cut, so 60 characters and the ellipsis remain.
    if ((static_cast<unsigned char>(valid[i]) & 0xC0) == 0x80) continue;
    if (++chars > 60) return valid.substr(0, i) + "…";
  }
  return valid;
}

// Rule objects that book_source_from_document skips in its main loop and rebuilds afterwards with
// normalize_rules.
const char* kRecordNames[] = {"ruleSearch", "ruleExplore", "ruleBookInfo", "ruleToc",
                              "ruleContent"};

SourceError import_error(std::string text) {
  return SourceError::json(readable_error(text));
}

// A rule object as the collections write it: null or absent is empty, every rule key
// optional (an empty string), a rule given as a number or boolean is its text. Errors name the
// object and field.
SourceResult<OrderedJson> normalize_rules(const OrderedJson* v, std::string_view name,
                                          std::initializer_list<const char*> keys) {
  // Works on a copy, the input stays as it was. A null pointer stands for an absent key.
  OrderedJson out = OrderedJson::object();
  if (v && !v->is_null()) {
    if (!v->is_object()) return source_fail(import_error(fmt::format("{} 不是 JSON 对象", name)));
    for (auto it = v->begin(); it != v->end(); ++it) {
      const auto& value = it.value();
      bool known = std::find_if(keys.begin(), keys.end(),
                                [&](const char* k) { return it.key() == k; }) != keys.end();
      // Unknown members pass with whatever type they have; the strict reader later puts them into
      // `extra` where the record has one.
      if (!known) {
        out[it.key()] = value;
        continue;
      }
      if (value.is_null()) {
        out[it.key()] = "";
      } else if (value.is_string()) {
        out[it.key()] = value;
      } else if (value.is_number() || value.is_boolean()) {
        // A rule given as 3 becomes "3", and true becomes "true", since the strict reader accepts
        // nothing but strings.
        out[it.key()] = value.dump();
      } else {
        return source_fail(import_error(fmt::format("{}.{} 不是字符串", name, it.key())));
      }
    }
  }
  // Filling the gaps meets the strict reader's required keys, so an absent rule does not reject
  // the source.
  for (const char* k : keys) {
    if (!out.contains(k)) out[k] = "";
  }
  return out;
}

bool all_rules_empty(const OrderedJson& rules, std::initializer_list<const char*> keys) {
  // Looks at the listed keys alone: an object that has nothing but unknown members counts as
  // empty.
  for (const char* k : keys) {
    auto it = rules.find(k);
    if (it != rules.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return false;
  }
  return true;
}

}  // namespace

std::string readable_error(std::string_view text) {
  std::string valid = text::to_valid_utf8(text);
  // The JSON reader quotes what it read last: "last read: '…'".
  if (auto at = valid.find("last read: '"); at != std::string::npos) {
    // The marker is 12 bytes long, so `open` is the first byte after the opening quote.
    std::size_t open = at + 12;
    // The last quote in the text closes the excerpt, as the excerpt may contain quotes itself. If
    // the last one is the opening quote, the excerpt runs to the end and a closing quote is added.
    std::size_t close = valid.rfind('\'');
    if (close == std::string::npos || close < open) close = valid.size();
    std::string quoted = valid.substr(open, close - open);
    std::string rest = close < valid.size() ? valid.substr(close) : std::string("'");
    valid = valid.substr(0, open) + cut_quote(quoted) + rest;
  }
  // Anything else long is cut as well.
  std::size_t chars = 0;
  // Counts characters as cut_quote does, with a limit of 200 for the whole message, and runs after
  // the excerpt has been shortened.
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if ((static_cast<unsigned char>(valid[i]) & 0xC0) == 0x80) continue;
    if (++chars > 200) return valid.substr(0, i) + "…";
  }
  return valid;
}

SourceResult<BookSource> book_source_from_document(const OrderedJson& v) {
  if (!v.is_object()) return source_fail(import_error("书源不是 JSON 对象"));
  // Builds a second document in the strict shape and reads that at the end, so the loose forms are
  // handled in one place and book_source_from_json stays exact.
  OrderedJson out = OrderedJson::object();
  // Name and URL identify a source, so they must be present and not blank; nearly every other key
  // below gets a default or is left out.
  for (const char* key : {"bookSourceName", "bookSourceUrl"}) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) {
      return source_fail(import_error(fmt::format("书源缺少字段 {}", key)));
    }
    if (!it->is_string()) {
      return source_fail(import_error(fmt::format("书源的 {} 不是字符串", key)));
    }
    if (text::trim_white_space(it->get_ref<const std::string&>()).empty())
      return source_fail(import_error(fmt::format("书源的 {} 是空的", key)));
  }
  const char* search_keys[] = {"bookList", "bookUrl", "name",        "author", "coverUrl",
                               "intro",    "kind",    "lastChapter", "tocUrl", "wordCount"};
  (void)search_keys;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    const auto& value = it.value();
    if (k == "bookSourceGroup" || k == "searchUrl" || k == "exploreUrl" || k == "header") {
      if (value.is_null()) {
        // The strict reader requires these two, so null becomes the empty string; for exploreUrl
        // and header null simply means absent.
        if (k == "bookSourceGroup" || k == "searchUrl") out[k] = "";
        continue;
      }
      if (value.is_string()) {
        // A blank header is dropped, which leaves the source without one.
        if (k == "header" && text::trim_white_space(value.get_ref<const std::string&>()).empty())
          continue;
        out[k] = value;
      } else if (k == "exploreUrl" && value.is_array()) {
        // A category array is stored as its JSON text, which BookSourceParser::explore_categories
        // parses again. A header object becomes text in the same way below.
        out[k] = value.dump();
      } else if (k == "header" && value.is_object()) {
        out[k] = value.dump();
      } else if (k == "header") {
        return source_fail(import_error("header 不是 JSON 对象"));
      } else {
        return source_fail(import_error(fmt::format("书源的 {} 不是字符串", k)));
      }
    } else if (k == "lastUpdateTime") {
      // Forms that match none of these cases, such as a negative number, leave the key out and get
      // 0 after the loop.
      if (value.is_number_unsigned()) out[k] = value;
      // The upper bound lies below 2^64 (about 1.845e19), so the conversion is defined; a fraction
      // is cut off.
      if (value.is_number_float() && value.get<double>() >= 0 && value.get<double>() < 1.8e19)
        out[k] = static_cast<std::uint64_t>(value.get<double>());
      if (value.is_string()) {
        const std::string& t = value.get_ref<const std::string&>();
        // At most 19 digits: 9999999999999999999 still fits in 64 unsigned bits, so stoull cannot
        // go out of range.
        if (!t.empty() && t.size() < 20 && std::all_of(t.begin(), t.end(), ::isdigit))
          out[k] = std::stoull(t);
      }
    } else if (k == "respondTime") {
      // A statistic of the collections, kept when it is a plain count of milliseconds.
      if (value.is_number_unsigned()) out[k] = value;
    } else if (k == "httpConfig") {
      // The strict reader refuses null or another type here, so those are dropped; an object goes
      // on as it is and can still fail there.
      if (value.is_object()) out[k] = value;
    } else if (k == "ruleExploreItem") {
      // Half an item would fail the whole source in the strict reader, while without it exploreUrl
      // is read as a plain category list.
      if (value.is_object() && value.contains("title") && value.contains("url")) out[k] = value;
    } else if (std::find_if(std::begin(kRecordNames), std::end(kRecordNames),
                            [&](const char* n) { return k == n; }) != std::end(kRecordNames)) {
      continue;  // below
    } else {
      // Everything else passes unchanged: known keys with lenient readers, and unknown ones that
      // end up in the source's `extra`.
      out[k] = value;
    }
  }
  for (const char* k : {"bookSourceGroup", "searchUrl"}) {
    if (!out.contains(k)) out[k] = "";
  }
  if (!out.contains("lastUpdateTime")) out["lastUpdateTime"] = std::uint64_t{0};
  // The returned pointer refers into `v`, so it is valid as long as the input is.
  auto find = [&](const char* key) -> const OrderedJson* {
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  };
  // One list for both calls, because search and category pages are read into the same record type.
  auto search_rules = {"bookList", "bookUrl", "name",        "author", "coverUrl",
                       "intro",    "kind",    "lastChapter", "tocUrl", "wordCount"};
  auto search = normalize_rules(find("ruleSearch"), "ruleSearch", search_rules);
  if (!search) return source_fail(search.error());
  auto explore = normalize_rules(find("ruleExplore"), "ruleExplore", search_rules);
  if (!explore) return source_fail(explore.error());
  auto info = normalize_rules(find("ruleBookInfo"), "ruleBookInfo",
                              {"name", "author", "coverUrl", "intro", "kind", "lastChapter",
                               "tocUrl", "wordCount", "init"});
  if (!info) return source_fail(info.error());
  auto toc = normalize_rules(find("ruleToc"), "ruleToc",
                             {"chapterList", "chapterName", "chapterUrl", "nextTocUrl"});
  if (!toc) return source_fail(toc.error());
  // "start" and "end" are not listed, so normalize_rules passes them on unchecked; the step below
  // decides whether they stay.
  auto content = normalize_rules(find("ruleContent"), "ruleContent",
                                 {"content", "nextContentUrl", "replaceRegex"});
  if (!content) return source_fail(content.error());
  // The old paged form needs all four keys; a partial one reads as one page.
  if (const auto* rc = find("ruleContent"); rc && rc->is_object() && rc->contains("start") &&
                                            rc->contains("end") &&
                                            (*rc)["start"].is_number_unsigned()) {
    (*content)["start"] = (*rc)["start"];
    (*content)["end"] = (*rc)["end"].is_string() ? (*rc)["end"] : OrderedJson("");
  } else {
    // Without both keys the paged shape cannot match, so the content reads as the one-page form.
    content->erase("start");
    content->erase("end");
  }
  // A source that gives no book list at all, neither for a search nor for its categories, has
  // nothing to read (an empty rule is one the user may still fill in).
  auto gives_list = [&](const char* record) {
    const OrderedJson* r = find(record);
    return r && r->is_object() && r->contains("bookList");
  };
  if (!gives_list("ruleSearch") && !gives_list("ruleExplore")) {
    return source_fail(import_error("ruleSearch 缺少字段 bookList"));
  }
  out["ruleSearch"] = std::move(*search);
  // An explore object without rules is none.
  out["ruleExplore"] =
      all_rules_empty(*explore, search_rules) ? OrderedJson(nullptr) : std::move(*explore);
  out["ruleBookInfo"] = std::move(*info);
  out["ruleToc"] = std::move(*toc);
  out["ruleContent"] = std::move(*content);
  // The wrong types left, for example inside httpConfig, show up here, and the message is
  // shortened like the others.
  auto source = book_source_from_json(out);
  if (!source) return source_fail(import_error(source.error().text()));
  return source;
}

SourceResult<ImportResult> import_book_source_document(std::string_view text) {
  // Nesting is measured on the text, before a tree is built from it, so later recursive walks have
  // a bounded depth.
  if (json_too_deep(text)) {
    return source_fail(
        SourceError::json("JSON nesting exceeds " + std::to_string(kMaxJsonDepth) + " levels"));
  }
  OrderedJson value;
  try {
    value = OrderedJson::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return source_fail(SourceError::json(readable_error(json_error_text(e))));
  }
  ImportResult out;
  if (!value.is_object() && !value.is_array())
    return source_fail(SourceError::other("value is not object or array"));
  // Pointers into `value`, which must not change while they are in use. An empty array gives no
  // elements and is not an error.
  std::vector<const OrderedJson*> elements;
  if (value.is_object()) {
    elements.push_back(&value);
  } else {
    for (const auto& e : value) elements.push_back(&e);
  }
  std::map<std::string, std::size_t> counts;
  std::vector<std::string> order;
  for (const OrderedJson* e : elements) {
    // Elements are judged one by one, so a bad source is skipped and the rest are still imported.
    auto s = book_source_from_document(*e);
    if (s) {
      out.sources.push_back(std::move(*s));
      continue;
    }
    // Failures are grouped by their message. The text joins `order` at its first occurrence, which
    // fixes the order among equal counts.
    if (counts[s.error().text()]++ == 0) order.push_back(s.error().text());
  }
  ImportSummary& sum = out.summary;
  sum.total = elements.size();
  sum.importable = out.sources.size();
  sum.skipped = sum.total - sum.importable;
  std::vector<std::pair<std::string, std::size_t>> reasons;
  for (const auto& r : order) reasons.emplace_back(r, counts[r]);
  // The most frequent come first, and the stable sort keeps equal counts in order of appearance.
  // Counts A 1, B 3, C 1, D 2, E 1 become B, D, A as reasons, and C and E add up to 2 in
  // other_skipped.
  std::stable_sort(reasons.begin(), reasons.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    if (i < 3) {
      sum.reasons.push_back(reasons[i]);
    } else {
      sum.other_skipped += reasons[i].second;
    }
  }
  return out;
}

std::string ImportSummary::headline() const {
  return fmt::format("共 {} 个书源：可导入 {} 个，已跳过 {} 个", total, importable, skipped);
}

std::vector<std::string> ImportSummary::reason_lines() const {
  std::vector<std::string> out;
  for (const auto& [reason, count] : reasons)
    out.push_back(fmt::format("{} ({} 个)", reason, count));
  // Written when more than three different messages occurred; the lines then add up to `skipped`.
  if (other_skipped) out.push_back(fmt::format("其他原因 ({} 个)", other_skipped));
  return out;
}

SourceResult<std::vector<BookSource>> parse_book_source_document(std::string_view text) {
  auto result = import_book_source_document(text);
  if (!result) return source_fail(result.error());
  const ImportSummary& sum = result->summary;
  // An error arises when nothing could be read and something was skipped. An empty array returns
  // an empty list, and a partly readable one returns its good sources without a word about the
  // others.
  if (result->sources.empty() && sum.skipped > 0) {
    // One object: its own error; an array: what was skipped.
    if (sum.total == 1 && !text::trim_white_space(text).starts_with("[")) {
      return source_fail(SourceError::json(sum.reasons.front().first));
    }
    std::string text_out = sum.headline();
    for (const auto& line : sum.reason_lines()) text_out += "；" + line;
    return source_fail(SourceError::other(text_out));
  }
  return std::move(result->sources);
}

SourceResult<std::vector<BookSource>> parse_stored_book_sources(std::string_view text) {
  if (json_too_deep(text)) {
    return source_fail(
        SourceError::json("JSON nesting exceeds " + std::to_string(kMaxJsonDepth) + " levels"));
  }
  DuplicateKeys dups;
  // Stored data has to be exact, so repeated keys are noted here, which the import does without.
  auto value = parse_json_noting_duplicates(text, dups);
  if (!value) return source_fail(value.error());
  ObjectReader r(*value, "struct BookSourceCache", &dups, "");
  std::vector<BookSource> out;
  r.field("book_sources", true,
          [&out, &dups](const OrderedJson& list, const std::string& p) -> SourceResult<void> {
            if (!list.is_array()) return source_fail(invalid_type(list, "a sequence"));
            for (std::size_t i = 0; i < list.size(); ++i) {
              // Builds the same pointer the parser callback noted, such as "/book_sources/0". One
              // source that cannot be read fails the whole list.
              auto s = book_source_from_json(list[i], &dups, p + "/" + std::to_string(i));
              if (!s) return source_fail(s.error());
              out.push_back(std::move(*s));
            }
            return {};
          });
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return out;
}

OrderedJson stored_book_sources_to_json(const std::vector<BookSource>& sources) {
  OrderedJson list = OrderedJson::array();
  for (const auto& s : sources) list.push_back(book_source_to_json(s));
  // Writes the wrapper object that parse_stored_book_sources expects.
  OrderedJson j = OrderedJson::object();
  j["book_sources"] = std::move(list);
  return j;
}

SourceResult<ExploreItem> explore_item_from_json(const OrderedJson& value) {
  ExploreItem out;
  // Repeats are not checked for these small records: the value arrives parsed, when they are no
  // longer visible.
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
void book_info_fields(ObjectReader& r, BookInfo& b) {
  // Keys of the stored record, spelled unlike the rule keys of a source. All are required, if only
  // as empty strings, which book_info_members takes care of by writing every one.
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
  // Writes the keys that book_info_fields requires; a field added to one must be added to the
  // other, or written records fail to read.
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

SourceResult<BookListItem> book_list_item_from_json(const OrderedJson& value) {
  BookListItem out;
  ObjectReader r(value, "struct BookListItem", nullptr, "");
  r.string_field("book_url", true, out.book_url);
  book_info_fields(r, out.info);
  if (auto ok = r.run(); !ok) return source_fail(ok.error());
  return out;
}

OrderedJson book_list_item_to_json(const BookListItem& item) {
  OrderedJson j = OrderedJson::object();
  j["book_url"] = item.book_url;
  return book_info_members(std::move(j), item.info);
}

}  // namespace quire::book_source

namespace quire::book_source {

namespace {

bool has_script(std::string_view s) {
  // Lowers ASCII letters for the comparison, so "<JS>" and "@Js:" are found too. Unlike is_script,
  // the search covers the whole text and not just its start.
  auto lower = [](std::string_view t) {
    std::string out;
    for (char c : t) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  std::string l = lower(s);
  if (l.find("<js>") != std::string::npos || l.find("@js:") != std::string::npos) return true;
  // {{…}} holding anything but a rule or a plain variable is a script.
  std::size_t at = 0;
  // Checks each closed pair in turn and stops at an opening one that is never closed.
  while ((at = s.find("{{", at)) != std::string_view::npos) {
    std::size_t close = s.find("}}", at + 2);
    if (close == std::string_view::npos) break;
    std::string_view e = text::trim_white_space(s.substr(at + 2, close - at - 2));
    // Compared exactly, so {{page}} needs no script, while {{page+1}} or {{Page}} counts as one.
    // The names match the values that the search and category requests supply.
    bool variable = e == "key" || e == "page" || e == "page_size";
    bool rule = e.starts_with("@@") || e.starts_with("$.") || e.starts_with("$[") ||
                e.starts_with("//") || lower(e).starts_with("@css:") ||
                lower(e).starts_with("@json:") || lower(e).starts_with("@xpath:");
    // One such expression settles the answer. An empty pair is neither a variable nor a rule and
    // counts as a script as well.
    if (!variable && !rule) return true;
    at = close + 2;
  }
  return false;
}

void walk_strings(const OrderedJson& v,
                  const std::function<void(const std::string&, const std::string&)>& f,
                  const std::string& key) {
  // Passes the key a string stands under. Elements of an array get the key of the array, and
  // members of a nested object get their own.
  if (v.is_string()) {
    f(key, v.get_ref<const std::string&>());
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) walk_strings(it.value(), f, it.key());
  } else if (v.is_array()) {
    for (const auto& e : v) walk_strings(e, f, key);
  }
}

bool meaningful_login(const std::string& url) {
  std::string_view t = text::trim_white_space(url);
  if (t.empty()) return false;
  // The value may be an address or a JSON object with a "url" member. For an object the inner
  // address decides, and absent, blank or "null" means no login.
  if (auto j = parse_lenient_json(t); j && j->is_object()) {
    auto u = j->find("url");
    if (u == j->end() || !u->is_string()) return false;
    std::string_view v = text::trim_white_space(u->get_ref<const std::string&>());
    return !v.empty() && v != "null";
  }
  // Text that is not a JSON object counts as a login address.
  return true;
}

}  // namespace

std::vector<std::string> source_needs(const BookSource& source) {
  bool script = false, login = false, web = false;
  // Going through the JSON form reaches every rule and also the unknown members kept in `extra`,
  // without naming the fields here.
  OrderedJson j = book_source_to_json(source);
  walk_strings(
      j,
      [&](const std::string& key, const std::string& value) {
        // These keys settle the login question and return early, so a script inside them does not
        // mark the source as needing scripts.
        if (key == "loginUrl" || key == "loginUi" || key == "loginCheckJs") {
          if (key == "loginUrl" ? meaningful_login(value) : !text::trim_white_space(value).empty())
            login = true;
          return;
        }
        // Either one, when not blank, calls for a browser; their text is not searched for scripts.
        if (key == "webJs" || key == "sourceRegex") {
          if (!text::trim_white_space(value).empty()) web = true;
          return;
        }
        // This member is a script by its key, so any text in it counts even without a script mark.
        if (key == "preUpdateJs" && !text::trim_white_space(value).empty()) script = true;
        if (has_script(value)) script = true;
        if (value.find("webView") != std::string::npos) {
          // The cheap text search comes first. The word may also occur in an ordinary rule, so the
          // options are split off and the flag itself is asked.
          std::size_t sep = options_separator(value);
          if (sep != std::string::npos && split_url_text(value).options.web_view) web = true;
        }
      },
      "");
  // A login form given as an array of objects reaches the walk as its members, under their own
  // keys, so the check by key above does not see it.
  if (auto ui = source.extra.find("loginUi");
      ui != source.extra.end() && ui->is_array() && !ui->empty())
    login = true;
  std::vector<std::string> out;
  // The order is fixed, whatever was found first, and a source without special needs gives an
  // empty list.
  if (script) out.emplace_back("⚠ 需要JS");
  if (login) out.emplace_back("⚠ 需要登录");
  if (web) out.emplace_back("⚠ 需要网页");
  return out;
}

}  // namespace quire::book_source
