#pragma once
// Fetching a model file over HTTP into "<file>.download", resuming from its length, then
// renaming it into place.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "runtime/app_error.h"
#include "runtime/runtime.h"

namespace quire::tts {

struct DownloadStatus {
  uint64_t downloaded = 0;
  uint64_t total = 0;
  bool downloading = false;
  std::optional<std::string> error;
  friend bool operator==(const DownloadStatus&, const DownloadStatus&) = default;
};

// The progress, downloading flag and error of one file, written by its download and read
// by whoever shows it. `on_change` (if any) runs after every change, on the writing thread.
class DownloadState {
 public:
  explicit DownloadState(std::function<void()> on_change = {}) : on_change_(std::move(on_change)) {}

  DownloadStatus get() const;
  void set_on_change(std::function<void()> f);

  void set_downloaded(uint64_t downloaded);
  void set_progress(uint64_t downloaded, uint64_t total);
  void set_downloading(bool on);
  void set_error(std::optional<std::string> error);
  // Clears the error and sets the downloading flag unless it is already set; false then.
  bool begin();
  // Like begin(), numbering the transfer it lets in.
  std::optional<uint64_t> begin_transfer();
  // The end of transfer `n`: stores `error` and clears the downloading flag, unless a later
  // transfer has begun since.
  void finish(uint64_t n, std::optional<std::string> error);

 private:
  template <class F>
  void change(F f);
  mutable std::mutex mu_;
  DownloadStatus s_;
  uint64_t transfer_ = 0;
  std::function<void()> on_change_;
};

enum class DownloadEnd { Done, Cancelled };

// The partial file of `path`: its whole name with ".download" appended.
std::filesystem::path partial_path(const std::filesystem::path& path);

// One transfer of `url` into `path`, resuming from the partial file. Stopping `stop` ends
// it at once and keeps the partial file.
Result<DownloadEnd> download(const std::string& url, const std::filesystem::path& path,
                             std::stop_token stop, DownloadState& state);

class Downloader {
 public:
  Downloader(std::filesystem::path path, std::string url);

  const std::filesystem::path& path() const { return path_; }
  const std::string& url() const { return url_; }
  const std::shared_ptr<DownloadState>& state() const { return state_; }
  // The file counts as downloaded once it exists at `path`.
  bool downloaded() const;

  // Starts a download in the background; does nothing (false) while one is running.
  bool start();
  // Stops the running download; its partial file stays.
  void cancel();
  // The latest download's task (empty before the first start).
  runtime::Task<DownloadEnd> task() const;

 private:
  std::filesystem::path path_;
  std::string url_;
  std::shared_ptr<DownloadState> state_;
  mutable std::mutex mu_;
  std::stop_source stop_;
  runtime::Task<DownloadEnd> task_;
};

}  // namespace quire::tts
