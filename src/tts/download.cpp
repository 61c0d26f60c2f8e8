/*
 * Downloads a file over HTTP into a partial file beside its target, resumes from that file's size,
 * and renames it into place once its length checks out. Downloader::start claims the shared
 * DownloadState and spawns a task that runs download(). There libcurl feeds the Transfer
 * callbacks: headers are collected until the final response, on_response settles offset and total,
 * and on_body appends the bytes and reports progress. Failure and cancellation leave the partial
 * file for the next start. Transfer numbers keep a late result of a replaced task out of the
 * state.
 */
#include "tts/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "net/transfer.h"

namespace quire::tts {
namespace {

namespace fs = std::filesystem;

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

AppError io_error(int err) {
  return AppError::io(os_error_text(err));
}
AppError io_error(const std::error_code& ec) {
  return AppError::io(fmt::format("{} (os error {})", ec.message(), ec.value()));
}

// `name` must be given in lower case, since the line alone is lowered. "Content-Length: 42\r\n"
// matches "content-length" and leaves "42" in `value`; on a mismatch `value` is untouched.
bool header_is(std::string_view line, std::string_view name, std::string_view& value) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  return true;
}

// The whole text must be a number that fits: "", "-1", "12a" and an overflowing value all give
// nothing.
std::optional<uint64_t> parse_u64(std::string_view s) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// "bytes 1000-1499/1500" or "bytes */1500".
struct ContentRange {
  std::optional<uint64_t> first;
  std::optional<uint64_t> complete;
};

ContentRange parse_content_range(std::string_view v) {
  ContentRange r;
  if (!v.starts_with("bytes ")) return r;
  v.remove_prefix(6);
  auto slash = v.find('/');
  if (slash == std::string_view::npos) return r;
  r.complete = parse_u64(v.substr(slash + 1));
  auto span = v.substr(0, slash);
  auto dash = span.find('-');
  if (dash != std::string_view::npos) r.first = parse_u64(span.substr(0, dash));
  return r;
}

// The state both curl callbacks work on, passed to them as a plain pointer, so it has to outlive
// the transfer. It borrows `fd` and `state` and closes or frees neither.
struct Transfer {
  int fd = -1;
  std::string url;
  std::stop_token stop;
  DownloadState* state = nullptr;

  // `start` is the file offset at which this response's body begins, `downloaded` the bytes
  // counted in the partial file, and `total` the size at which it is complete.
  uint64_t start = 0;
  uint64_t downloaded = 0;
  uint64_t total = 0;
  bool length_known = false;

  // Headers of the response being read (redirects come before the final one).
  int status = 0;
  std::string reason;
  std::optional<uint64_t> content_length;
  std::string content_range;
  bool has_location = false;

  // Set when the final response's headers have been judged; body data before that is not written.
  bool began = false;
  bool already_complete = false;  // a 416 for a partial file that is the whole file
  std::optional<AppError> error;

  // The final response's headers are in: decides what the body means.
  bool on_response() {
    // A false return makes on_header stop the transfer, with the reason left in `error`.
    began = true;
    if (status == 416 && start > 0) {
      auto cr = parse_content_range(content_range);
      if (!cr.complete || *cr.complete == start) {
        already_complete = true;
        downloaded = total = start;
        state->set_progress(downloaded, total);
        state->set_downloading(false);
        return true;
      }
      // A partial file longer than the whole file can never be resumed: the error stands,
      // and the next start fetches the file from its beginning.
      if (*cr.complete < start) {
        if (ftruncate(fd, 0) != 0) {
          error = io_error(errno);
          return false;
        }
        start = downloaded = 0;
        state->set_downloaded(0);
      }
    }
    if (status >= 400) {
      std::string code =
          reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
      error = AppError::message(fmt::format("HTTP status {} error ({}) for url ({})",
                                            status < 500 ? "client" : "server", code, url));
      return false;
    }
    ContentRange range;
    if (status == 206) {
      range = parse_content_range(content_range);
      // Writes go to the end of the partial file, so bytes from another offset would corrupt it
      // without changing its apparent length.
      if (range.first && *range.first != start) {
        error = AppError::message(fmt::format(
            "range answer starts at byte {} instead of {} for url ({})", *range.first, start, url));
        return false;
      }
    } else if (status == 200 && start > 0) {
      // The whole file came back instead of the rest: start the partial file over.
      if (ftruncate(fd, 0) != 0) {
        error = io_error(errno);
        return false;
      }
      // The descriptor is in append mode, so after the truncation the next write lands at byte 0
      // without a seek. The counts must go back together with the file.
      start = downloaded = 0;
    }
    length_known = content_length.has_value();
    // Content-Length covers just this response's body: 1000 bytes on disk and a length of 500 give
    // a total of 1500. If the answer is "bytes 1000-1199/1500" with length 200, the sum is 1200
    // and the total is raised to 1500 below.
    total = start + content_length.value_or(0);
    // A range answer that stops before the end of the file it names does not complete it:
    // the whole length is the total, so the download fails and the next start resumes.
    if (length_known && range.complete && *range.complete > total) total = *range.complete;
    state->set_progress(downloaded, total);
    // An empty body may bring no call of on_body, which otherwise clears the flag at the last
    // byte.
    if (!length_known || *content_length == 0) state->set_downloading(false);
    return true;
  }

  // Curl calls this once per header line, including the status line and the blank line that ends
  // the block. Returning anything but the given size aborts the transfer.
  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * n);
    std::string_view v;
    if (line.starts_with("HTTP/")) {
      // A status line opens a new response, so what the previous one left is cleared. Otherwise
      // the Content-Length of a redirect could be taken for that of the file.
      t->status = 0;
      t->reason.clear();
      t->content_length.reset();
      t->content_range.clear();
      t->has_location = false;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        // "HTTP/1.1 206 Partial Content" leaves "206 Partial Content" here, hence status 206 and
        // reason "Partial Content". Without a second space the reason stays empty.
        auto rest = line.substr(sp + 1);
        std::from_chars(rest.data(), rest.data() + rest.size(), t->status);
        auto sp2 = rest.find(' ');
        if (sp2 != std::string_view::npos) {
          auto reason = rest.substr(sp2 + 1);
          while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n'))
            reason.remove_suffix(1);
          t->reason = reason;
        }
      }
    } else if (line == "\r\n" || line == "\n") {
      // 1xx answers and redirects with a Location are followed by another response, so judging
      // waits. `began` keeps a later blank line, such as one after trailers, from judging twice.
      bool interim = t->status < 200 || (t->status >= 300 && t->status < 400 && t->has_location);
      if (!interim && !t->began && !t->on_response()) return 0;
    } else if (header_is(line, "content-length", v)) {
      t->content_length = parse_u64(v);
    } else if (header_is(line, "content-range", v)) {
      t->content_range = v;
    } else if (header_is(line, "location", v)) {
      t->has_location = true;
    }
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t len = size * n;
    // Taking 0 bytes makes curl give up; download() then sees the stop request and reports a
    // cancellation, not a write error.
    if (t->stop.stop_requested()) return 0;
    // Claims the data without writing it, so that the text of a 416 answer does not end up in the
    // file.
    if (t->already_complete || !t->began) return len;
    for (size_t off = 0; off < len;) {
      // A write may take fewer bytes than offered, so the loop goes on from where it stopped; an
      // interrupted one is simply repeated.
      ssize_t w = ::write(t->fd, data + off, len - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        t->error = io_error(errno);
        return 0;
      }
      off += static_cast<size_t>(w);
    }
    t->downloaded += len;
    t->state->set_progress(t->downloaded, t->total);
    // The flag falls here, before the file is closed and renamed. From now on begin_transfer() can
    // succeed while this task is still running.
    if (t->length_known && t->downloaded == t->total) t->state->set_downloading(false);
    return len;
  }
};

// Closes the descriptor on the early returns of download(); a value of -1 means there is nothing
// to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// ---- DownloadState ----

template <class F>
void DownloadState::change(F f) {
  // The listener is copied under the lock and called after it is released, so it can call get() or
  // a setter, which lock mu_ themselves. It runs on the thread that made the change, and also when
  // `f` left the status as it was.
  std::function<void()> notify;
  {
    std::lock_guard lk(mu_);
    f(s_);
    notify = on_change_;
  }
  if (notify) notify();
}

DownloadStatus DownloadState::get() const {
  std::lock_guard lk(mu_);
  return s_;
}

void DownloadState::set_on_change(std::function<void()> f) {
  std::lock_guard lk(mu_);
  on_change_ = std::move(f);
}

void DownloadState::set_downloaded(uint64_t d) {
  change([&](DownloadStatus& s) { s.downloaded = d; });
}

void DownloadState::set_progress(uint64_t d, uint64_t t) {
  change([&](DownloadStatus& s) {
    s.downloaded = d;
    s.total = t;
  });
}

void DownloadState::set_downloading(bool on) {
  change([&](DownloadStatus& s) { s.downloading = on; });
}

void DownloadState::set_error(std::optional<std::string> e) {
  change([&](DownloadStatus& s) { s.error = std::move(e); });
}

bool DownloadState::begin() {
  return begin_transfer().has_value();
}

// The test and the claim happen under one lock, so of two simultaneous callers one gets a number
// and the other nothing. The number must be handed back to finish().
std::optional<uint64_t> DownloadState::begin_transfer() {
  std::optional<uint64_t> n;
  change([&](DownloadStatus& s) {
    if (s.downloading) return;
    s.error.reset();
    s.downloading = true;
    n = ++transfer_;
  });
  return n;
}

void DownloadState::finish(uint64_t n, std::optional<std::string> error) {
  change([&](DownloadStatus& s) {
    // If transfer 1 has received its last byte and transfer 2 has begun before 1 finishes,
    // finish(1) is ignored; otherwise it would mark the running transfer 2 as over.
    if (n != transfer_) return;
    if (error) s.error = std::move(error);
    s.downloading = false;
  });
}

// ---- download ----

fs::path partial_path(const fs::path& path) {
  // The suffix is added to the full name, not swapped for the extension: "a.bin" becomes
  // "a.bin.download". Staying in the same directory lets the final rename work within one file
  // system.
  fs::path p = path;
  p += ".download";
  return p;
}

Result<DownloadEnd> download(const std::string& url, const fs::path& path, std::stop_token stop,
                             DownloadState& state) {
  if (stop.stop_requested()) return DownloadEnd::Cancelled;
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(io_error(ec));
  }
  const fs::path partial = partial_path(path);
  // Opened without truncation, because the bytes of an earlier attempt are what the transfer
  // resumes from.
  Fd file{::open(partial.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)};
  if (file.fd < 0) return fail(io_error(errno));
  struct stat st{};
  if (fstat(file.fd, &st) != 0) return fail(io_error(errno));

  Transfer t;
  t.fd = file.fd;
  t.url = url;
  t.stop = stop;
  t.state = &state;
  t.start = t.downloaded = static_cast<uint64_t>(st.st_size);
  state.set_downloaded(t.downloaded);

  net::init_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              &curl_multi_cleanup);
  if (!easy || !multi) return fail(AppError::message("cannot create an HTTP client"));
  // For an empty partial file this is "bytes=0-", which asks for the whole file.
  const std::string range = fmt::format("Range: bytes={}-", t.start);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, range.c_str()), &curl_slist_free_all);
  // Must outlive the transfer, as curl writes into it. It starts out empty so that a missing
  // detail can be told apart below and replaced by curl's general text.
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which would not suit a transfer on a
  // background thread.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "quire");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

  CURLMcode multi_error = CURLM_OK;
  const CURLcode done = net::perform(e, multi.get(), stop, &multi_error);
  if (multi_error != CURLM_OK) return fail(AppError::message(curl_multi_strerror(multi_error)));
  // The order of these checks matters. A callback that aborts also makes curl report a write
  // error, so the stop request and the callback's own error come before curl's code, which would
  // hide the real cause.
  if (stop.stop_requested()) return DownloadEnd::Cancelled;
  if (t.error) return fail(*t.error);
  if (done != CURLE_OK) {
    return fail(AppError::message(*errbuf ? errbuf : curl_easy_strerror(done)));
  }
  // Only a body of announced length can be checked for completeness.
  if (!t.began || (!t.length_known && !t.already_complete) || t.downloaded != t.total)
    return fail(AppError::message("Download failed"));
  // Taken out of the guard first, so the descriptor is not closed twice. The close is checked
  // because it can still report a failed write, and the rename comes last so that the target name
  // appears after everything else has succeeded.
  int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) return fail(io_error(errno));
  fs::rename(partial, path, ec);
  if (ec) return fail(io_error(ec));
  return DownloadEnd::Done;
}

// ---- Downloader ----

Downloader::Downloader(fs::path path, std::string url)
    : path_(std::move(path)), url_(std::move(url)), state_(std::make_shared<DownloadState>()) {}

// The transfer goes to the partial name, so an unfinished download does not count. A failed lookup
// counts as not downloaded.
bool Downloader::downloaded() const {
  std::error_code ec;
  return fs::exists(path_, ec);
}

bool Downloader::start() {
  std::lock_guard lk(mu_);
  auto n = state_->begin_transfer();
  if (!n) return false;
  // The previous task may still be at work although the flag is down. It is told to stop, and a
  // new source is needed because a stop request cannot be withdrawn.
  stop_.request_stop();
  stop_ = std::stop_source();
  // The task captures copies and the shared state, not this object. `previous` takes the old task
  // before the assignment replaces it, and joining it keeps two transfers from appending to the
  // same partial file.
  task_ = runtime::spawn([url = url_, path = path_, state = state_, stop = stop_.get_token(),
                          previous = task_, n = *n]() -> Result<DownloadEnd> {
    // A replaced transfer lets go of the partial file before this one opens it.
    if (previous.valid()) (void)previous.join();
    auto r = download(url, path, stop, *state);
    // A cancellation is a successful result, so it ends the transfer without setting an error.
    state->finish(n, r ? std::nullopt : std::optional<std::string>(r.error().text()));
    return r;
  });
  return true;
}

// Returns without waiting: the downloading flag may stay up until the task has noticed the request
// and finished.
void Downloader::cancel() {
  std::lock_guard lk(mu_);
  stop_.request_stop();
}

runtime::Task<DownloadEnd> Downloader::task() const {
  std::lock_guard lk(mu_);
  return task_;
}

}  // namespace quire::tts
