/*
 * Turns a path into either one novel file or a sorted tree of the folders and .txt files below it,
 * and checks a path the reader typed. FileList::scan settles the kind of the path; scan_folder
 * then lists one folder, sorts its entries and calls itself for the subfolders. The set of
 * ancestors is shared by the whole recursion and holds the chain of folders from the root to the
 * one being listed. An error below the root becomes an item in the tree, while an error at the
 * root becomes the result of the scan.
 */
#include "novel/file_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "cache/data_dir.h"
#include "text/utf8.h"

namespace quire::novel {
namespace fs = std::filesystem;

namespace {

AppError io_error(const std::error_code& ec) {
  return AppError::io(cache::io_error_text(ec));
}

std::string path_error(const fs::path& path, const std::error_code& ec) {
  return text::to_valid_utf8(path.string()) + ": " + cache::io_error_text(ec);
}

// Works on the text because path::filename() is empty for a path that ends in a slash. For
// "/novels/a.txt/" the last slash is dropped and "a.txt" comes back; "/" and the empty string give
// an empty name.
std::string last_component(const std::string& s) {
  std::size_t end = s.size();
  while (end > 1 && s[end - 1] == '/') --end;
  std::size_t slash = s.rfind('/', end - 1);
  std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  if (end <= begin) return {};
  return s.substr(begin, end - begin);
}

struct Entry {
  fs::path path;
  std::string name;
  bool folder;   // following symbolic links
  bool regular;  // following them too: a link to a FIFO or device is not regular
};

TreeItem item_of(const fs::path& path, const std::string& name, bool folder) {
  TreeItem item;
  item.id = text::to_valid_utf8(path.string());
  item.label = text::to_valid_utf8(name);
  item.path = path;
  item.folder = folder;
  return item;
}

// Folders on the way down, by device and inode: a link back up is not entered again.
using Ancestors = std::set<std::pair<dev_t, ino_t>>;

// The items of one folder; an error (naming the folder) when it cannot be listed.
Result<std::vector<TreeItem>> scan_folder(const fs::path& folder, Ancestors& ancestors) {
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(AppError::io(path_error(folder, ec)));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(AppError::io(path_error(folder, ec)));
    Entry e;
    e.path = it->path();
    e.name = e.path.filename().string();
    std::error_code sec;
    // A status that fails, as for a dangling link, is neither a folder nor a regular file, so the
    // entry drops out below without failing the scan.
    const fs::file_status st = fs::status(e.path, sec);
    e.folder = fs::is_directory(st);
    e.regular = fs::is_regular_file(st);
    entries.push_back(std::move(e));
  }
  // A failed increment can leave the iterator equal to `end`, which stops the loop before the
  // check inside it runs.
  if (ec) return fail(AppError::io(path_error(folder, ec)));
  // All entries share the parent, so comparing paths component by component is
  // comparing names by their bytes.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    // Bytes, not numbers: "10.txt" comes before "2.txt".
    return a.name < b.name;
  });
  std::vector<TreeItem> items;
  for (auto& e : entries) {
    if (e.folder) {
      struct stat st{};
      // stat follows links, so a link and its target give the same key. A folder that is gone
      // since the listing is left out.
      if (::stat(e.path.c_str(), &st) != 0) continue;
      auto key = std::pair{st.st_dev, st.st_ino};
      if (ancestors.contains(key)) continue;
      ancestors.insert(key);
      auto children = scan_folder(e.path, ancestors);
      // Erased on the way back up, so two sibling links to one folder are both listed and only a
      // loop is cut.
      ancestors.erase(key);
      TreeItem item = item_of(e.path, e.name, true);
      if (!children) {
        item.unreadable = true;
        item.error = children.error().text();
      } else if (children->empty()) {
        // An unreadable folder further down counts as an item, so the folders above it do not end
        // up here.
        continue;
      } else {
        item.children = std::move(*children);
      }
      items.push_back(std::move(item));
    } else if (e.regular && is_novel_file(e.path)) {
      items.push_back(item_of(e.path, e.name, false));
    }
  }
  return items;
}

}  // namespace

bool is_novel_file(const fs::path& path) {
  std::string name = last_component(path.string());
  if (name == "..") return false;
  std::size_t dot = name.rfind('.');
  // From here on dot + 1 is at most the length, so compare cannot throw: "a." compares an empty
  // extension and gives false.
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "txt") == 0;
}

Result<FileList> FileList::scan(const fs::path& path) {
  fs::path p = path;
  if (p.is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail(io_error(ec));
    p = cwd / p;
  }
  std::error_code ec;
  // A failed status is not a regular file either, so a missing path goes on to scan_folder, whose
  // error names it.
  if (fs::is_regular_file(fs::status(p, ec))) {
    if (is_novel_file(p)) return FileList{p};
    return fail(AppError::message("不支持的文件类型: " + text::to_valid_utf8(p.string())));
  }
  Ancestors ancestors;
  struct stat st{};
  if (::stat(p.c_str(), &st) == 0) ancestors.insert({st.st_dev, st.st_ino});
  auto items = scan_folder(p, ancestors);
  if (!items) return fail(items.error());
  return FileList{std::move(*items)};
}

std::vector<TreeItem> FileList::tree() const {
  if (const auto* items = std::get_if<std::vector<TreeItem>>(&value)) return *items;
  const auto& file = std::get<fs::path>(value);
  return {item_of(file, file.filename().string(), false)};
}

runtime::Task<FileList> FileList::new_(fs::path path) {
  return runtime::spawn([path = std::move(path)] { return scan(path); });
}

PathCheck check_novel_path(std::string_view text) {
  fs::path p{std::string(text)};
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return {false, "路径不存在"};
  if (fs::is_regular_file(st)) {
    if (is_novel_file(p)) return {true, ""};
    return {false, "文件格式不正确"};
  }
  return {true, ""};
}

}  // namespace quire::novel
