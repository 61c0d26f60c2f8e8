/*
 * Turns constraints into rectangles measured in whole cells. The split first grants fixed sizes in
 * order, each capped by what is still free, then passes the leftover to the weighted parts through
 * share, and lastly lays the sizes end to end along the chosen axis. Centring does not use that
 * path; it sizes each axis on its own.
 */
#include "kit/draw/layout.h"

namespace quire::kit::draw {

namespace {

int fixed_size(const Constraint& c, int total) {
  switch (c.kind) {
    case Constraint::Kind::Length:
      return std::max(0, c.value);
    case Constraint::Kind::Percentage:
      // Multiplying before dividing keeps the fraction until the end: 50 percent of 7 gives 350 /
      // 100 = 3.
      return std::max(0, total * std::clamp(c.value, 0, 100) / 100);
    case Constraint::Kind::Min:
      return std::max(0, c.value);
    case Constraint::Kind::Fill:
      return 0;
  }
  return 0;
}

// Shares `amount` among the parts selected by `weights` (0 = not taking part),
// handing the rounding remainder to the first parts.
void share(std::vector<int>& sizes, const std::vector<int>& weights, int amount) {
  int total_weight = 0;
  for (int w : weights) total_weight += w;
  if (total_weight <= 0 || amount <= 0) return;
  int given = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // The product is widened so that it cannot overflow int. Sharing 10 by weights 1, 1, 1 gives 3
    // each, and the loop below makes that 4, 3, 3.
    int part = static_cast<int>(static_cast<long long>(amount) * weights[i] / total_weight);
    sizes[i] += part;
    given += part;
  }
  // Rounding down loses less than one cell per weighted part, so a single pass hands out the whole
  // remainder.
  for (std::size_t i = 0; i < sizes.size() && given < amount; ++i) {
    if (weights[i] > 0) {
      ++sizes[i];
      ++given;
    }
  }
}

}  // namespace

std::vector<Rect> split(Rect area, Direction direction, const std::vector<Constraint>& parts) {
  const bool vertical = direction == Direction::Vertical;
  const int total = std::max(0, vertical ? area.height : area.width);
  std::vector<int> sizes(parts.size());
  int used = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The cap keeps used from exceeding total: lengths 6 and 6 in 10 cells become 6 and 4.
    sizes[i] = std::min(fixed_size(parts[i], total), total - used);
    used += sizes[i];
  }
  const int left = total - used;
  std::vector<int> weights(parts.size(), 0);
  bool any_fill = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].kind == Constraint::Kind::Fill) {
      weights[i] = std::max(0, parts[i].value);
      any_fill = true;
    }
  }
  // A Fill of weight 0 still counts here, so Min parts then stay at their minimum.
  if (!any_fill) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (parts[i].kind == Constraint::Kind::Min) weights[i] = 1;
    }
  }
  share(sizes, weights, left);

  std::vector<Rect> out;
  out.reserve(parts.size());
  int pos = vertical ? area.y : area.x;
  for (int s : sizes) {
    out.push_back(vertical ? Rect{area.x, pos, area.width, s} : Rect{pos, area.y, s, area.height});
    pos += s;
  }
  return out;
}

Rect centered(Rect area, Constraint width, Constraint height) {
  auto size = [](const Constraint& c, int total) {
    return c.kind == Constraint::Kind::Percentage ? total * std::clamp(c.value, 0, 100) / 100
                                                  : std::clamp(c.value, 0, total);
  };
  int w = size(width, area.width), h = size(height, area.height);
  // An odd spare cell ends up right or below: width 3 in 10 starts at offset 3 and leaves 4.
  return Rect{area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h}.intersection(
      area);
}

}  // namespace quire::kit::draw
