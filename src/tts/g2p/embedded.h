#pragma once
// The tables converted at build time, as bytes inside the program.
#include <string_view>

namespace quire::tts::g2p::embedded {

// The phrase pinyin dictionary: lines "word syl syl ...".
std::string_view phrases();
// Code point -> first reading of the character pinyin table.
std::string_view chars();
// The segmenter dictionary as a flat trie.
std::string_view jieba();
// The segmenter's hidden Markov model.
std::string_view hmm();

}  // namespace quire::tts::g2p::embedded
