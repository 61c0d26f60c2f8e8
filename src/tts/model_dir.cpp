/*
 * Locates the model directory under the user's home and builds model file URLs from a base the
 * environment can override.
 */
#include "tts/model_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quire::tts {
namespace {

// $HOME when set, else the password database's entry for this user.
std::filesystem::path home_dir() {
  // An empty HOME counts as unset.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to report, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* res = nullptr;
  // A zero return with a null res means the user has no entry.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir &&
      *res->pw_dir) {
    return res->pw_dir;
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> model_dir() {
  auto home = home_dir();
  if (home.empty()) return fail(AppError::message("No home directory found"));
  return home / ".lectern" / "kokoro";
}

std::string model_base_url() {
  const char* env = std::getenv(kModelBaseUrlVariable);
  if (!env || !*env) return std::string(kModelBaseUrl);
  std::string base = env;
  // model_file_url merely concatenates, so the base must end in a slash.
  if (!base.ends_with('/')) base += '/';
  return base;
}

std::string model_file_url(std::string_view file_name, std::string_view base) {
  return std::string(base) + std::string(file_name);
}

}  // namespace quire::tts
