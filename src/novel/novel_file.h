#pragma once
// Opening a novel file: only a regular file is ever opened, whatever route leads there.
#include <cstdint>
#include <filesystem>

#include "runtime/app_error.h"

namespace quire::novel {

// The file's size and modification time, as a cache record stores them.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since the Unix epoch
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// An open, read-only descriptor of a regular file and its stamp at opening.
class NovelFile {
 public:
  NovelFile(int fd, FileStamp stamp) : fd_(fd), stamp_(stamp) {}
  NovelFile(NovelFile&& o) noexcept : fd_(o.fd_), stamp_(o.stamp_) { o.fd_ = -1; }
  NovelFile& operator=(NovelFile&& o) noexcept;
  NovelFile(const NovelFile&) = delete;
  NovelFile& operator=(const NovelFile&) = delete;
  ~NovelFile();

  int fd() const { return fd_; }
  const FileStamp& stamp() const { return stamp_; }
  // The stamp the file has now (through the open descriptor).
  Result<FileStamp> restat() const;

 private:
  int fd_;
  FileStamp stamp_;
};

// Opens `path` (links followed) for reading when it is a regular file. The kind is looked
// at before opening, so no FIFO or device is ever opened or waited on, and again on the
// open descriptor. Anything else fails with "不是普通文件: <path>"; a path that cannot be
// looked up fails with the system's error text.
Result<NovelFile> open_novel_file(const std::filesystem::path& path);

}  // namespace quire::novel
