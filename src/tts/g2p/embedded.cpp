// The converted tables, linked into the library as read-only data.
#include "tts/g2p/embedded.h"

// The .incbin copies the file's bytes between the two labels when this source is assembled. The
// 16-byte alignment matters because the readers cast these bytes to structs holding integers and
// doubles. The zero byte follows the end label, so the span leaves it out, and .previous returns
// to the former section so that what follows is not placed in .rodata.
#define QUIRE_G2P_EMBED(name, file)            \
  asm(".section .rodata\n"                     \
      ".balign 16\n"                           \
      ".globl quire_g2p_" #name                \
      "_begin\n"                               \
      ".hidden quire_g2p_" #name               \
      "_begin\n"                               \
      "quire_g2p_" #name                       \
      "_begin:\n"                              \
      ".incbin \"" QUIRE_G2P_DATA_DIR "/" file \
      "\"\n"                                   \
      ".globl quire_g2p_" #name                \
      "_end\n"                                 \
      ".hidden quire_g2p_" #name               \
      "_end\n"                                 \
      "quire_g2p_" #name                       \
      "_end:\n"                                \
      ".byte 0\n"                              \
      ".previous\n")

QUIRE_G2P_EMBED(phrases, "phrases.txt");
QUIRE_G2P_EMBED(chars, "chars.bin");
QUIRE_G2P_EMBED(jieba, "jieba.bin");
QUIRE_G2P_EMBED(hmm, "hmm.bin");

extern "C" {
// These must be declared as arrays: the name then yields the label's address, while a pointer
// declaration would read the first table bytes as an address. C linkage keeps the names equal to
// the assembler labels.
extern const char quire_g2p_phrases_begin[], quire_g2p_phrases_end[];
extern const char quire_g2p_chars_begin[], quire_g2p_chars_end[];
extern const char quire_g2p_jieba_begin[], quire_g2p_jieba_end[];
extern const char quire_g2p_hmm_begin[], quire_g2p_hmm_end[];
}

namespace quire::tts::g2p::embedded {

namespace {
std::string_view span(const char* b, const char* e) {
  // Both pointers must come from the same table, begin first.
  return {b, static_cast<std::size_t>(e - b)};
}
}  // namespace

std::string_view phrases() {
  return span(quire_g2p_phrases_begin, quire_g2p_phrases_end);
}
std::string_view chars() {
  return span(quire_g2p_chars_begin, quire_g2p_chars_end);
}
std::string_view jieba() {
  return span(quire_g2p_jieba_begin, quire_g2p_jieba_end);
}
std::string_view hmm() {
  return span(quire_g2p_hmm_begin, quire_g2p_hmm_end);
}

}  // namespace quire::tts::g2p::embedded
