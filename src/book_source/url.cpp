/*
 * Handles the address texts of book sources: an address, optionally followed by a comma and a
 * JSON-like options object. split_url_text cuts the two apart and reads the options with the
 * tolerant JSON parser; choose_page_list picks the part of the address for a page; resolve_url
 * joins a relative reference to its base; encode_address and encode_query percent-encode the query
 * in a chosen charset. The functions share no state and are independent steps. Text inside {{…}}
 * is passed over whole by the two scanners, so commas and brackets in it are not taken as syntax.
 */
#include "book_source/url.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <fmt/format.h>
#include <unicode/ucnv.h>

#include "book_source/content.h"
#include "text/utf8.h"

namespace quire::book_source {

using text::trim_white_space;

namespace {

// A recursive-descent reader for JSON as people write it in scripts: single quotes, bare keys,
// comments, trailing commas and undefined are accepted. The methods share the position i_, and
// false from one of them ends the whole parse. It holds only a view, so the text must outlive the
// reader.
class LenientReader {
 public:
  explicit LenientReader(std::string_view s) : s_(s) {}

  std::optional<nlohmann::ordered_json> run() {
    nlohmann::ordered_json v;
    if (!value(v, 0)) return std::nullopt;
    skip();
    // Anything but blanks and comments after the value makes the whole text invalid.
    if (i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;

  void skip() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        auto end = s_.find("*/", i_ + 2);
        // A block comment that is not closed swallows the rest of the text.
        i_ = end == std::string_view::npos ? s_.size() : end + 2;
      } else {
        break;
      }
    }
  }

  // Expects i_ on the opening quote and ends on the same kind, so the other kind may stand inside
  // unescaped. On success i_ is just past the closing quote.
  bool string(std::string& out) {
    char q = s_[i_++];
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == q) return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          if (i_ + 4 > s_.size()) return false;
          unsigned cp = 0;
          for (int k = 0; k < 4; ++k) {
            char h = s_[i_++];
            if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
            cp = cp * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                     ? h - '0'
                                                     : (std::tolower(h) - 'a' + 10));
          }
          if (cp >= 0xD800 && cp < 0xDC00 && i_ + 6 <= s_.size() && s_[i_] == '\\' &&
              s_[i_ + 1] == 'u') {
            unsigned lo = 0;
            bool ok = true;
            for (int k = 0; k < 4; ++k) {
              char h = s_[i_ + 2 + static_cast<std::size_t>(k)];
              ok = ok && std::isxdigit(static_cast<unsigned char>(h));
              lo = lo * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                       ? h - '0'
                                                       : (std::tolower(h) - 'a' + 10));
            }
            if (ok && lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              i_ += 6;
            }
          }
          text::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        // Any other escaped character stands for itself, which covers quotes, the backslash and
        // the slash.
        default:
          out += e;
      }
    }
    return false;
  }

  bool value(nlohmann::ordered_json& out, int depth) {
    // Each nesting level is a recursive call, so the depth limit bounds the stack.
    if (depth > 512) return false;
    skip();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') {
      ++i_;
      out = nlohmann::ordered_json::object();
      while (true) {
        skip();
        if (i_ >= s_.size()) return false;
        // Tested at the top of each round, so both {} and a trailing comma as in {a:1,} are
        // accepted.
        if (s_[i_] == '}') {
          ++i_;
          return true;
        }
        std::string key;
        if (s_[i_] == '"' || s_[i_] == '\'') {
          if (!string(key)) return false;
        } else {
          // A bare key takes ASCII letters, digits, a few signs and all bytes from 0x80 up, so
          // Chinese keys need no quotes.
          while (i_ < s_.size() &&
                 (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' ||
                  s_[i_] == '$' || s_[i_] == '-' || static_cast<unsigned char>(s_[i_]) >= 0x80))
            key += s_[i_++];
          if (key.empty()) return false;
        }
        skip();
        if (i_ >= s_.size() || s_[i_] != ':') return false;
        ++i_;
        nlohmann::ordered_json v;
        if (!value(v, depth + 1)) return false;
        // A repeated key overwrites the earlier value.
        out[key] = std::move(v);
        skip();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') {
          ++i_;
          return true;
        }
        return false;
      }
    }
    if (c == '[') {
      ++i_;
      out = nlohmann::ordered_json::array();
      while (true) {
        skip();
        if (i_ >= s_.size()) return false;
        // As with objects, this accepts an empty list and a comma before the bracket.
        if (s_[i_] == ']') {
          ++i_;
          return true;
        }
        nlohmann::ordered_json v;
        if (!value(v, depth + 1)) return false;
        out.push_back(std::move(v));
        skip();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
          return true;
        }
        return false;
      }
    }
    if (c == '"' || c == '\'') {
      std::string str;
      if (!string(str)) return false;
      out = std::move(str);
      return true;
    }
    // What remains must be a keyword or a number. An unexpected character leaves the word empty,
    // and the number check below then fails.
    std::size_t start = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' ||
                              s_[i_] == '-' || s_[i_] == '+'))
      ++i_;
    std::string_view word = s_.substr(start, i_ - start);
    if (word == "true") {
      out = true;
    } else if (word == "false") {
      out = false;
    } else if (word == "null" || word == "undefined") {
      out = nullptr;
    } else {
      // Numbers follow strict JSON rules, so -3 and 1.5 pass while +1 and .5 do not.
      auto n = nlohmann::ordered_json::parse(word, nullptr, false);
      if (n.is_discarded() || !n.is_number()) return false;
      out = std::move(n);
    }
    return true;
  }
};

// The pieces of a URL without its fragment. The flags tell an empty part from an absent one: "a?"
// has a query, "a" has none, and assemble writes them back differently.
struct Parts {
  std::string scheme, authority, path, query;
  bool has_authority = false, has_query = false;
};

Parts split(std::string_view u) {
  Parts p;
  // The fragment is dropped here; resolve_url saves that of the reference beforehand.
  if (auto h = u.find('#'); h != std::string_view::npos) u = u.substr(0, h);
  std::size_t i = 0;
  while (i < u.size() && (std::isalnum(static_cast<unsigned char>(u[i])) || u[i] == '+' ||
                          u[i] == '-' || u[i] == '.'))
    ++i;
  // A scheme must start with a letter and reach the colon without any other sign. In "a/b:c" the
  // scan stops at the slash, so there is no scheme.
  if (i > 0 && i < u.size() && u[i] == ':' && std::isalpha(static_cast<unsigned char>(u[0]))) {
    p.scheme = std::string(u.substr(0, i));
    u.remove_prefix(i + 1);
  }
  if (u.starts_with("//")) {
    p.has_authority = true;
    // The search starts behind the two slashes, and the authority runs to the path or the query.
    std::size_t end = u.find_first_of("/?", 2);
    if (end == std::string_view::npos) end = u.size();
    p.authority = std::string(u.substr(2, end - 2));
    u.remove_prefix(end);
  }
  if (auto q = u.find('?'); q != std::string_view::npos) {
    p.has_query = true;
    p.query = std::string(u.substr(q + 1));
    u = u.substr(0, q);
  }
  p.path = std::string(u);
  return p;
}

// Resolves "." and ".." by moving segments from s to out. For "/a/b/../c", out grows to "/a/b",
// the ".." takes "/b" off again, and "/c" is appended to give "/a/c".
std::string remove_dots(std::string_view in) {
  std::string out;
  std::string s(in);
  while (!s.empty()) {
    if (s.starts_with("../")) {
      s.erase(0, 3);
    } else if (s.starts_with("./")) {
      s.erase(0, 2);
    } else if (s.starts_with("/./")) {
      // Erasing two characters leaves the second slash as the start of the next segment.
      s.erase(0, 2);
    } else if (s == "/.") {
      s = "/";
    } else if (s.starts_with("/../") || s == "/..") {
      s = s == "/.." ? "/" : s.substr(3);
      // Drops the last segment together with its slash. When out is empty this does nothing, so
      // extra ".." cannot climb above the root.
      auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (s == "." || s == "..") {
      s.clear();
    } else {
      // A segment carries its leading slash, so the search for the next one starts behind it.
      std::size_t next = s.find('/', s[0] == '/' ? 1 : 0);
      if (next == std::string::npos) next = s.size();
      out += s.substr(0, next);
      s.erase(0, next);
    }
  }
  return out;
}

// The fragment is appended as given and must bring its own "#" or be empty.
std::string assemble(const Parts& p, std::string_view fragment) {
  std::string out;
  if (!p.scheme.empty()) out += p.scheme + ":";
  if (p.has_authority) out += "//" + p.authority;
  // Without an authority a path starting "//" would read as one.
  if (!p.has_authority && p.path.starts_with("//")) out += "/.";
  out += p.path;
  if (p.has_query) out += "?" + p.query;
  out += fragment;
  return out;
}

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::optional<nlohmann::ordered_json> parse_lenient_json(std::string_view text) {
  // Checked ahead of both parsers, so neither is given text that is nested too deeply.
  if (json_too_deep(text)) return std::nullopt;
  auto strict = nlohmann::ordered_json::parse(text, nullptr, false);
  // Strict JSON is tried first; the tolerant reader only sees what that parser refused.
  if (!strict.is_discarded()) return strict;
  return LenientReader(text).run();
}

// Resolves a reference against a base by the usual URL rules, taking from the base only the parts
// that the reference lacks. The result has the fragment of the reference, never that of the base.
std::string resolve_url(std::string_view base, std::string_view ref) {
  ref = trim_white_space(ref);
  std::string_view fragment;
  if (auto h = ref.find('#'); h != std::string_view::npos) {
    fragment = ref.substr(h);
    ref = ref.substr(0, h);
  }
  Parts b = split(base);
  Parts r = split(ref);
  Parts t;
  // A reference with its own scheme is complete, and the base is ignored.
  if (!r.scheme.empty()) {
    t = r;
    t.path = remove_dots(r.path);
  } else {
    t.scheme = b.scheme;
    if (r.has_authority) {
      t.has_authority = true;
      t.authority = r.authority;
      t.path = remove_dots(r.path);
      t.query = r.query;
      t.has_query = r.has_query;
    } else {
      t.has_authority = b.has_authority;
      t.authority = b.authority;
      if (r.path.empty()) {
        t.path = b.path;
        t.has_query = r.has_query || b.has_query;
        t.query = r.has_query ? r.query : b.query;
      } else {
        if (r.path.starts_with("/")) {
          t.path = remove_dots(r.path);
        } else {
          std::string merged;
          if (b.has_authority && b.path.empty()) {
            merged = "/" + r.path;
          } else {
            auto slash = b.path.rfind('/');
            // The last segment of the base is replaced: "c" against "/a/b" gives "/a/c".
            merged = (slash == std::string::npos ? "" : b.path.substr(0, slash + 1)) + r.path;
          }
          t.path = remove_dots(merged);
        }
        t.has_query = r.has_query;
        t.query = r.query;
      }
    }
  }
  if (t.has_authority && t.path.empty()) t.path = "/";
  return assemble(t, fragment);
}

// Returns the index of the first comma that is followed, blanks aside, by a single "{", or npos.
// Commas within the address itself are passed over because no brace follows them.
std::size_t options_separator(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i).starts_with("{{")) {
      auto close = text.find("}}", i + 2);
      // With an unclosed "{{" the end of the template is unknown, so the text is taken to have no
      // options.
      if (close == std::string_view::npos) return std::string_view::npos;
      // The loop's own increment then moves to the character after "}}".
      i = close + 1;
      continue;
    }
    if (text[i] != ',') continue;
    std::size_t j = i + 1;
    while (j < text.size() &&
           (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r'))
      ++j;
    // ",{{" starts a template value in the address and not an options object.
    if (j < text.size() && text[j] == '{' && !(j + 1 < text.size() && text[j + 1] == '{')) return i;
  }
  return std::string_view::npos;
}

UrlText split_url_text(std::string_view text) {
  UrlText out;
  std::size_t sep = options_separator(text);
  if (sep == std::string_view::npos) {
    out.address = std::string(trim_white_space(text));
    return out;
  }
  out.address = std::string(trim_white_space(text.substr(0, sep)));
  std::string_view options = trim_white_space(text.substr(sep + 1));
  out.options_text = std::string(options);
  auto parsed = parse_lenient_json(options);
  // Options that cannot be read leave the defaults in place; the address and the raw options text
  // are still returned.
  if (!parsed || !parsed->is_object()) return out;
  UrlOptions& o = out.options;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    std::string key;
    // Keys are compared in lower case, so "webView" and "webview" are the same option.
    for (char c : it.key()) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto& v = it.value();
    if (key == "method" && v.is_string()) {
      std::string m = v.get<std::string>();
      for (auto& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // An empty method keeps the default.
      if (!m.empty()) o.method = m;
    } else if (key == "body") {
      if (v.is_string()) {
        o.body = v.get<std::string>();
      } else if (v.is_structured()) {
        // An object or list as body is written out as JSON and flagged as such. Invalid UTF-8 is
        // replaced, as dump would otherwise throw.
        o.body = v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        o.json_body = true;
      } else if (!v.is_null()) {
        o.body = v.dump();
      }
    } else if (key == "charset" && v.is_string()) {
      o.charset = v.get<std::string>();
    } else if (key == "headers") {
      nlohmann::ordered_json h = v;
      // Headers may also come as a string holding JSON. If that cannot be parsed, h is null and no
      // header is added.
      if (v.is_string()) {
        auto p = parse_lenient_json(v.get<std::string>());
        h = p ? *p : nlohmann::ordered_json();
      }
      if (h.is_object()) {
        for (auto hi = h.begin(); hi != h.end(); ++hi) {
          const auto& hv = hi.value();
          // Values that are not strings are added in their JSON form, so the number 1 becomes "1".
          o.headers.emplace_back(hi.key(), hv.is_string() ? hv.get<std::string>() : hv.dump());
        }
      }
    } else if (key == "webview") {
      o.web_view =
          !(v.is_null() || (v.is_boolean() && !v.get<bool>()) ||
            (v.is_string() && (v.get<std::string>().empty() || v.get<std::string>() == "false")));
    } else if (key == "js" && v.is_string() && !v.get<std::string>().empty()) {
      // Only the presence of a script is noted; its text remains available in options_text.
      o.script = true;
    } else if (key == "retry" && v.is_number_integer()) {
      // Limited to 0 through 5: 9 becomes 5 and -1 becomes 0.
      o.retry = static_cast<int>(std::clamp<int64_t>(v.get<int64_t>(), 0, 5));
    } else if (key == "type" && v.is_string()) {
      o.type = v.get<std::string>();
    }
  }
  return out;
}

// Replaces each "<a,b,c>" by the item for the page, counted from 1. Page 2 gives b, page 5 gives
// the last item c, and page 0 is treated like page 1. Items may be empty: "list<,_2>.html" is
// "list.html" on page 1.
std::string choose_page_list(std::string_view address, std::uint64_t page) {
  std::string out;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (address.substr(i).starts_with("{{")) {
      auto close = address.find("}}", i + 2);
      // An unclosed "{{" is not special here and is copied like other text.
      if (close != std::string_view::npos) {
        out.append(address.substr(i, close + 2 - i));
        i = close + 1;
        continue;
      }
    }
    if (address[i] == '<') {
      // The closing ">" outside {{…}}.
      std::size_t j = i + 1;
      std::size_t close = std::string_view::npos;
      while (j < address.size()) {
        if (address.substr(j).starts_with("{{")) {
          auto c = address.find("}}", j + 2);
          if (c == std::string_view::npos) break;
          j = c + 2;
          continue;
        }
        if (address[j] == '>') {
          close = j;
          break;
        }
        // A second "<" before any ">" means the first was plain text; it is copied and the scan
        // goes on behind it.
        if (address[j] == '<') break;
        ++j;
      }
      if (close != std::string_view::npos) {
        std::string_view inner = address.substr(i + 1, close - i - 1);
        std::vector<std::string_view> items;
        std::size_t start = 0;
        // Runs one step past the end so that the last item, which has no comma after it, is stored
        // too.
        for (std::size_t k = 0; k <= inner.size(); ++k) {
          if (k < inner.size() && inner.substr(k).starts_with("{{")) {
            auto c = inner.find("}}", k + 2);
            if (c != std::string_view::npos) {
              k = c + 1;
              continue;
            }
          }
          if (k == inner.size() || inner[k] == ',') {
            items.push_back(inner.substr(start, k - start));
            start = k + 1;
          }
        }
        // Brackets around a single item, such as "<b>", are no page list and stay in the address.
        if (items.size() >= 2) {
          std::size_t pick = page == 0 ? 0 : static_cast<std::size_t>(page - 1);
          if (pick >= items.size()) pick = items.size() - 1;
          out.append(items[pick]);
          i = close;
          continue;
        }
      }
    }
    out += address[i];
  }
  return out;
}

// Converts UTF-8 to the named charset. When the name is unknown or the conversion fails, the UTF-8
// text is returned unchanged, so the caller sees no error.
std::string to_charset(std::string_view utf8, std::string_view charset) {
  std::string name(trim_white_space(charset));
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.empty() || lower == "utf-8" || lower == "utf8") return std::string(utf8);
  UErrorCode err = U_ZERO_ERROR;
  // Opened only to learn whether ICU knows the name; the conversion below works by name. The
  // unique_ptr closes it on every return.
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(name.c_str(), &err),
                                                          ucnv_close);
  if (U_FAILURE(err) || !conv) return std::string(utf8);
  // Allows four output bytes per input byte plus some spare; the string is cut to the real length
  // afterwards.
  std::string out(utf8.size() * 4 + 16, '\0');
  err = U_ZERO_ERROR;
  int32_t n = ucnv_convert(name.c_str(), "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                           utf8.data(), static_cast<int32_t>(utf8.size()), &err);
  if (U_FAILURE(err)) return std::string(utf8);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Percent-encodes a whole query after converting it to the charset. "&" and "=" stay because they
// separate the fields, so a value that contains them must be encoded before it gets here.
std::string encode_query(std::string_view query, std::string_view charset, bool form) {
  std::string bytes = to_charset(query, charset);
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    // An existing escape is copied as it is, so "a%20b" is not encoded twice. A "%" without two
    // hex digits behind it is encoded: "100%" becomes "100%25".
    if (c == '%' && i + 2 < bytes.size() &&
        std::isxdigit(static_cast<unsigned char>(bytes[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(bytes[i + 2]))) {
      out += bytes.substr(i, 3);
      i += 2;
    } else if (unreserved(c) || c == '&' || c == '=') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // Form bodies write a space as "+". A literal plus falls to the last branch and becomes
      // "%2B", so the two stay distinct.
      out += form ? "+" : "%20";
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Only the part between the first "?" and the next "#" is encoded: "s?q=a b#top" becomes
// "s?q=a%20b#top". The path and the fragment pass through unchanged, as does an address without a
// query.
std::string encode_address(std::string_view address, std::string_view charset) {
  auto q = address.find('?');
  if (q == std::string_view::npos) return std::string(address);
  std::string_view query = address.substr(q + 1);
  std::string_view fragment;
  if (auto h = query.find('#'); h != std::string_view::npos) {
    fragment = query.substr(h);
    query = query.substr(0, h);
  }
  return std::string(address.substr(0, q + 1)) + encode_query(query, charset, false) +
         std::string(fragment);
}

}  // namespace quire::book_source
