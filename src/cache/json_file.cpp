#include "cache/json_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "cache/data_dir.h"

namespace quire::cache {
namespace fs = std::filesystem;

namespace {

// Line (from 1) and column (from 1, 0 at the start of a line) after `offset` bytes.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1, col = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 0;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++col;
    }
  }
  return {line, col};
}

// The message of a nlohmann parse error without its "[json.exception…] parse error at …: " head.
std::string parse_error_body(const std::string& what) {
  std::string s = what;
  if (auto p = s.find("] "); p != std::string::npos && s.starts_with("[json.exception")) {
    s = s.substr(p + 2);
  }
  if (auto p = s.find(": "); p != std::string::npos && s.starts_with("parse error")) {
    s = s.substr(p + 2);
  }
  return s;
}

std::size_t last_content_offset(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return end;
}

// "<name>.tmp-<pid>-<hex>": the temporary file a save of `name` makes; the pid in *pid.
bool is_temporary_of(std::string_view entry, std::string_view name, pid_t* pid) {
  constexpr std::string_view kTag = ".tmp-";
  if (!entry.starts_with(name) || entry.substr(name.size()).substr(0, kTag.size()) != kTag)
    return false;
  entry.remove_prefix(name.size() + kTag.size());
  const std::size_t dash = entry.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return false;
  const std::string_view digits = entry.substr(0, dash), hex = entry.substr(dash + 1);
  if (hex.empty() || hex.size() > 16) return false;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (value <= 0) return false;
  *pid = static_cast<pid_t>(value);
  return true;
}

// Removes what earlier saves of `target` left behind when they were killed between
// creating their temporary file and renaming it: regular files of exactly that naming
// whose process no longer runs, or that have not changed for a minute.
void remove_stale_temporaries(const fs::path& target) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string name = target.filename().string();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const time_t stale_before = ::time(nullptr) - 60;
  while (const dirent* e = ::readdir(dir)) {
    pid_t pid = 0;
    if (!is_temporary_of(e->d_name, name, &pid)) continue;
    struct stat st{};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    const bool gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    if (gone || st.st_mtime < stale_before) ::unlinkat(::dirfd(dir), e->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

std::string without_library_tag(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (auto p = what.find("] "); p != std::string_view::npos) what.remove_prefix(p + 2);
  }
  return std::string(what);
}

[[noreturn]] void missing_field(const std::string& name) {
  throw JsonError("missing field `" + name + "`");
}

Result<void> check_json_depth(std::string_view text) {
  int depth = 0;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* p = begin; p < end; ++p) {
    const char c = *p;
    if (c == '"') {
      // A string's end is the next quote not escaped by an odd run of backslashes; memchr
      // passes over the text in between at memory speed.
      for (;;) {
        const auto* q = static_cast<const char*>(std::memchr(p + 1, '"', end - (p + 1)));
        if (!q) return {};  // an unterminated string: the parser reports it
        const char* b = q;
        while (b > p + 1 && b[-1] == '\\') --b;
        p = q;
        if ((q - b) % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        auto [l, col] = line_column(text, static_cast<std::size_t>(p - begin) + 1);
        return fail(AppError::json(fmt::format(
            "JSON nesting exceeds {} levels at line {} column {}", kMaxJsonDepth, l, col)));
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

Result<Json> parse_json(std::string_view text) {
  if (auto depth = check_json_depth(text); !depth) return fail(depth.error());
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    std::size_t at = e.byte > 0 ? e.byte - 1 : 0;
    std::string body = parse_error_body(e.what());
    if (last_content_offset(text) == 0) {
      auto [l, c] = line_column(text, text.size());
      return fail(
          AppError::json(fmt::format("EOF while parsing a value at line {} column {}", l, c)));
    }
    // Only a complete value followed by more; "unexpected end of input" is a cut-off file.
    if (body.find("; expected end of input") != std::string::npos) {
      auto [l, c] = line_column(text, at + 1);
      return fail(AppError::json(fmt::format("trailing characters at line {} column {}", l, c)));
    }
    auto [l, c] = line_column(text, at + 1);
    return fail(AppError::json(fmt::format("{} at line {} column {}", body, l, c)));
  } catch (const Json::out_of_range& e) {
    // A number beyond a double's range ("number overflow parsing '1e400'"); the
    // position is that of the number's first appearance.
    std::string what = e.what();
    std::size_t at = text.size();
    if (auto q = what.find('\''); q != std::string::npos) {
      auto q2 = what.rfind('\'');
      if (q2 > q + 1) {
        auto token = std::string_view(what).substr(q + 1, q2 - q - 1);
        if (auto found = text.find(token); found != std::string_view::npos)
          at = found + token.size();
      }
    }
    auto [l, c] = line_column(text, at);
    return fail(AppError::json(fmt::format("number out of range at line {} column {}", l, c)));
  }
}

std::string dump_json(const Json& j) {
  return j.dump(2);
}

namespace {

const char* kind_of_special_file(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return nullptr;
}

AppError not_regular(const fs::path& path, const char* kind) {
  return AppError::io(fmt::format("{} is not a regular file but {}", path.string(), kind));
}

AppError too_large(const fs::path& path, std::size_t limit) {
  return AppError::io(fmt::format("{} is larger than {} MiB, too large for a stored file",
                                  path.string(), limit >> 20));
}

}  // namespace

Result<std::optional<std::string>> read_stored_file(const fs::path& path, std::size_t limit,
                                                    bool check_depth) {
  // Looked at before opening, so that no FIFO or device is ever opened; checked again on
  // the open file, which is opened without waiting for a writer.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (const char* kind = kind_of_special_file(st.st_mode)) return fail(not_regular(path, kind));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  auto error = [&](AppError e) -> Result<std::optional<std::string>> {
    ::close(fd);
    return fail(std::move(e));
  };
  if (::fstat(fd, &st) != 0)
    return error(AppError::io(io_error_text({errno, std::system_category()})));
  if (const char* kind = kind_of_special_file(st.st_mode)) return error(not_regular(path, kind));
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > limit)
    return error(too_large(path, limit));
  // Opened but unreadable (a folder, an I/O error) is the read's error, not a default.
  std::string text;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(AppError::io(io_error_text({errno, std::system_category()})));
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > limit)
      return error(too_large(path, limit));  // grew
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (check_depth) {
    if (auto depth = check_json_depth(text); !depth) return fail(depth.error());
  }
  return text;
}

Result<LoadedJson> load_json_value(const fs::path& path) {
  LoadedJson out;
  auto read = read_stored_file(path);
  if (!read) return fail(read.error());
  if (!*read) return out;
  out.opened = true;
  const std::string& text = **read;
  auto v = parse_json(text);
  if (!v) return fail(v.error());
  out.value = std::move(*v);
  auto [l, c] = line_column(text, last_content_offset(text));
  out.end_position = fmt::format(" at line {} column {}", l, c);
  return out;
}

namespace {

AppError not_a_regular_file(const fs::path& path) {
  return AppError::io("不是普通文件: " + path.string());
}

AppError os_error(int err) {
  return AppError::io(io_error_text({err, std::system_category()}));
}

// What a save of `path` replaces: the file itself, or the end of its chain of links. Only
// a regular file (`*exists`) or a missing one in an existing folder is replaced.
Result<fs::path> save_target(const fs::path& path, bool* exists) {
  fs::path target = path;
  bool through_link = false;
  for (int hops = 0;; ++hops) {
    struct stat st{};
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail(os_error(errno));
      // Missing: created beside a link only in a folder that exists.
      const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
      if (through_link && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return fail(not_a_regular_file(path));
      *exists = false;
      return target;
    }
    if (S_ISREG(st.st_mode)) {
      *exists = true;
      return target;
    }
    if (!S_ISLNK(st.st_mode)) return fail(not_a_regular_file(path));
    if (hops >= 40) return fail(os_error(ELOOP));
    std::error_code ec;
    fs::path next = fs::read_symlink(target, ec);
    if (ec) return fail(os_error(ec.value()));
    target = next.is_absolute() ? next : target.parent_path() / next;
    through_link = true;
  }
}

// Makes the rename in `folder` durable.
Result<void> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  const int r = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  // Some file systems cannot sync a folder; what they hold is as durable as they make it.
  if (r != 0 && err != EINVAL && err != EROFS) return fail(os_error(err));
  return {};
}

}  // namespace

Result<void> write_file_atomic(const fs::path& path, std::string_view data) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // Writing in place would keep a link and the file's permissions; so does this: a link's
  // target is the file replaced, the new file takes the old one's mode, and a file that
  // may not be written stays as it is. Nothing but a regular file is ever replaced: a
  // rename over a device, FIFO, socket or folder would put a file in its place.
  bool exists = false;
  auto found = save_target(path, &exists);
  if (!found) return fail(found.error());
  const fs::path target = std::move(*found);
  struct stat st{};
  const bool keep_mode = exists && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // A file we could not have truncated is not replaced either.
  if (keep_mode && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return fail(os_error(errno));
  }
  remove_stale_temporaries(target);
  fs::path tmp = target;
  tmp += fmt::format(".tmp-{}-{:x}", getpid(), rng());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  if (keep_mode) (void)::fchmod(fd, st.st_mode & 07777);
  auto bail = [&](int err) -> Result<void> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(os_error(err));
  };
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return bail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return bail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error(err));
  }
  // Only ever a regular file is replaced, looked at again just before; a missing target is
  // created without replacing what may have appeared meanwhile.
  auto is_regular_now = [&] {
    struct stat now{};
    return ::lstat(target.c_str(), &now) == 0 && S_ISREG(now.st_mode);
  };
  int renamed = -1;
  if (!exists) {
    renamed = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EEXIST) exists = true;  // another save created it
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
      renamed = ::rename(tmp.c_str(), target.c_str());  // a file system without the flag
    }
  }
  if (exists && renamed != 0) {
    if (!is_regular_now()) {
      ::unlink(tmp.c_str());
      return fail(not_a_regular_file(path));
    }
    renamed = ::rename(tmp.c_str(), target.c_str());
  }
  if (renamed != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error(err));
  }
  return sync_folder(target.has_parent_path() ? target.parent_path() : fs::path("."));
}

Result<void> save_json_value(const fs::path& path, const Json& j) {
  std::string text;
  try {
    text = dump_json(j);
  } catch (const std::exception& e) {
    return fail(AppError::json(without_library_tag(e.what())));
  }
  return write_file_atomic(path, text);
}

}  // namespace quire::cache
