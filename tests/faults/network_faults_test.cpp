// Broken servers: one table of faults, each played by a raw loopback server, against the
// book operations (a chapter's text through a book source) and the model download. Every
// row ends within its time limit with the text it must give, and the process's peak memory
// stays below 200 MB across the whole table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "book_source/book.h"
#include "support/temp_home.h"
#include "tts/download.h"

namespace quire {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a server does with each connection once it has read the request head.
using Behaviour = std::function<void(int fd, const std::atomic<bool>& stop)>;

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes the server's close of the connection a TCP reset instead of an orderly end.
void reset_on_close(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// A loopback server playing one behaviour on every connection, each on its own thread;
// the behaviour is made from the server's base address.
class FaultServer {
 public:
  explicit FaultServer(const std::function<Behaviour(const std::string& base)>& make) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    behaviour_ = make(base());
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~FaultServer() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listen_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 50) <= 0) continue;
          ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          if (n <= 0) break;
          head.append(buf, static_cast<std::size_t>(n));
        }
        behaviour_(fd, stop_);
        ::close(fd);
      });
    }
  }

  Behaviour behaviour_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

std::string head(std::string_view status, std::string_view headers) {
  return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers) +
         "Connection: close\r\n\r\n";
}

Behaviour answer(std::string text) {
  return [text](int fd, const std::atomic<bool>&) { send_all(fd, text); };
}

// Makes the chunks of one response, in order.
using Chunks = std::function<std::string()>;

// An endless body: chunk after chunk until the client goes away, at most 50 MB/s so that a
// download writing it to disk stays small. Each response gets its own `make_chunks()`, as
// connections are served on threads of their own.
Behaviour endless(std::string headers, std::function<Chunks()> make_chunks) {
  return [=](int fd, const std::atomic<bool>& stop) {
    if (!send_all(fd, head("200 OK", headers + "Transfer-Encoding: chunked\r\n"))) return;
    Chunks next_chunk = make_chunks();
    while (!stop) {
      std::string c = next_chunk();
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", c.size());
      if (!send_all(fd, size + c + "\r\n")) return;
      std::this_thread::sleep_for(5ms);
    }
  };
}

// A gzip stream of zeros without end, made as it is sent: it inflates to whatever the
// client is willing to read. The stream is the response's own.
Chunks gzip_zeros() {
  std::shared_ptr<z_stream> z(new z_stream{}, [](z_stream* p) {
    deflateEnd(p);
    delete p;
  });
  deflateInit2(z.get(), 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  auto zeros = std::make_shared<std::string>(1 << 20, '\0');
  return [z, zeros] {
    std::string out(64 << 10, '\0');
    z->next_in = reinterpret_cast<Bytef*>(zeros->data());
    z->avail_in = static_cast<uInt>(zeros->size());
    z->next_out = reinterpret_cast<Bytef*>(out.data());
    z->avail_out = static_cast<uInt>(out.size());
    deflate(z.get(), Z_SYNC_FLUSH);
    out.resize(out.size() - z->avail_out);
    return out;
  };
}

// A port with nothing listening on it.
int closed_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

const std::string kPage = "<div id=\"content\">第一段正文</div>";

struct Row {
  const char* fault;
  std::function<Behaviour(const std::string& self)> server;  // null: nothing listens
  // Book operations: the error text it must contain, or (ok) the chapter text.
  std::string book;
  bool book_ok = false;
  // The model download: the error text it must contain; "" when the download is stopped
  // by the user after `stop_after` (a server that never ends), "Done" when it completes.
  std::string download;
  std::chrono::milliseconds stop_after{0};
  std::string headers = "";  // the source's extra request headers (JSON members)
};

std::vector<Row> rows() {
  const auto slow = [](const std::string&) {
    return Behaviour([](int fd, const std::atomic<bool>& stop) {
      if (!send_all(fd, head("200 OK", "Content-Length: 1000\r\n"))) return;
      for (int i = 0; i < 1000 && !stop; ++i) {
        if (!send_all(fd, "x")) return;
        for (int k = 0; k < 20 && !stop; ++k) std::this_thread::sleep_for(50ms);
      }
    });
  };
  return {
      {"connection refused", nullptr, "Couldn't connect to server", false,
       "Couldn't connect to server"},
      {"reset during the headers",
       [](const std::string&) {
         return Behaviour([](int fd, const std::atomic<bool>&) {
           send_all(fd, "HTTP/1.1 200 OK\r\nContent-Le");
           reset_on_close(fd);
         });
       },
       "Recv failure", false, "Recv failure"},
      {"reset in the middle of the body",
       [](const std::string&) {
         return Behaviour([](int fd, const std::atomic<bool>&) {
           send_all(fd, head("200 OK", "Content-Length: 100000\r\n") + std::string(5000, 'a'));
           std::this_thread::sleep_for(50ms);
           reset_on_close(fd);
         });
       },
       "Recv failure", false, "Recv failure"},
      {"a body shorter than its Content-Length",
       [](const std::string&) {
         return answer(head("200 OK", "Content-Length: 1000\r\n") + "short");
       },
       "transfer closed with 995 bytes remaining to read", false,
       "transfer closed with 995 bytes remaining to read"},
      {"a broken chunked encoding",
       [](const std::string&) {
         return answer(head("200 OK", "Transfer-Encoding: chunked\r\n") + "zz\r\nabc\r\n0\r\n\r\n");
       },
       "chunk", false, "chunk"},
      {"500 with a body",
       [](const std::string&) {
         return answer(
             head("500 Internal Server Error", "Content-Type: text/html\r\nContent-Length: " +
                                                   std::to_string(kPage.size()) + "\r\n") +
             kPage);
       },
       "第一段正文", true, "HTTP status server error (500 Internal Server Error) for url"},
      {"503 with a body",
       [](const std::string&) {
         return answer(head("503 Service Unavailable",
                            "Content-Length: " + std::to_string(kPage.size()) + "\r\n") +
                       kPage);
       },
       "第一段正文", true, "HTTP status server error (503 Service Unavailable) for url"},
      {"a redirect loop",
       [](const std::string& self) {
         return answer(head("302 Found", "Location: " + self + "/loop\r\nContent-Length: 0\r\n"));
       },
       "Maximum (10) redirects followed", false, "Maximum (10) redirects followed"},
      {"a redirect to file://",
       [](const std::string&) {
         return answer(head("302 Found", "Location: file:///etc/passwd\r\nContent-Length: 0\r\n"));
       },
       "Protocol \"file\" not supported", false, "Protocol \"file\" not supported"},
      {"one byte a second (the source's timeout: 1.5 s)", slow, "timed out", false, "", 1500ms},
      {"an endless body",
       [](const std::string&) {
         return endless("Content-Type: text/html\r\n",
                        [] { return Chunks([] { return std::string(256 << 10, 'a'); }); });
       },
       "the body is larger than 64 MiB", false, "", 1000ms},
      {"a gzip body that inflates to gigabytes",
       [](const std::string&) {
         return endless("Content-Type: text/html\r\nContent-Encoding: gzip\r\n", gzip_zeros);
       },
       "the body is larger than 64 MiB", false, "", 1000ms, R"({"Accept-Encoding": "gzip"})"},
      {"an unknown charset label",
       [](const std::string&) {
         return answer(head("200 OK",
                            "Content-Type: text/html; charset=x-no-such-label\r\n"
                            "Content-Length: " +
                                std::to_string(kPage.size()) + "\r\n") +
                       kPage);
       },
       "第一段正文", true, "Done"},
  };
}

book_source::BookSource source_for(const std::string& base, const Row& row) {
  book_source::BookSource s;
  s.book_source_group = "组";
  s.book_source_name = "故障";
  s.book_source_url = base;
  s.search_url = "/search";
  s.rule_content = book_source::RuleContentOne{"@css:#content@text"};
  if (!row.headers.empty()) s.header = row.headers;
  if (std::string(row.fault).starts_with("one byte")) s.http_config.timeout = 1500;
  return s;
}

[[maybe_unused]] long peak_rss_mb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

class NetworkFaults : public ::testing::Test {
 protected:
  test_support::TempDir temp_{"quire-net-"};
  const fs::path dir_ = temp_.path();
};

// Runs `op` with a stop source; a row that has not ended by `limit` is stopped and reported.
template <class T>
std::optional<T> within(std::chrono::milliseconds limit, std::function<T(std::stop_token)> op,
                        std::stop_source& stop) {
  auto f = std::async(std::launch::async, [&] { return op(stop.get_token()); });
  if (f.wait_for(limit) == std::future_status::ready) return f.get();
  stop.request_stop();
  f.wait();
  return std::nullopt;
}

TEST_F(NetworkFaults, EveryFaultEndsInTimeWithItsErrorInBoundedMemory) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.fault);
    std::optional<FaultServer> server;
    std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
    if (row.server) {
      server.emplace(row.server);
      base = server->base();
    }

    // Book operations: a chapter's text.
    {
      auto parser = book_source::BookSourceParser::create(source_for(base, row));
      ASSERT_TRUE(parser.has_value()) << parser.error().text();
      std::stop_source stop;
      const auto t0 = Clock::now();
      auto r = within<book_source::SourceResult<std::string>>(
          10s, [&](std::stop_token st) { return parser->chapter_content("/chapter/1", st); }, stop);
      const auto took = Clock::now() - t0;
      ASSERT_TRUE(r.has_value()) << "the book operation did not end within 10 s";
      if (row.book_ok) {
        ASSERT_TRUE(r->has_value()) << r->error().text();
        EXPECT_EQ(**r, row.book);
      } else {
        ASSERT_FALSE(r->has_value()) << "succeeded with " << r->value().size() << " bytes";
        EXPECT_NE(r->error().text().find(row.book), std::string::npos) << r->error().text();
      }
      if (std::string(row.fault).starts_with("one byte")) {
        EXPECT_LT(took, 5s) << "the source's timeout did not end it";
      }
    }

    // The model download.
    {
      const fs::path file = dir_ / "model.onnx";
      fs::remove(file);
      fs::remove(tts::partial_path(file));
      tts::DownloadState state;
      std::stop_source stop;
      std::optional<std::jthread> stopper;
      if (row.download.empty()) {
        stopper.emplace([&stop, after = row.stop_after] {
          std::this_thread::sleep_for(after);
          stop.request_stop();
        });
      }
      std::stop_source guard;
      auto r = within<Result<tts::DownloadEnd>>(
          10s,
          [&](std::stop_token) {
            return tts::download(base + "/model.onnx", file, stop.get_token(), state);
          },
          guard);
      if (!r) stop.request_stop();
      ASSERT_TRUE(r.has_value()) << "the download did not end within 10 s";
      if (row.download.empty()) {
        ASSERT_TRUE(r->has_value()) << r->error().text();
        EXPECT_EQ(**r, tts::DownloadEnd::Cancelled);
        EXPECT_FALSE(fs::exists(file));
      } else if (row.download == "Done") {
        ASSERT_TRUE(r->has_value()) << r->error().text();
        EXPECT_EQ(**r, tts::DownloadEnd::Done);
      } else {
        ASSERT_FALSE(r->has_value());
        EXPECT_NE(r->error().text().find(row.download), std::string::npos) << r->error().text();
        EXPECT_FALSE(fs::exists(file)) << "a failed download was renamed into place";
      }
    }
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizers keep freed memory aside, so the bound is checked in the plain build only.
  EXPECT_LT(peak_rss_mb(), 200) << "peak memory over the whole table";
#endif
}

}  // namespace
}  // namespace quire
