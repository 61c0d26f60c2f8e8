/*
 * Answers pinyin lookups straight from the embedded bytes, returning views that stay valid for the
 * life of the program. Phrases go through a hash index built once from the dictionary text, whose
 * slots hold offsets and lengths into that text. Characters need no index, since their table is a
 * sorted array that can be binary searched in place.
 */
#include "tts/g2p/pinyin_tables.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "tts/g2p/embedded.h"

namespace quire::tts::g2p {

namespace {

struct CharEntry {
  std::uint32_t cp;
  // The low 8 bits cap a reading at 255 bytes and leave 24 bits for the offset: 0x00000A05 is
  // offset 10, length 5.
  std::uint32_t off_len;  // offset into the pool << 8 | length
};

// An open-addressing index over the lines of the built-in text; no key is copied.
class PhraseIndex {
 public:
  explicit PhraseIndex(std::string_view text) : text_(text) {
    // The extra one counts a last line without a newline. Capacity is a power of two at least
    // twice the line count, so the mask can replace a modulo and free slots remain to end a probe.
    // For example, 20 newlines give 21 lines and 64 slots.
    std::size_t lines = std::count(text.begin(), text.end(), '\n') + 1;
    std::size_t cap = 16;
    while (cap < lines * 2) cap <<= 1;
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      add_line(pos, end);
      pos = end + 1;
    }
  }

  std::optional<std::string_view> find(std::string_view word) const {
    if (word.empty()) return std::nullopt;
    std::size_t i = std::hash<std::string_view>{}(word)&mask_;
    for (;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      // Entries are never removed, so a free slot proves the word is absent: add_line would have
      // used it.
      if (s.off == kEmpty) return std::nullopt;
      // Comparing lengths first keeps a word from matching a longer key it begins, and keeps
      // memcmp inside the text.
      if (s.key_len == word.size() &&
          std::memcmp(text_.data() + s.off, word.data(), word.size()) == 0)
        return text_.substr(s.off + s.key_len + 1, s.value_len);
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  struct Slot {
    std::uint32_t off = kEmpty;
    std::uint16_t key_len = 0;
    std::uint16_t value_len = 0;
  };

  static bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

  // Trimming moves b to the first byte of the key, which is the offset stored. The key ends at the
  // first space and the rest of the line is the value.
  void add_line(std::size_t b, std::size_t e) {
    while (b < e && space(text_[b])) ++b;
    while (e > b && space(text_[e - 1])) --e;
    std::string_view line = text_.substr(b, e - b);
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos || sp == 0) return;
    std::string_view key = line.substr(0, sp);
    std::size_t v = sp + 1;
    std::size_t value_len = line.size() - v;
    // Lengths are kept in 16 bits; a longer line is dropped, as truncation would break the
    // comparison in find.
    if (key.size() > 0xFFFF || value_len > 0xFFFF) return;
    std::size_t i = std::hash<std::string_view>{}(key)&mask_;
    for (;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.off == kEmpty) {
        s.off = static_cast<std::uint32_t>(b);
        s.key_len = static_cast<std::uint16_t>(key.size());
        s.value_len = static_cast<std::uint16_t>(value_len);
        return;
      }
      // The first line of a word wins: the corrections come first.
      if (s.key_len == key.size() && std::memcmp(text_.data() + s.off, key.data(), key.size()) == 0)
        return;
    }
  }

  std::string_view text_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

const PhraseIndex& phrase_index() {
  // Built on the first call, and the language makes concurrent first calls wait for it.
  static const PhraseIndex index(embedded::phrases());
  return index;
}

}  // namespace

std::string_view phrase_dictionary_text() {
  return embedded::phrases();
}

void prepare_phrase_index() {
  (void)phrase_index();
}

std::optional<std::string_view> phrase_pinyin(std::string_view word) {
  return phrase_index().find(word);
}

std::optional<std::string_view> char_pinyin(char32_t cp) {
  // The blob holds a 4-byte count, 4 skipped bytes, the 8-byte entries and then the pool of
  // readings. With two entries the pool starts at 8 + 16 = 24.
  std::string_view blob = embedded::chars();
  std::uint32_t n;
  std::memcpy(&n, blob.data(), 4);
  const auto* entries = reinterpret_cast<const CharEntry*>(blob.data() + 8);
  const char* pool = blob.data() + 8 + std::size_t{n} * sizeof(CharEntry);
  const CharEntry* end = entries + n;
  const CharEntry* it =
      std::lower_bound(entries, end, cp, [](const CharEntry& e, char32_t c) { return e.cp < c; });
  // The search needs entries in ascending code point order and stops at the first one not below
  // cp, which may be a different character.
  if (it == end || it->cp != cp) return std::nullopt;
  return std::string_view(pool + (it->off_len >> 8), it->off_len & 0xFF);
}

}  // namespace quire::tts::g2p
