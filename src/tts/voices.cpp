/*
 * Defines the built-in voice list and decodes a voices file into a table of style vectors by voice
 * key. The file is loaded whole, and its first four bytes choose the decoder: a zip archive of
 * NumPy arrays, or a compact binary layout read front to back. Both decoders check counts, lengths
 * and offsets against the bytes at hand before they allocate or index, and the first bad entry
 * they decode fails the whole load. Voice look-ups share one list of names, built on first use, in
 * which a voice is identified by its position.
 */
#include "tts/voices.h"

#include <zlib.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace quire::tts {
namespace {

// ---- the voice list ----

struct Range {
  // Both ends are included: {17, 19} stands for 17, 18 and 19, and {32, 32} for one number.
  int from, to;
};

// Together with kMale this covers 1 to 100 with no number in both: 55 numbers here and 45 there.
constexpr Range kFemale[] = {{1, 8},   {17, 19}, {21, 24}, {26, 28}, {32, 32}, {36, 36},
                             {38, 40}, {42, 44}, {46, 49}, {51, 51}, {59, 60}, {67, 67},
                             {70, 79}, {83, 88}, {90, 90}, {92, 94}, {99, 99}};
constexpr Range kMale[] = {{9, 16},  {20, 20}, {25, 25}, {29, 31}, {33, 35},  {37, 37},
                           {41, 41}, {45, 45}, {50, 50}, {52, 58}, {61, 66},  {68, 69},
                           {80, 82}, {89, 89}, {91, 91}, {95, 98}, {100, 100}};

// Parallel lists: position i in both belongs to the same voice, so they must grow together.
struct VoiceNames {
  std::vector<std::string> ids;
  std::vector<std::string> keys;
};

// Built once on the first call; initialization of a local static is thread-safe. A voice's index
// is its position here, so the order of the add calls and ranges decides it. Index 7 is "Zf008"
// and index 8 is "Zf017", because the first range ends at 8. The male voices start at index 55 and
// the three named ones at 100.
const VoiceNames& voice_names() {
  static const VoiceNames names = [] {
    VoiceNames n;
    auto add = [&](const char* prefix, const char* key_prefix, const Range* r, std::size_t count) {
      for (std::size_t k = 0; k < count; ++k) {
        for (int i = r[k].from; i <= r[k].to; ++i) {
          // The number is padded to three digits, so 1 gives "Zf001" and "zf_001".
          n.ids.push_back(fmt::format("{}{:03}", prefix, i));
          n.keys.push_back(fmt::format("{}_{:03}", key_prefix, i));
        }
      }
    };
    add("Zf", "zf", kFemale, std::size(kFemale));
    add("Zm", "zm", kMale, std::size(kMale));
    for (auto [id, key] : {std::pair{"AfMaple", "af_maple"}, std::pair{"AfSol", "af_sol"},
                           std::pair{"BfVale", "bf_vale"}}) {
      n.ids.emplace_back(id);
      n.keys.emplace_back(key);
    }
    return n;
  }();
  return names;
}

// ---- little-endian reading with bounds checks ----

class Reader {
 public:
  // Keeps views only, so the data and the text behind `what` must outlive the reader.
  Reader(std::span<const std::byte> d, std::string_view what) : d_(d), what_(what) {}

  std::size_t pos() const { return pos_; }
  // pos_ moves only after a bounds check and so never passes the end; the subtraction cannot wrap.
  std::size_t left() const { return d_.size() - pos_; }

  // Reads up to 8 bytes, least significant first: 2C 01 is 0x2C + (0x01 << 8) = 300. On failure
  // the position does not move.
  Result<uint64_t> uint(std::size_t bytes) {
    if (left() < bytes) return truncated();
    uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      v |= static_cast<uint64_t>(std::to_integer<uint8_t>(d_[pos_ + i])) << (8 * i);
    }
    pos_ += bytes;
    return v;
  }

  // Returns a view into the data, not a copy. The length is compared as 64 bits before it is
  // narrowed to size_t.
  Result<std::span<const std::byte>> bytes(uint64_t n) {
    if (left() < n) return truncated();
    auto s = d_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return s;
  }

  // A variable-length unsigned integer: one byte below 251, else 251/252/253 announce a
  // 16/32/64-bit value. 254 (128 bits) and 255 are not valid here.
  Result<uint64_t> varint() {
    auto b = uint(1);
    if (!b) return b;
    // The marker byte is already consumed here: 251, 44, 1 reads as 300, while a single byte 250
    // is the value itself.
    switch (*b) {
      case 251:
        return uint(2);
      case 252:
        return uint(4);
      case 253:
        return uint(8);
      case 254:
      case 255:
        return fail(AppError::message(
            fmt::format("{}: invalid length marker {} at byte {}", what_, *b, pos_ - 1)));
      default:
        return *b;
    }
  }

  // A count of items of at least `min_size` bytes each that must fit in what is left.
  Result<uint64_t> count(std::size_t min_size, std::string_view of) {
    // Remembered before the read so that the message points to the count itself, not past it.
    std::size_t at = pos_;
    auto n = varint();
    if (!n) return n;
    // Dividing avoids the overflow that `*n * min_size` could have. With 10 bytes left and 4 per
    // item, at most 2 items pass. This also bounds the resize calls that use the count. `min_size`
    // must not be zero.
    if (*n > left() / min_size) {
      return fail(AppError::message(
          fmt::format("{}: {} count {} at byte {} exceeds the file size", what_, of, *n, at)));
    }
    return n;
  }

  // Reports the end of the data, where the bytes ran out, not the position of the failed read.
  std::unexpected<AppError> truncated() const {
    return fail(AppError::message(fmt::format("{}: truncated at byte {}", what_, d_.size())));
  }

 private:
  std::span<const std::byte> d_;
  std::string_view what_;
  std::size_t pos_ = 0;
};

// Checks that each lead byte is followed by as many continuation bytes as it announces. Empty
// input passes.
bool valid_utf8(std::span<const std::byte> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = std::to_integer<uint8_t>(s[i]);
    int n = b < 0x80             ? 0
            : (b & 0xE0) == 0xC0 ? 1
            : (b & 0xF0) == 0xE0 ? 2
            : (b & 0xF8) == 0xF0 ? 3
                                 : -1;
    // `i` is below the size, so the subtraction cannot wrap, and the continuation bytes are known
    // to exist before the loop reads them.
    if (n < 0 || s.size() - i - 1 < static_cast<std::size_t>(n)) return false;
    for (int k = 1; k <= n; ++k) {
      if ((std::to_integer<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

// `raw` holds little-endian 32-bit floats. Its size should be a multiple of 4, as both callers
// ensure; a remainder would be ignored.
void read_floats(std::span<const std::byte> raw, std::vector<float>& out) {
  out.resize(raw.size() / 4);
  if constexpr (std::endian::native == std::endian::little) {
    // Copying bytes puts no alignment demand on `raw`, which may start anywhere in the file. The
    // test keeps null pointers of empty buffers away from memcpy.
    if (!out.empty()) std::memcpy(out.data(), raw.data(), out.size() * 4);
  } else {
    // On other hosts each value is assembled from its bytes, lowest first, and then reinterpreted
    // as a float.
    for (std::size_t i = 0; i < out.size(); ++i) {
      uint32_t u = 0;
      for (int k = 0; k < 4; ++k) u |= std::to_integer<uint32_t>(raw[i * 4 + k]) << (8 * k);
      out[i] = std::bit_cast<float>(u);
    }
  }
}

// ---- the compact binary layout ----

Result<VoicesTable> decode_binary(std::span<const std::byte> data) {
  // The layout is nested counts: the number of entries, then for each entry a key length, the key,
  // a row count, for each row a vector count, and for each vector a float count followed by the
  // raw floats.
  Reader r(data, "voices file");
  VoicesTable table;
  // An entry takes at least two bytes, one for its key length and one for its row count.
  auto entries = r.count(2, "entry");
  if (!entries) return fail(entries.error());
  for (uint64_t e = 0; e < *entries; ++e) {
    auto klen = r.count(1, "key length");
    if (!klen) return fail(klen.error());
    auto kbytes = r.bytes(*klen);
    if (!kbytes) return fail(kbytes.error());
    if (!valid_utf8(*kbytes)) {
      return fail(AppError::message(
          fmt::format("voices file: key at byte {} is not UTF-8", r.pos() - *klen)));
    }
    std::string key(reinterpret_cast<const char*>(kbytes->data()), kbytes->size());
    StylePack pack;
    // Even an empty row costs the byte of its vector count, so the number of rows allocated cannot
    // exceed the bytes left.
    auto rows = r.count(1, "row");
    if (!rows) return fail(rows.error());
    pack.rows.resize(*rows);
    for (auto& row : pack.rows) {
      auto vectors = r.count(1, "vector");
      if (!vectors) return fail(vectors.error());
      row.resize(*vectors);
      for (auto& vec : row) {
        auto floats = r.count(4, "float");
        if (!floats) return fail(floats.error());
        // The multiplication cannot overflow, since count(4, ...) has already checked that this
        // many floats fit in the data.
        auto raw = r.bytes(*floats * 4);
        if (!raw) return fail(raw.error());
        read_floats(*raw, vec);
      }
    }
    // If a key occurs twice, the later entry replaces the earlier one.
    table.insert_or_assign(std::move(key), std::move(pack));
  }
  return table;
}

// ---- the NumPy archive layout ----

constexpr uint32_t kLocalSig = 0x04034b50;
// Zip record signatures as le_at reads them: 0x02014b50 is stored as the bytes 50 4B 01 02, which
// begin with "PK".
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;

AppError archive_error(std::string what) {
  return AppError::message("voices archive: " + std::move(what));
}

// Reads a little-endian value of up to 8 bytes with no bounds check; callers must first make sure
// that `at + bytes` lies within `d`.
uint64_t le_at(std::span<const std::byte> d, std::size_t at, std::size_t bytes) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i)
    v |= static_cast<uint64_t>(std::to_integer<uint8_t>(d[at + i])) << (8 * i);
  return v;
}

// What the central directory says about one archive member. decode_npz takes sizes, method and
// checksum from here, and uses the local header only to find where the data starts.
struct Entry {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t local_offset = 0;
};

// Finds the end record by scanning back from the end of the file, takes the entry count and the
// directory's place from it or from its zip64 counterpart, then walks the entries one after
// another.
Result<std::vector<Entry>> central_directory(std::span<const std::byte> d) {
  // The end record is within the last 22 + 65535 bytes.
  if (d.size() < 22) return fail(archive_error("truncated"));
  std::size_t end = std::string::npos;
  std::size_t lowest = d.size() > 22 + 65535 ? d.size() - 22 - 65535 : 0;
  // The decrement happens in the test, so the first position tried is size - 22 and the last is
  // `lowest`. For a file of 30 bytes these are 8 and 0, and the unsigned counter never wraps
  // inside the body.
  for (std::size_t at = d.size() - 22 + 1; at-- > lowest;) {
    if (le_at(d, at, 4) == kEndSig) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) return fail(archive_error("no end of central directory"));
  uint64_t count = le_at(d, end + 10, 2);
  uint64_t cd_size = le_at(d, end + 12, 4);
  uint64_t cd_offset = le_at(d, end + 16, 4);
  // One field at its maximum is enough to take all three values from the zip64 end record. Its
  // locator is the 20 bytes right before the end record and holds that record's offset at byte 8.
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    if (end < 20 || le_at(d, end - 20, 4) != kEnd64LocatorSig)
      return fail(archive_error("missing zip64 locator"));
    uint64_t e64 = le_at(d, end - 20 + 8, 8);
    // The offset is any 64-bit value from the file, so it is compared with the size before the
    // subtraction. The 56 bytes cover the last field read, at 48 to 55.
    if (e64 > d.size() || d.size() - e64 < 56 || le_at(d, e64, 4) != kEnd64Sig)
      return fail(archive_error("bad zip64 end record"));
    count = le_at(d, e64 + 32, 8);
    cd_size = le_at(d, e64 + 40, 8);
    cd_offset = le_at(d, e64 + 48, 8);
  }
  // Written as a subtraction because the sum of two 64-bit values from the file could wrap and
  // pass.
  if (cd_offset > d.size() || cd_size > d.size() - cd_offset)
    return fail(archive_error("central directory outside the file"));
  // An entry has a fixed part of 46 bytes, so a larger count cannot be genuine.
  if (count > cd_size / 46) return fail(archive_error("entry count exceeds the directory"));
  std::vector<Entry> entries;
  std::size_t at = cd_offset;
  std::size_t cd_end = cd_offset + cd_size;
  for (uint64_t i = 0; i < count; ++i) {
    if (cd_end - at < 46 || le_at(d, at, 4) != kCentralSig)
      return fail(archive_error("bad central directory entry"));
    Entry e;
    e.method = static_cast<uint16_t>(le_at(d, at + 10, 2));
    e.crc = static_cast<uint32_t>(le_at(d, at + 16, 4));
    e.compressed = le_at(d, at + 20, 4);
    e.size = le_at(d, at + 24, 4);
    std::size_t name_len = le_at(d, at + 28, 2);
    std::size_t extra_len = le_at(d, at + 30, 2);
    std::size_t comment_len = le_at(d, at + 32, 2);
    e.local_offset = le_at(d, at + 42, 4);
    // With this check `at` never passes cd_end, which keeps the subtraction at the top of the loop
    // from wrapping. The three lengths are 16-bit values, so their sum cannot overflow.
    if (cd_end - at - 46 < name_len + extra_len + comment_len)
      return fail(archive_error("bad central directory entry"));
    e.name.assign(reinterpret_cast<const char*>(d.data() + at + 46), name_len);
    // Zip64 sizes and offset, for the fields that hold the 0xFFFFFFFF marker.
    std::size_t x = at + 46 + name_len;
    std::size_t x_end = x + extra_len;
    // The extra field is a chain of blocks, each with a 2-byte id, a 2-byte length and that many
    // bytes of data.
    while (x_end - x >= 4) {
      uint16_t id = static_cast<uint16_t>(le_at(d, x, 2));
      std::size_t len = le_at(d, x + 2, 2);
      // A block that overruns the extra field ends the walk without an error; the values read so
      // far stay as they are.
      if (x_end - x - 4 < len) break;
      if (id == 1) {
        std::size_t f = x + 4, f_end = x + 4 + len;
        // The zip64 block holds values only for the fields carrying the marker, packed in the
        // order of the calls below. `f` therefore moves only when a value is taken: if just the
        // offset is marked, its 8 bytes come first.
        auto take = [&](uint64_t& field) {
          if (field == 0xFFFFFFFF && f_end - f >= 8) {
            field = le_at(d, f, 8);
            f += 8;
          }
        };
        take(e.size);
        take(e.compressed);
        take(e.local_offset);
      }
      x += 4 + len;
    }
    entries.push_back(std::move(e));
    at += 46 + name_len + extra_len + comment_len;
  }
  return entries;
}

// Inflates into a buffer that grows with the output actually produced, up to `size`, so a
// corrupt size field cannot make it reserve memory the data does not fill.
Result<std::vector<std::byte>> inflate_raw(std::span<const std::byte> in, uint64_t size,
                                           const std::string& name) {
  // Limits each input piece and each growth of the buffer to 1 MiB, which also keeps the casts to
  // zlib's uInt in range.
  constexpr std::size_t kStep = 1 << 20;
  std::vector<std::byte> out;
  z_stream z{};
  // Negative window bits select raw deflate data with no zlib header or trailer, the form in which
  // zip stores it.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail(archive_error("inflate init failed"));
  std::size_t fed = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.avail_in == 0 && fed < in.size()) {
      std::size_t n = std::min<std::size_t>(in.size() - fed, kStep);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data() + fed));
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    // Grows only once the buffer is completely filled, and never past the announced size.
    if (out.size() == z.total_out && out.size() < size) {
      std::size_t grow = static_cast<std::size_t>(std::min<uint64_t>(size - out.size(), kStep));
      out.resize(out.size() + grow);
    }
    // With the buffer full at the announced size, one more call may still read the end
    // of the stream; anything else it wants is output beyond that size.
    const bool full = out.size() == z.total_out;
    z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR means that no progress was possible. That is final if the output is at its full
    // size or the input is used up, and the break leaves `rc` different from Z_STREAM_END.
    // Otherwise the next round supplies more input or room.
    if (rc == Z_BUF_ERROR && (full || (z.avail_in == 0 && fed == in.size()))) break;
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  uint64_t produced = z.total_out;
  // Runs before the result is judged, so zlib's state is freed on failure as well as on success.
  inflateEnd(&z);
  // Both tests are needed: the stream must reach its own end, and it must have produced exactly
  // the announced number of bytes.
  if (rc != Z_STREAM_END || produced != size)
    return fail(archive_error(name + " does not inflate to its size"));
  return out;
}

// The dictionary header of a .npy array: "{'descr': '<f4', 'fortran_order': False, 'shape': (510,
// 1, 256), }".
struct NpyHeader {
  std::string descr;
  bool fortran = false;
  std::vector<uint64_t> shape;
};

// Finds the quoted key by text search and returns all that follows its colon, up to the end of the
// header. Callers pick the value from the front: for "shape" the result starts with " (510, 1,
// 256)".
std::optional<std::string_view> dict_value(std::string_view h, std::string_view key) {
  std::string quoted = "'" + std::string(key) + "'";
  auto k = h.find(quoted);
  if (k == std::string_view::npos) return std::nullopt;
  auto colon = h.find(':', k + quoted.size());
  if (colon == std::string_view::npos) return std::nullopt;
  return h.substr(colon + 1);
}

Result<NpyHeader> parse_npy_header(std::string_view h, const std::string& name) {
  NpyHeader out;
  auto bad = [&](std::string_view what) {
    return fail(archive_error(fmt::format("{}: bad array header ({})", name, what)));
  };
  auto descr = dict_value(h, "descr");
  if (!descr) return bad("no descr");
  auto q1 = descr->find('\'');
  // If there is no opening quote, `q2` becomes npos too, so the single test below covers both.
  auto q2 = q1 == std::string_view::npos ? q1 : descr->find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return bad("descr");
  out.descr = std::string(descr->substr(q1 + 1, q2 - q1 - 1));
  auto fortran = dict_value(h, "fortran_order");
  if (!fortran) return bad("no fortran_order");
  auto f = fortran->find_first_not_of(' ');
  // Only a value starting with "True" counts as column-major; anything else is taken as row-major.
  out.fortran = f != std::string_view::npos && fortran->substr(f).starts_with("True");
  auto shape = dict_value(h, "shape");
  if (!shape) return bad("no shape");
  auto open = shape->find('(');
  auto close = shape->find(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return bad("shape");
  std::string_view dims = shape->substr(open + 1, close - open - 1);
  std::size_t i = 0;
  // Spaces and commas are skipped between numbers, so a trailing comma as in "(5,)" is accepted.
  // "()" gives an empty shape, which decode_npy refuses.
  while (i < dims.size()) {
    while (i < dims.size() && (dims[i] == ' ' || dims[i] == ',')) ++i;
    if (i >= dims.size()) break;
    uint64_t v = 0;
    std::size_t start = i;
    while (i < dims.size() && dims[i] >= '0' && dims[i] <= '9') {
      // Tested before the multiplication, so that v * 10 plus a digit of at most 9 still fits in
      // 64 bits.
      if (v > (std::numeric_limits<uint64_t>::max() - 9) / 10) return bad("shape");
      v = v * 10 + static_cast<uint64_t>(dims[i] - '0');
      ++i;
    }
    // No digit was consumed, so the character is neither separator nor number; without this return
    // the loop would stay on it forever.
    if (i == start) return bad("shape");
    out.shape.push_back(v);
  }
  return out;
}

Result<StylePack> decode_npy(std::span<const std::byte> a, const std::string& name) {
  static constexpr unsigned char kMagic[] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
  // Ten bytes cover the 6-byte magic, two version bytes and the 2-byte header length of version 1.
  if (a.size() < 10 || std::memcmp(a.data(), kMagic, 6) != 0)
    return fail(archive_error(name + " is not a NumPy array"));
  auto major = std::to_integer<uint8_t>(a[6]);
  std::size_t header_len = 0, header_at = 0;
  if (major == 1) {
    header_len = le_at(a, 8, 2);
    header_at = 10;
  } else if (major == 2 || major == 3) {
    if (a.size() < 12) return fail(archive_error(name + " is truncated"));
    // Versions 2 and 3 have a 4-byte header length, which moves the header from byte 10 to byte
    // 12.
    header_len = le_at(a, 8, 4);
    header_at = 12;
  } else {
    return fail(archive_error(fmt::format("{}: unknown array format version {}", name, major)));
  }
  if (a.size() - header_at < header_len) return fail(archive_error(name + " is truncated"));
  auto h = parse_npy_header(
      std::string_view(reinterpret_cast<const char*>(a.data() + header_at), header_len), name);
  if (!h) return fail(h.error());
  // read_floats interprets the body as little-endian 32-bit floats, so no other element type can
  // pass.
  if (h->descr != "<f4")
    return fail(archive_error(fmt::format("{}: element type {} is not float32", name, h->descr)));
  if (h->fortran) return fail(archive_error(name + ": column-major arrays are not supported"));
  // A two-dimensional array counts as one vector per row: (510, 256) is read like (510, 1, 256).
  uint64_t rows = 0, vectors = 1, floats = 0;
  if (h->shape.size() == 3) {
    rows = h->shape[0];
    vectors = h->shape[1];
    floats = h->shape[2];
  } else if (h->shape.size() == 2) {
    rows = h->shape[0];
    floats = h->shape[1];
  } else {
    return fail(archive_error(
        fmt::format("{}: shape of {} dimensions, expected (rows, 1, 256)", name, h->shape.size())));
  }
  std::span<const std::byte> body = a.subspan(header_at + header_len);
  // Each factor is bounded by the body size before multiplying, so nothing overflows.
  // Rows and vectors are bounded by the array's bytes even when they hold no floats, so
  // an empty array cannot announce more of them than memory holds.
  const uint64_t avail = body.size() / 4;
  // The short-circuit tests for zero also keep the divisions from dividing by zero.
  const bool fits = rows <= a.size() && (rows == 0 || vectors <= a.size() / rows) &&
                    (rows * vectors == 0 || floats <= avail / (rows * vectors));
  // The product is computed only when `fits` holds. A shape of (510, 1, 256) needs exactly 510 *
  // 256 * 4 = 522240 body bytes; more or fewer are refused.
  if (!fits || rows * vectors * floats * 4 != body.size()) {
    return fail(
        archive_error(fmt::format("{}: {} data bytes do not match the shape", name, body.size())));
  }
  StylePack pack;
  pack.rows.resize(rows);
  std::size_t at = 0;
  // Row-major order means that the vectors lie one after another in the body, so a running byte
  // offset is enough.
  for (auto& row : pack.rows) {
    row.resize(vectors);
    for (auto& vec : row) {
      read_floats(body.subspan(at, floats * 4), vec);
      at += floats * 4;
    }
  }
  return pack;
}

// Each member whose name ends in ".npy" becomes one style pack; other members are skipped without
// being checked.
Result<VoicesTable> decode_npz(std::span<const std::byte> d) {
  auto entries = central_directory(d);
  if (!entries) return fail(entries.error());
  VoicesTable table;
  for (const auto& e : *entries) {
    if (!e.name.ends_with(".npy")) continue;
    if (e.local_offset > d.size() || d.size() - e.local_offset < 30 ||
        le_at(d, e.local_offset, 4) != kLocalSig)
      return fail(archive_error(e.name + ": bad local header"));
    // The local header has its own name and extra lengths, which may differ from those in the
    // central directory, so the data start must be computed from these.
    std::size_t data_at =
        e.local_offset + 30 + le_at(d, e.local_offset + 26, 2) + le_at(d, e.local_offset + 28, 2);
    if (data_at > d.size() || e.compressed > d.size() - data_at)
      return fail(archive_error(e.name + " runs past the end of the file"));
    auto stored = d.subspan(data_at, static_cast<std::size_t>(e.compressed));
    // Declared outside the branches because `array` may view it until decode_npy has copied the
    // floats. A stored member is viewed directly in the file data.
    std::vector<std::byte> inflated;
    std::span<const std::byte> array;
    if (e.method == 0) {
      if (e.size != e.compressed) return fail(archive_error(e.name + ": sizes differ"));
      array = stored;
    } else if (e.method == 8) {
      // Deflate cannot expand data beyond about 1032:1.
      if (e.size / 1032 > e.compressed + 1)
        return fail(archive_error(e.name + ": size exceeds what its data can hold"));
      auto r = inflate_raw(stored, e.size, e.name);
      if (!r) return fail(r.error());
      inflated = std::move(*r);
      array = inflated;
    } else {
      return fail(archive_error(
          fmt::format("{}: compression method {} is not supported", e.name, e.method)));
    }
    // The checksum covers the uncompressed bytes and is compared before they are parsed as an
    // array.
    uLong crc = crc32_z(0L, reinterpret_cast<const Bytef*>(array.data()), array.size());
    if (static_cast<uint32_t>(crc) != e.crc)
      return fail(archive_error(e.name + ": checksum mismatch"));
    auto pack = decode_npy(array, e.name);
    if (!pack) return fail(pack.error());
    // Dropping the 4 characters of ".npy" leaves the voice key: "zf_001.npy" is stored under
    // "zf_001", the form Voice::key() returns.
    table.insert_or_assign(e.name.substr(0, e.name.size() - 4), std::move(*pack));
  }
  return table;
}

}  // namespace

// ---- Voice ----

std::span<const Voice> Voice::all() {
  // The index sequence expands to Voice(0), Voice(1) and so on up to kVoiceCount - 1. The array is
  // static, so the returned span stays valid. id() and key() use these indices unchecked, so the
  // name lists must have at least kVoiceCount entries.
  static const auto voices = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Voice, kVoiceCount>{Voice(static_cast<uint8_t>(I))...};
  }(std::make_index_sequence<kVoiceCount>{});
  return voices;
}

// Exact, case-sensitive match against the ids, not the keys: "Zf001" is found, "zf_001" gives
// nullopt.
std::optional<Voice> Voice::from_id(std::string_view id) {
  const auto& ids = voice_names().ids;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == id) return Voice(static_cast<uint8_t>(i));
  }
  return std::nullopt;
}

// The view points into the static name list, so it stays valid after the Voice is gone.
std::string_view Voice::id() const {
  return voice_names().ids[index_];
}
const std::string& Voice::key() const {
  return voice_names().keys[index_];
}

// ---- decoding ----

Result<VoicesTable> decode_voices(std::span<const std::byte> data) {
  // The size test protects le_at, which checks no bounds; shorter data goes to the compact
  // decoder.
  if (data.size() >= 4 && le_at(data, 0, 4) == kLocalSig) return decode_npz(data);
  return decode_binary(data);
}

Result<VoicesTable> read_voices_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return fail(AppError::io(
        fmt::format("{}: {} (os error {})", path.string(), std::strerror(errno), errno)));
  }
  // The size from the file system: a stream opened on a folder reports a size of 2^63 - 1.
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    return fail(
        AppError::io(fmt::format("{}: {} (os error {})", path.string(), ec.message(), ec.value())));
  }
  std::vector<std::byte> data(static_cast<std::size_t>(size));
  // Asking for the full size makes a short read fail, for example when the file shrank after its
  // size was taken. An empty file passes here and is reported as truncated by the decoder.
  if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
    return fail(AppError::io(path.string() + ": read failed"));
  }
  // The decoders copy keys and floats into the table, so nothing in the result refers to `data`
  // once it is freed.
  return decode_voices(data);
}

}  // namespace quire::tts
