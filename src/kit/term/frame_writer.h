#pragma once
// Turns frames of cells into the bytes that update the terminal: only the cells that
// changed, with SGR sequences for colours and attributes.
#include <cstdint>
#include <string>
#include <vector>

#include "kit/draw/buffer.h"

namespace quire::kit::term {

// How RGB colours go out: as 24-bit colour, or as the nearest entry of the 256-colour
// palette for terminals that do not announce true colour.
enum class ColorMode { TrueColor, Palette256 };

// TrueColor when COLORTERM is "truecolor" or "24bit".
ColorMode color_mode_from_env();

// The nearest entry of the xterm 256-colour cube and grey ramp (16-255).
int nearest_palette_index(int r, int g, int b);

class FrameWriter {
 public:
  explicit FrameWriter(ColorMode mode = ColorMode::TrueColor) : mode_(mode) {}

  // The bytes that change the screen from the last frame to `next`. The first frame,
  // and every frame of another size, clears the screen and paints everything.
  // Rows that moved up or down as a block are moved with a scroll region first.
  // Symbols holding control characters are written as U+FFFD.
  std::string diff(const draw::Buffer& next);
  // Forgets the screen contents, so the next frame is painted in full.
  void invalidate() { valid_ = false; }

 private:
  struct Pen {
    draw::Color fg, bg, underline;
    draw::Modifier modifier;
    bool operator==(const Pen&) const = default;
  };

  void scroll_rows(const draw::Buffer& next, std::string& out);
  void write_cells(const draw::Buffer& next, std::string& out);
  void move_to(int x, int y, std::string& out);
  void set_pen(const draw::Cell& c, std::string& out);
  void reset_pen(std::string& out);
  void color_params(const draw::Color& c, int base, std::string& params) const;

  ColorMode mode_;
  draw::Buffer last_;
  std::vector<std::uint64_t> last_hashes_, next_hashes_;  // per row, for finding moved rows
  std::vector<bool> settled_rows_;  // rows a scroll already put right, this frame
  bool valid_ = false;
  Pen pen_;
  int cx_ = -1, cy_ = -1;  // cursor position, -1 when unknown
};

}  // namespace quire::kit::term
