/*
 * Compiles a Java-style pattern with RE2 and turns to PCRE2 when RE2 refuses it, then searches
 * text and fills replacements. The compiled engine sits in an immutable block that copies of a
 * Pattern share, so compiling must succeed before any search. Searches go through `find`, which
 * hides which engine runs; `find_all` steps it through the text, and the replace functions build
 * their output from the offsets it reports. Offsets are in bytes of the UTF-8 text.
 */
#include "book_source/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "book_source/regex.h"

namespace quire::book_source {

namespace {

// PCRE2's work per match: enough for the patterns sources run over whole chapters, small
// enough that a catastrophic one gives up in well under a second.
constexpr uint32_t kMatchLimit = 2'000'000;
// Passing either limit makes pcre2_match return an error, which `find` reports as no match.
constexpr uint32_t kDepthLimit = 5'000;

// Length of a UTF-8 sequence from its first byte: 0xE4 gives 3. Continuation bytes and 0xF8
// upwards give 1, so a scan moves forward even over malformed text.
std::size_t utf8_length(unsigned char b) {
  if (b >= 0xF0 && b < 0xF8) return 4;
  if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
  if (b >= 0xC0) return 2;
  return 1;
}

// Java reads a backslash before any character other than an ASCII letter or digit as that
// character itself; RE2 refuses it before non-ASCII characters.
std::string java_escapes(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i + 1 < p.size()) {
      auto next = static_cast<unsigned char>(p[i + 1]);
      if (next >= 0x80) continue;  // drop the backslash, keep the character
      // Both bytes of an escape are copied together, so the second backslash of `\\` is not taken
      // as the start of a new escape.
      out += p[i];
      out += p[++i];
      continue;
    }
    out += p[i];
  }
  return out;
}

// \uXXXX to \x{XXXX}, which PCRE2 reads in UTF mode.
std::string pcre_escapes(std::string_view p) {
  std::string out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i + 6 <= p.size() && p[i + 1] == 'u') {
      std::string_view hex = p.substr(i + 2, 4);
      bool ok = hex.size() == 4;
      for (char h : hex) ok = ok && std::isxdigit(static_cast<unsigned char>(h));
      if (ok) {
        out += "\\x{";
        out += hex;
        out += '}';
        // Five here and one from the loop step over the six bytes of the escape.
        i += 5;
        continue;
      }
    }
    if (p[i] == '\\' && i + 1 < p.size()) {
      out += p[i];
      out += p[++i];
      continue;
    }
    out += p[i];
  }
  return out;
}

}  // namespace

// After a successful compile exactly one of `re2` and `pcre` is set, and the methods choose the
// engine by that. The PCRE2 handles are owned here and freed by the destructor.
struct Pattern::Impl {
  std::unique_ptr<RE2> re2;
  pcre2_code* pcre = nullptr;
  pcre2_match_context* context = nullptr;
  // Capturing groups without group 0, so a match has `groups + 1` entries.
  int groups = 0;
  ~Impl() {
    if (context) pcre2_match_context_free(context);
    if (pcre) pcre2_code_free(pcre);
  }
};

SourceResult<Pattern> Pattern::compile(std::string_view pattern) {
  auto impl = std::make_shared<Impl>();
  // RE2's own message is dropped on failure; if PCRE2 refuses the pattern as well, its message is
  // the one returned.
  auto re = compile_pattern(java_escapes(pattern));
  if (re) {
    impl->re2 = std::move(*re);
    impl->groups = impl->re2->NumberOfCapturingGroups();
    Pattern p;
    p.impl_ = std::move(impl);
    return p;
  }
  const std::string text = pcre_escapes(pattern);
  int code = 0;
  PCRE2_SIZE offset = 0;
  // With PCRE2_MATCH_INVALID_UTF, malformed bytes in the searched text do not end the match with a
  // UTF error, which `find` would report as no match.
  impl->pcre = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                             PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
  if (!impl->pcre) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(code, buf, sizeof buf);
    return source_fail(SourceError::regex(
        fmt::format("{} at offset {}", reinterpret_cast<const char*>(buf), offset)));
  }
  impl->context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(impl->context, kMatchLimit);
  pcre2_set_depth_limit(impl->context, kDepthLimit);
  uint32_t count = 0;
  pcre2_pattern_info(impl->pcre, PCRE2_INFO_CAPTURECOUNT, &count);
  impl->groups = static_cast<int>(count);
  Pattern p;
  p.impl_ = std::move(impl);
  return p;
}

int Pattern::group_count() const {
  return impl_->groups;
}

bool Pattern::uses_pcre() const {
  return impl_->pcre != nullptr;
}

int Pattern::group_named(std::string_view name) const {
  if (impl_->re2) {
    const auto& names = impl_->re2->NamedCapturingGroups();
    auto it = names.find(std::string(name));
    return it == names.end() ? -1 : it->second;
  }
  // The temporary string supplies the terminating null that PCRE2 needs and lives until the call
  // returns.
  int n = pcre2_substring_number_from_name(impl_->pcre,
                                           reinterpret_cast<PCRE2_SPTR>(std::string(name).c_str()));
  return n < 0 ? -1 : n;
}

// `groups` is reset to one empty entry per group before anything can fail, so no offsets of an
// earlier match survive. `from` may equal the text's length, where an empty match is still
// possible. Both engines get the whole text and a start offset, not a substring, so anchors and
// word boundaries see what comes before `from`.
bool Pattern::find(std::string_view text, std::size_t from, Groups& groups) const {
  const int n = impl_->groups + 1;
  groups.assign(static_cast<std::size_t>(n), std::nullopt);
  if (from > text.size()) return false;
  if (impl_->re2) {
    std::vector<re2::StringPiece> sp(static_cast<std::size_t>(n));
    if (!impl_->re2->Match(re2::StringPiece(text.data(), text.size()), from, text.size(),
                           RE2::UNANCHORED, sp.data(), n)) {
      return false;
    }
    for (int i = 0; i < n; ++i) {
      // RE2 leaves a null pointer for a group that took no part; a pointer with size zero is a
      // group that matched empty text.
      if (!sp[static_cast<std::size_t>(i)].data()) continue;
      auto start = static_cast<std::size_t>(sp[static_cast<std::size_t>(i)].data() - text.data());
      groups[static_cast<std::size_t>(i)] =
          std::pair{start, start + sp[static_cast<std::size_t>(i)].size()};
    }
    return true;
  }
  // Match data is created per call, so the shared Impl is not written to while searching.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(impl_->pcre, nullptr), pcre2_match_data_free);
  int rc = pcre2_match(impl_->pcre, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0,
                       data.get(), impl_->context);
  if (rc < 0) return false;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  // `rc` is one more than the highest group that was set. With three groups of which only the
  // first matched it is 2, and groups 2 and 3 stay nullopt.
  for (int i = 0; i < n && i < rc; ++i) {
    if (ov[2 * i] == PCRE2_UNSET) continue;
    groups[static_cast<std::size_t>(i)] = std::pair{ov[2 * i], ov[2 * i + 1]};
  }
  return true;
}

// An empty match right where the previous match ended is skipped. For `a*` over "baac" the result
// is 0-0, 1-3 and 4-4: the empty match at 3 touches the end of "aa" and is passed over.
std::vector<Pattern::Groups> Pattern::find_all(std::string_view text) const {
  std::vector<Groups> out;
  std::size_t pos = 0;
  std::size_t last_end = std::string_view::npos;
  Groups g;
  while (pos <= text.size() && find(text, pos, g)) {
    auto [start, end] = *g[0];
    if (start == end && start == last_end) {
      if (start >= text.size()) break;
      // Moving by a whole character keeps the next search from starting inside a UTF-8 sequence;
      // without any move the same empty match would come back forever.
      pos = start + utf8_length(static_cast<unsigned char>(text[start]));
      continue;
    }
    out.push_back(g);
    last_end = end;
    if (start == end) {
      if (end >= text.size()) break;
      pos = end + utf8_length(static_cast<unsigned char>(text[end]));
    } else {
      pos = end;
    }
    // Bounds the memory taken by the matches; `replace_every` copies the text after the last one
    // unchanged.
    if (out.size() > 1'000'000) break;
  }
  return out;
}

std::string expand_replacement(const Pattern& pattern, std::string_view text,
                               const Pattern::Groups& match, std::string_view r) {
  std::string out;
  // A group that does not exist or took no part adds nothing.
  auto group_text = [&](int g) {
    if (g < 0 || static_cast<std::size_t>(g) >= match.size() || !match[static_cast<std::size_t>(g)])
      return;
    auto [a, b] = *match[static_cast<std::size_t>(g)];
    out.append(text.substr(a, b - a));
  };
  for (std::size_t i = 0; i < r.size(); ++i) {
    char c = r[i];
    // A backslash makes the next byte literal, whatever it is; one at the very end is kept as
    // itself.
    if (c == '\\' && i + 1 < r.size()) {
      out += r[++i];
      continue;
    }
    if (c == '$' && i + 1 < r.size()) {
      if (r[i + 1] == '{') {
        auto close = r.find('}', i + 2);
        // Without a closing brace the `$` is ordinary text.
        if (close != std::string_view::npos) {
          std::string_view name = r.substr(i + 2, close - i - 2);
          int g = -1;
          if (!name.empty() &&
              std::all_of(name.begin(), name.end(), [](char d) { return d >= '0' && d <= '9'; })) {
            g = std::atoi(std::string(name).c_str());
          } else {
            g = pattern.group_named(name);
          }
          group_text(g);
          i = close;
          continue;
        }
      }
      if (r[i + 1] >= '0' && r[i + 1] <= '9') {
        int g = r[i + 1] - '0';
        std::size_t j = i + 2;
        // The first digit is taken unconditionally, later ones only while the number still names a
        // group. With 5 groups `$12` is group 1 followed by "2"; with 12 groups it is group 12.
        while (j < r.size() && r[j] >= '0' && r[j] <= '9' &&
               g * 10 + (r[j] - '0') <= pattern.group_count()) {
          g = g * 10 + (r[j] - '0');
          ++j;
        }
        group_text(g);
        i = j - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string replace_every(const Pattern& pattern, std::string_view text,
                          std::string_view replacement) {
  std::string out;
  // End of the last match copied past. Matches come in order without overlap, so the text between
  // two of them is the stretch from here to the next start.
  std::size_t copied = 0;
  for (const auto& m : pattern.find_all(text)) {
    auto [start, end] = *m[0];
    out.append(text.substr(copied, start - copied));
    out += expand_replacement(pattern, text, m, replacement);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

// The text around the match is not part of the result, unlike in `replace_every`.
std::string replace_first_only(const Pattern& pattern, std::string_view text,
                               std::string_view replacement) {
  Pattern::Groups g;
  if (!pattern.find(text, 0, g)) return {};
  return expand_replacement(pattern, text, g, replacement);
}

}  // namespace quire::book_source
