#include "tts/audio/output.h"

#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "tts/audio/mixer.h"

namespace quire::tts::audio {
namespace {

// Seconds of sound the device buffers at least.
constexpr double kMinOutputLatency = 0.2;

std::mutex& pa_mutex() {
  static std::mutex m;
  return m;
}

// The host libraries under PortAudio (ALSA, JACK) print their probing failures on
// standard error, which would land on the reader's screen. Their handlers are set
// through the symbols already loaded with PortAudio, when they are there.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

void quiet_host_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    if (auto set = reinterpret_cast<int (*)(AlsaHandler)>(
            dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))) {
      set(&quiet_alsa);
    }
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
      if (auto set = reinterpret_cast<void (*)(void (*)(const char*))>(dlsym(RTLD_DEFAULT, name))) {
        set(&quiet_jack);
      }
    }
  });
}

std::string pa_error_text(PaError e) {
  std::string text = Pa_GetErrorText(e);
  if (e == paUnanticipatedHostError) {
    if (const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
        info && info->errorText && *info->errorText) {
      text += std::string(": ") + info->errorText;
    }
  }
  return text;
}

AppError unavailable(const std::string& why) {
  return AppError::message("audio output unavailable: " + why);
}

int pa_callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                PaStreamCallbackFlags flags, void* user) {
  auto* mixer = static_cast<detail::Mixer*>(user);
  if (flags & paOutputUnderflow) mixer->note_underflow();
  mixer->render(static_cast<float*>(output), frames);
  return paContinue;
}

}  // namespace

struct AudioOutput::Device {
  PaStream* stream = nullptr;
  ~Device() {
    std::lock_guard lk(pa_mutex());
    if (stream) {
      Pa_AbortStream(stream);
      Pa_CloseStream(stream);
    }
    Pa_Terminate();
  }
};

AudioOutput::AudioOutput(Format format)
    : format_(format), mixer_(std::make_shared<detail::Mixer>(format)) {}

AudioOutput::~AudioOutput() {
  device_.reset();  // the device thread ends before the mixer goes
}

std::shared_ptr<AudioOutput> AudioOutput::open_manual(Format device) {
  if (device.channels == 0) device.channels = 1;
  if (device.sample_rate == 0) device.sample_rate = 48000;
  return std::shared_ptr<AudioOutput>(new AudioOutput(device));
}

Result<std::shared_ptr<AudioOutput>> AudioOutput::open_default() {
  std::unique_lock lk(pa_mutex());
  quiet_host_libraries();
  if (PaError e = Pa_Initialize(); e != paNoError) {
    return fail(unavailable(pa_error_text(e)));
  }
  auto device = std::make_unique<Device>();  // from here on it terminates PortAudio
  const PaDeviceIndex index = Pa_GetDefaultOutputDevice();
  const PaDeviceInfo* info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
  if (!info || info->maxOutputChannels < 1) {
    lk.unlock();
    return fail(unavailable("no default output device"));
  }
  const double rate = info->defaultSampleRate > 0 ? info->defaultSampleRate : 48000.0;
  PaStreamParameters params{};
  params.device = index;
  params.sampleFormat = paFloat32;
  // Speech is not interactive: a deep buffer keeps the sound whole while synthesis of the
  // next sentence keeps every core busy (ALSA's "high" default is a few tens of ms).
  params.suggestedLatency = std::max(info->defaultHighOutputLatency, kMinOutputLatency);
  params.channelCount = std::min(2, info->maxOutputChannels);
  if (params.channelCount > 1 &&
      Pa_IsFormatSupported(nullptr, &params, rate) != paFormatIsSupported) {
    params.channelCount = 1;
  }
  const Format format{static_cast<std::uint16_t>(params.channelCount),
                      static_cast<std::uint32_t>(rate)};
  std::shared_ptr<AudioOutput> out(new AudioOutput(format));
  out->name_ = info->name ? info->name : "default";
  PaError e = Pa_OpenStream(&device->stream, nullptr, &params, rate, paFramesPerBufferUnspecified,
                            paNoFlag, &pa_callback, out->mixer_.get());
  if (e != paNoError) device->stream = nullptr;
  if (e == paNoError) e = Pa_StartStream(device->stream);
  if (e != paNoError) {
    lk.unlock();
    return fail(
        unavailable(std::string(info->name ? info->name : "default") + ": " + pa_error_text(e)));
  }
  // What is rendered while the stream starts up may never be heard: PulseAudio through
  // ALSA can swallow close to a second of it in bursts, reporting underflows, and hold a
  // new stream for up to two seconds. Sinks are handed out once the device has taken a
  // buffer's worth beyond its latency without running dry.
  const PaStreamInfo* stream_info = Pa_GetStreamInfo(device->stream);
  const double latency = stream_info ? stream_info->outputLatency : params.suggestedLatency;
  const auto settle = static_cast<std::uint64_t>((latency + 0.05) * rate);
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       out->mixer_->frames_since_underflow() < settle && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  out->device_ = std::move(device);
  return out;
}

Sink AudioOutput::new_sink() {
  auto core = std::make_shared<detail::SinkCore>(format_);
  mixer_->add(core);
  return Sink(std::move(core), mixer_);
}

void AudioOutput::render(std::span<float> out) {
  mixer_->render(out.data(), out.size() / format_.channels);
}

}  // namespace quire::tts::audio
