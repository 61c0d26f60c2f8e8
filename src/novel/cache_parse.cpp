/*
 * Reads one cache record in a single forward pass, with a cursor p_ that each helper moves past
 * what it accepts. record() walks the top-level object and writes into the caller's struct as it
 * goes, using the typed readers for known keys and skip_value() for the others. There is no
 * backtracking: the first helper to return false ends the whole parse. Bounds are checked against
 * end_, since the text need not end in a zero byte.
 */
#include "novel/cache_parse.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "novel/local_novel.h"
#include "text/utf8.h"

namespace quire::novel {
namespace {

class Parser {
 public:
  // Keeps pointers into t, whose bytes must outlive the parser.
  explicit Parser(std::string_view t) : p_(t.data()), end_(t.data() + t.size()) {}

  bool record(LocalNovelCache& out) {
    // One bit per required key: 1 chapters, 2 encoding, 4 current_chapter, 8 line_percent, 16
    // path. A repeated key sets its bit again, and its later value wins.
    unsigned seen = 0;
    // The optional fields are cleared first, so a key absent from the text leaves them empty even
    // when out was used before.
    out.file_size.reset();
    out.file_mtime_ns.reset();
    out.heading_pattern.reset();
    out.heading_regex.reset();
    ws();
    if (!eat('{')) return false;
    ws();
    if (peek() == '}') return false;  // keys are required
    std::string key;
    while (true) {
      ws();
      if (!string(key)) return false;
      ws();
      if (!eat(':')) return false;
      ws();
      if (key == "chapters") {
        if (!chapters(out)) return false;
        seen |= 1;
      } else if (key == "encoding") {
        if (!string(out.encoding)) return false;
        seen |= 2;
      } else if (key == "current_chapter") {
        std::uint64_t v;
        if (!unsigned_integer(v)) return false;
        out.current_chapter = static_cast<std::size_t>(v);
        seen |= 4;
      } else if (key == "line_percent") {
        if (!number(out.line_percent)) return false;
        seen |= 8;
      } else if (key == "path") {
        if (!string(out.path)) return false;
        seen |= 16;
      } else if (key == "file_size") {
        std::uint64_t v;
        if (!unsigned_integer(v)) return false;
        out.file_size = v;
      } else if (key == "file_mtime_ns") {
        std::int64_t v;
        if (!signed_integer(v)) return false;
        out.file_mtime_ns = v;
      } else if (key == "heading_pattern") {
        if (!string(out.heading_pattern.emplace())) return false;
      } else if (key == "heading_regex") {
        if (!string(out.heading_regex.emplace())) return false;
      } else if (!skip_value(0)) {
        return false;
      }
      ws();
      // After a comma the loop asks for another key, so a trailing comma before the closing brace
      // fails.
      if (eat(',')) continue;
      if (eat('}')) break;
      return false;
    }
    ws();
    // 31 is 1 + 2 + 4 + 8 + 16, so all five required keys were seen. Anything but white space
    // after the closing brace fails as well.
    return p_ == end_ && seen == 31;
  }

 private:
  // The zero byte given at the end matches no character the callers test for, so they need no
  // separate end check.
  char peek() const { return p_ < end_ ? *p_ : '\0'; }
  bool eat(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Reads an array of pairs, each a string and an unsigned integer; an empty array is accepted.
  // Each entry is appended before it is parsed, so a failure can leave a partly filled last one.
  bool chapters(LocalNovelCache& out) {
    out.chapters.clear();
    if (!eat('[')) return false;
    ws();
    if (eat(']')) return true;
    while (true) {
      ws();
      if (!eat('[')) return false;
      ws();
      auto& entry = out.chapters.emplace_back();
      if (!string(entry.first)) return false;
      ws();
      if (!eat(',')) return false;
      ws();
      if (!unsigned_integer(entry.second)) return false;
      ws();
      if (!eat(']')) return false;
      ws();
      if (eat(',')) continue;
      return eat(']');
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Reads four hex digits as one UTF-16 code unit, highest digit first: 4e2d gives 0x4E2D. The
  // cursor moves only when all four are valid.
  bool unit(std::uint32_t& u) {
    if (end_ - p_ < 4) return false;
    u = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(p_[i]);
      if (h < 0) return false;
      u = u << 4 | static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  // A string: no raw control characters, valid UTF-8, the JSON escapes.
  bool string(std::string& out) {
    out.clear();
    if (!eat('"')) return false;
    while (true) {
      // Plain ASCII is copied a run at a time. The run stops at a quote, a backslash, a control
      // character or a byte from 0x80 up, each handled below.
      const char* run = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20 &&
             static_cast<unsigned char>(*p_) < 0x80)
        ++p_;
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ >= end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        // Decodes one character only to validate it, then copies its original bytes; pos comes
        // back as their count.
        std::size_t pos = 0;
        bool bad = false;
        std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
        text::decode_utf8_step(rest, pos, &bad);
        if (bad) return false;
        out.append(p_, pos);
        p_ += pos;
        continue;
      }
      ++p_;  // backslash
      if (p_ >= end_) return false;
      const char e = *p_++;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t u;
          if (!unit(u)) return false;
          // A low surrogate cannot come first, and a high one must be followed directly by a
          // second escape holding a low one.
          if (u >= 0xDC00 && u <= 0xDFFF) return false;
          if (u >= 0xD800 && u <= 0xDBFF) {
            std::uint32_t low;
            if (!eat('\\') || !eat('u') || !unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
            // Joins the pair into one code point: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          }
          text::append_utf8(out, u);
          break;
        }
        default:
          return false;
      }
    }
  }

  // The extent of a JSON number at p_, checked against the grammar.
  bool number_token(std::string_view& token, bool& integer) {
    const char* start = p_;
    integer = true;
    eat('-');
    // A leading zero ends the integer part. In 012 the token is just 0, and the caller then fails
    // on the 1 where it expects a comma or a closing bracket.
    if (eat('0')) {
    } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    if (eat('.')) {
      // The flag records how the number is written, not its value: 1.0 and 1e3 are whole but clear
      // it, so the integer readers refuse them.
      integer = false;
      if (!(p_ < end_ && *p_ >= '0' && *p_ <= '9')) return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (!eat('+')) eat('-');
      if (!(p_ < end_ && *p_ >= '0' && *p_ <= '9')) return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    token = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  // The token is checked first because from_chars alone would accept 007. A minus is refused even
  // in -0, and a value above 64 bits fails through ec instead of wrapping.
  bool unsigned_integer(std::uint64_t& v) {
    std::string_view token;
    bool integer;
    if (!number_token(token, integer) || !integer || token.front() == '-') return false;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    return ec == std::errc() && ptr == token.data() + token.size();
  }

  bool signed_integer(std::int64_t& v) {
    std::string_view token;
    bool integer;
    if (!number_token(token, integer) || !integer) return false;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    return ec == std::errc() && ptr == token.data() + token.size();
  }

  bool number(double& v) {
    std::string_view token;
    bool integer;
    if (!number_token(token, integer)) return false;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    // from_chars gives the same code for 1e-400 and 1e400 and leaves v unset, so strtod() tells
    // them apart: a result near zero passes, infinity fails.
    if (ec == std::errc::result_out_of_range) {
      // Too small rounds towards zero as in the general reader; too large fails in both.
      v = std::strtod(std::string(token).c_str(), nullptr);
      if (!std::isfinite(v)) return false;
    } else if (ec != std::errc() || ptr != token.data() + token.size()) {
      return false;
    }
    // An integer token is an integer converted to a float: -0 is plain 0.
    if (integer && v == 0) v = 0;
    return true;
  }

  // The length test comes first, so a word cut short by the end of the text is not read past it.
  // What follows the word is left to the caller: in truex, the x fails where a comma or bracket is
  // due.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  // Checks an unknown key's value by the same string and number rules as known ones, then drops
  // it. depth starts at 0 and grows by one per array or object; a value at depth 65 fails, which
  // bounds the recursion.
  bool skip_value(int depth) {
    if (depth > 64) return false;
    ws();
    std::string scratch;
    switch (peek()) {
      case '"':
        return string(scratch);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      case '[':
        ++p_;
        ws();
        if (eat(']')) return true;
        while (true) {
          if (!skip_value(depth + 1)) return false;
          ws();
          if (eat(',')) continue;
          return eat(']');
        }
      case '{':
        ++p_;
        ws();
        if (eat('}')) return true;
        while (true) {
          ws();
          if (!string(scratch)) return false;
          ws();
          if (!eat(':') || !skip_value(depth + 1)) return false;
          ws();
          if (eat(',')) continue;
          return eat('}');
        }
      default: {
        // A number out of a double's range fails the general parser even here, so
        // such a text is left to it.
        double scratch_number;
        return number(scratch_number);
      }
    }
  }

  const char* p_;
  const char* end_;
};

}  // namespace

// On false, out may already hold some of the record's fields, so the caller must not rely on it.
bool parse_cache_quickly(std::string_view text, LocalNovelCache& out) {
  return Parser(text).record(out);
}

}  // namespace quire::novel
