#pragma once
// Tiny speech models written at test time by make_model.py with the system's python3-onnx.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef QUIRE_SYSTEM_PYTHON
#define QUIRE_SYSTEM_PYTHON "/usr/bin/python3"
#endif

namespace quire::tts::testing {

// Writes the model into `out`; `args` are make_model.py's options.
inline void make_model(const std::filesystem::path& out, const std::string& args = "") {
  std::string cmd = std::string(QUIRE_SYSTEM_PYTHON) + " " + QUIRE_SOURCE_DIR +
                    "/tests/tts/engine/make_model.py " + out.string() + " " + args;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  ASSERT_TRUE(std::filesystem::exists(out)) << cmd;
}

// A fresh folder under the temporary directory, named after the running test.
inline std::filesystem::path test_dir(const char* prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
                     info->test_suite_name() + "-" + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace quire::tts::testing
