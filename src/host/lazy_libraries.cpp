// The libraries that neither `-V` nor the home page need, loaded when first used: libcurl
// (the book sources and the model download), eSpeak NG (English in the speech front end),
// PortAudio (the sound device) and OpenSSL's libcrypto (the cache files' digests).
// Together with what they pull in (TLS, Kerberos, PulseAudio, JACK, ALSA, libsndfile and
// its codecs, X11) they are most of what loading the module costs. Each function the module calls
// is defined here under its own name: the first call opens the library and looks the function up,
// and every call goes on to it. quire_app.so is linked with --as-needed, so that with every
// function taken from here the libraries are not loaded with it (tests/host/loading.test.mjs
// checks).
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <espeak-ng/speak_lib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <portaudio.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "runtime/app_error.h"

namespace {

// The library's handle; a library that cannot be opened is a panic, as a missing library
// was when it was loaded with the module.
void* open(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    throw quire::Panic(std::string("cannot load ") + soname + ": " + (why ? why : "?"));
  }
  return handle;
}

void* curl_library() {
  static void* const handle = open(QUIRE_CURL_SONAME);
  return handle;
}
void* espeak_library() {
  static void* const handle = open(QUIRE_ESPEAK_NG_SONAME);
  return handle;
}
void* portaudio_library() {
  static void* const handle = open(QUIRE_PORTAUDIO_SONAME);
  return handle;
}

template <class F>
F* resolve(void* handle, const char* name);

// The options OPENSSL_init_crypto was asked for before libcrypto was needed.
std::atomic<std::uint64_t> g_crypto_init_options{0};
std::atomic<bool> g_crypto_open{false};

// libcrypto is set up, with the options asked for so far, before any other call of it.
void* crypto_library() {
  static void* const handle = [] {
    void* h = open(QUIRE_CRYPTO_SONAME);
    auto* init = resolve<decltype(::OPENSSL_init_crypto)>(h, "OPENSSL_init_crypto");
    if (init(g_crypto_init_options.load(), nullptr) != 1) {
      throw quire::Panic("cannot set up " QUIRE_CRYPTO_SONAME);
    }
    g_crypto_open = true;
    return h;
  }();
  return handle;
}

template <class F>
F* resolve(void* handle, const char* name) {
  void* f = ::dlsym(handle, name);
  if (!f) {
    const char* why = ::dlerror();
    throw quire::Panic(std::string("cannot load ") + name + ": " + (why ? why : "?"));
  }
  return reinterpret_cast<F*>(f);
}

}  // namespace

// The function `name` of a library, looked up once (thread-safe, as a local static is).
#define QUIRE_LAZY(library, name)                                       \
  ([] {                                                                 \
    static auto* const f = resolve<decltype(::name)>(library(), #name); \
    return f;                                                           \
  }())
#define CURL_FN(name) QUIRE_LAZY(curl_library, name)
#define ESPEAK_FN(name) QUIRE_LAZY(espeak_library, name)
#define PA_FN(name) QUIRE_LAZY(portaudio_library, name)
#define CRYPTO_FN(name) QUIRE_LAZY(crypto_library, name)

extern "C" {

// libcurl. The options of curl_easy_setopt take one argument whose type the option's
// number tells (CURLOPTTYPE_*); curl_easy_getinfo takes one pointer.
CURLcode curl_global_init(long flags) {
  return CURL_FN(curl_global_init)(flags);
}
CURL* curl_easy_init(void) {
  return CURL_FN(curl_easy_init)();
}
void curl_easy_cleanup(CURL* curl) {
  CURL_FN(curl_easy_cleanup)(curl);
}
// libcurl's own signatures put an enum before the variable arguments, which clang flags.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  auto* const f = CURL_FN(curl_easy_setopt);
  va_list ap;
  va_start(ap, option);
  CURLcode r;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    r = f(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    r = f(curl, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    r = f(curl, option, va_arg(ap, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    r = f(curl, option, va_arg(ap, curl_off_t));
  } else {
    r = f(curl, option, va_arg(ap, void*));
  }
  va_end(ap);
  return r;
}
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  auto* const f = CURL_FN(curl_easy_getinfo);
  va_list ap;
  va_start(ap, info);
  CURLcode r = f(curl, info, va_arg(ap, void*));
  va_end(ap);
  return r;
}
const char* curl_easy_strerror(CURLcode code) {
  return CURL_FN(curl_easy_strerror)(code);
}
CURLM* curl_multi_init(void) {
  return CURL_FN(curl_multi_init)();
}
CURLMcode curl_multi_cleanup(CURLM* multi) {
  return CURL_FN(curl_multi_cleanup)(multi);
}
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
  return CURL_FN(curl_multi_add_handle)(multi, curl);
}
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
  return CURL_FN(curl_multi_remove_handle)(multi, curl);
}
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return CURL_FN(curl_multi_perform)(multi, running);
}
CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds,
                          int timeout_ms, int* ret) {
  return CURL_FN(curl_multi_poll)(multi, extra_fds, extra_nfds, timeout_ms, ret);
}
CURLMcode curl_multi_wakeup(CURLM* multi) {
  return CURL_FN(curl_multi_wakeup)(multi);
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* msgs_in_queue) {
  return CURL_FN(curl_multi_info_read)(multi, msgs_in_queue);
}
const char* curl_multi_strerror(CURLMcode code) {
  return CURL_FN(curl_multi_strerror)(code);
}
// The share options take an int (CURLSHOPT_SHARE, CURLSHOPT_UNSHARE: a curl_lock_data),
// a function or a pointer.
CURLSH* curl_share_init(void) {
  return CURL_FN(curl_share_init)();
}
CURLSHcode curl_share_cleanup(CURLSH* share) {
  return CURL_FN(curl_share_cleanup)(share);
}
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  auto* const f = CURL_FN(curl_share_setopt);
  va_list ap;
  va_start(ap, option);
  CURLSHcode r;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      r = f(share, option, va_arg(ap, int));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      r = f(share, option, va_arg(ap, void (*)()));
      break;
    default:
      r = f(share, option, va_arg(ap, void*));
      break;
  }
  va_end(ap);
  return r;
}
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  return CURL_FN(curl_slist_append)(list, data);
}
void curl_slist_free_all(struct curl_slist* list) {
  CURL_FN(curl_slist_free_all)(list);
}
CURLU* curl_url(void) {
  return CURL_FN(curl_url)();
}
void curl_url_cleanup(CURLU* url) {
  CURL_FN(curl_url_cleanup)(url);
}
CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
  return CURL_FN(curl_url_set)(url, what, part, flags);
}
const char* curl_url_strerror(CURLUcode code) {
  return CURL_FN(curl_url_strerror)(code);
}

// eSpeak NG.
int espeak_Initialize(espeak_AUDIO_OUTPUT output, int buflength, const char* path, int options) {
  return ESPEAK_FN(espeak_Initialize)(output, buflength, path, options);
}
espeak_ERROR espeak_SetVoiceByName(const char* name) {
  return ESPEAK_FN(espeak_SetVoiceByName)(name);
}
const char* espeak_TextToPhonemes(const void** textptr, int textmode, int phonememode) {
  return ESPEAK_FN(espeak_TextToPhonemes)(textptr, textmode, phonememode);
}

// PortAudio.
PaError Pa_Initialize(void) {
  return PA_FN(Pa_Initialize)();
}
PaError Pa_Terminate(void) {
  return PA_FN(Pa_Terminate)();
}
const char* Pa_GetErrorText(PaError code) {
  return PA_FN(Pa_GetErrorText)(code);
}
const PaHostErrorInfo* Pa_GetLastHostErrorInfo(void) {
  return PA_FN(Pa_GetLastHostErrorInfo)();
}
PaDeviceIndex Pa_GetDefaultOutputDevice(void) {
  return PA_FN(Pa_GetDefaultOutputDevice)();
}
const PaDeviceInfo* Pa_GetDeviceInfo(PaDeviceIndex device) {
  return PA_FN(Pa_GetDeviceInfo)(device);
}
PaError Pa_IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                             double sample_rate) {
  return PA_FN(Pa_IsFormatSupported)(input, output, sample_rate);
}
PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* input,
                      const PaStreamParameters* output, double sample_rate,
                      unsigned long frames_per_buffer, PaStreamFlags flags,
                      PaStreamCallback* callback, void* user_data) {
  return PA_FN(Pa_OpenStream)(stream, input, output, sample_rate, frames_per_buffer, flags,
                              callback, user_data);
}
PaError Pa_StartStream(PaStream* stream) {
  return PA_FN(Pa_StartStream)(stream);
}
PaError Pa_AbortStream(PaStream* stream) {
  return PA_FN(Pa_AbortStream)(stream);
}
PaError Pa_CloseStream(PaStream* stream) {
  return PA_FN(Pa_CloseStream)(stream);
}
const PaStreamInfo* Pa_GetStreamInfo(PaStream* stream) {
  return PA_FN(Pa_GetStreamInfo)(stream);
}

// libcrypto. Setting it up without settings, as is done before main, waits for its first
// use: the options are kept and applied then, before anything else of it runs.
int OPENSSL_init_crypto(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
  if (!settings && !g_crypto_open.load()) {
    g_crypto_init_options.fetch_or(opts);
    return 1;
  }
  return CRYPTO_FN(OPENSSL_init_crypto)(opts, settings);
}
const EVP_MD* EVP_md5(void) {
  return CRYPTO_FN(EVP_md5)();
}
int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size,
               const EVP_MD* type, ENGINE* impl) {
  return CRYPTO_FN(EVP_Digest)(data, count, md, size, type, impl);
}

}  // extern "C"
