#include "kit/term/frame_writer.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "kit/term/terminal.h"

namespace quire::kit::term {

using draw::Buffer;
using draw::Cell;
using draw::Color;
using draw::Modifier;

namespace {

// A symbol is written as it is only when no byte of it is a control character
// (C0, DEL, or a C1 character in its UTF-8 form).
bool clean(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < s.size()) {
      unsigned char n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n < 0xA0) return false;
    }
  }
  return true;
}

std::uint64_t pack(const Color& k) {
  return (static_cast<std::uint64_t>(k.kind) << 24 | std::uint64_t(k.index) << 16) ^
         (std::uint64_t(k.r) << 40 | std::uint64_t(k.g) << 48 | std::uint64_t(k.b) << 56);
}

std::uint64_t row_hash(const Buffer& b, int y) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = 0;
  for (int x = b.area().x; x < b.area().right(); ++x) {
    const Cell& c = b.at(x, y);
    std::string_view sym = c.symbol();
    std::uint64_t s = sym.size();
    for (unsigned char ch : sym) s = (s << 8 | ch) ^ (s >> 56);
    h = (h ^ s) * kMul;
    h = (h ^ pack(c.fg) ^ (pack(c.bg) << 1)) * kMul;
    h = (h ^ pack(c.underline_color) ^ (std::uint64_t(c.modifier.bits) << 8) ^
         std::uint64_t(c.width())) *
        kMul;
  }
  return h;
}

bool rows_equal(const Buffer& a, int ya, const Buffer& b, int yb) {
  for (int x = a.area().x; x < a.area().right(); ++x) {
    if (!(a.at(x, ya) == b.at(x, yb))) return false;
  }
  return true;
}

constexpr std::pair<std::uint16_t, int> kModifierCodes[] = {
    {Modifier::BOLD, 1},       {Modifier::DIM, 2},        {Modifier::ITALIC, 3},
    {Modifier::UNDERLINED, 4}, {Modifier::SLOW_BLINK, 5}, {Modifier::RAPID_BLINK, 6},
    {Modifier::REVERSED, 7},   {Modifier::HIDDEN, 8},     {Modifier::CROSSED_OUT, 9},
};

void append_int(std::string& out, int v) {
  char buf[12];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void add_param(std::string& params, int v) {
  if (!params.empty()) params += ';';
  append_int(params, v);
}

// "38;5;n" style parameters: the parts joined by ';'.
void add_params(std::string& params, std::initializer_list<int> parts) {
  for (int p : parts) add_param(params, p);
}

}  // namespace

ColorMode color_mode_from_env() {
  return Terminal::truecolor() ? ColorMode::TrueColor : ColorMode::Palette256;
}

int nearest_palette_index(int r, int g, int b) {
  static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
  auto nearest_level = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
      if (std::abs(kLevels[i] - v) < std::abs(kLevels[best] - v)) best = i;
    }
    return best;
  };
  auto dist = [&](int r2, int g2, int b2) {
    return (r - r2) * (r - r2) + (g - g2) * (g - g2) + (b - b2) * (b - b2);
  };
  int ri = nearest_level(r), gi = nearest_level(g), bi = nearest_level(b);
  int cube = 16 + 36 * ri + 6 * gi + bi;
  int cube_d = dist(kLevels[ri], kLevels[gi], kLevels[bi]);
  // Grey ramp 232-255: 8, 18, ..., 238.
  int avg = (r + g + b) / 3;
  int gi2 = avg <= 8 ? 0 : avg >= 238 ? 23 : (avg - 8 + 5) / 10;
  int grey = 8 + 10 * gi2;
  return dist(grey, grey, grey) < cube_d ? 232 + gi2 : cube;
}

void FrameWriter::color_params(const Color& c, int base, std::string& params) const {
  // base: 30 foreground, 40 background, 50 underline
  switch (c.kind) {
    case Color::Kind::Reset:
      add_param(params, base == 50 ? 59 : base + 9);
      return;
    case Color::Kind::Named:
      if (base == 50) {
        add_params(params, {58, 5, c.index});
      } else {
        add_param(params, c.index < 8 ? base + c.index : base + 60 + (c.index - 8));
      }
      return;
    case Color::Kind::Indexed:
      add_params(params, {base + 8, 5, c.index});
      return;
    case Color::Kind::Rgb:
      if (mode_ == ColorMode::TrueColor) {
        add_params(params, {base + 8, 2, c.r, c.g, c.b});
      } else {
        add_params(params, {base + 8, 5, nearest_palette_index(c.r, c.g, c.b)});
      }
      return;
  }
}

void FrameWriter::reset_pen(std::string& out) {
  if (pen_ == Pen{}) return;
  out += "\x1b[0m";
  pen_ = Pen{};
}

void FrameWriter::set_pen(const Cell& c, std::string& out) {
  Pen want{c.fg, c.bg, c.underline_color, c.modifier};
  if (want == pen_) return;
  std::string params;
  if ((pen_.modifier.bits & ~want.modifier.bits) != 0) {
    // Some attribute goes off: start from a clean pen.
    params = "0";
    pen_ = Pen{};
  }
  for (const auto& [bit, code] : kModifierCodes) {
    if ((want.modifier.bits & bit) && !(pen_.modifier.bits & bit)) add_param(params, code);
  }
  if (!(want.fg == pen_.fg)) color_params(want.fg, 30, params);
  if (!(want.bg == pen_.bg)) color_params(want.bg, 40, params);
  if (!(want.underline == pen_.underline)) color_params(want.underline, 50, params);
  pen_ = want;
  if (!params.empty()) {
    out += "\x1b[";
    out += params;
    out += 'm';
  }
}

void FrameWriter::move_to(int x, int y, std::string& out) {
  if (x == cx_ && y == cy_) return;
  out += "\x1b[";
  append_int(out, y + 1);
  out += ';';
  append_int(out, x + 1);
  out += 'H';
  cx_ = x;
  cy_ = y;
}

void FrameWriter::scroll_rows(const Buffer& next, std::string& out) {
  const int h = next.area().height, top = next.area().y;
  if (h < 3) return;
  // Cheap test first: does some sample row of the new frame appear elsewhere in the
  // last one? Without that no block of rows moved worth the scroll.
  bool moved = false;
  for (int sample : {h / 4, h / 2, (3 * h) / 4}) {
    for (int y = 0; y < h && !moved; ++y) {
      moved = y != sample && rows_equal(next, top + sample, last_, top + y);
    }
    if (moved) break;
  }
  if (!moved) {
    last_hashes_.clear();
    next_hashes_.clear();
    return;
  }
  // The hashes of the last frame were taken when it was the next one.
  std::vector<std::uint64_t>& old_h = last_hashes_;
  std::vector<std::uint64_t>& new_h = next_hashes_;
  new_h.resize(h);
  for (int y = 0; y < h; ++y) new_h[y] = row_hash(next, top + y);
  if (old_h.size() != static_cast<std::size_t>(h)) {
    old_h.resize(h);
    for (int y = 0; y < h; ++y) old_h[y] = row_hash(last_, top + y);
  }
  // Find the shift k and the run of new rows [a, b] with new[y] == old[y + k] that
  // saves the most rows not already equal in place.
  int best_k = 0, best_a = 0, best_b = -1, best_gain = 1;
  for (int k = -(h - 1); k <= h - 1; ++k) {
    if (k == 0) continue;
    int y0 = std::max(0, -k), y1 = std::min(h, h - k);
    int run_start = -1, gain = 0;
    for (int y = y0; y <= y1; ++y) {
      bool match = y < y1 && new_h[y] == old_h[y + k];
      if (match) {
        if (run_start < 0) {
          run_start = y;
          gain = 0;
        }
        if (new_h[y] != old_h[y]) ++gain;
      } else if (run_start >= 0) {
        if (gain > best_gain) {
          best_gain = gain;
          best_k = k;
          best_a = run_start;
          best_b = y - 1;
        }
        run_start = -1;
      }
    }
  }
  if (best_k == 0) return;
  for (int y = best_a; y <= best_b; ++y) {
    if (!rows_equal(next, top + y, last_, top + y + best_k)) return;  // a hash collision
  }
  last_hashes_.clear();  // the rows move; taken again from the next frame
  // The region holds the source and destination rows; scrolling it by |k| moves the
  // old rows onto the new places and blanks the rows it uncovers.
  const int k = best_k;
  const int region_top = k > 0 ? best_a : best_a + k;
  const int region_bottom = k > 0 ? best_b + k : best_b;
  reset_pen(out);
  out += "\x1b[";
  append_int(out, top + region_top + 1);
  out += ';';
  append_int(out, top + region_bottom + 1);
  out += "r\x1b[";
  append_int(out, k > 0 ? k : -k);
  out += k > 0 ? 'S' : 'T';
  out += "\x1b[r";
  cx_ = cy_ = -1;
  // What the screen holds now: the moved rows are those of the next frame, the rows
  // the scroll uncovered are blank, the others are as before.
  const int w = last_.area().width, x0 = last_.area().x;
  const int n = k > 0 ? k : -k;
  const int blank_from = k > 0 ? region_bottom - n + 1 : region_top;
  for (int y = blank_from; y < blank_from + n; ++y) {
    for (int x = x0; x < x0 + w; ++x) last_.at(x, top + y).reset();
  }
  for (int y = best_a; y <= best_b; ++y) {
    std::copy_n(&next.at(x0, top + y), w, &last_.at(x0, top + y));
    settled_rows_[y] = true;
  }
}

void FrameWriter::write_cells(const Buffer& next, std::string& out) {
  const draw::Rect a = next.area();
  for (int y = a.y; y < a.bottom(); ++y) {
    if (settled_rows_[y - a.y]) continue;  // moved into place by a scroll
    int covered_until = a.x;               // columns taken by a wide character just written
    for (int x = a.x; x < a.right(); ++x) {
      const Cell& c = next.at(x, y);
      Cell& shown = last_.at(x, y);
      if (c == shown) continue;
      // The second half of a wide character is on screen with its first half.
      const bool covered =
          x < covered_until || (c.is_continuation() && x > a.x && next.at(x - 1, y).width() == 2);
      if (!covered) {
        move_to(x, y, out);
        set_pen(c, out);
        if (c.is_continuation()) {
          out += ' ';
          cx_ += 1;
        } else {
          out += clean(c.symbol()) ? c.symbol() : draw::kReplacement;
          cx_ += c.width();
          covered_until = x + c.width();
        }
      }
      shown = c;
    }
  }
}

std::string FrameWriter::diff(const Buffer& next) {
  std::string out;
  settled_rows_.assign(static_cast<std::size_t>(std::max(0, next.area().height)), false);
  if (!valid_ || !(last_.area() == next.area())) {
    pen_ = Pen{};
    out += "\x1b[0m\x1b[2J";
    last_.resize(next.area());
    last_hashes_.clear();
    next_hashes_.clear();
    cx_ = cy_ = -1;
    valid_ = true;
  } else {
    scroll_rows(next, out);
  }
  write_cells(next, out);  // leaves last_ equal to next
  reset_pen(out);
  last_hashes_.swap(next_hashes_);
  if (last_hashes_.size() != static_cast<std::size_t>(next.area().height)) last_hashes_.clear();
  return out;
}

}  // namespace quire::kit::term
