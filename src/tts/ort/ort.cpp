/*
 * Finds the ONNX Runtime shared library on disk, opens it at run time and calls it through its
 * table of function pointers, so nothing links against it. The loader fills one process-wide
 * record under a mutex and then publishes a pointer to it; other calls read that pointer without
 * the lock. Tensors and sessions trigger the load on first use, and their release calls go through
 * the same table. C statuses become error results, and the C handles sit in move-only owners that
 * release them once.
 */
#include "tts/ort/ort.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>

#include "tts/ort/ort_api.h"

namespace quire::tts::ort {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLibraryName = "libonnxruntime.so.1";

#if defined(__x86_64__)
constexpr const char* kArch = "x64";
#elif defined(__aarch64__)
constexpr const char* kArch = "arm64";
#else
// An empty name makes find_library give up at once; load_from does not consult it and still works
// with an explicit path.
constexpr const char* kArch = "";
#endif

// What one successful load leaves behind. The env is shared by the sessions and the memory
// description by the borrowed tensors.
struct Loaded {
  void* handle = nullptr;
  const void* const* api = nullptr;
  c::OrtEnv* env = nullptr;
  c::OrtMemoryInfo* memory = nullptr;
  std::string version;
};

std::mutex g_mu;
Loaded g_loaded;                              // written once under g_mu
std::atomic<const Loaded*> g_ready{nullptr};  // published after a successful load

// Reads the runtime's API struct as a flat array of function pointers and casts entry `slot` to
// Fn. The compiler cannot check the pairing, so Fn must have the exact signature of the function
// in that slot.
template <class Fn>
Fn fn(const void* const* api, int slot) {
  return reinterpret_cast<Fn>(const_cast<void*>(api[slot]));
}

// Null until a load has succeeded. The acquire pairs with the release store in load_locked, so a
// reader that sees the pointer also sees g_loaded completely written.
const void* const* api() {
  const Loaded* l = g_ready.load(std::memory_order_acquire);
  return l ? l->api : nullptr;
}

// Turns a status into a result, freeing it.
Result<void> check(const void* const* a, c::OrtStatus* st) {
  if (!st) return {};
  const char* m = fn<c::GetErrorMessageFn>(a, c::slot::GetErrorMessage)(st);
  // The message belongs to the status, so it is copied before the status is released.
  std::string msg = m ? m : "ONNX Runtime error";
  fn<c::ReleaseStatusFn>(a, c::slot::ReleaseStatus)(st);
  return fail(AppError::message(std::move(msg)));
}

// For use after loading only. While load_locked runs, api() is still null, which is why that
// function passes its own table to the other overload.
Result<void> check(c::OrtStatus* st) {
  return check(api(), st);
}

AppError unavailable(std::string why) {
  return AppError::message("read-aloud unavailable: " + std::move(why));
}

// Has a second use beside silencing the runtime's log: own_binary looks up its address to learn
// which binary contains this code.
void discard_log(void*, c::OrtLoggingLevel, const char*, const char*, const char*, const char*) {}

// dladdr names the shared object or executable that holds this code, which may be a module inside
// a host program. Symbolic links are resolved so that the upward search starts from the real
// folder. The process's executable is the fallback, and an empty path means both ways failed.
fs::path own_binary() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&discard_log), &info) && info.dli_fname && *info.dli_fname) {
    std::error_code ec;
    fs::path p = fs::canonical(info.dli_fname, ec);
    if (!ec) return p;
  }
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// Loads `path` into g_loaded. Caller holds g_mu.
Result<void> load_locked(const fs::path& path) {
  if (g_ready.load(std::memory_order_acquire)) return {};
  // RTLD_NOW resolves the symbols here, so an incomplete library fails as a load error and not in
  // the middle of a later call. RTLD_LOCAL keeps its symbols out of the lookup of libraries loaded
  // later.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    return fail(unavailable(e ? e : ("cannot load " + path.string())));
  }
  auto get_base = reinterpret_cast<c::GetApiBaseFn>(dlsym(h, "OrtGetApiBase"));
  if (!get_base) {
    dlclose(h);
    return fail(unavailable(path.string() + " has no OrtGetApiBase"));
  }
  const c::OrtApiBase* base = get_base();
  // Fetched before the API table so that the "too old" message can name the version.
  std::string ver = base && base->GetVersionString ? base->GetVersionString() : "";
  // GetApi returns null when the library is older than the API version asked for. The slot numbers
  // belong to that table, so there is no falling back to another one.
  const void* const* a = base && base->GetApi ? base->GetApi(c::kApiVersion) : nullptr;
  if (!a) {
    dlclose(h);
    return fail(
        unavailable("ONNX Runtime " + (ver.empty() ? std::string("?") : ver) + " is too old"));
  }
  c::OrtEnv* env = nullptr;
  if (auto r = check(a, fn<c::CreateEnvWithCustomLoggerFn>(a, c::slot::CreateEnvWithCustomLogger)(
                            &discard_log, nullptr, c::kLoggingFatal, "quire", &env));
      !r) {
    return fail(unavailable(r.error().text()));
  }
  c::OrtMemoryInfo* mem = nullptr;
  if (auto r = check(a, fn<c::CreateCpuMemoryInfoFn>(a, c::slot::CreateCpuMemoryInfo)(
                            c::kArenaAllocator, c::kMemTypeDefault, &mem));
      !r) {
    fn<c::ReleaseEnvFn>(a, c::slot::ReleaseEnv)(env);
    return fail(unavailable(r.error().text()));
  }
  // The library stays loaded for the rest of the process: its threads may outlive us.
  g_loaded = Loaded{h, a, env, mem, std::move(ver)};
  // Must come after g_loaded is filled: from here on other threads use the record without taking
  // g_mu.
  g_ready.store(&g_loaded, std::memory_order_release);
  return {};
}

// Lets Tensor::make and Session::create work without an explicit load(); once the library is
// published it costs one atomic read.
Result<void> require_loaded() {
  if (api()) return {};
  return load();
}

// Copies a name the runtime allocated and gives the original back to the same allocator. A null
// name becomes an empty string, and a failure to free is ignored because the copy is already good.
std::string take_name(c::OrtAllocator* alloc, char* name) {
  std::string s = name ? name : "";
  if (name) (void)check(fn<c::AllocatorFreeFn>(api(), c::slot::AllocatorFree)(alloc, name));
  return s;
}

Result<void> read_tensor_info(const c::OrtTensorTypeAndShapeInfo* info, ElementType& type,
                              std::vector<int64_t>& shape) {
  const auto* a = api();
  c::ONNXTensorElementDataType t = 0;
  if (auto r = check(fn<c::GetTensorElementTypeFn>(a, c::slot::GetTensorElementType)(info, &t)); !r)
    return r;
  size_t n = 0;
  if (auto r = check(fn<c::GetDimensionsCountFn>(a, c::slot::GetDimensionsCount)(info, &n)); !r)
    return r;
  shape.assign(n, 0);
  // A scalar has no dimensions: its shape stays empty and the second call is skipped.
  if (n) {
    if (auto r = check(fn<c::GetDimensionsFn>(a, c::slot::GetDimensions)(info, shape.data(), n));
        !r)
      return r;
  }
  type = static_cast<ElementType>(t);
  return {};
}

// Inputs and outputs are described by functions of the same signatures, so `inputs` only selects
// the slots and one loop serves both.
Result<std::vector<IoInfo>> read_io(c::OrtSession* s, bool inputs) {
  const auto* a = api();
  c::OrtAllocator* alloc = nullptr;
  if (auto r = check(fn<c::GetAllocatorWithDefaultOptionsFn>(
          a, c::slot::GetAllocatorWithDefaultOptions)(&alloc));
      !r)
    return fail(r.error());
  size_t count = 0;
  auto count_fn = fn<c::SessionGetCountFn>(
      a, inputs ? c::slot::SessionGetInputCount : c::slot::SessionGetOutputCount);
  if (auto r = check(count_fn(s, &count)); !r) return fail(r.error());
  auto name_fn = fn<c::SessionGetNameFn>(
      a, inputs ? c::slot::SessionGetInputName : c::slot::SessionGetOutputName);
  auto type_fn = fn<c::SessionGetTypeInfoFn>(
      a, inputs ? c::slot::SessionGetInputTypeInfo : c::slot::SessionGetOutputTypeInfo);
  std::vector<IoInfo> out;
  for (size_t i = 0; i < count; ++i) {
    IoInfo io;
    char* name = nullptr;
    if (auto r = check(name_fn(s, i, alloc, &name)); !r) return fail(r.error());
    io.name = take_name(alloc, name);
    c::OrtTypeInfo* ti = nullptr;
    if (auto r = check(type_fn(s, i, &ti)); !r) return fail(r.error());
    const c::OrtTensorTypeAndShapeInfo* tsi = nullptr;
    auto cast =
        check(fn<c::CastTypeInfoToTensorInfoFn>(a, c::slot::CastTypeInfoToTensorInfo)(ti, &tsi));
    Result<void> r = cast;
    // The cast succeeds with a null `tsi` for a non-tensor such as a sequence or map; the entry
    // then keeps type Undefined and an empty shape.
    if (cast && tsi) r = read_tensor_info(tsi, io.type, io.shape);
    // `tsi` points into `ti`, so it is read before this release, and the error is looked at only
    // afterwards so that a failure does not leak `ti`.
    fn<c::ReleaseTypeInfoFn>(a, c::slot::ReleaseTypeInfo)(ti);
    if (!r) return fail(r.error());
    out.push_back(std::move(io));
  }
  return out;
}

}  // namespace

std::string_view element_type_name(ElementType t) {
  switch (t) {
    case ElementType::Float:
      return "float32";
    case ElementType::Uint8:
      return "uint8";
    case ElementType::Int8:
      return "int8";
    case ElementType::Uint16:
      return "uint16";
    case ElementType::Int16:
      return "int16";
    case ElementType::Int32:
      return "int32";
    case ElementType::Int64:
      return "int64";
    case ElementType::String:
      return "string";
    case ElementType::Bool:
      return "bool";
    case ElementType::Float16:
      return "float16";
    case ElementType::Double:
      return "float64";
    case ElementType::Uint32:
      return "uint32";
    case ElementType::Uint64:
      return "uint64";
    // There is no default label, so the compiler can warn about a new enumerator. Numbers outside
    // the enum, possible because read_tensor_info casts the runtime's raw value, also end at
    // "undefined".
    case ElementType::Undefined:
      break;
  }
  return "undefined";
}

std::optional<fs::path> find_library() {
  if (!*kArch) return std::nullopt;
  // From /app/build/x.node the search visits /app/build, /app and then /. If own_binary found
  // nothing, the path is empty and the loop does not run.
  fs::path dir = own_binary().parent_path();
  while (!dir.empty()) {
    fs::path bin = dir / "node_modules" / "onnxruntime-node" / "bin";
    std::error_code ec;
    if (fs::is_directory(bin, ec)) {
      std::vector<fs::path> napi;
      for (const auto& e : fs::directory_iterator(bin, ec)) {
        if (e.path().filename().string().starts_with("napi-v")) napi.push_back(e.path());
      }
      // The newest Node-API level first.
      std::sort(napi.begin(), napi.end(), [](const fs::path& x, const fs::path& y) {
        auto level = [](const fs::path& p) {
          try {
            // Drops the six characters of "napi-v" and compares numbers: napi-v10 gives 10 and
            // beats napi-v6, which would win as text. A name without a number gives -1 and sorts
            // last.
            return std::stoi(p.filename().string().substr(6));
          } catch (...) {
            return -1;
          }
        };
        return level(x) > level(y);
      });
      for (const auto& n : napi) {
        fs::path lib = n / "linux" / kArch / kLibraryName;
        // A folder without this platform's build is passed over, first for an older level and then
        // for a parent folder.
        if (fs::is_regular_file(lib, ec)) return lib;
      }
    }
    if (dir == dir.root_path()) break;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

Result<void> load() {
  std::lock_guard lk(g_mu);
  // Checked again under the lock, since another thread may have finished loading while this one
  // waited; the disk search is then skipped.
  if (g_ready.load(std::memory_order_acquire)) return {};
  auto lib = find_library();
  if (!lib) {
    return fail(unavailable(std::string(kLibraryName) +
                            " of the onnxruntime-node package was not found near " +
                            own_binary().parent_path().string()));
  }
  return load_locked(*lib);
}

Result<void> load_from(const fs::path& path) {
  std::lock_guard lk(g_mu);
  return load_locked(path);
}

std::string version() {
  const Loaded* l = g_ready.load(std::memory_order_acquire);
  return l ? l->version : std::string();
}

// ---- Tensor ----

Tensor& Tensor::operator=(Tensor&& o) noexcept {
  // Guards against self-assignment, which would release the value and then keep using it.
  if (this != &o) {
    if (v_) fn<c::ReleaseValueFn>(api(), c::slot::ReleaseValue)(v_);
    v_ = std::exchange(o.v_, nullptr);
  }
  return *this;
}

Tensor::~Tensor() {
  // A moved-from tensor holds null and releases nothing. A non-null one was made after loading,
  // and the table is never unpublished, so api() is valid here.
  if (v_) fn<c::ReleaseValueFn>(api(), c::slot::ReleaseValue)(v_);
}

// `bytes` is the buffer's size in bytes, not elements: three int64 values of shape {1, 3} pass 24.
// `t` must match the real element type, because the pointer no longer carries it.
Result<Tensor> Tensor::make(const void* data, std::size_t bytes, std::span<const int64_t> shape,
                            ElementType t) {
  if (auto r = require_loaded(); !r) return fail(r.error());
  c::OrtValue* v = nullptr;
  // ONNX Runtime only reads input tensors; the cast is its signature's, not a write.
  if (auto r = check(
          fn<c::CreateTensorWithDataAsOrtValueFn>(api(), c::slot::CreateTensorWithDataAsOrtValue)(
              g_ready.load()->memory, const_cast<void*>(data), bytes, shape.data(), shape.size(),
              static_cast<int>(t), &v));
      !r)
    return fail(r.error());
  return Tensor(v);
}

Result<Tensor> Tensor::borrow(std::span<const int64_t> d, std::span<const int64_t> shape) {
  return make(d.data(), d.size_bytes(), shape, ElementType::Int64);
}
Result<Tensor> Tensor::borrow(std::span<const float> d, std::span<const int64_t> shape) {
  return make(d.data(), d.size_bytes(), shape, ElementType::Float);
}
Result<Tensor> Tensor::borrow(std::span<const int32_t> d, std::span<const int64_t> shape) {
  return make(d.data(), d.size_bytes(), shape, ElementType::Int32);
}

// ---- Value ----

Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    if (v_) fn<c::ReleaseValueFn>(api(), c::slot::ReleaseValue)(v_);
    v_ = std::exchange(o.v_, nullptr);
    type_ = o.type_;
    shape_ = std::move(o.shape_);
    count_ = o.count_;
    // data_ points into the memory owned by v_, so the two must move together.
    data_ = o.data_;
  }
  return *this;
}

Value::~Value() {
  if (v_) fn<c::ReleaseValueFn>(api(), c::slot::ReleaseValue)(v_);
}

Result<std::span<const float>> Value::floats() const {
  if (type_ != ElementType::Float) {
    return fail(AppError::message("tensor holds " + std::string(element_type_name(type_)) +
                                  ", not float32"));
  }
  // The span is a view into this Value's memory and must not be used after the Value is gone.
  return std::span<const float>(static_cast<const float*>(data_), count_);
}

Result<std::span<const int64_t>> Value::int64s() const {
  if (type_ != ElementType::Int64) {
    return fail(
        AppError::message("tensor holds " + std::string(element_type_name(type_)) + ", not int64"));
  }
  return std::span<const int64_t>(static_cast<const int64_t*>(data_), count_);
}

// ---- Session ----

void Session::Deleter::operator()(c::OrtSession* s) const {
  fn<c::ReleaseSessionFn>(api(), c::slot::ReleaseSession)(s);
}

Session::~Session() = default;

Result<Session> Session::create(const fs::path& model) {
  if (auto r = require_loaded(); !r) return fail(r.error());
  const auto* a = api();
  // With CUDA asked for when `cuda` is set; the default CPU provider otherwise.
  auto open = [&](bool with_cuda) -> Result<c::OrtSession*> {
    c::OrtSessionOptions* opts = nullptr;
    if (auto r = check(fn<c::CreateSessionOptionsFn>(a, c::slot::CreateSessionOptions)(&opts)); !r)
      return fail(r.error());
    if (with_cuda) {
      c::OrtCUDAProviderOptionsV2* cuda = nullptr;
      // A runtime without CUDA support returns an error here or on the append. Both are dropped,
      // and the session is then created with the options as they are, on the CPU.
      if (check(fn<c::CreateCUDAProviderOptionsFn>(a, c::slot::CreateCUDAProviderOptions)(&cuda))) {
        (void)check(fn<c::AppendCudaV2Fn>(
            a, c::slot::SessionOptionsAppendExecutionProvider_CUDA_V2)(opts, cuda));
      }
      fn<c::ReleaseCUDAProviderOptionsFn>(a, c::slot::ReleaseCUDAProviderOptions)(cuda);
    }
    c::OrtSession* raw = nullptr;
    auto created = check(fn<c::CreateSessionFn>(a, c::slot::CreateSession)(
        g_ready.load()->env, model.c_str(), opts, &raw));
    // The options are needed only during creation, so they are released on success and failure
    // alike, before the error is returned.
    fn<c::ReleaseSessionOptionsFn>(a, c::slot::ReleaseSessionOptions)(opts);
    if (!created) return fail(created.error());
    return raw;
  };
  // CUDA when the runtime and the machine have it. A session that fails with CUDA
  // registered (its libraries present, no usable GPU) is made again on the CPU; only
  // that attempt's error is reported.
  auto opened = open(true);
  // Any failure of the first attempt leads here, so an unreadable model file is also tried twice.
  if (!opened) opened = open(false);
  if (!opened) return fail(opened.error());
  c::OrtSession* raw = *opened;

  Session s;
  // Ownership is taken before the descriptions are read, so an early return below still releases
  // the session.
  s.s_.reset(raw);
  auto in = read_io(raw, true);
  if (!in) return fail(in.error());
  auto out = read_io(raw, false);
  if (!out) return fail(out.error());
  s.inputs_ = std::move(*in);
  s.outputs_ = std::move(*out);
  return s;
}

// A linear search by exact name; null when the model has no such input. The result points into the
// session's own list.
const IoInfo* Session::input(std::string_view name) const {
  for (const auto& i : inputs_)
    if (i.name == name) return &i;
  return nullptr;
}

const IoInfo* Session::output(std::string_view name) const {
  for (const auto& o : outputs_)
    if (o.name == name) return &o;
  return nullptr;
}

Result<std::vector<Value>> Session::run(std::span<const NamedTensor> inputs,
                                        std::span<const char* const> output_names) const {
  const auto* a = api();
  std::vector<const char*> in_names;
  std::vector<const c::OrtValue*> in_values;
  in_names.reserve(inputs.size());
  in_values.reserve(inputs.size());
  for (const auto& t : inputs) {
    in_names.push_back(t.name);
    in_values.push_back(t.tensor->get());
  }
  // Null entries ask the runtime to allocate the outputs itself; in_names and in_values are
  // matched by position.
  std::vector<c::OrtValue*> raw(output_names.size(), nullptr);
  auto ran = check(fn<c::RunFn>(a, c::slot::Run)(
      s_.get(), nullptr, in_names.data(), in_values.data(), in_values.size(), output_names.data(),
      output_names.size(), raw.data()));
  std::vector<Value> out;
  out.reserve(raw.size());
  // The raw outputs are wrapped before the run's status is examined, so whatever was produced is
  // released on each error path below.
  for (auto* v : raw) {
    Value val;
    val.v_ = v;
    out.push_back(std::move(val));
  }
  if (!ran) return fail(ran.error());
  for (std::size_t i = 0; i < out.size(); ++i) {
    Value& val = out[i];
    if (!val.v_) {
      return fail(AppError::message(std::string("missing output ") + output_names[i]));
    }
    c::OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto r =
            check(fn<c::GetTensorTypeAndShapeFn>(a, c::slot::GetTensorTypeAndShape)(val.v_, &info));
        !r)
      return fail(r.error());
    auto r = read_tensor_info(info, val.type_, val.shape_);
    size_t count = 0;
    if (r) {
      r = check(fn<c::GetTensorShapeElementCountFn>(a, c::slot::GetTensorShapeElementCount)(
          info, &count));
    }
    // Released before `r` is examined, so a failed query does not leak the info.
    fn<c::ReleaseTensorTypeAndShapeInfoFn>(a, c::slot::ReleaseTensorTypeAndShapeInfo)(info);
    if (!r) return fail(r.error());
    val.count_ = count;
    void* data = nullptr;
    if (auto d =
            check(fn<c::GetTensorMutableDataFn>(a, c::slot::GetTensorMutableData)(val.v_, &data));
        !d)
      return fail(d.error());
    // Points into the memory of v_, so nothing is copied, and the data lives exactly as long as
    // the Value.
    val.data_ = data;
  }
  return out;
}

}  // namespace quire::tts::ort
