/*
 * Cuts text into words with a dictionary trie and a hidden Markov model, and tags each word from
 * the dictionary. Text is decoded into runes that remember their byte positions, then split at
 * separators. Each piece gets its best dictionary cut, runs of single characters left by that cut
 * are cut again by the model, and the resulting ranges are turned back into strings. The tables
 * are set up once and then just read, so the const methods share no changing state.
 */
#include "tts/g2p/segmenter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tts/g2p/embedded.h"
#include "tts/g2p/utf8.h"

namespace quire::tts::g2p {

namespace {

// Serves as the weight of something impossible. Weights are added like logarithms, and a finite
// value keeps those sums finite.
constexpr double kMinDouble = -3.14e+100;
constexpr std::size_t kMaxWordLength = 512;

// This and the next three structs mirror the bytes of the table, so field order and sizes must not
// change. Here pad puts min_weight at offset 24, for 32 bytes in all.
struct TrieHeader {
  char magic[4];
  std::uint32_t nodes, edges, values, tags, pad;
  double min_weight;
};
struct TrieValue {
  double weight;
  std::uint32_t tag, pad;
};
// A node's edges are consecutive in the edge array, sorted by rune. A negative value marks a
// prefix that is not itself a word.
struct TrieNode {
  std::uint32_t first_edge, edge_count;
  std::int32_t value;
};
struct TrieEdge {
  std::uint32_t rune, child;
};

// The byte offset and length let text_of copy a word out of the original text without encoding it
// again.
struct Rune {
  char32_t cp;
  std::uint32_t off, len;
};

// A word as a half-open range of rune indices.
struct Range {
  std::size_t b, e;
};

std::vector<Rune> decode_runes(std::string_view text) {
  std::vector<Rune> runes;
  runes.reserve(text.size() / 2 + 1);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    // next moves i past the character, so the difference from start is its length in bytes.
    char32_t cp = utf8::next(text, i);
    runes.push_back({cp, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i - start)});
  }
  return runes;
}

bool is_separator(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == 0xFF0C || c == 0x3002;
}

}  // namespace

struct Segmenter::Tables {
  // The pointers refer to the embedded bytes and own nothing.
  const TrieValue* values;
  const TrieNode* nodes;
  const TrieEdge* edges;
  const char (*tags)[8];
  std::uint32_t tag_count;
  double min_weight;

  double start[4];
  double trans[4][4];
  const std::uint32_t* emit_runes;
  std::uint32_t emit_count;
  const double (*emit)[4];

  Tables() {
    // The sections follow the header in a fixed order, each located by the counts of those before
    // it. The values come first, which keeps their doubles on 8-byte boundaries after the 32-byte
    // header; nodes and edges need just 4.
    std::string_view j = embedded::jieba();
    TrieHeader h;
    std::memcpy(&h, j.data(), sizeof h);
    const char* p = j.data() + sizeof h;
    values = reinterpret_cast<const TrieValue*>(p);
    p += std::size_t{h.values} * sizeof(TrieValue);
    nodes = reinterpret_cast<const TrieNode*>(p);
    p += std::size_t{h.nodes} * sizeof(TrieNode);
    edges = reinterpret_cast<const TrieEdge*>(p);
    p += std::size_t{h.edges} * sizeof(TrieEdge);
    tags = reinterpret_cast<const char(*)[8]>(p);
    tag_count = h.tags;
    min_weight = h.min_weight;

    std::string_view m = embedded::hmm();
    // Start weights take 32 bytes and transitions 128, so the rune count is at 160 and the runes
    // at 168. An odd count is followed by 4 bytes of padding to align the doubles: three runes put
    // the emissions at 168 + 12 + 4 = 184.
    std::memcpy(start, m.data(), sizeof start);
    std::memcpy(trans, m.data() + sizeof start, sizeof trans);
    const char* q = m.data() + sizeof start + sizeof trans;
    std::memcpy(&emit_count, q, 4);
    q += 8;
    emit_runes = reinterpret_cast<const std::uint32_t*>(q);
    q += std::size_t{emit_count} * 4 + (emit_count % 2 ? 4 : 0);
    emit = reinterpret_cast<const double(*)[4]>(q);
  }

  // The child of a node for a rune, or -1.
  std::int64_t child(std::uint32_t node, char32_t rune) const {
    const TrieNode& n = nodes[node];
    const TrieEdge* b = edges + n.first_edge;
    const TrieEdge* e = b + n.edge_count;
    const TrieEdge* it =
        std::lower_bound(b, e, rune, [](const TrieEdge& x, char32_t r) { return x.rune < r; });
    // Relies on the edges being sorted by rune. The 64-bit result keeps -1 distinct from all
    // 32-bit child numbers.
    if (it == e || it->rune != rune) return -1;
    return it->child;
  }

  // The dictionary entry of the runes [b, e), or -1.
  std::int32_t find(const Rune* b, const Rune* e) const {
    // Without this, an empty range would return the root's value.
    if (b == e) return -1;
    std::uint32_t node = 0;
    for (const Rune* r = b; r != e; ++r) {
      std::int64_t c = child(node, r->cp);
      if (c < 0) return -1;
      node = static_cast<std::uint32_t>(c);
    }
    return nodes[node].value;
  }

  std::string_view tag_of(std::int32_t value) const {
    const char* t = tags[values[value].tag];
    // A tag that fills all 8 bytes has no terminator, hence the bounded length.
    return {t, strnlen(t, 8)};
  }

  const double* emission(char32_t rune) const {
    const std::uint32_t* end = emit_runes + emit_count;
    const std::uint32_t* it = std::lower_bound(emit_runes, end, static_cast<std::uint32_t>(rune));
    // Null tells the caller that the model does not know the rune; both callers then use
    // kMinDouble.
    if (it == end || *it != rune) return nullptr;
    return emit[it - emit_runes];
  }

  // Maximum-probability cut of [b, e) over the dictionary's word graph.
  void mp_cut(const Rune* runes, std::size_t b, std::size_t e, std::vector<Range>& out) const {
    std::size_t n = e - b;
    // For each start, the candidate ends (inclusive) with their entries (-1 = single char).
    std::vector<std::uint32_t> first(n + 1);
    std::vector<std::pair<std::uint32_t, std::int32_t>> nexts;
    nexts.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
      first[i] = static_cast<std::uint32_t>(nexts.size());
      std::int64_t node = child(0, runes[b + i].cp);
      // The single character is a candidate even when the dictionary lacks it, so a cut exists
      // from each position.
      nexts.emplace_back(i, node >= 0 ? nodes[node].value : -1);
      for (std::size_t j = i + 1; j < n && j - i + 1 <= kMaxWordLength && node >= 0; ++j) {
        if (nodes[node].edge_count == 0) break;
        node = child(static_cast<std::uint32_t>(node), runes[b + j].cp);
        if (node < 0) break;
        if (nodes[node].value >= 0) nexts.emplace_back(j, nodes[node].value);
      }
    }
    // Closes the last slice: the candidates of start i are nexts[first[i]] up to nexts[first[i +
    // 1]].
    first[n] = static_cast<std::uint32_t>(nexts.size());
    std::vector<double> weight(n);
    std::vector<std::uint32_t> choice(n);
    // Runs from the right because weight[i], the best total from i to the end, needs the totals
    // after it. Say A weighs -6, B -7, C -5 and AB -8. Then weight[2] is -5 and weight[1] is -12;
    // from 0, A gives -18 and AB gives -13, so AB then C is chosen. On a tie the earlier, shorter
    // candidate stays.
    for (std::size_t i = n; i-- > 0;) {
      weight[i] = kMinDouble;
      choice[i] = static_cast<std::uint32_t>(i);
      for (std::uint32_t k = first[i]; k < first[i + 1]; ++k) {
        auto [next_pos, value] = nexts[k];
        double v = 0.0;
        if (next_pos + 1 < n) v += weight[next_pos + 1];
        v += value >= 0 ? values[value].weight : min_weight;
        if (v > weight[i]) {
          weight[i] = v;
          // No entry stands for the single character.
          choice[i] = value >= 0 ? next_pos : static_cast<std::uint32_t>(i);
        }
      }
    }
    for (std::size_t i = 0; i < n;) {
      std::size_t j = choice[i] + 1;
      out.push_back({b + i, b + j});
      i = j;
    }
  }

  // Finds the likeliest state sequence, where states 1 and 3 end a word and 0 and 2 do not. The
  // range must not be empty, since x_count - 1 would wrap; hmm_cut checks this before each call.
  // Cell (x, y) is stored at x + y * x_count.
  void viterbi(const Rune* runes, std::size_t b, std::size_t e, std::vector<Range>& out) const {
    constexpr int E = 1, S = 3, Y = 4;
    std::size_t x_count = e - b;
    std::vector<double> weight(x_count * Y);
    std::vector<int> path(x_count * Y);
    auto emit_at = [&](std::size_t x, int y) {
      const double* em = emission(runes[b + x].cp);
      return em ? em[y] : kMinDouble;
    };
    for (int y = 0; y < Y; ++y) {
      weight[0 + y * x_count] = start[y] + emit_at(0, y);
      path[0 + y * x_count] = -1;
    }
    for (std::size_t x = 1; x < x_count; ++x) {
      const double* em = emission(runes[b + x].cp);
      for (int y = 0; y < Y; ++y) {
        std::size_t now = x + y * x_count;
        weight[now] = kMinDouble;
        // The default predecessor matters for a rune the model lacks. Ordinary weights vanish when
        // added to kMinDouble, so the strict comparison below fails and E stays. Two runes with
        // the second unknown thus become E, E, which is two words.
        path[now] = E;
        double emit_prob = em ? em[y] : kMinDouble;
        for (int py = 0; py < Y; ++py) {
          double t = weight[x - 1 + py * x_count] + trans[py][y] + emit_prob;
          if (t > weight[now]) {
            weight[now] = t;
            path[now] = py;
          }
        }
      }
    }
    // Choosing between the two ending states closes the last word, so the ranges pushed below
    // cover all the runes.
    int stat = weight[x_count - 1 + E * x_count] >= weight[x_count - 1 + S * x_count] ? E : S;
    std::vector<int> status(x_count);
    for (std::size_t x = x_count; x-- > 0;) {
      status[x] = stat;
      stat = path[x + stat * x_count];
    }
    std::size_t left = b;
    for (std::size_t i = 0; i < x_count; ++i) {
      // States 0, 1, 3 give one word of two runes and one of a single rune.
      if (status[i] % 2) {  // E or S ends a word
        out.push_back({left, b + i + 1});
        left = b + i + 1;
      }
    }
  }

  static bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

  // The hidden-Markov-model cut: ASCII letters (then letters and digits) and numbers
  // (digits and dots) are words of their own, other ASCII characters single words.
  void hmm_cut(const Rune* runes, std::size_t b, std::size_t e, std::vector<Range>& out) const {
    // [left, right) is the pending stretch of non-ASCII runes. It is cut before an ASCII word is
    // pushed, which keeps the output in text order. From "a1.5" come "a1", "." and "5", while
    // "3.14" stays whole.
    std::size_t left = b, right = b;
    while (right != e) {
      if (runes[right].cp < 0x80) {
        if (left != right) viterbi(runes, left, right, out);
        left = right;
        char32_t c = runes[left].cp;
        if (ascii_letter(c)) {
          ++right;
          while (right != e && (ascii_letter(runes[right].cp) || ascii_digit(runes[right].cp)))
            ++right;
        } else if (ascii_digit(c)) {
          ++right;
          while (right != e && (ascii_digit(runes[right].cp) || runes[right].cp == '.')) ++right;
        } else {
          ++right;
        }
        out.push_back({left, right});
        left = right;
      } else {
        ++right;
      }
    }
    if (left != right) viterbi(runes, left, right, out);
  }

  void mix_cut(const Rune* runes, std::size_t b, std::size_t e, std::vector<Range>& out) const {
    std::vector<Range> words;
    words.reserve(e - b);
    mp_cut(runes, b, e, words);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i].e - words[i].b > 1) {
        out.push_back(words[i]);
        continue;
      }
      // Neighbouring single characters go to the model together, so it can join them into words
      // the dictionary lacks. For word lengths 2, 1, 1, 3 the run starts at i = 1, j stops at 3,
      // and i becomes 2 so that the loop's increment reaches the last word.
      std::size_t j = i;
      while (j < words.size() && words[j].e - words[j].b == 1) ++j;
      hmm_cut(runes, words[i].b, words[j - 1].e, out);
      i = j - 1;
    }
  }

  // A separator becomes a word of its own and no word spans one. The ranges come out in order and
  // together cover the whole text.
  std::vector<Range> cut(const std::vector<Rune>& runes) const {
    std::vector<Range> out;
    out.reserve(runes.size());
    std::size_t b = 0;
    for (std::size_t i = 0; i < runes.size(); ++i) {
      if (!is_separator(runes[i].cp)) continue;
      if (b < i) mix_cut(runes.data(), b, i, out);
      out.push_back({i, i + 1});
      b = i + 1;
    }
    if (b < runes.size()) mix_cut(runes.data(), b, runes.size(), out);
    return out;
  }
};

Segmenter::Segmenter() : t_(new Tables()) {}

const Segmenter& Segmenter::instance() {
  // One shared set of tables, built on first use; the language makes that initialisation
  // thread-safe.
  static const Segmenter s;
  return s;
}

namespace {
std::string text_of(std::string_view text, const std::vector<Rune>& runes, Range r) {
  // Needs a non-empty range, as it reads the rune at r.e - 1.
  std::size_t b = runes[r.b].off;
  std::size_t e = runes[r.e - 1].off + runes[r.e - 1].len;
  return std::string(text.substr(b, e - b));
}
}  // namespace

std::vector<std::string> Segmenter::cut(std::string_view text) const {
  std::vector<Rune> runes = decode_runes(text);
  std::vector<std::string> words;
  for (Range r : t_->cut(runes)) words.push_back(text_of(text, runes, r));
  return words;
}

std::string_view Segmenter::dictionary_tag(std::string_view word) const {
  std::vector<Rune> runes = decode_runes(word);
  std::int32_t v = t_->find(runes.data(), runes.data() + runes.size());
  // An empty view means the word is not an entry; otherwise the view points into the embedded tag
  // table.
  return v >= 0 ? t_->tag_of(v) : std::string_view{};
}

std::string_view Segmenter::lookup_tag(std::string_view word) const {
  std::string_view tag = dictionary_tag(word);
  if (!tag.empty()) return tag;
  // Fallback for words without a dictionary tag: "2024" gives "m", while "a1" and "3.14" give
  // "eng", the latter because the dot rules out only_digits. An empty word gives "x".
  bool alnum = false, only_digits = !word.empty();
  for (char c : word) {
    bool digit = c >= '0' && c <= '9';
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    alnum = alnum || digit || letter;
    only_digits = only_digits && digit;
  }
  if (only_digits) return "m";
  if (alnum) return "eng";
  return "x";
}

std::vector<TaggedWord> Segmenter::tag(std::string_view text) const {
  std::vector<TaggedWord> out;
  for (std::string& w : cut(text)) {
    // The tag must be looked up before w is moved from.
    std::string pos(lookup_tag(w));
    out.push_back({std::move(w), std::move(pos)});
  }
  return out;
}

// Adds the shorter dictionary words found inside each word, ahead of the word itself. For four
// runes ABCD it tries AB, BC, CD, then ABC, BCD, and finally pushes ABCD.
std::vector<std::string> Segmenter::cut_for_search(std::string_view text) const {
  std::vector<Rune> runes = decode_runes(text);
  std::vector<std::string> out;
  for (Range r : t_->cut(runes)) {
    std::size_t len = r.e - r.b;
    for (std::size_t k = 2; k <= 3; ++k) {
      // A word of exactly k runes is skipped here, as it would otherwise be pushed twice.
      if (len <= k) continue;
      for (std::size_t i = r.b; i + k <= r.e; ++i)
        if (t_->find(runes.data() + i, runes.data() + i + k) >= 0)
          out.push_back(text_of(text, runes, {i, i + k}));
    }
    out.push_back(text_of(text, runes, r));
  }
  return out;
}

}  // namespace quire::tts::g2p
