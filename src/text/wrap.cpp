#include "text/wrap.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "text/line_break.h"
#include "text/utf8.h"
#include "text/width.h"

namespace quire::text {
namespace {

// The items of a paragraph are the pieces between break opportunities (slices of an
// over-long word among them); item k starts where item k - 1 ends. Trailing spaces hang
// past the line end.
using Item = BreakPiece;

struct Range {
  std::size_t begin, end;
};

struct Scratch {
  std::vector<BreakPiece> pieces;
  std::vector<Item> sliced;
  std::vector<std::int64_t> cost;
  std::vector<std::int64_t> pre;
  std::vector<std::uint32_t> window;
  std::vector<std::uint32_t> from;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Whether the paragraph fits on one line and holds no hard break.
bool fits_on_one_line(std::string_view p, int width) {
  int w = 0;
  std::size_t pos = 0;
  while (pos < p.size()) {
    char32_t c = decode_utf8_step(p, pos);
    if (c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0x2028 || c == 0x2029)
      return false;
    w += char_width(c);
    if (w > width) {
      // Spaces at the end hang past the line end.
      std::size_t end = p.size();
      while (end > 0 && p[end - 1] == ' ') --end;
      if (pos <= end) return false;
    }
  }
  return true;
}

// Appends the piece [begin, piece.end) to `items` in slices of at most `width` visible
// columns; zero-width characters stay with the character before them, and a single
// character wider than `width` gets a slice alone.
void slice_piece(std::string_view p, std::size_t begin, const BreakPiece& piece, int width,
                 std::vector<Item>& items) {
  std::size_t pos = begin;
  int cur = 0;
  while (pos < piece.content_end) {
    std::size_t next = pos;
    int cw = char_width(decode_utf8_step(p, next));
    if (cur + cw > width && cur > 0) {
      items.push_back({pos, pos, cur, 0, false});
      cur = 0;
    }
    cur += cw;
    pos = next;
  }
  items.push_back({piece.end, piece.content_end, cur, piece.space, piece.mandatory});
}

// Minimum raggedness over items [first, last): the sum over all lines but the last of
// the square of the unused columns. Ties go to the longer line. Appends the chosen
// lines to `out`.
void fit(const std::vector<Item>& items, std::size_t first, std::size_t last, int width, Scratch& s,
         std::vector<Range>* out, std::size_t& count) {
  const std::size_t n = last - first;
  if (n == 0) return;
  constexpr std::int64_t inf = std::numeric_limits<std::int64_t>::max() / 4;
  // pre[i]: columns of items [0, i) with their spaces; a line [i, j) shows
  // pre[j - 1] + width[j - 1] - pre[i] columns.
  s.pre.resize(n + 1);
  s.pre[0] = 0;
  for (std::size_t k = 0; k < n; ++k)
    s.pre[k + 1] = s.pre[k] + items[first + k].width + items[first + k].space;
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
    auto penalty = [&](std::size_t i) -> std::int64_t {
      if (j == n) return 0;
      const std::int64_t slack = w - (right - s.pre[i]);
      return slack > 0 ? slack * slack : 0;  // below 0 only for a too-wide last item
    };
    std::int64_t best = inf;
    std::size_t arg = lo;
    // The first few starts without the early exit (the best is nearly always among
    // them), then the rest while they can still win.
    std::size_t i = lo;
    for (const std::size_t stop = std::min(j, lo + 4); i < stop; ++i) {
      const std::int64_t c = s.cost[i] + penalty(i);
      arg = c < best ? i : arg;
      best = c < best ? c : best;
    }
    for (; i < j; ++i) {
      const std::int64_t pen = penalty(i);
      if (floor + pen >= best) break;
      const std::int64_t c = s.cost[i] + pen;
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
    const std::size_t a = first + s.from[j];
    const std::size_t begin = a == 0 ? 0 : items[a - 1].end;
    (*out)[--k] = {begin, items[first + j - 1].content_end};
  }
}

// Wraps one paragraph (no '\n'); appends line ranges to `out` when given.
std::size_t wrap_paragraph(std::string_view p, int width, std::vector<Range>* out, bool greedy) {
  if (fits_on_one_line(p, width)) {
    std::size_t end = p.size();
    while (end > 0 && p[end - 1] == ' ') --end;
    if (out) out->push_back({0, end});
    return 1;
  }
  Scratch& s = scratch();
  line_break_pieces(p, s.pieces);
  const std::vector<Item>* items = &s.pieces;
  if (std::any_of(s.pieces.begin(), s.pieces.end(),
                  [&](const BreakPiece& b) { return b.width > width; })) {
    s.sliced.clear();
    std::size_t prev = 0;
    for (const auto& piece : s.pieces) {
      if (piece.width <= width) {
        s.sliced.push_back(piece);
      } else {
        slice_piece(p, prev, piece, width, s.sliced);
      }
      prev = piece.end;
    }
    items = &s.sliced;
  }
  auto begin_of = [&](std::size_t k) { return k == 0 ? std::size_t{0} : (*items)[k - 1].end; };
  const std::vector<Item>& it = *items;
  std::size_t count = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < it.size(); ++i) {
    if (!it[i].mandatory && i + 1 < it.size()) continue;
    if (greedy) {
      std::size_t start = first;
      int line = 0;
      for (std::size_t k = first; k <= i; ++k) {
        if (k > start && line + it[k].width > width) {
          if (out) out->push_back({begin_of(start), it[k - 1].content_end});
          ++count;
          start = k;
          line = 0;
        }
        line += it[k].width + it[k].space;
      }
      if (out) out->push_back({begin_of(start), it[i].content_end});
      ++count;
    } else {
      fit(it, first, i + 1, width, s, out, count);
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
  for_each_paragraph(
      text, [&](std::string_view p) { count += wrap_paragraph(p, width, nullptr, false); });
  return count;
}

}  // namespace quire::text
