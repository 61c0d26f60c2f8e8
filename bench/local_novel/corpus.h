#pragma once
// Generated Chinese text for the benchmarks.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quire::bench {

// Writes a GBK novel of about `bytes` bytes with `chapters` chapters: a preface, then
// headings "第N章 …" followed by indented paragraphs. Chapter `big_index` is about
// `big_bytes` long. Deterministic for a given seed.
void write_gbk_novel(const std::filesystem::path& file, std::size_t bytes, std::size_t chapters,
                     std::size_t big_index, std::size_t big_bytes, std::uint32_t seed = 1);

// About `bytes` bytes of UTF-8 paragraphs ("　　" + text + "\n").
std::string chinese_text(std::size_t bytes, std::uint32_t seed = 2);

}  // namespace quire::bench
