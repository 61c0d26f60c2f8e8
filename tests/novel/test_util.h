#pragma once
// Temporary folders, a private home folder and encoders for the novel tests.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unicode/ucnv.h>

namespace quire::novel::testing {

namespace fs = std::filesystem;

// UTF-8 text in another encoding ("gb18030", "UTF-16LE", "UTF-16BE"), through ICU.
inline std::string encode(std::string_view utf8, const char* to) {
  std::string out(utf8.size() * 4 + 8, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_convert(to, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                           static_cast<int32_t>(utf8.size()), &err);
  if (U_FAILURE(err)) throw std::runtime_error(u_errorName(err));
  out.resize(static_cast<std::size_t>(n));
  return out;
}
inline std::string gbk(std::string_view utf8) {
  return encode(utf8, "gb18030");
}

inline void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace quire::novel::testing
