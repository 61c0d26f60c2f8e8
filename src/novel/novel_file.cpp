/*
 * Turns a path into an open descriptor paired with the size and modification time read through
 * that same descriptor. open_novel_file makes the checks and hands the descriptor to a NovelFile,
 * which owns it from then on and closes it on destruction or when another is moved in. restat
 * reads the stamp afresh, for comparison with the one kept from opening.
 */
#include "novel/novel_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cache/data_dir.h"
#include "text/utf8.h"

namespace quire::novel {
namespace {

AppError errno_error(int err) {
  return AppError::io(cache::io_error_text({err, std::system_category()}));
}

AppError not_regular(const std::filesystem::path& path) {
  return AppError::io("不是普通文件: " + text::to_valid_utf8(path.string()));
}

// Seconds and nanoseconds are joined in one 64-bit count: 2 s and 5 ns give 2'000'000'005.
FileStamp stamp_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

NovelFile& NovelFile::operator=(NovelFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    stamp_ = o.stamp_;
    // -1 marks the source as empty, so its destructor leaves the moved descriptor alone.
    o.fd_ = -1;
  }
  return *this;
}

NovelFile::~NovelFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileStamp> NovelFile::restat() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return fail(errno_error(errno));
  return stamp_of(st);
}

Result<NovelFile> open_novel_file(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail(errno_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(not_regular(path));
  // Not waiting for a writer nor taking a terminal, should the path change meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errno_error(errno));
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(errno_error(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(not_regular(path));
  }
  return NovelFile(fd, stamp_of(st));
}

}  // namespace quire::novel
