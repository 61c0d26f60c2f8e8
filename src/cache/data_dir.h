#pragma once
// The data directory ".novel" in the home folder and the paths of the files in it.
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/app_error.h"

namespace quire::cache {

// The home folder, or "无法获取用户主目录".
Result<std::filesystem::path> home_dir();
// The data directory, created (that one folder only) when it has no metadata.
Result<std::filesystem::path> data_dir();
Result<std::filesystem::path> history_path();
Result<std::filesystem::path> book_sources_path();
Result<std::filesystem::path> tts_config_path();
Result<std::filesystem::path> theme_path();
// "local/<md5 of the canonical path>.json"; the folder is created when missing. Fails
// when the path cannot be made canonical (a missing file, for one).
Result<std::filesystem::path> local_cache_path(const std::filesystem::path& novel);
// The same for a path that is canonical already (it is not resolved again, so a novel
// whose file went away while it was read still has its cache file). The digest is of
// the path's bytes (its UTF-8 text for any UTF-8 path).
Result<std::filesystem::path> local_cache_file(const std::filesystem::path& canonical);
// "network/<md5 of the url>.json"; the folder is created when missing.
Result<std::filesystem::path> network_cache_path(std::string_view book_url);
// Deletes the data directory with everything in it (after making sure it exists).
Result<void> clear();

// MD5 digest as 32 lower-case hexadecimal digits.
std::string md5_hex(std::string_view data);

// The text of a file-system error as users see it, e.g. "No such file or directory (os error 2)".
std::string io_error_text(const std::error_code& ec);

}  // namespace quire::cache
