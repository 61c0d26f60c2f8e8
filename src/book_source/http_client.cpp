#include "book_source/http_client.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>

#include <strings.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/uidna.h>

#include "book_source/charset.h"
#include "book_source/json_text.h"
#include "book_source/url.h"
#include "net/transfer.h"
#include "text/utf8.h"

namespace quire::book_source {
namespace {

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  if (name.empty() || name.size() > 65535) return false;
  for (unsigned char c : name) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

// The source's header text: blank is none; JSON or a JavaScript object literal of names to
// values (non-string values as their JSON text); a script or unreadable text is left out
// (the source is marked as needing a script); any other JSON value is an error.
SourceResult<HttpClient::Headers> parse_header_text(const std::string& text) {
  std::string_view t = text::trim_white_space(text);
  HttpClient::Headers out;
  if (t.empty() || t.starts_with("@js:") || t.starts_with("<js>")) return out;
  auto value = parse_lenient_json(t);
  if (!value) return out;
  if (!value->is_object()) return source_fail(SourceError::json("header 不是 JSON 对象"));
  for (auto it = value->begin(); it != value->end(); ++it) {
    if (it.key() == "proxy") continue;
    const auto& v = it.value();
    out.emplace_back(it.key(), v.is_string() ? v.get<std::string>() : v.dump());
  }
  return out;
}

// A host name with non-ASCII letters in its IDNA (punycode) form, as URL parsers send it.
std::optional<std::string> ascii_host(std::string_view host) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &err), uidna_close);
  if (U_FAILURE(err)) return std::nullopt;
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t n =
      uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &err);
  if (U_FAILURE(err) || info.errors != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Percent-encodes what may not appear raw in a URL (controls, space, non-ASCII bytes and a
// few delimiters), as URL parsers do before sending; everything else is kept as written. A
// host with non-ASCII letters is written in its IDNA form; nullopt when it has none.
std::optional<std::string> encode_url(std::string_view url) {
  std::string prefix;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    std::size_t host_end = url.find_first_of("/?#", scheme + 3);
    if (host_end == std::string_view::npos) host_end = url.size();
    std::size_t host_start = url.rfind('@', host_end);
    host_start = host_start == std::string_view::npos || host_start < scheme + 3 ? scheme + 3
                                                                                 : host_start + 1;
    std::size_t port = url.rfind(':', host_end);
    if (port == std::string_view::npos || port < host_start) port = host_end;
    std::string_view host = url.substr(host_start, port - host_start);
    if (std::any_of(host.begin(), host.end(), [](char c) { return (c & 0x80) != 0; })) {
      auto ascii = ascii_host(host);
      if (!ascii) return std::nullopt;
      prefix = std::string(url.substr(0, host_start)) + *ascii;
      url.remove_prefix(port);
    }
  }
  constexpr std::string_view kEncoded = "\"<>`{}";
  std::string out = std::move(prefix);
  out.reserve(out.size() + url.size());
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F || kEncoded.find(static_cast<char>(c)) != std::string_view::npos) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Seconds to whole nanoseconds, rounded to the nearest (ties to even) from the exact value of
// `secs`, which is finite, not negative and small enough for a signed 64-bit count.
std::int64_t rounded_nanos(double secs) {
  if (secs == 0) return 0;
  int exp = 0;
  const double frac = std::frexp(secs, &exp);  // secs = frac * 2^exp, frac in [0.5, 1)
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(frac, 53));
  const int shift = exp - 53;  // secs = mantissa * 2^shift
  const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 1'000'000'000u;
  if (shift >= 0) return static_cast<std::int64_t>(scaled << shift);
  if (-shift > 100) return 0;  // scaled < 2^83: far below half a nanosecond
  const int s = -shift;
  unsigned __int128 q = scaled >> s;
  const unsigned __int128 rem = scaled - (q << s);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (s - 1);
  if (rem > half || (rem == half && (q & 1) != 0)) ++q;
  return static_cast<std::int64_t>(q);
}

// `t + d` (d not negative), or the clock's last time point when the sum would not fit:
// a period that long practically never ends.
std::chrono::steady_clock::time_point saturating_add(std::chrono::steady_clock::time_point t,
                                                     std::chrono::nanoseconds d) {
  using Clock = std::chrono::steady_clock;
  const auto room = Clock::time_point::max() - t;
  if (std::chrono::duration_cast<std::chrono::nanoseconds>(room) <= d)
    return Clock::time_point::max();
  return t + std::chrono::duration_cast<Clock::duration>(d);
}

}  // namespace

// ---- TokenBucket ----

TokenBucket::TokenBucket(std::uint64_t capacity, std::chrono::nanoseconds period)
    : capacity_(capacity),
      period_(period),
      tokens_(std::make_shared<runtime::Semaphore>(capacity)) {}

SourceResult<std::shared_ptr<TokenBucket>> TokenBucket::create(const RateLimit& limit) {
  if (limit.max_count > kMaxTokenCount) {
    return source_fail(SourceError::other(fmt::format("rateLimit.maxCount {} is above the limit {}",
                                                      limit.max_count, kMaxTokenCount)));
  }
  // Nanoseconds must fit a signed 64-bit count.
  constexpr double kMaxSeconds = 9'223'372'036.0;
  const double secs = limit.fill_duration;
  if (!std::isfinite(secs) || secs < 0 || secs >= kMaxSeconds) {
    return source_fail(SourceError::other(fmt::format(
        "rateLimit.fillDuration {} is not a duration (0 to {} seconds)", secs, kMaxSeconds)));
  }
  auto period = std::chrono::nanoseconds(rounded_nanos(secs));
  std::shared_ptr<TokenBucket> bucket(new TokenBucket(limit.max_count, period));
  if (period.count() > 0) {
    // The task holds the token store, never the bucket: dropping the last bucket owner
    // signals the task, which then ends.
    // The first tick is at creation, when the bucket is full, so it never adds a token;
    // the loop starts with the second.
    runtime::spawn([tokens = bucket->tokens_, cap = limit.max_count, period,
                    next = saturating_add(std::chrono::steady_clock::now(), period),
                    st = bucket->shutdown_.get_token()]() mutable {
      while (true) {
        if (!runtime::sleep_until(next, st)) return;
        if (tokens->available() < cap) tokens->release(1);
        next = saturating_add(next, period);
        auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;  // missed ticks are not made up in a burst
      }
    });
  }
  return bucket;
}

TokenBucket::~TokenBucket() {
  shutdown_.request_stop();
  tokens_->close();  // nobody can wait on a dropped bucket, but be safe
}

bool TokenBucket::acquire(std::stop_token st) {
  return tokens_->acquire(1, std::move(st));
}

// ---- HttpClient ----

namespace {
// The body read so far; the transfer stops once it would pass kMaxBodyBytes.
struct Body {
  std::string text;
  bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  if (size * n > kMaxBodyBytes - body->text.size()) {
    body->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  body->text.append(data, size * n);
  return size * n;
}
}  // namespace

// An easy handle with a multi handle of its own: the multi handle holds the connections
// between requests and can be woken from another thread to cancel a transfer.
struct Transfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

struct HttpClient::Shared {
  Headers headers;
  curl_slist* header_list = nullptr;
  std::optional<std::chrono::milliseconds> timeout;
  bool decode_content = false;  // the headers ask for compressed bodies
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mu;
  std::vector<Transfer> idle;

  ~Shared() {
    for (auto& t : idle) close(t);
    if (share) curl_share_cleanup(share);
    curl_slist_free_all(header_list);
  }

  static void close(Transfer& t) {
    if (t.easy) curl_easy_cleanup(t.easy);
    if (t.multi) curl_multi_cleanup(t.multi);
  }

  // An idle transfer, or a new one with this client's fixed settings.
  Transfer take() {
    {
      std::lock_guard lk(pool_mu);
      if (!idle.empty()) {
        Transfer t = idle.back();
        idle.pop_back();
        return t;
      }
    }
    Transfer t{curl_easy_init(), curl_multi_init()};
    if (!t.easy || !t.multi) {
      close(t);
      return {};
    }
    CURL* h = t.easy;
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
    // Decodes what the Accept-Encoding header asked for; the header itself stays the one given.
    if (decode_content) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (timeout && timeout->count() > 0) {  // zero never gets here (see get)
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    return t;
  }
  void give_back(Transfer t) {
    std::lock_guard lk(pool_mu);
    if (idle.size() < 8) {
      idle.push_back(t);
    } else {
      close(t);
    }
  }
};

namespace {

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClient::Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpClient::Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

// Runs the transfer on its multi handle; a stop request wakes the wait and ends it.
CURLcode perform(const Transfer& t, const std::stop_token& st) {
  return net::perform(t.easy, t.multi, st);
}

}  // namespace

// Holds requests back so that at most `count` start in any `period_ms`.
struct HttpClient::Pacer {
  RequestRate rate;
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> starts;

  bool wait(const std::stop_token& st) {
    while (true) {
      std::chrono::steady_clock::time_point until;
      {
        std::lock_guard lk(mu);
        auto now = std::chrono::steady_clock::now();
        auto period = std::chrono::milliseconds(rate.period_ms);
        std::erase_if(starts, [&](auto t) { return now - t >= period; });
        if (starts.size() < rate.count) {
          starts.push_back(now);
          return true;
        }
        until = starts.front() + period;
      }
      if (!runtime::sleep_until(until, st)) return false;
    }
  }
};

SourceResult<HttpClient> HttpClient::create(const BookSource& source) {
  net::init_curl();
  Headers headers;
  if (source.header) {
    auto parsed = parse_header_text(*source.header);
    if (!parsed) return source_fail(parsed.error());
    headers = std::move(*parsed);
  } else if (source.http_config.header) {
    headers.assign(source.http_config.header->begin(), source.http_config.header->end());
  }
  for (const auto& [name, value] : headers) {
    if (!valid_header_name(name)) {
      return source_fail(SourceError::http("header name is not valid: invalid HTTP header name"));
    }
    if (!valid_header_value(value)) {
      return source_fail(
          SourceError::http("header value is not valid: failed to parse header value"));
    }
  }

  HttpClient client;
  client.base_url_ = source.book_source_url;
  auto shared = std::make_shared<Shared>();
  shared->headers = headers;
  for (const auto& [name, value] : headers) {
    if (strcasecmp(name.c_str(), "Accept-Encoding") == 0) shared->decode_content = true;
    // "Name;" is how libcurl sends a header with an empty value.
    std::string line = name;
    line += value.empty() ? std::string(";") : ": " + value;
    curl_slist* next = curl_slist_append(shared->header_list, line.c_str());
    if (!next) return source_fail(SourceError::http("cannot build the HTTP client"));
    shared->header_list = next;
  }
  // respondTime is a measured response time, not a limit.
  std::optional<std::uint64_t> timeout_ms = source.http_config.timeout;
  if (timeout_ms) {
    // Anything beyond a century is as good as no limit and must not overflow.
    constexpr std::uint64_t kCentury = 100ULL * 365 * 24 * 3600 * 1000;
    shared->timeout = std::chrono::milliseconds(std::min(*timeout_ms, kCentury));
  }
  shared->share = curl_share_init();
  if (!shared->share) return source_fail(SourceError::http("cannot build the HTTP client"));
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  client.shared_ = std::move(shared);

  if (source.concurrent_rate) {
    if (auto rate = parse_concurrent_rate(*source.concurrent_rate); rate && rate->period_ms > 0) {
      client.pacer_ = std::make_shared<Pacer>();
      client.pacer_->rate = *rate;
    }
  }
  if (source.http_config.rate_limit) {
    auto bucket = TokenBucket::create(*source.http_config.rate_limit);
    if (!bucket) return source_fail(bucket.error());
    client.bucket_ = std::move(*bucket);
  }
  return client;
}

const HttpClient::Headers& HttpClient::headers() const {
  return shared_->headers;
}

std::optional<std::chrono::milliseconds> HttpClient::timeout() const {
  return shared_->timeout;
}

std::string HttpClient::resolve(std::string_view url) const {
  std::string_view base = base_url_;
  if (base.find("://") == std::string_view::npos) {
    // No scheme to resolve against: the old textual join.
    if (url.substr(0, 4) == "http") return std::string(url);
    if (url.starts_with("/")) return base_url_ + std::string(url);
    return base_url_ + "/" + std::string(url);
  }
  return resolve_url(base, url);
}

std::optional<RequestRate> parse_concurrent_rate(std::string_view text) {
  text = text::trim_white_space(text);
  if (text.empty()) return std::nullopt;
  auto number = [](std::string_view s, std::uint64_t& out) {
    s = text::trim_white_space(s);
    if (s.empty() || s.size() > 12) return false;
    out = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  RequestRate r;
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    if (!number(text.substr(0, slash), r.count) || !number(text.substr(slash + 1), r.period_ms) ||
        r.count == 0)
      return std::nullopt;
    return r;
  }
  if (!number(text, r.period_ms)) return std::nullopt;
  return r;
}

namespace {

// The charset a page names in its first bytes (<meta charset> or http-equiv), or "".
std::string meta_charset(std::string_view body) {
  std::string head;
  for (char c : body.substr(0, 2048))
    head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = 0;
  while ((at = head.find("charset", at)) != std::string::npos) {
    std::size_t i = at + 7;
    while (i < head.size() &&
           (head[i] == ' ' || head[i] == '=' || head[i] == '"' || head[i] == '\''))
      ++i;
    std::size_t j = i;
    while (j < head.size() &&
           (std::isalnum(static_cast<unsigned char>(head[j])) || head[j] == '-' || head[j] == '_'))
      ++j;
    if (j > i && head.rfind("<meta", at) != std::string::npos) return head.substr(i, j - i);
    at = j;
  }
  return {};
}

}  // namespace

SourceResult<std::string> HttpClient::get(std::string_view url, std::stop_token st) const {
  Request request;
  request.url = std::string(url);
  auto r = fetch(request, std::move(st));
  if (!r) return source_fail(r.error());
  return std::move(r->body);
}

SourceResult<HttpClient::Response> HttpClient::fetch(const Request& request,
                                                     std::stop_token st) const {
  if (bucket_ && !bucket_->acquire(st)) return source_fail(SourceError::http("request cancelled"));
  if (pacer_ && !pacer_->wait(st)) return source_fail(SourceError::http("request cancelled"));
  const std::string full = resolve(request.url);
  const std::optional<std::string> wire = encode_url(full);
  if (!wire) {
    return source_fail(
        SourceError::http(fmt::format("builder error for url ({}): bad host name", full)));
  }

  // An absolute URL only: libcurl would otherwise guess a scheme for "host/path".
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return source_fail(SourceError::http("cannot create an HTTP request"));
  if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, wire->c_str(), 0); uc != CURLUE_OK) {
    return source_fail(SourceError::http(
        fmt::format("builder error for url ({}): {}", full, curl_url_strerror(uc))));
  }

  // libcurl reads 0 as "no timeout"; a zero timeout runs out before anything is sent.
  if (shared_->timeout && shared_->timeout->count() == 0) {
    return source_fail(SourceError::http(
        fmt::format("error sending request for url ({}): operation timed out", full)));
  }

  Transfer t = shared_->take();
  if (!t.easy) return source_fail(SourceError::http("cannot create an HTTP request"));
  CURL* h = t.easy;
  Body body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  // Headers of this request over the defaults (by name, case aside).
  curl_slist* extra = nullptr;
  if (!request.headers.empty()) {
    Headers merged = shared_->headers;
    for (const auto& [name, value] : request.headers) {
      if (!valid_header_name(name) || !valid_header_value(value)) continue;
      std::erase_if(
          merged, [&](const auto& kv) { return strcasecmp(kv.first.c_str(), name.c_str()) == 0; });
      merged.emplace_back(name, value);
    }
    for (const auto& [name, value] : merged) {
      std::string line = name;
      line += value.empty() ? std::string(";") : ": " + value;
      if (curl_slist* next = curl_slist_append(extra, line.c_str())) extra = next;
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, extra);
  }
  const bool post = request.method == "POST" || (request.body && request.method != "GET");
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    const std::string& b = request.body ? *request.body : std::string();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(b.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, b.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode rc = CURLE_OK;
  for (int attempt = 0; attempt <= std::clamp(request.retry, 0, 5); ++attempt) {
    body = Body{};
    rc = perform(t, st);
    if (rc == CURLE_OK || rc == CURLE_ABORTED_BY_CALLBACK) break;
  }
  std::string content_type;
  std::string effective = full;
  if (rc == CURLE_OK) {
    char* ct = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) content_type = ct;
    // A reused handle may report the last transfer's address when nothing redirected.
    long redirects = 0;
    char* eff = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK && redirects > 0 &&
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff)
      effective = eff;
  }
  if (extra) {
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, shared_->header_list);
    curl_slist_free_all(extra);
  }
  if (post || request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
  shared_->give_back(t);

  if (rc == CURLE_ABORTED_BY_CALLBACK) return source_fail(SourceError::http("request cancelled"));
  if (body.too_large) {
    return source_fail(SourceError::http(
        fmt::format("error reading response body for url ({}): the body is larger than {} MiB",
                    full, kMaxBodyBytes >> 20)));
  }
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return source_fail(
        SourceError::http(fmt::format("error sending request for url ({}): {}", full, detail)));
  }
  std::string charset = charset_of(content_type);
  if (charset.empty()) charset = meta_charset(body.text);
  if (charset.empty()) charset = request.charset;
  return Response{decode_body(body.text, charset), effective};
}

}  // namespace quire::book_source
