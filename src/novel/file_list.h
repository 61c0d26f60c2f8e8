#pragma once
// The tree of novel files under a folder, for the file browser.
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/app_error.h"
#include "runtime/runtime.h"

namespace quire::novel {

// What the tree shows beside an unreadable folder.
inline constexpr const char* kUnreadableFolder = "无法读取";

struct TreeItem {
  std::string id;     // the full (absolute) path as text
  std::string label;  // the last component, invalid UTF-8 replaced by U+FFFD
  std::filesystem::path path;
  bool folder = false;
  std::vector<TreeItem> children;  // a folder's items (never empty but when unreadable)
  // A folder that could not be listed: no children; the tree shows it greyed with
  // "无法读取". `error` says why, naming the path.
  bool unreadable = false;
  std::string error;
  friend bool operator==(const TreeItem&, const TreeItem&) = default;
};

struct FileList {
  // A folder listing (possibly empty) or the absolute path of a single novel file.
  std::variant<std::vector<TreeItem>, std::filesystem::path> value;

  bool is_single_file() const { return std::holds_alternative<std::filesystem::path>(value); }
  // The items to show: the listing, or a one-item tree holding the single file.
  std::vector<TreeItem> tree() const;

  // Starts the scan of `path` on a worker of the runtime (it may touch many folders, so
  // it never runs on the interface thread). Named for `FileList::new`, a C++ keyword.
  static runtime::Task<FileList> new_(std::filesystem::path path);

  // The scan itself, blocking. A relative path is joined to the working directory; an
  // existing regular file is a single file if it is a novel file, otherwise
  // "不支持的文件类型: <path>"; anything else is scanned as a folder, recursively:
  // folders first, then by name bytes; folders without novel files at any depth left
  // out. Symbolic links are followed to tell an entry's kind: a link to a folder is a
  // folder, a link to a regular novel file is listed (a link to a FIFO or a device is
  // not). A folder below the scanned one that cannot be listed is kept as an unreadable
  // item and the scan goes on; only the scanned folder itself failing fails the scan,
  // with an error naming its path ("<path>: <reason>"). A link to a folder that is
  // already being scanned further up (a loop) is skipped rather than entered again.
  static Result<FileList> scan(const std::filesystem::path& path);
};

// Whether the last component's extension is exactly "txt" (a.b.txt yes; .txt, ..,
// NOVEL.TXT no). Looks at the name only.
bool is_novel_file(const std::filesystem::path& path);

struct PathCheck {
  bool valid;
  std::string message;
  friend bool operator==(const PathCheck&, const PathCheck&) = default;
};

// The validator of the typed path: "路径不存在" when it cannot be looked up, "文件格式不正确"
// for a file that is not a novel file, valid otherwise (a novel file or a folder).
PathCheck check_novel_path(std::string_view path);

}  // namespace quire::novel
