#pragma once
// Where the speech model and the voices file live, and where they are fetched from.
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/app_error.h"

namespace quire::tts {

// The folder the two files are downloaded from; each file name is appended to it.
inline constexpr std::string_view kModelBaseUrl =
    "https://github.com/thewh1teagle/kokoro-onnx/releases/download/model-files-v1.1/";

inline constexpr std::string_view kModelFileName = "kokoro-v1.1-zh.onnx";
inline constexpr std::string_view kVoicesFileName = "voices-v1.1-zh.bin";

// The environment variable that replaces kModelBaseUrl, for a mirror of the release files.
inline constexpr const char* kModelBaseUrlVariable = "QUIRE_MODEL_BASE_URL";

// kModelBaseUrl, or the address in QUIRE_MODEL_BASE_URL when it is set and not empty
// (a "/" is added when it does not end with one).
std::string model_base_url();

// ".lectern/kokoro" in the home folder, or "No home directory found".
Result<std::filesystem::path> model_dir();

// The file's address under `base` (which ends with "/").
std::string model_file_url(std::string_view file_name, std::string_view base = kModelBaseUrl);

}  // namespace quire::tts
