/*
 * Checks the model download against a real HTTP server on the loopback address, together with the
 * folder and addresses of the model files. Each transfer test gives TestServer a handler that
 * plays one server behaviour, runs download() or a Downloader against it, and then compares the
 * requested ranges, the final file, the partial file and the shared state. Data goes to the
 * partial file first, and the final path appears only once the whole file is there, so an
 * interrupted transfer can resume. Handlers run on the server's threads; tests that need a
 * transfer to stay unfinished park its handler in hold() until release().
 */
#include "tts/download.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <thread>

#include "model_fixture.h"
#include "support/temp_home.h"
#include "tts/model_dir.h"

namespace quire::tts {
namespace {

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

// 1500 bytes of test content that repeats only every 26 bytes, as 7 and 26 share no factor. A
// resume at the wrong offset therefore shows: byte 0 is 'a', but byte 700 is 'm', since 4900 % 26
// is 12.
const std::string kFile = [] {
  std::string s(1500, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}();

// A loopback server whose one route answers as the test says, recording each Range header.
class TestServer {
 public:
  using Handler = std::function<void(const Request&, Response&)>;

  explicit TestServer(Handler h) : handler_(std::move(h)) {
    server_.Get("/file", [this](const Request& req, Response& res) {
      {
        // Guards ranges_, which the test reads from its own thread. The block ends before the
        // handler runs, because a handler may call hold(), which locks the same mutex.
        std::lock_guard lk(mu_);
        ranges_.push_back(req.get_header_value("Range"));
      }
      // The handler decides everything about the answer, ranges included.
      const_cast<Request&>(req).ranges.clear();
      handler_(req, res);
    });
    // Binding happens here and not on the thread, so the port is known before the constructor
    // returns and url() can use it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only reaches a server that is already listening.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    // The order matters: a handler still waiting in hold() has to be let go before the server can
    // finish, and the thread must be joined before its member is destroyed.
    release();
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file"; }
  std::vector<std::string> ranges() {
    // Returns a copy made under the lock, so the caller can compare it while requests still
    // arrive.
    std::lock_guard lk(mu_);
    return ranges_;
  }
  // Lets a handler that waits in `hold` go on.
  void release() {
    std::lock_guard lk(mu_);
    // Stays set, so a hold() that comes after release() returns at once.
    released_ = true;
    cv_.notify_all();
  }
  void hold() {
    std::unique_lock lk(mu_);
    // The time limit lets a broken test end instead of hanging, and the condition covers a release
    // that came first.
    cv_.wait_for(lk, std::chrono::seconds(30), [&] { return released_; });
  }

 private:
  httplib::Server server_;
  Handler handler_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<std::string> ranges_;
};

// The part of kFile from the request's range start, as a 206 answer.
void answer_range(const Request& req, Response& res) {
  // Skips the six characters of "bytes="; stoul then stops at the hyphen, so "bytes=1000-" gives
  // 1000 and the answer covers bytes 1000-1499/1500. The request must carry a Range header, since
  // substr(6) throws on an empty string.
  std::size_t from = std::stoul(req.get_header_value("Range").substr(6));
  res.status = 206;
  res.set_header("Content-Range", "bytes " + std::to_string(from) + "-1499/1500");
  res.set_content(kFile.substr(from), "application/octet-stream");
}

// Announces `announced` bytes from the range start but sends only `sent`, then hangs up.
TestServer::Handler cut_short(std::size_t announced, std::size_t sent) {
  // Captures by value, because the handler runs after cut_short() has returned.
  return [=](const Request& req, Response& res) {
    std::size_t from = std::stoul(req.get_header_value("Range").substr(6));
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                        std::to_string(from + announced - 1) + "/1500");
    // The announced length goes into the header before any data is sent. With 1500 announced and
    // 700 sent, the client is left waiting for 800 bytes.
    res.set_content_provider(announced, "application/octet-stream",
                             [=](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write(kFile.data() + from, sent);
                               // Returning false makes the server drop the connection instead of
                               // completing the body.
                               return false;
                             });
  };
}

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A missing file gives no value while an empty file gives an empty string; the tables depend on
  // that difference for the partial file.
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::test_dir("quire-download");
    // The "kokoro" folder is not made here, so a download into it has to create it.
    path_ = dir_ / "kokoro" / "kokoro-v1.1-zh.onnx";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path partial() const { return partial_path(path_); }

  fs::path dir_;
  fs::path path_;
};

TEST_F(Download, Transfers) {
  struct Case {
    const char* name;
    // None means that neither the partial file nor its folder exists when the transfer starts.
    std::optional<std::string> partial_before;
    TestServer::Handler handler;
    // The Range header expected on every request of the case. It starts at the size of the partial
    // file, even when that size is 0.
    const char* range;
    const char* error;  // empty for success
    std::optional<std::string> file_after;
    // None after a success, as the partial file has become the final one. After a 404 it is an
    // empty file, and after a cut body it holds what arrived.
    std::optional<std::string> partial_after;
    // The expected total in the state; 0 means that it is not checked.
    uint64_t total;
  };
  const std::vector<Case> cases = {
      {"fresh", std::nullopt, answer_range, "bytes=0-", "", kFile, std::nullopt, 1500},
      {"redirected", std::nullopt,
       [](const Request& req, Response& res) {
         // The first request is sent on to the same route with a parameter added. The second has
         // to carry the Range header too, or answer_range() could not read it.
         if (!req.has_param("moved")) return res.set_redirect("/file?moved=1");
         answer_range(req, res);
       },
       "bytes=0-", "", kFile, std::nullopt, 1500},
      {"resumed from 1000 bytes", kFile.substr(0, 1000), answer_range, "bytes=1000-", "", kFile,
       std::nullopt, 1500},
      {"server ignores the range", std::string(1000, '#'),
       [](const Request&, Response& res) { res.set_content(kFile, "application/octet-stream"); },
       "bytes=1000-", "", kFile, std::nullopt, 1500},
      {"416 for a complete partial file", kFile,
       [](const Request&, Response& res) {
         // The reported size, 1500, equals the size of the partial file, so nothing is left to
         // fetch and the partial file becomes the final one.
         res.status = 416;
         res.set_header("Content-Range", "bytes */1500");
       },
       "bytes=1500-", "", kFile, std::nullopt, 1500},
      {"416 for a partial file longer than the file", kFile + "extra",
       [](const Request&, Response& res) {
         // Here the partial file has 1505 bytes against a size of 1500, so it cannot be a
         // beginning of the file. The transfer fails and leaves the partial file empty, which
         // makes the next one start at 0.
         res.status = 416;
         res.set_header("Content-Range", "bytes */1500");
       },
       "bytes=1505-", "HTTP status client error (416", std::nullopt, "", 0},
      {"body cut short", std::nullopt, cut_short(1500, 700), "bytes=0-",
       "transfer closed with 800 bytes remaining", std::nullopt, kFile.substr(0, 700), 1500},
      {"unknown length", std::nullopt,
       [](const Request&, Response& res) {
         // A chunked body has no length, so its end does not prove that the file is complete. The
         // 100 bytes stay in the partial file, but the transfer counts as failed.
         res.set_chunked_content_provider("application/octet-stream",
                                          [](std::size_t, httplib::DataSink& sink) {
                                            sink.write(kFile.data(), 100);
                                            sink.done();
                                            return true;
                                          });
       },
       "bytes=0-", "Download failed", std::nullopt, kFile.substr(0, 100), 0},
      // An empty body of unknown length proves nothing about the file.
      {"unknown length, empty body", std::nullopt,
       [](const Request&, Response& res) {
         res.set_chunked_content_provider("application/octet-stream",
                                          [](std::size_t, httplib::DataSink& sink) {
                                            sink.done();
                                            return true;
                                          });
       },
       "bytes=0-", "Download failed", std::nullopt, std::string(), 0},
      {"range answer that stops before the end of the file", kFile.substr(0, 1000),
       [](const Request&, Response& res) {
         res.status = 206;
         // The answer itself is whole, yet 1000 + 200 bytes reach only 1200 of 1500. The new bytes
         // are kept for a later resume, and the result is an error.
         res.set_header("Content-Range", "bytes 1000-1199/1500");
         res.set_content(kFile.substr(1000, 200), "application/octet-stream");
       },
       "bytes=1000-", "Download failed", std::nullopt, kFile.substr(0, 1200), 1500},
      {"range answer at the wrong place", kFile.substr(0, 1000),
       [](const Request&, Response& res) {
         res.status = 206;
         // The request asked for byte 1000 and the answer starts at 0. Appending it would spoil
         // the partial file, so the file has to keep its 1000 bytes unchanged.
         res.set_header("Content-Range", "bytes 0-1499/1500");
         res.set_content(kFile, "application/octet-stream");
       },
       "bytes=1000-", "range answer starts at byte 0", std::nullopt, kFile.substr(0, 1000), 0},
      {"not found", std::nullopt, [](const Request&, Response& res) { res.status = 404; },
       "bytes=0-", "HTTP status client error (404 Not Found) for url (", std::nullopt,
       std::string(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the final file, the partial file and their folder, so no case sees what an earlier
    // one left.
    fs::remove_all(path_.parent_path());
    if (c.partial_before) {
      fs::create_directories(path_.parent_path());
      write_text(partial(), *c.partial_before);
    }
    TestServer server(c.handler);
    DownloadState state;
    // The empty braces give a stop token that can never be triggered.
    auto r = download(server.url(), path_, {}, state);
    for (const auto& r : server.ranges()) EXPECT_EQ(r, c.range);
    // A redirect reaches the recording route twice; the other cases must get by with a single
    // request, without a silent retry.
    EXPECT_EQ(server.ranges().size(), std::string_view(c.name) == "redirected" ? 2u : 1u);
    // Tests the first character, so an empty string means that success is expected.
    if (*c.error) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    } else {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, DownloadEnd::Done);
    }
    EXPECT_EQ(read_text(path_), c.file_after);
    EXPECT_EQ(read_text(partial()), c.partial_after);
    if (c.total) {
      EXPECT_EQ(state.get().total, c.total);
    }
    if (!*c.error) {
      // Counts the whole file and not just this transfer: a resume from 1000 bytes also ends at
      // 1500.
      EXPECT_EQ(state.get().downloaded, 1500u);
      EXPECT_FALSE(state.get().downloading);
    }
  }
}

TEST_F(Download, CutShortThenResumed) {
  std::atomic<int> calls{0};
  TestServer server([&](const Request& req, Response& res) {
    // Only the first request is cut off. The counter is atomic because it is changed on the
    // server's threads.
    if (calls++ == 0) return cut_short(1500, 700)(req, res);
    answer_range(req, res);
  });
  Downloader d(path_, server.url());
  ASSERT_TRUE(d.start());
  auto first = d.task().join();
  ASSERT_FALSE(first);
  // The error reaches both the one who joins the task and the one who watches the state, with the
  // same text.
  EXPECT_EQ(d.state()->get().error, first.error().text());
  EXPECT_FALSE(d.state()->get().downloading);
  EXPECT_FALSE(d.downloaded());
  EXPECT_EQ(fs::file_size(partial()), 700u);

  ASSERT_TRUE(d.start());
  auto second = d.task().join();
  ASSERT_TRUE(second) << second.error().text();
  // The second start continues from the 700 bytes that the first one left behind.
  EXPECT_EQ(server.ranges(), (std::vector<std::string>{"bytes=0-", "bytes=700-"}));
  EXPECT_TRUE(d.downloaded());
  EXPECT_EQ(read_text(path_), kFile);
  // The last field is empty again: a successful start clears the error of the failed one.
  EXPECT_EQ(d.state()->get(), (DownloadStatus{1500, 1500, false, std::nullopt}));
}

TEST_F(Download, PartialFileLongerThanTheFileIsFetchedAgainOnTheNextStart) {
  fs::create_directories(path_.parent_path());
  write_text(partial(), kFile + "extra");
  TestServer server([](const Request& req, Response& res) {
    // Answers 416 until the client asks from the beginning, so the test passes only if the
    // oversized partial file was discarded.
    if (req.get_header_value("Range") != "bytes=0-") {
      res.status = 416;
      res.set_header("Content-Range", "bytes */1500");
      return;
    }
    answer_range(req, res);
  });
  Downloader d(path_, server.url());
  ASSERT_TRUE(d.start());
  // The first start has to fail and not begin again by itself; its effect is the emptied partial
  // file that the second start finds.
  ASSERT_FALSE(d.task().join());
  ASSERT_TRUE(d.start());
  auto second = d.task().join();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(server.ranges(), (std::vector<std::string>{"bytes=1505-", "bytes=0-"}));
  EXPECT_EQ(read_text(path_), kFile);
}

TEST_F(Download, CancelMidTransferKeepsThePartialFile) {
  // The handler needs the server that is still being constructed. The pointer is set below, before
  // the Downloader sends its first request.
  TestServer* srv = nullptr;
  TestServer server([&](const Request& req, Response& res) {
    std::size_t from = std::stoul(req.get_header_value("Range").substr(6));
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(from) + "-1499/1500");
    res.set_content_provider(1500 - from, "application/octet-stream",
                             [&, from](std::size_t off, std::size_t, httplib::DataSink& sink) {
                               // The offset counts from the start of this body. The first call
                               // sends 500 bytes, and the next one waits, which leaves the
                               // transfer open in the middle.
                               if (off == 0) {
                                 sink.write(kFile.data() + from, 500);
                                 return true;
                               }
                               srv->hold();
                               return false;
                             });
  });
  srv = &server;
  Downloader d(path_, server.url());
  std::mutex mu;
  std::condition_variable cv;
  d.state()->set_on_change([&] {
    // Taking the lock before notifying avoids a lost wake-up between the waiter's check of the
    // state and its sleep.
    std::lock_guard lk(mu);
    cv.notify_all();
  });
  ASSERT_TRUE(d.start());
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20),
                            [&] { return d.state()->get().downloaded == 500; }));
  }
  d.cancel();
  // Joined before the server is released, so the cancelled transfer has to end while the server is
  // still silent.
  auto r = d.task().join();
  server.release();
  ASSERT_TRUE(r) << r.error().text();
  // Cancelling is a normal end with a value, not an error, and the state below carries no error
  // text.
  EXPECT_EQ(*r, DownloadEnd::Cancelled);
  EXPECT_EQ(d.state()->get(), (DownloadStatus{500, 1500, false, std::nullopt}));
  EXPECT_FALSE(d.downloaded());
  EXPECT_EQ(read_text(partial()), kFile.substr(0, 500));
}

TEST_F(Download, StartingTwiceDoesNothing) {
  TestServer* srv = nullptr;
  TestServer server([&](const Request& req, Response& res) {
    // Keeps the first transfer unanswered, so the further calls to start() surely come while it is
    // running.
    srv->hold();
    answer_range(req, res);
  });
  srv = &server;
  Downloader d(path_, server.url());
  ASSERT_TRUE(d.start());
  // Taken before the further starts, so that the join below waits for the first transfer whatever
  // those calls do.
  auto first = d.task();
  EXPECT_TRUE(d.state()->get().downloading);
  EXPECT_FALSE(d.start());
  EXPECT_FALSE(d.start());
  server.release();
  auto r = first.join();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, DownloadEnd::Done);
  // One request in total: the refused starts did not contact the server.
  EXPECT_EQ(server.ranges().size(), 1u);
  EXPECT_EQ(read_text(path_), kFile);
}

// A body of unknown length clears the flag as soon as it begins, so a start may replace
// the running transfer; the replaced one must not clear the flag of its successor.
TEST_F(Download, ReplacedTransferLeavesTheNewOneDownloading) {
  TestServer* srv = nullptr;
  std::atomic<int> calls{0};
  TestServer server([&](const Request& req, Response& res) {
    if (calls++ == 0) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [&](std::size_t off, httplib::DataSink& sink) {
                                         // Sends 100 bytes without announcing a length, then keeps
                                         // the connection open.
                                         if (off == 0) return sink.write(kFile.data(), 100);
                                         srv->hold();
                                         return false;
                                       });
      return;
    }
    // The second request waits as well, so the flag can be looked at while the new transfer is
    // surely unfinished.
    srv->hold();
    answer_range(req, res);
  });
  srv = &server;
  Downloader d(path_, server.url());
  std::mutex mu;
  std::condition_variable cv;
  d.state()->set_on_change([&] {
    std::lock_guard lk(mu);
    cv.notify_all();
  });
  ASSERT_TRUE(d.start());
  auto first = d.task();
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20),
                            [&] { return d.state()->get().downloaded == 100; }));
  }
  // The flag is already down although the first transfer still waits for data; that is what allows
  // the next start.
  EXPECT_FALSE(d.state()->get().downloading);
  ASSERT_TRUE(d.start());
  auto replaced = first.join();
  ASSERT_TRUE(replaced) << replaced.error().text();
  // Starting again cancels the earlier transfer, which ends before its server handler is released.
  EXPECT_EQ(*replaced, DownloadEnd::Cancelled);
  // The second transfer is waiting for its answer.
  for (int i = 0; i < 20000 && server.ranges().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The successor resumes from the 100 bytes its predecessor had written.
  ASSERT_EQ(server.ranges(), (std::vector<std::string>{"bytes=0-", "bytes=100-"}));
  // The first transfer has ended by now, so this would be false if its end had cleared the flag.
  EXPECT_TRUE(d.state()->get().downloading);
  EXPECT_FALSE(d.start());
  server.release();
  auto second = d.task().join();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, DownloadEnd::Done);
  EXPECT_EQ(read_text(path_), kFile);
  EXPECT_EQ(d.state()->get(), (DownloadStatus{1500, 1500, false, std::nullopt}));
}

TEST_F(Download, CancelledBeforeStartTouchesNothing) {
  TestServer server(answer_range);
  std::stop_source stop;
  // The stop is requested before the call, so download() must notice it before it contacts the
  // server.
  stop.request_stop();
  DownloadState state;
  auto r = download(server.url(), path_, stop.get_token(), state);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, DownloadEnd::Cancelled);
  EXPECT_TRUE(server.ranges().empty());
}

TEST_F(Download, FolderThatCannotBeMadeIsAnIoError) {
  // A regular file takes the place of a parent folder, so creating the folders below it has to
  // fail.
  write_text(dir_ / "blocker", "a file where a folder should be");
  DownloadState state;
  auto r = download("http://127.0.0.1:9/file", dir_ / "blocker" / "x" / "f.onnx", {}, state);
  ASSERT_FALSE(r);
  // The Io kind shows that the folder caused the failure and not the connection to the given
  // address.
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_NE(r.error().text().find("(os error"), std::string::npos) << r.error().text();
}

TEST(ModelDir, UnderTheHomeFolder) {
  test_support::TempHome home;
  auto d = model_dir();
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, home.home() / ".lectern" / "kokoro");
  EXPECT_EQ(model_file_url(kModelFileName),
            "https://github.com/thewh1teagle/kokoro-onnx/releases/download/model-files-v1.1/"
            "kokoro-v1.1-zh.onnx");
  // The file name is appended directly to a given base, so the base has to end with a slash.
  EXPECT_EQ(model_file_url(kVoicesFileName, "http://127.0.0.1:1/m/"),
            "http://127.0.0.1:1/m/voices-v1.1-zh.bin");
}

// Without HOME and with a user the password database does not know, there is no home.
TEST(ModelDir, NoHomeFolderIsTheFixedError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user without an entry";
  // This style runs the test program afresh for the child instead of only forking it, which
  // matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The body runs in a child process, so removing HOME and giving up root do not affect the other
  // tests. Exit code 2 means that the user could not be switched and 1 that a folder was found
  // after all; only 0 with exactly this message passes.
  EXPECT_EXIT(
      {
        ::unsetenv("HOME");
        if (::setuid(54321) != 0) std::exit(2);
        auto d = model_dir();
        std::fprintf(stderr, "%s", d ? d->c_str() : d.error().text().c_str());
        std::exit(d ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "^No home directory found$");
}

}  // namespace
}  // namespace quire::tts
