#pragma once
// The Chinese word segmenter: the general jieba dictionary (a flat trie built at build
// time), maximum-probability cut over the word graph, hidden-Markov-model recognition of
// unknown words, part-of-speech tags and the search-mode cut. One instance per process.
#include <string>
#include <string_view>
#include <vector>

namespace quire::tts::g2p {

struct TaggedWord {
  std::string word;
  std::string pos;
  friend bool operator==(const TaggedWord&, const TaggedWord&) = default;
};

class Segmenter {
 public:
  // The process-wide instance.
  static const Segmenter& instance();

  // The words of the text, unknown words recognised by the hidden Markov model.
  std::vector<std::string> cut(std::string_view text) const;
  // The words with their tags: the dictionary tag; for a word not in the dictionary "eng"
  // when it has ASCII letters or digits but not only digits, "m" when it has only ASCII
  // digits, else "x".
  std::vector<TaggedWord> tag(std::string_view text) const;
  // The words plus their two- and three-character dictionary sub-words, each sub-word
  // before the word it is part of.
  std::vector<std::string> cut_for_search(std::string_view text) const;

  // The dictionary tag of a word; empty when the word is not in the dictionary.
  std::string_view dictionary_tag(std::string_view word) const;
  std::string_view lookup_tag(std::string_view word) const;

 private:
  Segmenter();
  struct Tables;
  const Tables* t_;
};

}  // namespace quire::tts::g2p
