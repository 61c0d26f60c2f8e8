// The real output path: PortAudio's default device. Under scripts/test that device
// reaches a private PulseAudio server's null sink, whose monitor `parec` records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <thread>

#include "support/temp_home.h"
#include "tts/audio/output.h"

// Plays a known chirp through the default output while a child process records the sink's monitor,
// then looks for the chirp in the recording by correlation and checks its level. A second test
// runs a child in an environment whose audio server does not exist and checks its exit code and
// output. Both tests talk to their children through files in a temporary directory, so the order
// is spawn, wait on file size or exit, then read.
extern char** environ;

namespace quire::tts::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The recording is mono 32-bit float, so one second is 48000 * 4 = 192000 bytes; the byte counts
// waited for below follow from this.
constexpr std::uint32_t kRecordRate = 48000;

// Starts `argv` with its standard output (and error) going to files.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err,
            char** env = environ) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the call; posix_spawnp takes non-const strings
  // but does not modify them.
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // The call returns an error number rather than setting errno; failure becomes -1, which callers
  // must rule out before using the pid.
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uintmax_t size_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  // A file not created yet counts as empty, so polling may begin before the child opens it.
  return ec ? 0 : n;
}

bool wait_for_size(const fs::path& p, std::uintmax_t bytes) {
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    if (size_of(p) >= bytes) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A chirp from 300 Hz to 2400 Hz, evaluated at any rate.
std::vector<float> chirp(double seconds, std::uint32_t rate) {
  // The phase below is the integral of f0 + k * t. For 0.6 s, k = 3500 Hz per second, so the
  // frequency ends at 300 + 2100 = 2400.
  const double f0 = 300, f1 = 2400, k = (f1 - f0) / seconds;
  std::vector<float> v(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double t = double(i) / rate;
    v[i] = 0.5f * float(std::sin(2 * std::numbers::pi * (f0 * t + 0.5 * k * t * t)));
  }
  return v;
}

// The best normalized correlation of `clip` against `rec` near where `rec` starts to
// sound, and the offset it was found at.
std::pair<double, std::size_t> best_match(const std::vector<float>& rec,
                                          const std::vector<float>& clip) {
  std::size_t onset = 0;
  while (onset < rec.size() && std::abs(rec[onset]) < 0.05f) ++onset;
  double clip_energy = 0;
  for (float s : clip) clip_energy += double(s) * s;
  double best = 0;
  std::size_t at = 0;
  // Clamped because the subtraction is unsigned: an onset of 1500 starts the search at 0. A
  // recording that never sounds puts onset at its end, where a clip longer than 2000 samples fits
  // at no lag, and the result is {0, 0}.
  const std::size_t from = onset > 2000 ? onset - 2000 : 0;
  for (std::size_t lag = from; lag < onset + 2000 && lag + clip.size() <= rec.size(); ++lag) {
    double dot = 0, energy = 0;
    for (std::size_t i = 0; i < clip.size(); ++i) {
      dot += double(rec[lag + i]) * clip[i];
      energy += double(rec[lag + i]) * rec[lag + i];
    }
    // An all-zero window would divide by zero.
    if (energy <= 0) continue;
    // Dividing by both energies cancels any constant gain, so a quiet copy scores as high as a
    // loud one; the caller checks the level separately.
    const double ncc = dot / std::sqrt(energy * clip_energy);
    if (ncc > best) {
      best = ncc;
      at = lag;
    }
  }
  return {best, at};
}

// The cores this process may run on (fewer than the machine's under taskset).
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

// Keeps every core busy while it lives, as synthesis does while a sentence plays.
class BusyCores {
 public:
  BusyCores() {
    // hardware_concurrency may return 0, so at least two threads are started.
    for (unsigned i = 0, n = std::max(2u, usable_cores()); i < n; ++i) {
      threads_.emplace_back([this] {
        // volatile keeps the otherwise useless counting from being optimized away.
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
    }
  }
  ~BusyCores() {
    stop_ = true;
    // Joining is required: destroying a joinable std::thread terminates the process, and the
    // threads read stop_.
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST(AudioDevice, PlaysAClipThroughTheDefaultDevice) {
  // A server that failed to start fails the test; one that was never set up only skips it, so this
  // check comes first.
  if (const char* err = std::getenv("QUIRE_TEST_PULSE_ERROR")) {
    FAIL() << "the PulseAudio test server did not start: " << err;
  }
  const char* sink_name = std::getenv("QUIRE_TEST_PULSE_SINK");
  if (!sink_name) GTEST_SKIP() << "no PulseAudio test server: scripts/test starts one";

  test_support::TempDir dir("quire-audio-");
  const fs::path rec = dir.path() / "rec.raw";
  pid_t parec = spawn(
      {"parec", std::string("--device=") + sink_name + ".monitor", "--format=float32le",
       "--rate=" + std::to_string(kRecordRate), "--channels=1", "--raw", "--latency-msec=100"},
      rec, dir.path() / "parec.err");
  ASSERT_GT(parec, 0) << "parec did not start";
  // Stops and reaps the recorder on every return, including a failed assertion. It is built only
  // after pid is known to be positive, since kill with -1 would signal every process it may.
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } reap{parec};
  // Recording runs once silence from the monitor arrives.
  ASSERT_TRUE(wait_for_size(rec, kRecordRate * 4 / 5)) << read_file(dir.path() / "parec.err");

  // Built in place because the atomic member makes BusyCores immovable; the optional lets the load
  // end before the scope does.
  std::optional<BusyCores> busy(std::in_place);
  auto out = AudioOutput::open_default();
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ((*out)->device_name(), "default");
  {
    Sink sink = (*out)->new_sink();
    sink.append(std::make_shared<BufferSource>(Format{1, 24000}, chirp(0.6, 24000)));
    ASSERT_TRUE(sink.wait_until_end(60s));
    // The wait that follows asks for 48000 * 4 * 3 / 2 = 288000 more bytes, which is 1.5 s of
    // recording.
    busy.reset();
    // What the device still holds reaches the monitor meanwhile.
    ASSERT_TRUE(wait_for_size(rec, size_of(rec) + kRecordRate * 4 * 3 / 2));
  }
  out->reset();

  std::string bytes = read_file(rec);
  // Integer division drops a sample the recorder had only partly written.
  std::vector<float> recorded(bytes.size() / 4);
  std::memcpy(recorded.data(), bytes.data(), recorded.size() * 4);
  // The clip was played at 24000 Hz, so the same chirp is computed afresh at the recording rate:
  // 28800 samples instead of 14400.
  const auto expected = chirp(0.6, kRecordRate);
  auto [ncc, at] = best_match(recorded, expected);
  EXPECT_GT(ncc, 0.9) << "at sample " << at << " of " << recorded.size();
  double energy = 0;
  for (std::size_t i = 0; i < expected.size() && at + i < recorded.size(); ++i) {
    energy += double(recorded[at + i]) * recorded[at + i];
  }
  const double rms = std::sqrt(energy / expected.size());
  EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.05);  // the clip's own level
}

TEST(AudioDevice, NoServerIsAClearErrorNotACrash) {
  if (std::ifstream cards("/proc/asound/cards"); cards) {
    std::string text((std::istreambuf_iterator<char>(cards)), {});
    // A missing or empty list also counts as no card, and the test goes on.
    if (text.find("no soundcards") == std::string::npos && !text.empty()) {
      GTEST_SKIP() << "this machine has a sound card, so a device opens without a server";
    }
  }
  test_support::TempDir dir("quire-audio-");
  // The default ALSA device is PulseAudio, and the server address leads nowhere.
  std::ofstream(dir.path() / "asound.conf")
      << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
  // Without this the client library could start a server of its own.
  std::ofstream(dir.path() / "client.conf") << "autospawn = no\n";
  // The child gets this list in place of the inherited environment, so outside audio settings
  // cannot reach it.
  std::vector<std::string> env_text{
      "PATH=/usr/bin:/bin",
      "HOME=" + dir.path().string(),
      "PULSE_SERVER=unix:" + (dir.path() / "no-such-socket").string(),
      "PULSE_CLIENTCONFIG=" + (dir.path() / "client.conf").string(),
      "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + (dir.path() / "asound.conf").string(),
  };
  // A sanitized build's options (suppressions for the uninstrumented audio libraries) go along.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env_text.push_back(std::string(name) + "=" + value);
  }
  // Pointers are taken only once env_text is complete, as a later push_back could move the
  // strings.
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t pid = spawn({TTS_AUDIO_PROBE}, dir.path() / "out", dir.path() / "err", env.data());
  ASSERT_GT(pid, 0);
  int status = 0;
  // The output files are read only after the child has exited, when they are complete.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string out = read_file(dir.path() / "out");
  ASSERT_TRUE(WIFEXITED(status)) << "the probe died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3) << out;
  // rfind from position 0 tests for a prefix; the text after it is left open.
  EXPECT_EQ(out.rfind("error: audio output unavailable: ", 0), 0u) << out;
  EXPECT_EQ(read_file(dir.path() / "err"), "");  // nothing from the host libraries
}

}  // namespace
}  // namespace quire::tts::audio
