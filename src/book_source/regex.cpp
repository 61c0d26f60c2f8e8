/*
 * Turns the regular expressions of book sources into RE2 objects and does global replacement with
 * them. A pattern is first measured for nesting, then rewritten so that its shorthand classes
 * cover Unicode and its escapes and named groups use RE2's spelling, and only then compiled.
 * Replacement takes an already compiled pattern, splits the substitute into pieces once and
 * expands them for each match. The two pattern scanners track escapes, quoted text and bracketed
 * classes by the same rules, so a change to one usually belongs in the other.
 */
#include "book_source/regex.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace quire::book_source {
namespace {

// Bare class members without brackets, so the list can be spliced into a class that is already
// open ([\s,]) or be wrapped in [...] or [^...] when it stands alone.
constexpr std::string_view kSpaceItems = "\\t\\n\\x0B\\f\\r \\x{85}\\p{Z}";
// Alphabetic (letters, letter numbers such as 〇, and the circled letters), marks, decimal
// digits, connector punctuation and the two joiners.
constexpr std::string_view kWordItems =
    "\\p{L}\\p{M}\\p{Nl}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}"
    "\\x{1F130}-\\x{1F149}\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}";

// Length of the UTF-8 sequence starting with byte `b` (1 for stray bytes).
std::size_t utf8_length(unsigned char b) {
  if (b >= 0xF0 && b < 0xF8) return 4;
  if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
  if (b >= 0xC0) return 2;
  return 1;
}

// ASCII only: a group name with other letters is reached through the ${...} form, since after a
// bare $ such a letter ends the name at once.
bool is_name_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Groups may sit at most this deep inside one another; deeper patterns cost the matcher memory
// that grows with the square of the depth.
constexpr int kMaxNesting = 250;

// The deepest nesting of parentheses outside bracketed classes, escapes and \Q…\E.
int nesting_depth(std::string_view p) {
  // Every '(' counts, capturing or not: "(a(?:b))" gives 2, "(a)(b)" gives 1.
  int depth = 0;
  int deepest = 0;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 < p.size() && p[i + 1] == 'Q') {
        auto end = p.find("\\E", i + 2);
        if (end == std::string_view::npos) break;
        // Lands on the 'E'; the loop's own increment then moves past it.
        i = end + 1;
      } else {
        ++i;
      }
    } else if (in_class) {
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
        // Skips a whole [:alpha:] item, whose ']' would otherwise be taken for the end of the
        // class.
        if (auto end = p.find(":]", i + 2); end != std::string_view::npos) i = end + 1;
      } else if (c == ']') {
        in_class = false;
      }
    } else if (c == '[') {
      in_class = true;
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      // A ']' in first place is a member, so in "[](]" the parenthesis is still inside the class
      // and is not counted.
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
    } else if (c == '(') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ')' && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

// One pass from left to right; whatever is not recognised is copied unchanged and left for RE2 to
// judge. For example "(?<n>\d+)" becomes "(?P<n>\p{Nd}+)".
std::string unicode_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  std::size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char e = p[i + 1];
      if (e == 'Q') {  // literal text up to \E
        auto end = p.find("\\E", i + 2);
        // Without a closing \E the quoted text runs to the end of the pattern.
        std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (e == 'u' || e == 'U') {  // \uXXXX, \u{X}, \UXXXXXXXX, \U{X}: RE2 writes \x{X}
        const std::size_t digits = e == 'u' ? 4 : 8;
        auto is_hex = [](char h) {
          return (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
        };
        if (i + 2 < p.size() && p[i + 2] == '{') {
          auto close = p.find('}', i + 3);
          if (close != std::string_view::npos) {
            // The text between the braces is not checked here; RE2 rejects it if it is no valid
            // code point.
            out.append("\\x{").append(p.substr(i + 3, close - i - 3)).append("}");
            i = close + 1;
            continue;
          }
        } else if (i + 2 + digits <= p.size()) {
          std::string_view hex = p.substr(i + 2, digits);
          bool all_hex = true;
          for (char h : hex) all_hex = all_hex && is_hex(h);
          // With too few hex digits the escape falls through to the switch below and is copied as
          // it stands.
          if (all_hex) {
            out.append("\\x{").append(hex).append("}");
            i += 2 + digits;
            continue;
          }
        }
      }
      std::string_view repl;
      std::string built;
      switch (e) {
        case 'd':
          repl = "\\p{Nd}";
          break;
        case 'D':
          repl = "\\P{Nd}";
          break;
        case 's':
          built = in_class ? std::string(kSpaceItems) : "[" + std::string(kSpaceItems) + "]";
          repl = built;
          break;
        case 'w':
          built = in_class ? std::string(kWordItems) : "[" + std::string(kWordItems) + "]";
          repl = built;
          break;
        case 'S':
          // A negated set cannot be written as a list of members, so inside a class \S is passed
          // on unchanged; \W is handled alike.
          if (!in_class) {
            built = "[^" + std::string(kSpaceItems) + "]";
            repl = built;
          }
          break;
        case 'W':
          if (!in_class) {
            built = "[^" + std::string(kWordItems) + "]";
            repl = built;
          }
          break;
        default:
          break;
      }
      if (repl.empty()) {
        // Both characters go out together, so an escaped bracket such as "\[" never reaches the
        // class tracking below.
        out.append(p.substr(i, 2));
      } else {
        out.append(repl);
      }
      i += 2;
      continue;
    }
    // "(?<name>" is "(?P<name>" in RE2's syntax; "(?<=" and "(?<!" stay (and fail).
    if (!in_class && p.substr(i).starts_with("(?<") && i + 3 < p.size() && p[i + 3] != '=' &&
        p[i + 3] != '!') {
      out.append("(?P<");
      i += 3;
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      ++i;
      // A ']' right after '[' or '[^' is a literal member.
      if (i < p.size() && p[i] == '^') out += p[i++];
      if (i < p.size() && p[i] == ']') out += p[i++];
      continue;
    }
    if (in_class && c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      auto end = p.find(":]", i + 2);
      if (end != std::string_view::npos) {
        out.append(p.substr(i, end + 2 - i));
        i = end + 2;
        continue;
      }
    }
    if (in_class && c == ']') in_class = false;
    out += c;
    ++i;
  }
  return out;
}

SourceResult<std::unique_ptr<RE2>> compile_pattern(std::string_view pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_encoding(RE2::Options::EncodingUTF8);
  // Checked on the raw pattern before RE2 sees it; the translation adds no groups, so the depth
  // stays the same.
  if (nesting_depth(pattern) > kMaxNesting) {
    return source_fail(
        SourceError::regex(fmt::format("exceeds the nesting limit of {}", kMaxNesting)));
  }
  std::string translated = unicode_classes(pattern);
  auto re = std::make_unique<RE2>(translated, opts);
  if (!re->ok()) {
    // Report the error against the pattern as the user wrote it when possible.
    RE2 plain(std::string(pattern), opts);
    return source_fail(SourceError::regex(plain.ok() ? re->error() : plain.error()));
  }
  return re;
}

// Replaces every match, left to right. In the substitute, $1, $name, ${1} and ${name} insert
// groups, $$ gives one dollar sign, and a reference to a group that does not exist inserts
// nothing.
std::string replace_all(const RE2& re, std::string_view text, std::string_view substitute) {
  const int ngroups = re.NumberOfCapturingGroups();
  const auto& names = re.NamedCapturingGroups();

  // The substitute as literal pieces and group references (-1: a group that does not exist).
  struct Piece {
    std::string_view literal;
    // -2 marks a literal piece, -1 an unknown group, and 0 or more a group to insert.
    int group = -2;
  };
  auto group_index = [&](std::string_view name) -> int {
    std::size_t index = 0;
    auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), index);
    // The whole name must be digits to count as a number: "$1a" looks up a group named "1a", while
    // "${1}a" is group 1 followed by "a".
    if (!name.empty() && ec == std::errc() && ptr == name.data() + name.size()) {
      return index <= static_cast<std::size_t>(ngroups) ? static_cast<int>(index) : -1;
    }
    auto it = names.find(std::string(name));
    return it != names.end() ? it->second : -1;
  };
  std::vector<Piece> pieces;
  int highest = 0;  // only the groups referred to are asked of the matcher
  auto reference = [&](std::string_view name) {
    const int g = group_index(name);
    // An unknown group's -1 leaves this at 0 or above, so the whole match is still requested.
    highest = std::max(highest, g);
    pieces.push_back({{}, g});
  };
  std::string_view rest = substitute;
  while (!rest.empty()) {
    auto d = rest.find('$');
    if (d == std::string_view::npos) {
      pieces.push_back({rest});
      break;
    }
    if (d > 0) pieces.push_back({rest.substr(0, d)});
    rest.remove_prefix(d);
    if (rest.size() >= 2 && rest[1] == '$') {
      pieces.push_back({rest.substr(0, 1)});
      rest.remove_prefix(2);
      continue;
    }
    if (rest.size() >= 2 && rest[1] == '{') {
      auto close = rest.find('}', 2);
      if (close != std::string_view::npos) {
        reference(rest.substr(2, close - 2));
        rest.remove_prefix(close + 1);
        continue;
      }
    } else {
      std::size_t n = 1;
      while (n < rest.size() && is_name_char(rest[n])) ++n;
      if (n > 1) {
        reference(rest.substr(1, n - 1));
        rest.remove_prefix(n);
        continue;
      }
    }
    // A '$' that starts no reference, such as a last one or an unclosed "${", is kept as text.
    pieces.push_back({rest.substr(0, 1)});
    rest.remove_prefix(1);
  }

  const int nsub = highest + 1;
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(nsub));
  auto expand = [&](std::string& out) {
    for (const auto& piece : pieces) {
      if (piece.group == -2) {
        // A group that took no part in the match has a null data pointer and adds nothing.
        out.append(piece.literal);
      } else if (piece.group >= 0 && groups[static_cast<std::size_t>(piece.group)].data()) {
        const auto& sp = groups[static_cast<std::size_t>(piece.group)];
        out.append(sp.data(), sp.size());
      }
    }
  };

  std::string out;
  re2::StringPiece input(text.data(), text.size());
  std::size_t pos = 0;     // where the next search starts
  std::size_t copied = 0;  // text before this is already in `out`
  std::size_t last_end = std::string_view::npos;
  while (pos <= text.size()) {
    // Searching the full text from an offset, not a cut-off suffix, lets ^ and \b see what
    // precedes `pos`, and keeps the group pointers relative to `text`.
    if (!re.Match(input, pos, text.size(), RE2::UNANCHORED, groups.data(), nsub)) break;
    std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    std::size_t end = start + groups[0].size();
    // Replacing "a*" with "-" in "baac" gives "-b-c-": after "aa" ends at 3, the empty match at 3
    // is passed over and the next one counts at 4.
    if (start == end && start == last_end) {
      // An empty match where the last one ended: try again one character further on.
      if (start >= text.size()) break;
      pos = start + utf8_length(static_cast<unsigned char>(text[start]));
      continue;
    }
    out.append(text.substr(copied, start - copied));
    expand(out);
    copied = end;
    last_end = end;
    if (start == end) {
      if (end >= text.size()) break;
      // Steps over a whole character so that no match starts inside one. A truncated last sequence
      // can push `pos` beyond the end, which ends the loop.
      pos = end + utf8_length(static_cast<unsigned char>(text[end]));
      // Copy the skipped character as it is.
    } else {
      pos = end;
    }
  }
  // Adds the rest after the last match, or the entire text if nothing matched.
  out.append(text.substr(copied));
  return out;
}

}  // namespace quire::book_source
