/*
 * Works out where the program's files live and creates the folders they need. Every path starts
 * from home_dir, goes through data_dir, and then either names a file directly or passes through
 * cache_folder for a cache subfolder. Cache files are named by an MD5 digest of the novel's path
 * or the book's URL. File-system failures come back as error results with the text from
 * io_error_text.
 */
#include "cache/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace quire::cache {
namespace fs = std::filesystem;

// Codes that are errno values get strerror's text plus the number; other categories have their own
// numbering, so their own message is used.
std::string io_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return fmt::format("{} (os error {})", std::strerror(ec.value()), ec.value());
  }
  return ec.message();
}

Result<fs::path> home_dir() {
  // An empty HOME counts as unset, and the user's passwd entry is tried next.
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return fail(AppError::message("无法获取用户主目录"));
}

Result<fs::path> data_dir() {
  auto home = home_dir();
  if (!home) return fail(home.error());
  fs::path dir = *home / ".novel";
  std::error_code ec;
  (void)fs::status(dir, ec);
  // Anything that exists under this name is accepted here, even a plain file; clear() checks the
  // kind itself.
  if (!ec) return dir;
  // Returns false without an error when the folder appeared since the check, so both conditions
  // are needed to detect a failure.
  if (!fs::create_directory(dir, ec) && ec) return fail(AppError::io(io_error_text(ec)));
  return dir;
}

namespace {
// Just joins the name; the file itself need not exist.
Result<fs::path> in_data_dir(const char* name) {
  auto d = data_dir();
  if (!d) return d;
  return *d / name;
}

Result<fs::path> cache_folder(const char* name) {
  auto d = data_dir();
  if (!d) return d;
  fs::path folder = *d / name;
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) {
    // Drops the error left by the status check, so that what is tested next comes from the
    // creation.
    ec.clear();
    fs::create_directories(folder, ec);
    if (ec) return fail(AppError::io(io_error_text(ec)));
  }
  return folder;
}
}  // namespace

Result<fs::path> history_path() {
  return in_data_dir("history.json");
}
Result<fs::path> book_sources_path() {
  return in_data_dir("book_sources.json");
}
Result<fs::path> tts_config_path() {
  return in_data_dir("tts_config.json");
}
Result<fs::path> theme_path() {
  return in_data_dir("theme.json");
}

Result<fs::path> local_cache_path(const fs::path& novel) {
  auto folder = cache_folder("local");
  if (!folder) return folder;
  std::error_code ec;
  // Resolves links and relative parts, so one novel reached by different paths shares one cache
  // file.
  fs::path canonical = fs::canonical(novel, ec);
  if (ec) return fail(AppError::io(io_error_text(ec)));
  return *folder / (md5_hex(canonical.native()) + ".json");
}

Result<fs::path> local_cache_file(const fs::path& canonical) {
  auto folder = cache_folder("local");
  if (!folder) return folder;
  return *folder / (md5_hex(canonical.native()) + ".json");
}

Result<fs::path> network_cache_path(std::string_view book_url) {
  auto folder = cache_folder("network");
  if (!folder) return folder;
  // The URL is digested exactly as given: two spellings of one address get two files. The digest
  // also keeps slashes and length limits out of the file name.
  return *folder / (md5_hex(book_url) + ".json");
}

Result<void> clear() {
  auto d = data_dir();
  if (!d) return fail(d.error());
  std::error_code ec;
  // Only a folder is deleted (a link is removed, not followed); a plain file of that name
  // is not ours to delete.
  fs::file_status st = fs::symlink_status(*d, ec);
  // A failed status check does not stop here; remove_all sets ec anew and its outcome decides.
  if (!ec && st.type() != fs::file_type::directory && st.type() != fs::file_type::symlink) {
    return fail(AppError::io(io_error_text({ENOTDIR, std::generic_category()})));
  }
  fs::remove_all(*d, ec);
  if (ec) return fail(AppError::io(io_error_text(ec)));
  return {};
}

namespace {
// OpenSSL frees its tables at exit by default; a background task that still names a cache
// file while the process ends would then use them freed. Set up before main, without that.
[[maybe_unused]] const bool g_crypto_ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}  // namespace

std::string md5_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    // High half first, so the byte 0xAF becomes "af"; MD5's 16 bytes give 32 digits.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

}  // namespace quire::cache
