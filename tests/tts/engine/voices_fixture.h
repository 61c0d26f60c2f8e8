#pragma once
// Writes voices files in both layouts for tests: the compact binary one directly, the
// NumPy archive through the system's python3 with numpy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tts/voices.h"

#ifndef QUIRE_SYSTEM_PYTHON
#define QUIRE_SYSTEM_PYTHON "/usr/bin/python3"
#endif

namespace quire::tts::testing {

// How wide the binary layout writes its integers.
enum class Width { Shortest, U16, U32, U64 };

class BinaryWriter {
 public:
  explicit BinaryWriter(Width w = Width::Shortest) : w_(w) {}

  void varint(uint64_t v) {
    if (w_ == Width::Shortest && v < 251) {
      out_.push_back(static_cast<std::byte>(v));
    } else if (w_ == Width::U16 || (w_ == Width::Shortest && v <= 0xFFFF)) {
      out_.push_back(std::byte{251});
      le(v, 2);
    } else if (w_ == Width::U32 || (w_ == Width::Shortest && v <= 0xFFFFFFFF)) {
      out_.push_back(std::byte{252});
      le(v, 4);
    } else {
      out_.push_back(std::byte{253});
      le(v, 8);
    }
  }
  void raw(std::string_view s) {
    for (char c : s) out_.push_back(static_cast<std::byte>(c));
  }
  void f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    le(u, 4);
  }
  void le(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
  }
  std::vector<std::byte>& bytes() { return out_; }

 private:
  Width w_;
  std::vector<std::byte> out_;
};

// Entries in key order, so the bytes are the same from run to run.
inline std::vector<std::byte> encode_binary(const VoicesTable& t, Width w = Width::Shortest) {
  std::map<std::string, const StylePack*> sorted;
  for (const auto& [k, v] : t) sorted[k] = &v;
  BinaryWriter b(w);
  b.varint(sorted.size());
  for (const auto& [k, pack] : sorted) {
    b.varint(k.size());
    b.raw(k);
    b.varint(pack->rows.size());
    for (const auto& row : pack->rows) {
      b.varint(row.size());
      for (const auto& vec : row) {
        b.varint(vec.size());
        for (float f : vec) b.f32(f);
      }
    }
  }
  return std::move(b.bytes());
}

inline void write_file(const std::filesystem::path& p, const std::vector<std::byte>& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << p;
}

inline std::vector<std::byte> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> c((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(c.size());
  std::memcpy(out.data(), c.data(), c.size());
  return out;
}

// Writes `t` as numpy's savez (or savez_compressed) does: one (rows, vectors, floats)
// float32 array per key. Every row of a pack must have the same shape.
inline void write_npz(const VoicesTable& t, const std::filesystem::path& out, bool compressed) {
  namespace fs = std::filesystem;
  fs::path dir = out.parent_path() / (out.filename().string() + ".parts");
  fs::create_directories(dir);
  std::string script = "import numpy as np\narrays = {}\n";
  int i = 0;
  for (const auto& [key, pack] : t) {
    std::vector<std::byte> raw;
    BinaryWriter b;
    for (const auto& row : pack.rows)
      for (const auto& vec : row)
        for (float f : vec) b.f32(f);
    fs::path part = dir / (std::to_string(i++) + ".f32");
    write_file(part, b.bytes());
    std::size_t vectors = pack.rows.empty() ? 0 : pack.rows[0].size();
    std::size_t floats = vectors ? pack.rows[0][0].size() : 0;
    script += "arrays['" + key + "'] = np.fromfile('" + part.string() +
              "', dtype='<f4').reshape((" + std::to_string(pack.rows.size()) + ", " +
              std::to_string(vectors) + ", " + std::to_string(floats) + "))\n";
  }
  script += std::string("np.") + (compressed ? "savez_compressed" : "savez") + "('" + out.string() +
            "', **arrays)\n";
  fs::path py = dir / "write.py";
  std::ofstream(py) << script;
  std::string cmd = std::string(QUIRE_SYSTEM_PYTHON) + " " + py.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // numpy appends ".npz" to a name without it.
  if (!fs::exists(out) && fs::exists(out.string() + ".npz")) fs::rename(out.string() + ".npz", out);
  ASSERT_TRUE(fs::exists(out));
}

// A pack whose every value tells where it sits: row * 1000 + vector * 100 + column / 1000.
inline StylePack numbered_pack(std::size_t rows, std::size_t vectors, std::size_t floats,
                               float base = 0) {
  StylePack p;
  p.rows.resize(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    p.rows[r].resize(vectors);
    for (std::size_t v = 0; v < vectors; ++v) {
      for (std::size_t f = 0; f < floats; ++f)
        p.rows[r][v].push_back(base + static_cast<float>(r * 1000 + v * 100) +
                               static_cast<float>(f) / 1000.0f);
    }
  }
  return p;
}

}  // namespace quire::tts::testing
