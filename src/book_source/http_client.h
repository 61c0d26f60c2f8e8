#pragma once
// The HTTP client of one book source: base-URL resolution, default headers, timeout, an
// in-memory cookie store and an optional token bucket, shared by the copies of its parser.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "book_source/analyzer/source_error.h"
#include "book_source/book_source.h"
#include "runtime/runtime.h"
#include "runtime/semaphore.h"

namespace quire::book_source {

// Largest capacity a bucket accepts.
inline constexpr std::uint64_t kMaxTokenCount = (std::uint64_t{1} << 61) - 1;

// Starts full with `max_count` tokens; a refill task adds one token per period while fewer
// than `max_count` are there. A zero period means no refill. The task ends when the bucket
// is destroyed.
class TokenBucket {
 public:
  // Rejects a negative, non-finite or too large `fill_duration` and a `max_count` above
  // kMaxTokenCount.
  static SourceResult<std::shared_ptr<TokenBucket>> create(const RateLimit& limit);
  ~TokenBucket();
  TokenBucket(const TokenBucket&) = delete;
  TokenBucket& operator=(const TokenBucket&) = delete;

  // Waits (behind earlier waiters) for a token and takes it. False when `st` stopped first.
  bool acquire(std::stop_token st = {});
  std::uint64_t available() const { return tokens_->available(); }
  std::uint64_t capacity() const { return capacity_; }
  std::chrono::nanoseconds period() const { return period_; }
  // The token store; the refill task keeps it alive while it runs.
  std::weak_ptr<runtime::Semaphore> tokens() const { return tokens_; }

 private:
  TokenBucket(std::uint64_t capacity, std::chrono::nanoseconds period);

  std::uint64_t capacity_;
  std::chrono::nanoseconds period_;
  std::shared_ptr<runtime::Semaphore> tokens_;
  std::stop_source shutdown_;
};

// The largest response body `get` reads, after any content decoding: far above any real
// page, low enough that an endless body or a compression bomb cannot exhaust memory.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

class HttpClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  struct Request {
    std::string url;  // resolved against the base URL
    std::string method = "GET";
    std::optional<std::string> body;
    Headers headers;      // over the default headers, by name without regard to case
    std::string charset;  // decodes a response that names none
    int retry = 0;
  };
  struct Response {
    std::string body;
    std::string url;  // where the request ended, after redirects
  };

  // Errors: JSON errors for a `header` that is not an object of strings, "header name is not
  // valid: …", "header value is not valid: …", bucket and client set-up errors.
  static SourceResult<HttpClient> create(const BookSource& source);

  // GETs `url` (resolved against the base URL) under the token bucket and returns the body
  // as text, whatever the status code. Cancelled through `st` while waiting or transferring.
  // A body above kMaxBodyBytes fails the request.
  SourceResult<std::string> get(std::string_view url, std::stop_token st = {}) const;
  // Any method, body and extra headers; the body decoded by the response's charset, else the
  // page's <meta> charset, else `charset`, else UTF-8.
  SourceResult<Response> fetch(const Request& request, std::stop_token st = {}) const;

  // Resolved against the base URL (its fragment dropped) by RFC 3986; a base without a
  // scheme is taken as written before the reference.
  std::string resolve(std::string_view url) const;

  const std::string& base_url() const { return base_url_; }
  const Headers& headers() const;
  std::optional<std::chrono::milliseconds> timeout() const;
  const std::shared_ptr<TokenBucket>& token_bucket() const { return bucket_; }

  struct Shared;

 private:
  HttpClient() = default;

  std::string base_url_;
  std::shared_ptr<Shared> shared_;  // connections, cookies, headers, timeout
  std::shared_ptr<TokenBucket> bucket_;
  struct Pacer;
  std::shared_ptr<Pacer> pacer_;  // concurrentRate
};

// concurrentRate: "N" is at least N ms between two requests, "K/T" at most K requests in any
// T ms; nullopt for an empty or unreadable text.
struct RequestRate {
  std::uint64_t count = 1;
  std::uint64_t period_ms = 0;
};
std::optional<RequestRate> parse_concurrent_rate(std::string_view text);

}  // namespace quire::book_source
