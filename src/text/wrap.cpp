#include "text/wrap.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "text/line_break.h"
#include "text/utf8.h"
#include "text/width.h"

namespace quire::text {
namespace {

// A piece of a paragraph that is never broken: the text up to a break opportunity
// (or a slice of an over-long word). Trailing spaces hang past the line end.
struct Item {
  std::size_t begin, end;  // bytes of the paragraph, spaces included
  std::size_t content_end;  // end of the visible part (before trailing spaces)
  int width;                // columns of the visible part
  int space;                // columns of the trailing spaces
  bool hard;                // a mandatory break follows
};

struct Range {
  std::size_t begin, end;
};

struct Scratch {
  std::vector<BreakOpportunity> breaks;
  std::vector<Item> items;
  std::vector<std::int64_t> cost;
  std::vector<std::int64_t> pre;
  std::vector<std::uint32_t> window;
  std::vector<std::uint32_t> from;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

bool has_hard_break_char(std::string_view p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '\r' || c == '\v' || c == '\f') return true;
    if (c == 0xC2 && i + 1 < p.size() && static_cast<unsigned char>(p[i + 1]) == 0x85) return true;
    if (c == 0xE2 && i + 2 < p.size() && static_cast<unsigned char>(p[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(p[i + 2]) == 0xA8 || static_cast<unsigned char>(p[i + 2]) == 0xA9))
      return true;
  }
  return false;
}

// Splits the segment [begin, end) into items, slicing a visible part wider than `width`.
void add_segment(std::string_view p, std::size_t begin, std::size_t end, bool hard, int width,
                 std::vector<Item>& items) {
  std::size_t content_end = end;
  while (content_end > begin && p[content_end - 1] == ' ') --content_end;
  int space = static_cast<int>(end - content_end);
  int w = display_width(p.substr(begin, content_end - begin));
  if (w <= width) {
    items.push_back({begin, end, content_end, w, space, hard});
    return;
  }
  // Over-long word: slices of at most `width` columns; zero-width characters stay with
  // the character before them. A single character wider than `width` gets a slice alone.
  std::size_t start = begin, pos = begin;
  int cur = 0;
  while (pos < content_end) {
    std::size_t next = pos;
    int cw = char_width(decode_utf8_step(p, next));
    if (cur + cw > width && cur > 0) {
      items.push_back({start, pos, pos, cur, 0, false});
      start = pos;
      cur = 0;
    }
    cur += cw;
    pos = next;
  }
  items.push_back({start, end, content_end, cur, space, hard});
}

// Minimum raggedness over items [first, last): the sum over all lines but the last of
// the square of the unused columns. Ties go to the longer line. Appends the chosen
// lines to `out`.
void fit(const std::vector<Item>& items, std::size_t first, std::size_t last, int width,
         Scratch& s, std::vector<Range>* out, std::size_t& count) {
  const std::size_t n = last - first;
  if (n == 0) return;
  constexpr std::int64_t inf = std::numeric_limits<std::int64_t>::max() / 4;
  // pre[i]: columns of items [0, i) with their spaces; a line [i, j) shows
  // pre[j - 1] + width[j - 1] - pre[i] columns.
  s.pre.resize(n + 1);
  s.pre[0] = 0;
  for (std::size_t k = 0; k < n; ++k) s.pre[k + 1] = s.pre[k] + items[first + k].width + items[first + k].space;
  s.cost.resize(n + 1);
  s.from.resize(n + 1);
  s.cost[0] = 0;
  const std::int64_t w = width;
  std::size_t lo = 0;  // first item that can start a line ending at j; grows with j
  // Indices of [lo, j) with increasing cost: the front is the window's least cost.
  s.window.resize(n);
  std::size_t head = 0, tail = 0;
  for (std::size_t j = 1; j <= n; ++j) {
    const std::int64_t right = s.pre[j - 1] + items[first + j - 1].width;
    while (lo < j - 1 && right - s.pre[lo] > w) ++lo;
    while (tail > head && s.cost[s.window[tail - 1]] >= s.cost[j - 1]) --tail;
    s.window[tail++] = static_cast<std::uint32_t>(j - 1);
    while (s.window[head] < lo) ++head;
    const std::int64_t floor = s.cost[s.window[head]];
    // Longer lines first. The penalty grows as lines get shorter, so once the least
    // cost of the window plus the penalty reaches the best, no later start can win.
    std::int64_t best = inf;
    std::size_t arg = lo;
    for (std::size_t i = lo; i < j; ++i) {
      std::int64_t penalty = 0;
      if (j < n) {
        const std::int64_t slack = w - (right - s.pre[i]);
        penalty = slack > 0 ? slack * slack : 0;  // below 0 only for a too-wide last item
      }
      if (floor + penalty >= best) break;
      const std::int64_t c = s.cost[i] + penalty;
      if (c < best) {
        best = c;
        arg = i;
      }
    }
    s.cost[j] = best;
    s.from[j] = static_cast<std::uint32_t>(arg);
  }
  std::size_t lines = 0;
  for (std::size_t j = n; j > 0; j = s.from[j]) ++lines;
  count += lines;
  if (!out) return;
  std::size_t at = out->size();
  out->resize(at + lines);
  std::size_t k = at + lines;
  for (std::size_t j = n; j > 0; j = s.from[j]) {
    const Item& a = items[first + s.from[j]];
    const Item& b = items[first + j - 1];
    (*out)[--k] = {a.begin, b.content_end};
  }
}

// Wraps one paragraph (no '\n'); appends line ranges to `out` when given.
std::size_t wrap_paragraph(std::string_view p, int width, std::vector<Range>* out, bool greedy) {
  if (p.empty() || (!has_hard_break_char(p) && display_width(p) <= width)) {
    std::size_t end = p.size();
    while (end > 0 && p[end - 1] == ' ') --end;
    if (out) out->push_back({0, end});
    return 1;
  }
  Scratch& s = scratch();
  line_break_opportunities(p, s.breaks);
  s.items.clear();
  std::size_t prev = 0;
  for (const auto& b : s.breaks) {
    add_segment(p, prev, b.offset, b.mandatory, width, s.items);
    prev = b.offset;
  }
  std::size_t count = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < s.items.size(); ++i) {
    if (!s.items[i].hard && i + 1 < s.items.size()) continue;
    if (greedy) {
      std::size_t start = first;
      int line = 0;
      for (std::size_t k = first; k <= i; ++k) {
        const Item& it = s.items[k];
        if (k > start && line + it.width > width) {
          if (out) out->push_back({s.items[start].begin, s.items[k - 1].content_end});
          ++count;
          start = k;
          line = 0;
        }
        line += it.width + it.space;
      }
      if (out) out->push_back({s.items[start].begin, s.items[i].content_end});
      ++count;
    } else {
      fit(s.items, first, i + 1, width, s, out, count);
    }
    first = i + 1;
  }
  return count;
}

// The lines of a text: split at "\n" (a "\r" before it removed); a final line break
// ends the last line rather than starting an empty one, so "" has no lines.
template <class F>
void for_each_paragraph(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      f(text.substr(start));
      return;
    }
    std::size_t e = nl;
    if (e > start && text[e - 1] == '\r') --e;
    f(text.substr(start, e - start));
    start = nl + 1;
  }
}

std::vector<std::string> wrap_impl(std::string_view text, int width, bool greedy) {
  width = std::max(width, 1);
  std::vector<std::string> lines;
  std::vector<Range> ranges;
  for_each_paragraph(text, [&](std::string_view p) {
    ranges.clear();
    wrap_paragraph(p, width, &ranges, greedy);
    for (const auto& r : ranges) lines.emplace_back(p.substr(r.begin, r.end - r.begin));
  });
  return lines;
}

}  // namespace

std::vector<std::string> wrap_lines(std::string_view text, int width) {
  return wrap_impl(text, width, false);
}

std::vector<std::string> wrap_lines_greedy(std::string_view text, int width) {
  return wrap_impl(text, width, true);
}

std::size_t wrapped_line_count(std::string_view text, int width) {
  width = std::max(width, 1);
  std::size_t count = 0;
  for_each_paragraph(text, [&](std::string_view p) { count += wrap_paragraph(p, width, nullptr, false); });
  return count;
}

}  // namespace quire::text
