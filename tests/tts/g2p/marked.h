#pragma once
// Text with the expected reading of some characters written after them: "他只{zhi3}是笑"
// marks one character, "[1998]{yi1 jiu3 jiu3 ba1}年" a span.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tts/g2p/front_end.h"
#include "tts/g2p/utf8.h"

namespace quire::tts::g2p::testing {

// One marked span of a sentence: code points [b, e) of the plain text and the syllables
// it must be read with.
struct Mark {
  std::size_t b, e;
  std::vector<std::string> syllables;
};

struct Sentence {
  int line;
  std::string text;
  std::vector<Mark> marks;
};

// "他只{zhi3}是笑" marks one character; "[1998]{yi1 jiu3 jiu3 ba1}年" marks a span.
inline Sentence parse(int line, std::string_view marked) {
  Sentence s{line, {}, {}};
  std::u32string in = utf8::decode(marked), plain;
  std::size_t span = std::u32string::npos;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c == U'[') {
      span = plain.size();
    } else if (c == U']') {
      continue;
    } else if (c == U'{') {
      std::size_t close = in.find(U'}', i);
      EXPECT_NE(close, std::u32string::npos) << "line " << line;
      std::istringstream words(utf8::encode(in.substr(i + 1, close - i - 1)));
      Mark m{span != std::u32string::npos ? span : plain.size() - 1, plain.size(), {}};
      for (std::string w; words >> w;) m.syllables.push_back(w);
      s.marks.push_back(std::move(m));
      span = std::u32string::npos;
      i = close;
    } else {
      plain += c;
    }
  }
  s.text = utf8::encode(plain);
  return s;
}

inline std::string show(const Syllable& s) {
  return s.initial + s.final;
}

// The differences between the marks of a sentence and its reading; empty when right.
inline std::string check(const Sentence& s) {
  std::vector<CharReading> got = read_syllables(s.text);
  std::string diff;
  for (const Mark& m : s.marks) {
    std::string want, have;
    for (const std::string& syl : m.syllables) want += show(split_pinyin(syl)) + " ";
    for (const CharReading& r : got)
      if (r.index >= m.b && r.index < m.e) have += show(r.syllable) + " ";
    if (want != have) {
      std::u32string plain = utf8::decode(s.text);
      diff += utf8::encode(plain.substr(m.b, m.e - m.b)) + ": want " + want + "got " + have + "; ";
    }
  }
  return diff;
}

// The differences between the marks of a text and its reading; empty when right.
inline std::string check(std::string_view marked) {
  return check(parse(0, marked));
}

}  // namespace quire::tts::g2p::testing
