// The module's registration and its one export, `run`. The module holds only the command
// line: `-V`, `--help` and usage errors end here, and anything else opens quire_app.so
// beside the module, which holds the program and the libraries it loads.
#include <dlfcn.h>
#include <node_api.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "host/app_entry.h"

namespace {

// How the invocation ended, handed to the JavaScript thread.
struct Outcome {
  // Settled once, in `settle`; resolving or rejecting it also frees it.
  napi_deferred deferred;
  napi_threadsafe_function tsfn;
  std::optional<std::string> error;  // empty = resolved
};

// quire_app.so's entry, opened on first use; null with `error` set when it cannot be.
QuireAppRun load_app(std::string& error) {
  // Kept beside `entry` because the lookup runs only once: a failed load is not tried again, and
  // later calls report this same text.
  static std::string failure;
  static const QuireAppRun entry = []() -> QuireAppRun {
    Dl_info self{};
    // Looks up the address of a function in this module to learn which file it was loaded from, so
    // the result doesn't depend on the working directory.
    if (::dladdr(reinterpret_cast<void*>(&load_app), &self) == 0 || !self.dli_fname) {
      failure = "cannot find the module's own folder";
      return nullptr;
    }
    std::string path = self.dli_fname;
    // Keeps everything up to the last slash: `/opt/q/quire.node` gives `/opt/q/` and then
    // `/opt/q/quire_app.so`. Without a slash, npos + 1 wraps to 0 and the bare library name is
    // left.
    path = path.substr(0, path.find_last_of('/') + 1) + kQuireAppLibrary;
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not in the
    // middle of a run. The handle is never closed, so `entry` stays valid.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* f = handle ? ::dlsym(handle, kQuireAppRun) : nullptr;
    if (!f) {
      const char* why = ::dlerror();
      failure = "cannot load " + path + ": " + (why ? why : "no entry");
      return nullptr;
    }
    return reinterpret_cast<QuireAppRun>(f);
  }();
  if (!entry) error = failure;
  return entry;
}

// Called by quire_app.so on a runtime thread when the program has ended.
void app_done(void* ctx, const char* error) {
  auto* outcome = static_cast<Outcome*>(ctx);
  // The text is only valid during this call, while `settle` runs later on another thread, so it is
  // copied.
  if (error) outcome->error = error;
  // Copied out first: once the call below has queued the outcome, `settle` may delete it before
  // the release is reached.
  napi_threadsafe_function tsfn = outcome->tsfn;
  if (napi_call_threadsafe_function(tsfn, outcome, napi_tsfn_blocking) != napi_ok) {
    delete outcome;
  }
  // Gives up the single thread count taken in `run`; until then the function keeps the event loop
  // alive.
  napi_release_threadsafe_function(tsfn, napi_tsfn_release);
}

napi_value throw_error(napi_env env, const char* message) {
  napi_throw_error(env, nullptr, message);
  return nullptr;
}

// Settles the promise on the JavaScript thread.
void settle(napi_env env, napi_value, void*, void* data) {
  // Takes ownership before the `env` check, so the outcome is freed on that path too.
  std::unique_ptr<Outcome> outcome(static_cast<Outcome*>(data));
  if (env == nullptr) return;  // the environment is going away
  if (!outcome->error) {
    napi_value undefined;
    napi_get_undefined(env, &undefined);
    napi_resolve_deferred(env, outcome->deferred, undefined);
    return;
  }
  napi_value message, code, error;
  napi_create_string_utf8(env, outcome->error->data(), outcome->error->size(), &message);
  napi_create_string_utf8(env, "GenericFailure", NAPI_AUTO_LENGTH, &code);
  napi_create_error(env, code, message, &error);
  napi_reject_deferred(env, outcome->deferred, error);
}

// Text of a value for the conversion error, e.g. `1`, `null`, `[object Object]`.
std::string describe_value(napi_env env, napi_value v) {
  napi_valuetype type;
  napi_typeof(env, v, &type);
  // In the order of napi_valuetype, which indexes it.
  static const char* kTypes[] = {"undefined", "null",   "boolean",  "number",   "string",
                                 "symbol",    "object", "function", "external", "bigint"};
  std::string type_name = type >= 0 && type < 10 ? kTypes[type] : "value";
  // Coercing a symbol to a string throws, and for the other two the text would only repeat the
  // type name.
  if (type == napi_symbol || type == napi_undefined || type == napi_null) return type_name;
  napi_value s;
  if (napi_coerce_to_string(env, v, &s) != napi_ok) {
    // Coercion can run the object's own toString, which may throw; that exception is cleared so
    // that the caller can throw its conversion error.
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    if (pending) {
      napi_value ignored;
      napi_get_and_clear_last_exception(env, &ignored);
    }
    return type_name;
  }
  std::size_t len = 0;
  // The first call only measures the bytes; the second gets len + 1 because it also writes a
  // terminating NUL.
  napi_get_value_string_utf8(env, s, nullptr, 0, &len);
  std::string text(len, '\0');
  napi_get_value_string_utf8(env, s, text.data(), len + 1, &len);
  return type_name + " " + text;
}

napi_value run(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value argv[1];
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) {
    return throw_error(env, "Failed to initialize napi function call.");
  }
  napi_value list = argv[0];
  // A call without arguments is then turned down by the array check below.
  if (argc < 1) napi_get_undefined(env, &list);
  bool is_array = false;
  if (napi_is_array(env, list, &is_array) != napi_ok) {
    return throw_error(env, "Failed to check given napi value is array");
  }
  if (!is_array) return throw_error(env, "Given napi value is not an array");
  uint32_t length = 0;
  if (napi_get_array_length(env, list, &length) != napi_ok) {
    return throw_error(env, "Failed to get Array length");
  }

  std::vector<std::string> args;
  args.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element;
    if (napi_get_element(env, list, i, &element) != napi_ok) {
      return throw_error(env, ("Failed to read element " + std::to_string(i)).c_str());
    }
    napi_valuetype type;
    napi_typeof(env, element, &type);
    // Words are not coerced: a number 1 at index 2 ends in "Failed to convert element 2 to a
    // string: it is number 1".
    if (type != napi_string) {
      std::string msg = "Failed to convert element " + std::to_string(i) + " to a string: it is " +
                        describe_value(env, element);
      napi_throw_type_error(env, "StringExpected", msg.c_str());
      return nullptr;
    }
    std::size_t len = 0;
    napi_get_value_string_utf8(env, element, nullptr, 0, &len);
    std::string s(len, '\0');
    napi_get_value_string_utf8(env, element, s.data(), len + 1, &len);
    args.push_back(std::move(s));
  }

  // Prints and ends the process for -V, --help and usage errors.
  (void)quire::cli::parse_cli(args);
  std::string load_error;
  // Loaded before the promise is made, so a failure is thrown straight from `run` and leaves no
  // promise unsettled.
  const QuireAppRun app_run = load_app(load_error);
  if (!app_run) return throw_error(env, load_error.c_str());

  napi_deferred deferred;
  napi_value promise;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok) {
    return throw_error(env, "Failed to create a promise");
  }
  napi_value resource_name;
  napi_create_string_utf8(env, "quire.run", NAPI_AUTO_LENGTH, &resource_name);
  napi_threadsafe_function tsfn;
  // Queue size 0 means no limit, so the blocking call in `app_done` never waits; the 1 is the
  // thread count released there.
  if (napi_create_threadsafe_function(env, nullptr, nullptr, resource_name, 0, 1, nullptr, nullptr,
                                      nullptr, settle, &tsfn) != napi_ok) {
    return throw_error(env, "Failed to create a thread-safe function");
  }

  // These pointers borrow from `args`, and both vectors die when `run` returns, so the entry has
  // to copy the words before it returns, as quire_app_run does.
  std::vector<const char*> words;
  words.reserve(args.size());
  for (const auto& a : args) words.push_back(a.c_str());
  // The outcome now belongs to `app_done`, which may run before this call returns; `settle` still
  // waits for the JavaScript thread to be free.
  app_run(words.data(), words.size(), app_done, new Outcome{deferred, tsfn, std::nullopt});
  return promise;
}

}  // namespace

NAPI_MODULE_INIT() {
  napi_value fn;
  napi_status status = napi_create_function(env, "run", NAPI_AUTO_LENGTH, run, nullptr, &fn);
  if (status == napi_ok) status = napi_set_named_property(env, exports, "run", fn);
  if (status != napi_ok) {
    std::string msg = "Failed to register function `run`: status " + std::to_string(status);
    napi_throw_error(env, nullptr, msg.c_str());
    return nullptr;
  }
  return exports;
}
