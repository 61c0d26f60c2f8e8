#include "kit/draw/paragraph.h"

#include <algorithm>

#include "text/wrap.h"

namespace quire::kit::draw {

std::vector<Line> lines_of(std::string_view text, Style style) {
  std::vector<Line> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view piece =
        text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    // Only a "\r" that ends a line break goes, as the text wrapper has it.
    if (nl != std::string_view::npos && !piece.empty() && piece.back() == '\r')
      piece.remove_suffix(1);
    out.emplace_back(std::string(piece), style);
    // A final line break ends the last line; it does not start another.
    if (nl == std::string_view::npos || nl + 1 == text.size()) break;
    start = nl + 1;
  }
  return out;
}

std::vector<Line> wrap_line(const Line& line, int width) {
  const std::string plain = line.plain();
  if (plain.empty()) return {Line{}};  // an empty line still takes a row
  const auto pieces = text::wrap_lines(plain, width);
  // Byte offset where each span starts in `plain`.
  std::vector<std::size_t> starts;
  std::size_t off = 0;
  for (const auto& s : line.spans) {
    starts.push_back(off);
    off += s.text.size();
  }
  std::vector<Line> out;
  out.reserve(pieces.size());
  std::size_t cursor = 0;
  for (const auto& piece : pieces) {
    Line l;
    l.style = line.style;
    l.alignment = line.alignment;
    std::size_t at = plain.find(piece, cursor);
    if (at == std::string::npos || line.spans.size() <= 1) {
      // One span (or a piece the wrapper changed): the first span's style throughout.
      l.spans.emplace_back(piece, line.spans.empty() ? Style{} : line.spans.front().style);
      if (at != std::string::npos) cursor = at + piece.size();
      out.push_back(std::move(l));
      continue;
    }
    const std::size_t end = at + piece.size();
    for (std::size_t i = 0; i < line.spans.size(); ++i) {
      std::size_t s0 = starts[i], s1 = s0 + line.spans[i].text.size();
      std::size_t a = std::max(s0, at), b = std::min(s1, end);
      if (a < b) l.spans.emplace_back(plain.substr(a, b - a), line.spans[i].style);
    }
    cursor = end;
    out.push_back(std::move(l));
  }
  return out;
}

namespace {
std::size_t wrapped_rows(const Line& line, int width) {
  const std::string plain = line.plain();
  return plain.empty() ? 1 : text::wrapped_line_count(plain, width);
}
}  // namespace

std::size_t Paragraph::line_count(int width) const {
  if (!wrap_) return lines_.size();
  std::size_t n = 0;
  for (const auto& l : lines_) n += wrapped_rows(l, width);
  return n;
}

void Paragraph::render(Rect area, Buffer& buf) const {
  const Rect text_area = render_framed(area, buf, style_, block_);
  if (text_area.empty()) return;
  int row = -scroll_;
  auto draw = [&](const Line& l) {
    if (row >= 0 && row < text_area.height) {
      render_line(buf, text_area.row(row), l, alignment_);
    }
    ++row;
  };
  for (const auto& line : lines_) {
    if (row >= text_area.height) break;
    if (!wrap_) {
      draw(line);
      continue;
    }
    // Lines wholly above the visible rows only need counting.
    if (row < 0) {
      int n = static_cast<int>(wrapped_rows(line, text_area.width));
      if (row + n <= 0) {
        row += n;
        continue;
      }
    }
    for (const auto& w : wrap_line(line, text_area.width)) draw(w);
  }
}

}  // namespace quire::kit::draw
