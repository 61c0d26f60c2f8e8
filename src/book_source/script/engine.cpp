/*
 * Runs JavaScript rule scripts in Duktape heaps held to limits on memory, CPU time and native
 * stack, and turns the outcome into a Value or an error message. evaluate lowers the code, takes a
 * heap kept for the same source, binds the inputs as globals, runs the script in a protected call,
 * converts its result out and clears the globals before the heap may return to the pool. Per-run
 * state sits in Eval, the allocator's user data, so native functions, allocator and interrupt
 * hooks reach the same record. Native functions turn script arguments into strings or Values, call
 * the ScriptHost or a helper, and push the answer.
 */
#include "book_source/script/engine.h"

#include <pthread.h>
#include <time.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "book_source/script/codec.h"
#include "book_source/script/java_shims.h"
#include "book_source/script/lower.h"
#include "book_source/script/polyfills.h"
#include "book_source/script/textops.h"
#include "duktape.h"

// Added to the engine's source by the build (CMakeLists.txt).
extern "C" std::size_t quire_duk_own_count(void* ctx, int idx);

namespace quire::book_source::script {
namespace {

// What one evaluation knows; the heap's user data.
struct Eval {
  // Borrowed from evaluate's caller for the length of that call. It is null while a heap is being
  // set up and in compile_check, which is why the interrupt hook tests it before use.
  ScriptHost* host = nullptr;
  const Bindings* bindings = nullptr;
  Limits limits;
  // Bytes handed out and not yet freed, counted as the sizes asked for, without the header in
  // front of each block.
  std::size_t used = 0;
  // Requests turned down for the memory limit in this evaluation. Above zero, it makes a failed
  // run count as out of memory, and it keeps the heap out of the pool even when a collection let
  // the script carry on.
  std::size_t refusals = 0;
  std::int64_t cpu_start_ns = 0;
  // Stays set once a reason is chosen, so a script that catches the resulting error is stopped
  // again at the next check. evaluate resets it for each run.
  enum class Stop { None, Timeout, Cancelled } stop = Stop::None;
  bool browser = false;
  bool shims = false;
  std::uint32_t polls = 0;
  // Long texts handed in during this evaluation, kept alive in the stash: one coming
  // back out as it went in needs no second look.
  std::vector<std::pair<const char*, std::size_t>> known;
  std::size_t converted = 0;         // bytes of the value being converted out
  int compiled = 0;                  // scripts kept compiled in the heap
  std::size_t baseline_globals = 0;  // own properties of the set-up global object
};

// CPU time of the calling thread, so time spent blocked on the network does not use up a script's
// allowance. Two readings can be compared only when both come from the same thread.
std::int64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The heap's allocator: every block carries its size, so the heap's total is known and
// a request past the limit is refused (the engine then collects garbage and retries,
// and raises its out-of-memory error when that does not help).
constexpr std::size_t kHeader = alignof(std::max_align_t);

// The size is stored in a header as wide as the strictest fundamental alignment, so the pointer
// behind it is still aligned. With a limit of 1000 and 900 in use, a request for 100 passes and
// one for 101 is refused and counted.
void* heap_alloc(void* ud, duk_size_t size) {
  auto* e = static_cast<Eval*>(ud);
  if (e->used + size > e->limits.memory) {
    ++e->refusals;
    return nullptr;
  }
  auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!p) return nullptr;
  std::memcpy(p, &size, sizeof size);
  e->used += size;
  return p + kHeader;
}

void heap_free(void* ud, void* ptr) {
  if (!ptr) return;
  auto* e = static_cast<Eval*>(ud);
  auto* p = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t size;
  std::memcpy(&size, p, sizeof size);
  e->used -= size;
  std::free(p);
}

// Keeps the total in step with the change in size: a block going from 100 to 160 bytes adds 60.
// Only growth is tested against the limit, so shrinking works in a full heap. On failure the old
// block is untouched and still belongs to the caller. A null pointer acts as an allocation and
// size 0 as a free.
void* heap_realloc(void* ud, void* ptr, duk_size_t size) {
  auto* e = static_cast<Eval*>(ud);
  if (!ptr) return heap_alloc(ud, size);
  if (size == 0) {
    heap_free(ud, ptr);
    return nullptr;
  }
  auto* p = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t old;
  std::memcpy(&old, p, sizeof old);
  if (size > old && e->used + (size - old) > e->limits.memory) {
    ++e->refusals;
    return nullptr;
  }
  auto* q = static_cast<unsigned char*>(std::realloc(p, size + kHeader));
  if (!q) return nullptr;
  std::memcpy(q, &size, sizeof size);
  e->used = e->used - old + size;
  return q + kHeader;
}

// The lowest stack address the engine may reach on this thread: a margin above the end
// of the thread's stack, so deep native recursion ends as an error, never a crash.
thread_local std::uintptr_t stack_floor = 0;

// The margin is a quarter of the stack but at most 256 KiB: an 8 MiB stack keeps 256 KiB free, a
// 512 KiB stack keeps 128 KiB. The address from pthread_attr_getstack is the lowest one, so the
// margin is added to it.
void find_stack_floor() {
  pthread_attr_t attr;
  void* addr = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
  }
  if (!addr || size == 0) {
    // One and not zero, because zero means "not looked up yet" and would repeat the lookup at
    // every check. No local variable lies below address 1, so on such a thread the stack test does
    // not fire.
    stack_floor = 1;
    return;
  }
  std::size_t margin = std::min<std::size_t>(size / 4, std::size_t{256} << 10);
  stack_floor = reinterpret_cast<std::uintptr_t>(addr) + margin;
}

// Gets the Eval back from the allocator's user data, so a native function needs nothing but its
// context, and the record stays with the heap when another thread uses it later.
Eval& eval_of(duk_context* ctx) {
  duk_memory_functions f;
  duk_get_memory_functions(ctx, &f);
  return *static_cast<Eval*>(f.udata);
}

[[noreturn]] void raise(duk_context* ctx, const std::string& message) {
  // The message goes in as an argument of "%s", so a percent sign inside it is not read as a
  // format directive.
  duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", message.c_str());
  duk_throw(ctx);
  std::abort();  // not reached: duk_throw does not return
}

// ---- Values in and out -------------------------------------------------------------

constexpr int kMaxDepth = 64;
const char* const kElementId = DUK_HIDDEN_SYMBOL("element");
const char* const kElementProto = DUK_HIDDEN_SYMBOL("ElementProto");
const char* const kListProto = DUK_HIDDEN_SYMBOL("ListProto");
const char* const kResponseProto = DUK_HIDDEN_SYMBOL("ResponseProto");

const char* const kKnown = DUK_HIDDEN_SYMBOL("known");
// In bytes. Shorter texts are not remembered; get_text passes them through to_utf8 each time they
// come out.
constexpr std::size_t kKnownMin = 1024;

// Text goes in as it is (the host hands in UTF-8; the engine reads malformed bytes
// leniently) and comes out as proper UTF-8 (get_text).
void push_text(duk_context* ctx, std::string_view s) {
  // The text ends up on top of the stack. From 1024 bytes on, the address and length of the heap's
  // copy are also noted in `known`, and the string itself is put in a stash array at the index its
  // entry will have there.
  duk_push_lstring(ctx, s.data(), s.size());
  if (s.size() < kKnownMin) return;
  Eval& e = eval_of(ctx);
  duk_size_t n = 0;
  const char* p = duk_get_lstring(ctx, -1, &n);
  duk_push_global_stash(ctx);
  if (!duk_get_prop_string(ctx, -1, kKnown)) {
    duk_pop(ctx);
    duk_push_array(ctx);
    duk_dup_top(ctx);
    duk_put_prop_string(ctx, -3, kKnown);
  }
  // This reference keeps the collector from freeing the string. Once freed, its address could go
  // to a different text, and get_text would then take that text for one it already knows.
  duk_dup(ctx, -3);
  duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(e.known.size()));
  duk_pop_2(ctx);
  e.known.emplace_back(p, n);
}

// Scripts see the bytes as an Int8Array, signed as in Java: 0xFF reads as -1. The plain buffer is
// removed from the stack at the end, and the view keeps it alive.
void push_bytes(duk_context* ctx, std::string_view bytes) {
  void* p = duk_push_fixed_buffer(ctx, bytes.size());
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  duk_push_buffer_object(ctx, -1, 0, bytes.size(), DUK_BUFOBJ_INT8ARRAY);
  duk_remove(ctx, -2);
}

// Works on the object on top of the stack and leaves it there. The named prototype must already be
// in the stash, so the prototype setup has to run before the first value is pushed.
void set_stash_proto(duk_context* ctx, const char* name) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, name);
  duk_remove(ctx, -2);
  duk_set_prototype(ctx, -2);
}

// An element is an empty object whose hidden property carries the host's id; convert and
// this_element read it back from there. The id travels as a double, which is exact up to 2^53.
void push_element(duk_context* ctx, ElementRef e) {
  duk_push_object(ctx);
  duk_push_number(ctx, static_cast<double>(e.id));
  duk_put_prop_string(ctx, -2, kElementId);
  set_stash_proto(ctx, kElementProto);
}

// Leaves exactly one value on the stack, whatever the kind. The top level is depth 0, so levels 0
// to 64 are built and anything nested deeper becomes undefined, which bounds the native recursion.
void push_value(duk_context* ctx, const Value& v, int depth = 0) {
  if (depth > kMaxDepth) {
    duk_push_undefined(ctx);
    return;
  }
  switch (v.kind) {
    case Value::Kind::Undefined:
      duk_push_undefined(ctx);
      break;
    case Value::Kind::Null:
      duk_push_null(ctx);
      break;
    case Value::Kind::Boolean:
      duk_push_boolean(ctx, v.boolean);
      break;
    case Value::Kind::Number:
      duk_push_number(ctx, v.number);
      break;
    case Value::Kind::String:
      push_text(ctx, v.string);
      break;
    case Value::Kind::Bytes:
      push_bytes(ctx, v.string);
      break;
    case Value::Kind::List: {
      duk_push_array(ctx);
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        push_value(ctx, v.items[i], depth + 1);
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
      }
      set_stash_proto(ctx, kListProto);
      break;
    }
    case Value::Kind::Object:
      duk_push_object(ctx);
      for (const auto& [k, f] : v.fields) {
        push_value(ctx, f, depth + 1);
        duk_put_prop_lstring(ctx, -2, k.data(), k.size());
      }
      break;
    case Value::Kind::Element:
      push_element(ctx, v.element);
      break;
  }
}

void push_json(duk_context* ctx, const nlohmann::ordered_json& j) {
  push_value(ctx, Value::from_json(j));
}

// Comparing address and length is enough for a text in `known`, because those strings are held
// alive for the whole evaluation. Everything else goes through to_utf8. The index must hold a
// string; arg_text is the one that accepts other types.
std::string get_text(duk_context* ctx, duk_idx_t idx) {
  duk_size_t n = 0;
  const char* s = duk_get_lstring(ctx, idx, &n);
  if (n >= kKnownMin) {
    for (const auto& [p, len] : eval_of(ctx).known)
      if (p == s && len == n) return std::string(s, n);
  }
  return to_utf8({s, n});
}

bool is_wrapper_of(duk_context* ctx, duk_idx_t idx, const char* ctor) {
  // A negative index counts from the top and would point at another value once the constructor is
  // pushed, so it is made absolute first.
  idx = duk_normalize_index(ctx, idx);
  duk_get_global_string(ctx, ctor);
  bool r = duk_instanceof(ctx, idx, -1);
  duk_pop(ctx);
  return r;
}

// A value converted out of the heap is as large as the heap may be, no larger: the
// conversion counts what it makes against the memory limit.
void count_out(duk_context* ctx, std::size_t bytes) {
  // The converted Value lives outside the heap, where the allocator does not count it, so it has
  // its own running total. Raising the refusal count makes evaluate report this as a memory
  // failure like one inside the heap.
  Eval& e = eval_of(ctx);
  e.converted += bytes;
  if (e.converted > e.limits.memory) {
    ++e.refusals;
    raise(ctx, "out of memory");
  }
}

// The order of the tests matters. Functions become undefined, byte views and elements are picked
// out before arrays and plain objects, and wrapper objects are opened before their fields would be
// listed. An object that contains itself stops at the depth limit, and a wide one at the memory
// limit.
Value convert(duk_context* ctx, duk_idx_t idx, int depth) {
  idx = duk_normalize_index(ctx, idx);
  if (depth > kMaxDepth) return {};
  count_out(ctx, sizeof(Value));
  switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_UNDEFINED:
    case DUK_TYPE_NONE:
      return {};
    case DUK_TYPE_NULL:
      return Value::null();
    case DUK_TYPE_BOOLEAN:
      return Value::of(static_cast<bool>(duk_get_boolean(ctx, idx)));
    case DUK_TYPE_NUMBER:
      return Value::of(static_cast<double>(duk_get_number(ctx, idx)));
    case DUK_TYPE_STRING: {
      Value v = Value::of(get_text(ctx, idx));
      count_out(ctx, v.string.size());
      return v;
    }
    case DUK_TYPE_BUFFER: {
      duk_size_t n = 0;
      auto* p = static_cast<const char*>(duk_get_buffer_data(ctx, idx, &n));
      count_out(ctx, n);
      return Value::bytes(std::string(p ? p : "", n));
    }
    case DUK_TYPE_OBJECT:
      break;
    default:
      return {};
  }
  if (duk_is_function(ctx, idx)) return {};
  if (duk_is_buffer_data(ctx, idx)) {
    duk_size_t n = 0;
    auto* p = static_cast<const char*>(duk_get_buffer_data(ctx, idx, &n));
    count_out(ctx, n);
    return Value::bytes(std::string(p ? p : "", n));
  }
  if (duk_get_prop_string(ctx, idx, kElementId)) {
    auto id = static_cast<std::uint64_t>(duk_get_number(ctx, -1));
    duk_pop(ctx);
    return Value::of(ElementRef{id});
  }
  duk_pop(ctx);
  if (duk_is_array(ctx, idx)) {
    auto n = duk_get_length(ctx, idx);
    std::vector<Value> items;
    // The length is whatever the script set and may be huge with no items behind it, so the
    // reservation is capped at 4096. The loop still visits the full length, and each item is
    // counted in count_out, which ends an oversized one.
    items.reserve(std::min<duk_size_t>(n, 4096));
    for (duk_size_t i = 0; i < n; ++i) {
      duk_get_prop_index(ctx, idx, static_cast<duk_uarridx_t>(i));
      items.push_back(convert(ctx, -1, depth + 1));
      duk_pop(ctx);
    }
    return Value::list(std::move(items));
  }
  // A wrapper keeps its value in an internal slot and not in a property. Without this step new
  // Number(5) would come out as an object with no fields.
  if (is_wrapper_of(ctx, idx, "String") || is_wrapper_of(ctx, idx, "Number") ||
      is_wrapper_of(ctx, idx, "Boolean")) {
    // new String('x') and the like: their primitive value.
    duk_dup(ctx, idx);
    duk_to_primitive(ctx, -1, DUK_HINT_NONE);
    Value v = convert(ctx, -1, depth + 1);
    duk_pop(ctx);
    return v;
  }
  std::vector<std::pair<std::string, Value>> fields;
  // Reading a property here can run a getter of the script, and that getter can throw, so a
  // conversion has to happen inside a protected call.
  duk_enum(ctx, idx, DUK_ENUM_OWN_PROPERTIES_ONLY);
  while (duk_next(ctx, -1, 1)) {
    std::string k = get_text(ctx, -2);
    count_out(ctx, k.size());
    fields.emplace_back(std::move(k), convert(ctx, -1, depth + 1));
    duk_pop_2(ctx);
  }
  duk_pop(ctx);
  return Value::object(std::move(fields));
}

// The entry point for conversions. It restarts the byte count, so the limit holds for each
// converted value separately and not for the sum over an evaluation.
Value to_value(duk_context* ctx, duk_idx_t idx) {
  eval_of(ctx).converted = 0;
  return convert(ctx, idx, 0);
}

// A string argument: undefined and null are "", other values their string.
std::string arg_text(duk_context* ctx, duk_idx_t idx) {
  if (duk_is_null_or_undefined(ctx, idx)) return "";
  if (duk_is_string(ctx, idx)) return get_text(ctx, idx);
  if (duk_is_buffer_data(ctx, idx)) {
    duk_size_t n = 0;
    auto* p = static_cast<const char*>(duk_get_buffer_data(ctx, idx, &n));
    return to_utf8({p ? p : "", n});
  }
  // duk_to_lstring replaces the value in its stack slot by the string. Working on a copy leaves
  // the argument as it was for callers that read it again or hand it back, as j_put does.
  duk_dup(ctx, idx);
  std::string s;
  {
    duk_size_t n = 0;
    const char* p = duk_to_lstring(ctx, -1, &n);
    s = to_utf8({p, n});
  }
  duk_pop(ctx);
  return s;
}

// A byte argument: a typed array or buffer as it is, an array of numbers, or a string's
// UTF-8 bytes.
std::string arg_bytes(duk_context* ctx, duk_idx_t idx) {
  if (duk_is_buffer_data(ctx, idx)) {
    duk_size_t n = 0;
    auto* p = static_cast<const char*>(duk_get_buffer_data(ctx, idx, &n));
    return std::string(p ? p : "", n);
  }
  if (duk_is_array(ctx, idx)) {
    std::string out;
    auto n = duk_get_length(ctx, idx);
    for (duk_size_t i = 0; i < n; ++i) {
      duk_get_prop_index(ctx, idx, static_cast<duk_uarridx_t>(i));
      // Keeps the low eight bits, so signed Java bytes and unsigned ones both work: -1 and 255
      // give 0xFF, and 256 gives 0.
      out += static_cast<char>(static_cast<int>(duk_to_int(ctx, -1)) & 0xff);
      duk_pop(ctx);
    }
    return out;
  }
  return arg_text(ctx, idx);
}

// Turns a failed Result into a script error and a good one into its value. raise does not return,
// so the move below it runs only when there is a value; for Result<void> nothing is returned.
template <class T>
T unwrap(duk_context* ctx, Result<T> r) {
  if (!r) raise(ctx, r.error().text());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// ---- The network ---------------------------------------------------------------------

void check_scheme(duk_context* ctx, std::string_view url) {
  std::size_t i = 0;
  while (i < url.size() && (url[i] == ' ' || url[i] == '\t' || url[i] == '\n' || url[i] == '\r'))
    ++i;
  std::size_t j = i;
  while (j < url.size() && (std::isalnum(static_cast<unsigned char>(url[j])) || url[j] == '+' ||
                            url[j] == '-' || url[j] == '.'))
    ++j;
  if (j < url.size() && url[j] == ':' && j > i &&
      std::isalpha(static_cast<unsigned char>(url[i]))) {
    std::string scheme;
    for (char c : url.substr(i, j - i))
      scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https")
      raise(ctx, "只能请求 http 和 https 网址：" + cut_chars(url, 100));
  }
}

// Passes the address on as url_text, while raw_request fills in url, method, body and headers
// itself. The two fields are separate inputs to the host's fetch.
Result<HttpResponse> fetch_text(duk_context* ctx, const std::string& url_text) {
  check_scheme(ctx, url_text);
  HttpRequest r;
  r.url_text = url_text;
  return eval_of(ctx).host->fetch(r);
}

// A failed fetch is logged and gives an empty body, so a script using ajax goes on where connect
// would throw. A refused scheme still throws, because check_scheme raises before there is a
// Result.
std::string ajax_body(duk_context* ctx, const std::string& url_text) {
  auto r = fetch_text(ctx, url_text);
  if (!r) {
    eval_of(ctx).host->log("java.ajax " + cut_chars(url_text, 200) + ": " + r.error().text());
    return "";
  }
  return std::move(r->body);
}

// The parts sit in hidden properties and are read through the methods of the response prototype.
// When a header name occurs more than once, the later value replaces the earlier one.
void push_response(duk_context* ctx, const HttpResponse& r) {
  duk_push_object(ctx);
  push_text(ctx, r.body);
  duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("body"));
  duk_push_int(ctx, r.status);
  duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("code"));
  push_text(ctx, r.url);
  duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("url"));
  duk_push_object(ctx);
  for (const auto& [k, v] : r.headers) {
    push_text(ctx, v);
    duk_put_prop_lstring(ctx, -2, k.data(), k.size());
  }
  duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("headers"));
  set_stash_proto(ctx, kResponseProto);
}

// Takes JSON text or an object. Text that does not parse, or is not a JSON object, gives no
// headers and no error. A JSON value that is not a string is written out as JSON, so {"a":1} sends
// "1".
Headers arg_headers(duk_context* ctx, duk_idx_t idx) {
  Headers h;
  if (duk_is_string(ctx, idx)) {
    // A JSON text of headers.
    auto j = nlohmann::json::parse(get_text(ctx, idx), nullptr, false);
    if (j.is_object())
      for (auto& [k, v] : j.items())
        h.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
    return h;
  }
  if (!duk_is_object(ctx, idx)) return h;
  duk_enum(ctx, idx, DUK_ENUM_OWN_PROPERTIES_ONLY);
  while (duk_next(ctx, -1, 1)) {
    std::string k = get_text(ctx, -2);
    h.emplace_back(std::move(k), arg_text(ctx, -1));
    duk_pop_2(ctx);
  }
  duk_pop(ctx);
  return h;
}

// Shared by get, post and head; the address is argument 0, and a negative body_idx means no body.
// Redirects are not followed, so the script gets the 3xx answer itself with its headers. A failed
// request throws.
duk_ret_t raw_request(duk_context* ctx, const char* method, duk_idx_t body_idx,
                      duk_idx_t headers_idx) {
  std::string url = arg_text(ctx, 0);
  check_scheme(ctx, url);
  HttpRequest r;
  r.url = url;
  r.method = method;
  if (body_idx >= 0) r.body = arg_text(ctx, body_idx);
  r.headers = arg_headers(ctx, headers_idx);
  r.follow_redirects = false;
  auto res = eval_of(ctx).host->fetch(r);
  if (!res) raise(ctx, res.error().text());
  push_response(ctx, *res);
  return 1;
}

// ---- java.* ----------------------------------------------------------------------------

ScriptHost& host_of(duk_context* ctx) {
  return *eval_of(ctx).host;
}

// An array of addresses gives an array of bodies in the same order, fetched one after another. An
// address that fails leaves an empty text in its place, so the indexes still match.
duk_ret_t j_ajax(duk_context* ctx) {
  if (duk_is_array(ctx, 0)) {
    auto n = duk_get_length(ctx, 0);
    duk_push_array(ctx);
    for (duk_size_t i = 0; i < n; ++i) {
      duk_get_prop_index(ctx, 0, static_cast<duk_uarridx_t>(i));
      std::string url = arg_text(ctx, -1);
      duk_pop(ctx);
      push_text(ctx, ajax_body(ctx, url));
      duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    return 1;
  }
  push_text(ctx, ajax_body(ctx, arg_text(ctx, 0)));
  return 1;
}

duk_ret_t j_connect(duk_context* ctx) {
  auto r = fetch_text(ctx, arg_text(ctx, 0));
  if (!r) raise(ctx, r.error().text());
  push_response(ctx, *r);
  return 1;
}

// Registered with two arguments, so a missing second one arrives as undefined and the stack height
// is the same either way. It is the test for undefined that tells the two forms apart.
duk_ret_t j_get(duk_context* ctx) {
  // get(key): the @get store; get(url, headers): a raw GET.
  if (duk_get_top(ctx) >= 2 && !duk_is_undefined(ctx, 1)) return raw_request(ctx, "GET", -1, 1);
  push_text(ctx, host_of(ctx).get_var(arg_text(ctx, 0)));
  return 1;
}

duk_ret_t j_post(duk_context* ctx) {
  return raw_request(ctx, "POST", 1, 2);
}

duk_ret_t j_head(duk_context* ctx) {
  return raw_request(ctx, "HEAD", -1, 1);
}

// Stores the value's text but returns the value itself, so a script can use the call inside an
// expression.
duk_ret_t j_put(duk_context* ctx) {
  std::string v = to_value(ctx, 1).text();
  host_of(ctx).put_var(arg_text(ctx, 0), v);
  duk_dup(ctx, 1);
  return 1;
}

// (rule[, content][, isUrl]): the content and the flag as given.
struct RuleArgs {
  std::string rule;
  std::optional<Value> content;
  bool is_url = false;
};
RuleArgs rule_args(duk_context* ctx) {
  // A boolean in second or third place is taken as the flag and never as content, so (rule, true)
  // and (rule, content, true) both work. Null or undefined content leaves the optional empty, and
  // the host then gets a null pointer.
  RuleArgs a;
  a.rule = arg_text(ctx, 0);
  duk_idx_t top = duk_get_top(ctx);
  for (duk_idx_t i = 1; i < top && i < 3; ++i) {
    if (duk_is_boolean(ctx, i)) {
      a.is_url = duk_get_boolean(ctx, i);
    } else if (!duk_is_null_or_undefined(ctx, i) && i == 1) {
      a.content = to_value(ctx, i);
    }
  }
  return a;
}

duk_ret_t j_get_string(duk_context* ctx) {
  auto a = rule_args(ctx);
  auto r = host_of(ctx).get_string(a.rule, a.content ? &*a.content : nullptr, a.is_url);
  push_text(ctx, unwrap(ctx, std::move(r)));
  return 1;
}

duk_ret_t j_get_string_list(duk_context* ctx) {
  auto a = rule_args(ctx);
  auto r = unwrap(ctx, host_of(ctx).get_string_list(a.rule, a.content ? &*a.content : nullptr));
  std::vector<Value> items;
  for (auto& s : r) items.push_back(Value::of(std::move(s)));
  push_value(ctx, Value::list(std::move(items)));
  return 1;
}

duk_ret_t j_get_elements(duk_context* ctx) {
  auto a = rule_args(ctx);
  auto r = unwrap(ctx, host_of(ctx).get_elements(a.rule, a.content ? &*a.content : nullptr));
  // Magic 1 is getElement: the first match, or null when there is none. Magic 0 is getElements,
  // which gives a list even when it is empty.
  if (duk_get_current_magic(ctx) == 1) {
    if (r.empty()) {
      duk_push_null(ctx);
    } else {
      push_value(ctx, r.front());
    }
    return 1;
  }
  push_value(ctx, Value::list(std::move(r)));
  return 1;
}

duk_ret_t j_set_content(duk_context* ctx) {
  Value v = to_value(ctx, 0);
  std::optional<std::string> base;
  if (!duk_is_null_or_undefined(ctx, 1)) base = arg_text(ctx, 1);
  host_of(ctx).set_content(v, base);
  return 0;
}

duk_ret_t j_md5(duk_context* ctx) {
  std::string b = arg_bytes(ctx, 0);
  push_text(ctx, duk_get_current_magic(ctx) == 16 ? md5_hex16(b) : md5_hex(b));
  return 1;
}

// Android's Base64 flags: 1 no padding, 2 no wrap, 8 URL-safe. No flags: no wrapping.
std::string encode_b64(duk_context* ctx, const std::string& bytes, duk_idx_t flags_idx) {
  // Wrapping is on unless bit 2 is set, but only when flags are given: 0 wraps, 2 does not, and 10
  // (8 + 2) is URL-safe on one line. Without a number all three switches stay off.
  bool wrap = false, url = false, nopad = false;
  if (duk_is_number(ctx, flags_idx)) {
    int f = duk_get_int(ctx, flags_idx);
    wrap = (f & 2) == 0;
    url = (f & 8) != 0;
    nopad = (f & 1) != 0;
  }
  std::string s = base64_encode(bytes, url, wrap);
  if (nopad) std::erase(s, '=');
  return s;
}

std::string decode_b64(duk_context* ctx, duk_idx_t idx) {
  auto b = base64_decode(arg_text(ctx, idx));
  if (!b) raise(ctx, "Base64 数据不对");
  return std::move(*b);
}

duk_ret_t j_base64_decode(duk_context* ctx) {
  std::string b = decode_b64(ctx, 0);
  std::string cs = duk_is_string(ctx, 1) ? arg_text(ctx, 1) : "";
  push_text(ctx, unwrap(ctx, decode_charset(b, cs)));
  return 1;
}

duk_ret_t j_base64_decode_bytes(duk_context* ctx) {
  push_bytes(ctx, decode_b64(ctx, 0));
  return 1;
}

duk_ret_t j_base64_encode(duk_context* ctx) {
  push_text(ctx, encode_b64(ctx, arg_bytes(ctx, 0), 1));
  return 1;
}

// Symmetric ciphers. magic: bit 0 encrypt; bits 1-2 the data form (0 Base64 text, 1 raw
// bytes or text, 2 hex text); bits 3-4 the result (0 text, 1 bytes, 2 Base64, 3 hex);
// bit 5 DES by default when the transformation names no algorithm.
std::string cipher_input(duk_context* ctx, duk_idx_t idx, int form) {
  // A buffer is taken as raw bytes whatever the form says, since only text can hold Base64 or hex.
  // Text that does not decode throws.
  if (form == 0 && !duk_is_buffer_data(ctx, idx)) return decode_b64(ctx, idx);
  if (form == 2 && !duk_is_buffer_data(ctx, idx)) {
    auto b = hex_decode(arg_text(ctx, idx));
    if (!b) raise(ctx, "十六进制数据不对");
    return std::move(*b);
  }
  return arg_bytes(ctx, idx);
}

void push_cipher_output(duk_context* ctx, const std::string& out, int form) {
  switch (form) {
    case 0:
      push_text(ctx, to_utf8(out));
      break;
    case 1:
      push_bytes(ctx, out);
      break;
    case 2:
      push_text(ctx, base64_encode(out));
      break;
    default:
      push_text(ctx, hex_encode(out));
      break;
  }
}

// When encrypting, the input is raw whatever the form bits hold. Example: aesDecodeToByteArray has
// magic 2 | 8 = 10. Bit 0 is clear, so it decrypts; (10 >> 1) & 3 = 1 takes raw input; (10 >> 3) &
// 3 = 1 returns bytes.
duk_ret_t j_cipher(duk_context* ctx) {
  int m = duk_get_current_magic(ctx);
  bool encrypt = m & 1;
  std::string data = cipher_input(ctx, 0, encrypt ? 1 : (m >> 1) & 3);
  std::string key = arg_bytes(ctx, 1);
  std::string t = arg_text(ctx, 2);
  if (t.empty()) t = (m & 32) ? "DES/ECB/PKCS5Padding" : "AES/ECB/PKCS5Padding";
  std::string iv = arg_bytes(ctx, 3);
  push_cipher_output(ctx, unwrap(ctx, cipher(t, encrypt, key, iv, data)), (m >> 3) & 3);
  return 1;
}

// createSymmetricCrypto(transformation, key, iv): an object whose methods call back here
// with the three kept in hidden properties.
duk_ret_t crypto_method(duk_context* ctx) {
  // Uses bit 0 and the result bits of the magic as j_cipher does, but ignores the form bits,
  // because the input form is found from the argument. The hidden values are turned into bytes at
  // each call. The four pops remove `this` and the three properties, so argument 0 is in place
  // again.
  int m = duk_get_current_magic(ctx);
  duk_push_this(ctx);
  duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("t"));
  std::string t = arg_text(ctx, -1);
  duk_get_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("k"));
  std::string key = arg_bytes(ctx, -1);
  duk_get_prop_string(ctx, -3, DUK_HIDDEN_SYMBOL("iv"));
  std::string iv = arg_bytes(ctx, -1);
  duk_pop_n(ctx, 4);
  bool encrypt = m & 1;
  std::string data;
  if (encrypt) {
    data = arg_bytes(ctx, 0);
  } else if (duk_is_buffer_data(ctx, 0)) {
    data = arg_bytes(ctx, 0);
  } else {
    // Hex is tried first, so a text that hex_decode accepts is not read as Base64, even if it
    // would be valid there. Only when hex fails does Base64 get its turn, and that throws if it
    // fails too.
    std::string s = arg_text(ctx, 0);
    auto hex = hex_decode(s);
    data = hex ? *hex : decode_b64(ctx, 0);
  }
  push_cipher_output(ctx, unwrap(ctx, cipher(t, encrypt, key, iv, data)), (m >> 3) & 3);
  return 1;
}

duk_ret_t j_create_symmetric(duk_context* ctx) {
  duk_push_object(ctx);
  duk_dup(ctx, 0);
  duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("t"));
  duk_dup(ctx, 1);
  duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("k"));
  duk_dup(ctx, 2);
  duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("iv"));
  struct M {
    const char* name;
    int magic;
  };
  // Shifts bind tighter than the bar, so 1 | 3 << 3 is 1 + 24 = 25: encrypt, with result form 3,
  // which is hex.
  static constexpr M methods[] = {{"decrypt", 1 << 3},
                                  {"decryptStr", 0},
                                  {"encrypt", 1 | 1 << 3},
                                  {"encryptBase64", 1 | 2 << 3},
                                  {"encryptHex", 1 | 3 << 3}};
  for (const auto& x : methods) {
    duk_push_c_function(ctx, crypto_method, 1);
    duk_set_magic(ctx, -1, x.magic);
    duk_put_prop_string(ctx, -2, x.name);
  }
  return 1;
}

duk_ret_t j_digest(duk_context* ctx) {
  // digestHex(data, algorithm) / digestBase64Str(data, algorithm)
  std::string d = unwrap(ctx, digest(arg_text(ctx, 1), arg_bytes(ctx, 0)));
  push_text(ctx, duk_get_current_magic(ctx) ? base64_encode(d) : hex_encode(d));
  return 1;
}

duk_ret_t j_hmac(duk_context* ctx) {
  // HMacHex(data, algorithm, key) / HMacBase64(data, algorithm, key)
  std::string d = unwrap(ctx, hmac(arg_text(ctx, 1), arg_bytes(ctx, 2), arg_bytes(ctx, 0)));
  push_text(ctx, duk_get_current_magic(ctx) ? base64_encode(d) : hex_encode(d));
  return 1;
}

double arg_number(duk_context* ctx, duk_idx_t idx) {
  // strtod reads the leading number and ignores what follows, so "1700000000 ms" is 1700000000 and
  // a text without a number is 0. Values that are not strings go by the language's own rules,
  // where undefined becomes NaN.
  if (duk_is_string(ctx, idx)) return std::strtod(arg_text(ctx, idx).c_str(), nullptr);
  return duk_to_number(ctx, idx);
}

duk_ret_t j_time_format(duk_context* ctx) {
  push_text(ctx, time_format(arg_number(ctx, 0)));
  return 1;
}

duk_ret_t j_time_format_utc(duk_context* ctx) {
  push_text(ctx, time_format_offset(arg_number(ctx, 0), arg_text(ctx, 1), arg_number(ctx, 2)));
  return 1;
}

duk_ret_t j_encode_uri(duk_context* ctx) {
  std::string cs = duk_is_string(ctx, 1) ? arg_text(ctx, 1) : "";
  push_text(ctx, unwrap(ctx, encode_uri(arg_text(ctx, 0), cs)));
  return 1;
}

duk_ret_t j_t2s(duk_context* ctx) {
  std::string s = arg_text(ctx, 0);
  push_text(ctx, duk_get_current_magic(ctx) ? s2t(s) : t2s(s));
  return 1;
}

duk_ret_t j_log(duk_context* ctx) {
  host_of(ctx).log(to_value(ctx, 0).text());
  // Returns the argument unchanged, so a log call can wrap part of an expression.
  duk_dup(ctx, 0);
  return 1;
}

duk_ret_t j_log_type(duk_context* ctx) {
  const char* type = "object";
  switch (duk_get_type(ctx, 0)) {
    case DUK_TYPE_UNDEFINED:
    case DUK_TYPE_NONE:
      type = "undefined";
      break;
    case DUK_TYPE_NULL:
      type = "null";
      break;
    case DUK_TYPE_BOOLEAN:
      type = "boolean";
      break;
    case DUK_TYPE_NUMBER:
      type = "number";
      break;
    case DUK_TYPE_STRING:
      type = "string";
      break;
    default:
      type = duk_is_function(ctx, 0) ? "function" : duk_is_array(ctx, 0) ? "array" : "object";
  }
  host_of(ctx).log(type);
  return 0;
}

duk_ret_t j_toast(duk_context* ctx) {
  host_of(ctx).toast(to_value(ctx, 0).text(), duk_get_current_magic(ctx) == 1);
  return 0;
}

duk_ret_t j_hex_decode(duk_context* ctx) {
  auto b = hex_decode(arg_text(ctx, 0));
  if (!b) raise(ctx, "十六进制数据不对");
  if (duk_get_current_magic(ctx)) {
    push_bytes(ctx, *b);
  } else {
    push_text(ctx, to_utf8(*b));
  }
  return 1;
}

duk_ret_t j_hex_encode(duk_context* ctx) {
  push_text(ctx, hex_encode(arg_bytes(ctx, 0)));
  return 1;
}

duk_ret_t j_str_to_bytes(duk_context* ctx) {
  std::string cs = duk_is_string(ctx, 1) ? arg_text(ctx, 1) : "";
  push_bytes(ctx, unwrap(ctx, encode_charset(arg_text(ctx, 0), cs)));
  return 1;
}

duk_ret_t j_bytes_to_str(duk_context* ctx) {
  std::string cs = duk_is_string(ctx, 1) ? arg_text(ctx, 1) : "";
  push_text(ctx, unwrap(ctx, decode_charset(arg_bytes(ctx, 0), cs)));
  return 1;
}

std::string random_hex(std::size_t n) {
  // One generator per thread, seeded on first use, so threads need no lock to draw from it. Each
  // digit uses the low four bits of one draw.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s;
  static constexpr char d[] = "0123456789abcdef";
  for (std::size_t i = 0; i < n; ++i) s += d[rng() & 15];
  return s;
}

duk_ret_t j_random_uuid(duk_context* ctx) {
  std::string h = random_hex(32);
  // Digit 12 is the version (4, random) and digit 16 the variant, which must be 8, 9, a or b. An
  // 'f' there has code 102, and 102 % 4 = 2 picks 'a'. The 32 digits are then cut into groups of
  // 8, 4, 4, 4 and 12.
  h[12] = '4';
  h[16] = "89ab"[h[16] % 4];
  push_text(ctx, h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" +
                     h.substr(16, 4) + "-" + h.substr(20));
  return 1;
}

duk_ret_t j_android_id(duk_context* ctx) {
  // Made once per process and shared by all threads and sources: the same for every call until the
  // program ends, and different after a restart.
  static const std::string id = random_hex(16);
  push_text(ctx, id);
  return 1;
}

duk_ret_t j_to_num_chapter(duk_context* ctx) {
  push_text(ctx, to_num_chapter(arg_text(ctx, 0)));
  return 1;
}

std::string cookie_value(const std::string& all, std::string_view name) {
  // Splits at semicolons and cuts each part at its first equals sign, so a value may contain more
  // of them: in "a=1; b=x=y" the name b gives "x=y". The first part with the exact name wins; a
  // part without an equals sign is skipped.
  std::size_t i = 0;
  while (i < all.size()) {
    std::size_t e = all.find(';', i);
    if (e == std::string::npos) e = all.size();
    std::string_view part(all.data() + i, e - i);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name)
      return std::string(part.substr(eq + 1));
    i = e + 1;
  }
  return "";
}

duk_ret_t j_get_cookie(duk_context* ctx) {
  // java.getCookie(url[, name]) and cookie.getCookie(url) / cookie.getKey(url, name)
  std::string all = host_of(ctx).cookie(arg_text(ctx, 0));
  if (duk_is_null_or_undefined(ctx, 1)) {
    push_text(ctx, all);
  } else {
    push_text(ctx, cookie_value(all, arg_text(ctx, 1)));
  }
  return 1;
}

duk_ret_t j_set_cookie(duk_context* ctx) {
  std::string url = arg_text(ctx, 0);
  // Magic 1 is replaceCookie, which drops what is stored for the address before setting the new
  // text. The plain form leaves the removal out.
  if (duk_get_current_magic(ctx) == 1) host_of(ctx).remove_cookies(url);
  host_of(ctx).set_cookie(url, arg_text(ctx, 1));
  return 0;
}

duk_ret_t j_remove_cookie(duk_context* ctx) {
  host_of(ctx).remove_cookies(arg_text(ctx, 0));
  return 0;
}

duk_ret_t j_import_script(duk_context* ctx) {
  std::string url = arg_text(ctx, 0);
  // An address without "://" is refused here, because check_scheme lets relative ones through. The
  // function returns the script's text and does not run it.
  if (url.find("://") == std::string::npos) raise(ctx, "只能导入 http 和 https 网址的脚本");
  auto r = fetch_text(ctx, url);
  if (!r) raise(ctx, r.error().text());
  push_text(ctx, r->body);
  return 1;
}

duk_ret_t j_browser(duk_context* ctx) {
  // Set before throwing, so evaluate can answer with the fixed browser text when the run fails,
  // even if the script caught this error and failed later over something else. If it catches the
  // error and finishes, its value counts as usual.
  eval_of(ctx).browser = true;
  raise(ctx, std::string(kBrowserText));
}

// ---- source, book, cookie, cache ------------------------------------------------------

duk_ret_t s_get_key(duk_context* ctx) {
  const auto& s = eval_of(ctx).bindings->source;
  auto it = s.find("bookSourceUrl");
  push_text(ctx, it != s.end() && it->is_string() ? it->get<std::string>() : "");
  return 1;
}

duk_ret_t s_get_variable(duk_context* ctx) {
  // Magic 1 means the per-book text, 0 the per-source one. With magic 1 the same function also
  // serves as the getter of book.variable.
  auto& h = host_of(ctx);
  push_text(ctx, duk_get_current_magic(ctx) ? h.book_variable() : h.source_variable());
  return 1;
}

duk_ret_t s_set_variable(duk_context* ctx) {
  auto& h = host_of(ctx);
  std::string v = to_value(ctx, 0).text();
  if (duk_get_current_magic(ctx)) {
    h.set_book_variable(v);
  } else {
    h.set_source_variable(v);
  }
  return 0;
}

duk_ret_t c_get(duk_context* ctx) {
  auto v = host_of(ctx).cache_get(arg_text(ctx, 0));
  if (v) {
    push_text(ctx, *v);
  } else {
    duk_push_null(ctx);
  }
  return 1;
}

duk_ret_t c_put(duk_context* ctx) {
  std::string v = to_value(ctx, 1).text();
  // The lifetime counts only when it is a number. A missing one, or one given as text, is passed
  // on as 0.
  auto seconds = duk_is_number(ctx, 2) ? static_cast<std::int64_t>(duk_get_number(ctx, 2)) : 0;
  unwrap(ctx, host_of(ctx).cache_put(arg_text(ctx, 0), v, seconds));
  return 0;
}

duk_ret_t c_delete(duk_context* ctx) {
  host_of(ctx).cache_delete(arg_text(ctx, 0));
  return 0;
}

// ---- Elements, lists and responses ----------------------------------------------------

ElementRef this_element(duk_context* ctx) {
  // Requires that `this` has the hidden id. A method taken off an element and called on something
  // else throws here and does not reach the host with a made-up id.
  duk_push_this(ctx);
  if (!duk_get_prop_string(ctx, -1, kElementId)) raise(ctx, "不是元素");
  ElementRef e{static_cast<std::uint64_t>(duk_get_number(ctx, -1))};
  duk_pop_2(ctx);
  return e;
}

duk_ret_t e_text(duk_context* ctx) {
  auto& h = host_of(ctx);
  ElementRef e = this_element(ctx);
  switch (duk_get_current_magic(ctx)) {
    case 0:
      push_text(ctx, h.element_text(e));
      break;
    case 1:
      push_text(ctx, h.element_own_text(e));
      break;
    case 2:
      push_text(ctx, h.element_html(e));
      break;
    default:
      push_text(ctx, h.element_outer_html(e));
      break;
  }
  return 1;
}

duk_ret_t e_attr(duk_context* ctx) {
  ElementRef e = this_element(ctx);
  push_text(ctx, host_of(ctx).element_attr(e, arg_text(ctx, 0)));
  return 1;
}

duk_ret_t e_select(duk_context* ctx) {
  ElementRef e = this_element(ctx);
  auto r = unwrap(ctx, host_of(ctx).select(e, arg_text(ctx, 0)));
  if (duk_get_current_magic(ctx) == 1) {
    if (r.empty()) {
      duk_push_null(ctx);
    } else {
      push_element(ctx, r.front());
    }
    return 1;
  }
  std::vector<Value> items;
  for (auto x : r) items.push_back(Value::of(x));
  push_value(ctx, Value::list(std::move(items)));
  return 1;
}

std::vector<ElementRef> this_elements(duk_context* ctx) {
  std::vector<ElementRef> out;
  duk_push_this(ctx);
  auto n = duk_get_length(ctx, -1);
  for (duk_size_t i = 0; i < n; ++i) {
    duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
    if (duk_is_object(ctx, -1) && duk_get_prop_string(ctx, -1, kElementId)) {
      out.push_back({static_cast<std::uint64_t>(duk_get_number(ctx, -1))});
    }
    duk_pop_2(ctx);
  }
  duk_pop(ctx);
  return out;
}

duk_ret_t l_text(duk_context* ctx) {
  // Elements: text() joined with " ", html()/outerHtml() joined with "\n".
  auto& h = host_of(ctx);
  int m = duk_get_current_magic(ctx);
  std::string out;
  for (auto e : this_elements(ctx)) {
    std::string t = m == 0   ? h.element_text(e)
                    : m == 2 ? h.element_html(e)
                             : h.element_outer_html(e);
    // Empty texts are left out before the separator is added: "a", "" and "b" give "a b" with a
    // single space. The HTML forms keep empty entries, so the same three give two line breaks
    // between a and b.
    if (m == 0 && t.empty()) continue;
    if (!out.empty()) out += m == 0 ? " " : "\n";
    out += t;
  }
  push_text(ctx, out);
  return 1;
}

duk_ret_t l_attr(duk_context* ctx) {
  auto& h = host_of(ctx);
  std::string name = arg_text(ctx, 0);
  // The first element with a non-empty attribute decides, and later ones are not asked. When none
  // has one the answer is an empty text, not null.
  for (auto e : this_elements(ctx)) {
    std::string v = h.element_attr(e, name);
    if (!v.empty()) {
      push_text(ctx, v);
      return 1;
    }
  }
  push_text(ctx, "");
  return 1;
}

duk_ret_t l_select(duk_context* ctx) {
  auto& h = host_of(ctx);
  std::string css = arg_text(ctx, 0);
  std::vector<Value> items;
  for (auto e : this_elements(ctx))
    for (auto x : unwrap(ctx, h.select(e, css))) items.push_back(Value::of(x));
  push_value(ctx, Value::list(std::move(items)));
  return 1;
}

duk_ret_t l_this(duk_context* ctx) {
  // Returns the list itself and no copy, so a change made through toArray() shows in the original.
  duk_push_this(ctx);
  return 1;
}

duk_ret_t l_size(duk_context* ctx) {
  duk_push_this(ctx);
  duk_push_uint(ctx, static_cast<duk_uint_t>(duk_get_length(ctx, -1)));
  return 1;
}

duk_ret_t l_get(duk_context* ctx) {
  duk_push_this(ctx);
  int m = duk_get_current_magic(ctx);
  auto n = static_cast<duk_int_t>(duk_get_length(ctx, -1));
  // Magic 0 takes the index from the argument, 1 is first() and 2 is last(). For an empty list
  // last() works out as 0 - 1 = -1, which the range test below turns into null, as it does for an
  // index out of range.
  duk_int_t i = m == 0 ? duk_to_int(ctx, 0) : m == 1 ? 0 : n - 1;
  if (i < 0 || i >= n) {
    duk_push_null(ctx);
  } else {
    duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
  }
  return 1;
}

duk_ret_t l_is_empty(duk_context* ctx) {
  duk_push_this(ctx);
  duk_push_boolean(ctx, duk_get_length(ctx, -1) == 0);
  return 1;
}

duk_ret_t str_get_bytes(duk_context* ctx) {
  std::string cs = duk_is_string(ctx, 0) ? arg_text(ctx, 0) : "";
  duk_push_this(ctx);
  std::string s = arg_text(ctx, -1);
  push_bytes(ctx, unwrap(ctx, encode_charset(s, cs)));
  return 1;
}

duk_ret_t r_field(duk_context* ctx) {
  // The magic number is an index into this table, so its order has to match the numbers given to
  // body, code, headers and url in setup_prototypes.
  static const char* const names[] = {DUK_HIDDEN_SYMBOL("body"), DUK_HIDDEN_SYMBOL("code"),
                                      DUK_HIDDEN_SYMBOL("headers"), DUK_HIDDEN_SYMBOL("url")};
  duk_push_this(ctx);
  duk_get_prop_string(ctx, -1, names[duk_get_current_magic(ctx)]);
  return 1;
}

duk_ret_t r_header(duk_context* ctx) {
  std::string name = arg_text(ctx, 0);
  duk_push_this(ctx);
  duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("headers"));
  duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
  while (duk_next(ctx, -1, 1)) {
    // Header names compare without regard to case. On a match duk_next has left the value on top
    // of the stack, which makes it the return value.
    if (strcasecmp(get_text(ctx, -2).c_str(), name.c_str()) == 0) return 1;
    duk_pop_2(ctx);
  }
  duk_push_null(ctx);
  return 1;
}

// ---- Java shims ---------------------------------------------------------------------

duk_ret_t h_cipher(duk_context* ctx) {
  // (transformation, encrypt, key, iv, data) → bytes
  std::string t = arg_text(ctx, 0);
  bool enc = duk_to_boolean(ctx, 1);
  push_bytes(ctx,
             unwrap(ctx, cipher(t, enc, arg_bytes(ctx, 2), arg_bytes(ctx, 3), arg_bytes(ctx, 4))));
  return 1;
}

duk_ret_t h_b64dec(duk_context* ctx) {
  push_bytes(ctx, decode_b64(ctx, 0));
  return 1;
}

duk_ret_t h_b64enc(duk_context* ctx) {
  push_text(ctx, encode_b64(ctx, arg_bytes(ctx, 0), 1));
  return 1;
}

duk_ret_t h_form_encode(duk_context* ctx) {
  // The text is converted to the charset first and escaped byte by byte afterwards. In UTF-8 an
  // "é" is the bytes C3 A9 and becomes %C3%A9; a space becomes a plus sign.
  std::string bytes = unwrap(ctx, encode_charset(arg_text(ctx, 0), arg_text(ctx, 1)));
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '*' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  push_text(ctx, out);
  return 1;
}

duk_ret_t h_form_decode(duk_context* ctx) {
  std::string s = arg_text(ctx, 0);
  // Bytes are collected first and decoded together at the end, because one character can be spread
  // over several escapes. A percent sign with fewer than two characters after it is kept as it
  // stands; one followed by something other than hex throws.
  std::string bytes;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      bytes += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      auto b = hex_decode(s.substr(i + 1, 2));
      if (!b) raise(ctx, "网址编码不对");
      bytes += *b;
      i += 2;
    } else {
      bytes += s[i];
    }
  }
  push_text(ctx, unwrap(ctx, decode_charset(bytes, arg_text(ctx, 1))));
  return 1;
}

duk_ret_t h_to_bytes(duk_context* ctx) {
  push_bytes(ctx, arg_bytes(ctx, 0));
  return 1;
}

// gzip or zlib data, inflated; the result may be no larger than the heap.
duk_ret_t h_inflate(duk_context* ctx) {
  std::string in = arg_bytes(ctx, 0);
  std::size_t cap = eval_of(ctx).limits.memory;
  z_stream z{};
  // Adding 32 to the window bits makes zlib detect a gzip or a zlib header by itself.
  if (inflateInit2(&z, 32 + MAX_WBITS) != Z_OK) raise(ctx, "解压失败");
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  char buf[16384];
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    // Tested after each block of 16 KiB, so the output passes the cap by at most one block before
    // the loop ends. Setting rc and not raising here lets every way out of the loop reach
    // inflateEnd, which frees zlib's state.
    if (out.size() > cap) rc = Z_MEM_ERROR;
    // Input used up with room left in the buffer means the stream was cut short. If the buffer is
    // full, more output may be waiting, so the loop goes on.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) rc = Z_BUF_ERROR;
  }
  inflateEnd(&z);
  if (rc == Z_MEM_ERROR) {
    ++eval_of(ctx).refusals;
    raise(ctx, "out of memory");
  }
  if (rc != Z_STREAM_END) raise(ctx, "解压失败：数据不完整或不是 gzip/zlib");
  push_bytes(ctx, out);
  return 1;
}

duk_ret_t h_parse_html(duk_context* ctx) {
  push_element(ctx, unwrap(ctx, host_of(ctx).parse_html(arg_text(ctx, 0))));
  return 1;
}

duk_ret_t h_str_bytes(duk_context* ctx) {
  return j_str_to_bytes(ctx);
}
duk_ret_t h_bytes_str(duk_context* ctx) {
  return j_bytes_to_str(ctx);
}

// The shims go in on first use of a Java name: the accessor on `holder` named by the
// magic number runs them and then reads the (now plain) property.
constexpr const char* kLazyGlobal[] = {"Packages", "JavaImporter", "importPackage", "importClass",
                                       "javax",    "org",          "android",       "com"};
constexpr const char* kLazyJava[] = {"lang",     "util", "net",  "io",  "nio",
                                     "security", "math", "text", "time"};

void install_shims(duk_context* ctx) {
  Eval& e = eval_of(ctx);
  if (e.shims) return;
  // Set before the shim code runs, so that a lazy name read while it installs does not start a
  // second installation. The flag also keeps evaluate from returning this heap to the pool.
  e.shims = true;
  duk_push_string(ctx, "java-shims");
  // The source is compiled as eval code whose value is a function. The first call yields that
  // function; the second runs it with the object of native helpers, the global object and `java`.
  duk_compile_string_filename(ctx, DUK_COMPILE_EVAL, kJavaShims);
  duk_call(ctx, 0);  // the function
  duk_push_object(ctx);
  struct F {
    const char* name;
    duk_c_function fn;
    duk_idx_t nargs;
  };
  static constexpr F fns[] = {{"cipher", h_cipher, 5},          {"b64dec", h_b64dec, 1},
                              {"b64enc", h_b64enc, 2},          {"formEncode", h_form_encode, 2},
                              {"formDecode", h_form_decode, 2}, {"parseHtml", h_parse_html, 1},
                              {"strBytes", h_str_bytes, 2},     {"bytesStr", h_bytes_str, 2},
                              {"toBytes", h_to_bytes, 1},       {"inflate", h_inflate, 1}};
  for (const auto& f : fns) {
    duk_push_c_function(ctx, f.fn, f.nargs);
    duk_put_prop_string(ctx, -2, f.name);
  }
  duk_push_global_object(ctx);
  duk_get_prop_string(ctx, -1, "java");
  duk_call(ctx, 3);
  duk_pop(ctx);
}

duk_ret_t lazy_global(duk_context* ctx) {
  // The shim code has to redefine every name in both lists as a plain property. For a name left as
  // an accessor, the read below would call this getter again, with the installation already marked
  // as done.
  install_shims(ctx);
  duk_push_global_object(ctx);
  duk_get_prop_string(ctx, -1, kLazyGlobal[duk_get_current_magic(ctx)]);
  return 1;
}

duk_ret_t lazy_java(duk_context* ctx) {
  install_shims(ctx);
  duk_push_global_object(ctx);
  duk_get_prop_string(ctx, -1, "java");
  duk_get_prop_string(ctx, -1, kLazyJava[duk_get_current_magic(ctx)]);
  return 1;
}

void define_lazy(duk_context* ctx, duk_idx_t obj, const char* name, duk_c_function getter,
                 int magic) {
  obj = duk_normalize_index(ctx, obj);
  duk_push_string(ctx, name);
  duk_push_c_function(ctx, getter, 0);
  duk_set_magic(ctx, -1, magic);
  // The property has no setter, so a plain assignment cannot replace it; it has to be redefined,
  // and being configurable allows that.
  duk_def_prop(ctx, obj, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_CONFIGURABLE);
}

// ---- Setting up a heap --------------------------------------------------------------

struct Fn {
  const char* name;
  duk_c_function fn;
  duk_idx_t nargs;
  int magic;
};

void put_functions(duk_context* ctx, duk_idx_t obj, std::initializer_list<Fn> fns) {
  // Made absolute because each function pushed shifts what a negative index points at.
  obj = duk_normalize_index(ctx, obj);
  for (const auto& f : fns) {
    duk_push_c_function(ctx, f.fn, f.nargs);
    if (f.magic) duk_set_magic(ctx, -1, f.magic);
    duk_put_prop_string(ctx, obj, f.name);
  }
}

// Non-enumerable, so arrays and objects keep their plain keys.
void put_hidden_functions(duk_context* ctx, duk_idx_t obj, std::initializer_list<Fn> fns) {
  obj = duk_normalize_index(ctx, obj);
  for (const auto& f : fns) {
    duk_push_string(ctx, f.name);
    duk_push_c_function(ctx, f.fn, f.nargs);
    if (f.magic) duk_set_magic(ctx, -1, f.magic);
    duk_def_prop(ctx, obj,
                 DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                     DUK_DEFPROP_CLEAR_ENUMERABLE);
  }
}

// Result forms, already shifted to bits 3 and 4 so they can be combined with the encrypt bit, the
// data form and the DES bit: 32 | 1 | kCipherB64 is 32 + 1 + 16 = 49.
constexpr int kCipherText = 0 << 3, kCipherBytes = 1 << 3, kCipherB64 = 2 << 3;

// The third column is the argument count. Duktape fills missing arguments with undefined and drops
// extra ones, so the handlers can read fixed stack positions. The last column is the magic number
// that tells apart names sharing a handler, so it must agree with how that handler decodes it.
void setup_java(duk_context* ctx) {
  duk_push_object(ctx);
  put_functions(ctx, -1,
                {{"ajax", j_ajax, 1, 0},
                 {"connect", j_connect, 2, 0},
                 {"get", j_get, 2, 0},
                 {"post", j_post, 3, 0},
                 {"head", j_head, 2, 0},
                 {"put", j_put, 2, 0},
                 {"getString", j_get_string, 3, 0},
                 {"getStringList", j_get_string_list, 3, 0},
                 {"getElements", j_get_elements, 2, 0},
                 {"getElement", j_get_elements, 2, 1},
                 {"setContent", j_set_content, 2, 0},
                 {"md5Encode", j_md5, 1, 0},
                 {"md5Encode16", j_md5, 1, 16},
                 {"base64Decode", j_base64_decode, 2, 0},
                 {"base64DecodeToByteArray", j_base64_decode_bytes, 2, 0},
                 {"base64Encode", j_base64_encode, 2, 0},
                 {"aesBase64DecodeToString", j_cipher, 4, kCipherText},
                 {"aesBase64DecodeToByteArray", j_cipher, 4, kCipherBytes},
                 {"aesDecodeToString", j_cipher, 4, 1 << 1 | kCipherText},
                 {"aesDecodeToByteArray", j_cipher, 4, 1 << 1 | kCipherBytes},
                 {"aesEncodeToBase64String", j_cipher, 4, 1 | kCipherB64},
                 {"aesEncodeToString", j_cipher, 4, 1 | kCipherText},
                 {"aesEncodeToByteArray", j_cipher, 4, 1 | kCipherBytes},
                 {"desBase64DecodeToString", j_cipher, 4, 32 | kCipherText},
                 {"desDecodeToString", j_cipher, 4, 32 | 1 << 1 | kCipherText},
                 {"desEncodeToBase64String", j_cipher, 4, 32 | 1 | kCipherB64},
                 {"desEncodeToString", j_cipher, 4, 32 | 1 | kCipherText},
                 {"createSymmetricCrypto", j_create_symmetric, 3, 0},
                 {"digestHex", j_digest, 2, 0},
                 {"digestBase64Str", j_digest, 2, 1},
                 {"HMacHex", j_hmac, 3, 0},
                 {"HMacBase64", j_hmac, 3, 1},
                 {"timeFormat", j_time_format, 1, 0},
                 {"timeFormatUTC", j_time_format_utc, 3, 0},
                 {"encodeURI", j_encode_uri, 2, 0},
                 {"t2s", j_t2s, 1, 0},
                 {"s2t", j_t2s, 1, 1},
                 {"log", j_log, 1, 0},
                 {"logType", j_log_type, 1, 0},
                 {"toast", j_toast, 1, 0},
                 {"longToast", j_toast, 1, 1},
                 {"hexDecodeToString", j_hex_decode, 1, 0},
                 {"hexDecodeToByteArray", j_hex_decode, 1, 1},
                 {"hexEncodeToString", j_hex_encode, 1, 0},
                 {"strToBytes", j_str_to_bytes, 2, 0},
                 {"bytesToStr", j_bytes_to_str, 2, 0},
                 {"randomUUID", j_random_uuid, 0, 0},
                 {"androidId", j_android_id, 0, 0},
                 {"toNumChapter", j_to_num_chapter, 1, 0},
                 {"getCookie", j_get_cookie, 2, 0},
                 {"importScript", j_import_script, 1, 0},
                 {"startBrowser", j_browser, DUK_VARARGS, 0},
                 {"startBrowserAwait", j_browser, DUK_VARARGS, 0},
                 {"getVerificationCode", j_browser, DUK_VARARGS, 0},
                 {"queryTTF", j_browser, DUK_VARARGS, 0},
                 {"queryBase64TTF", j_browser, DUK_VARARGS, 0},
                 {"replaceFont", j_browser, DUK_VARARGS, 0},
                 {"webView", j_browser, DUK_VARARGS, 0},
                 {"webViewGetSource", j_browser, DUK_VARARGS, 0},
                 {"webViewGetOverrideUrl", j_browser, DUK_VARARGS, 0}});
  for (int i = 0; i < static_cast<int>(std::size(kLazyJava)); ++i)
    define_lazy(ctx, -1, kLazyJava[i], lazy_java, i);
  duk_put_global_string(ctx, "java");
}

void setup_prototypes(duk_context* ctx) {
  duk_push_global_stash(ctx);

  duk_push_object(ctx);
  put_hidden_functions(ctx, -1,
                       {{"text", e_text, 0, 0},
                        {"ownText", e_text, 0, 1},
                        {"html", e_text, 0, 2},
                        {"outerHtml", e_text, 0, 3},
                        {"toString", e_text, 0, 3},
                        {"attr", e_attr, 1, 0},
                        {"select", e_select, 1, 0},
                        {"selectFirst", e_select, 1, 1}});
  duk_put_prop_string(ctx, -2, kElementProto);

  duk_push_object(ctx);
  // The list prototype itself inherits from Array.prototype, so lists from the host keep map, join
  // and the other array methods next to the added ones.
  duk_get_global_string(ctx, "Array");
  duk_get_prop_string(ctx, -1, "prototype");
  duk_remove(ctx, -2);
  duk_set_prototype(ctx, -2);
  put_hidden_functions(ctx, -1,
                       {{"toArray", l_this, 0, 0},
                        {"size", l_size, 0, 0},
                        {"get", l_get, 1, 0},
                        {"first", l_get, 0, 1},
                        {"last", l_get, 0, 2},
                        {"isEmpty", l_is_empty, 0, 0},
                        {"text", l_text, 0, 0},
                        {"html", l_text, 0, 2},
                        {"outerHtml", l_text, 0, 3},
                        {"attr", l_attr, 1, 0},
                        {"select", l_select, 1, 0}});
  duk_put_prop_string(ctx, -2, kListProto);

  duk_push_object(ctx);
  put_hidden_functions(ctx, -1,
                       {{"body", r_field, 0, 0},
                        {"toString", r_field, 0, 0},
                        {"code", r_field, 0, 1},
                        {"statusCode", r_field, 0, 1},
                        {"headers", r_field, 0, 2},
                        {"url", r_field, 0, 3},
                        {"header", r_header, 1, 0}});
  duk_put_prop_string(ctx, -2, kResponseProto);

  duk_pop(ctx);
  // Arrays the script makes itself answer toArray() too, and strings getBytes(charset).
  duk_get_global_string(ctx, "Array");
  duk_get_prop_string(ctx, -1, "prototype");
  put_hidden_functions(ctx, -1, {{"toArray", l_this, 0, 0}});
  duk_pop_2(ctx);
  duk_get_global_string(ctx, "String");
  duk_get_prop_string(ctx, -1, "prototype");
  put_hidden_functions(ctx, -1, {{"getBytes", str_get_bytes, 1, 0}});
  duk_pop_2(ctx);
}

void put_string_global(duk_context* ctx, const char* name, std::string_view value) {
  push_text(ctx, value);
  duk_put_global_string(ctx, name);
}

const char* const kSourceProto = DUK_HIDDEN_SYMBOL("SourceProto");
const char* const kBookProto = DUK_HIDDEN_SYMBOL("BookProto");

// The methods of `source` and `book`, on prototypes made once per heap.
void setup_record_prototypes(duk_context* ctx) {
  duk_push_global_stash(ctx);
  duk_push_object(ctx);
  put_hidden_functions(ctx, -1,
                       {{"getKey", s_get_key, 0, 0},
                        {"getVariable", s_get_variable, 0, 0},
                        {"setVariable", s_set_variable, 1, 0}});
  duk_put_prop_string(ctx, -2, kSourceProto);
  duk_push_object(ctx);
  put_hidden_functions(
      ctx, -1, {{"getVariable", s_get_variable, 0, 1}, {"setVariable", s_set_variable, 1, 1}});
  // book.variable reads and writes the per-book string.
  duk_push_string(ctx, "variable");
  duk_push_c_function(ctx, s_get_variable, 0);
  duk_set_magic(ctx, -1, 1);
  duk_push_c_function(ctx, s_set_variable, 1);
  duk_set_magic(ctx, -1, 1);
  // Index -4 is the prototype, below the name, the getter and the setter. Because the accessor
  // sits on the prototype, an own property called "variable" on a book would hide it.
  duk_def_prop(ctx, -4,
               DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE);
  duk_put_prop_string(ctx, -2, kBookProto);
  duk_pop(ctx);
}

void setup_records(duk_context* ctx, const Bindings& b) {
  // `source` exists in every evaluation, as an empty object when no record was given. `book` and
  // `chapter` are defined only when they are objects, so a script that names a missing one gets a
  // reference error.
  push_json(ctx, b.source.is_object() ? b.source : nlohmann::ordered_json::object());
  set_stash_proto(ctx, kSourceProto);
  duk_put_global_string(ctx, "source");
  if (b.book.is_object()) {
    auto book = b.book;
    book.erase("variable");  // the accessor of the prototype answers it
    push_json(ctx, book);
    set_stash_proto(ctx, kBookProto);
    duk_put_global_string(ctx, "book");
  }
  if (b.chapter.is_object()) {
    push_json(ctx, b.chapter);
    duk_put_global_string(ctx, "chapter");
  }
}

// The names every evaluation has: the language, the bridge objects and the prototypes.
void setup_base(duk_context* ctx) {
  // Nothing of the engine's own beyond the language: its `Duktape` object and its
  // Node.js-style Buffer go.
  duk_push_global_object(ctx);
  duk_del_prop_string(ctx, -1, "Duktape");
  duk_del_prop_string(ctx, -1, "Buffer");
  for (int i = 0; i < static_cast<int>(std::size(kLazyGlobal)); ++i)
    define_lazy(ctx, -1, kLazyGlobal[i], lazy_global, i);
  duk_pop(ctx);

  setup_prototypes(ctx);
  setup_record_prototypes(ctx);
  setup_java(ctx);
  // cookie, cache
  duk_push_object(ctx);
  put_functions(ctx, -1,
                {{"getCookie", j_get_cookie, 2, 0},
                 {"getKey", j_get_cookie, 2, 0},
                 {"setCookie", j_set_cookie, 2, 0},
                 {"replaceCookie", j_set_cookie, 2, 1},
                 {"removeCookie", j_remove_cookie, 1, 0}});
  duk_put_global_string(ctx, "cookie");
  duk_push_object(ctx);
  put_functions(ctx, -1,
                {{"get", c_get, 1, 0},
                 {"put", c_put, 3, 0},
                 {"delete", c_delete, 1, 0},
                 {"getFile", c_get, 1, 0},
                 {"putFile", c_put, 3, 0}});
  duk_put_global_string(ctx, "cache");
}

// The names of one evaluation, deleted again after it.
constexpr const char* kPerEvaluation[] = {"result", "src",    "baseUrl",        "key",
                                          "page",   "title",  "nextChapterUrl", "source",
                                          "book",   "chapter"};

// Each global set here or in setup_records should also be in kPerEvaluation. One left out would
// still be removed, but only through the slower comparison with the baseline in clear_globals.
void setup_bindings(duk_context* ctx, const Bindings& b) {
  setup_records(ctx, b);
  push_value(ctx, b.result);
  duk_put_global_string(ctx, "result");
  put_string_global(ctx, "src", b.src);
  put_string_global(ctx, "baseUrl", b.base_url);
  // Optional inputs that are absent define no global at all, so a script can tell them from empty
  // ones with typeof.
  if (b.key) put_string_global(ctx, "key", *b.key);
  if (b.page) {
    duk_push_number(ctx, *b.page);
    duk_put_global_string(ctx, "page");
  }
  if (b.title) put_string_global(ctx, "title", *b.title);
  if (b.next_chapter_url) put_string_global(ctx, "nextChapterUrl", *b.next_chapter_url);
}

const char* const kBaseline = DUK_HIDDEN_SYMBOL("baseline");
constexpr duk_uint_t kOwnKeys =
    DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE | DUK_ENUM_INCLUDE_SYMBOLS;

// Sets a heap up once: the base names, made read-only so no evaluation can replace them
// for the next, and their list.
duk_ret_t init_heap(duk_context* ctx, void*) {
  // The base names and the polyfills both have to be in place before the listing below: whatever
  // is on the global object by then counts as base and is kept between evaluations.
  setup_base(ctx);
  duk_push_string(ctx, "polyfills");
  duk_compile_string_filename(ctx, DUK_COMPILE_EVAL, kPolyfills);
  // The first call evaluates the source to a function, the second runs that function.
  duk_call(ctx, 0);
  duk_call(ctx, 0);
  duk_pop(ctx);
  duk_push_global_stash(ctx);
  // A bare object has no prototype, so a script global called "toString" is not mistaken for a
  // listed name through inheritance.
  duk_push_bare_object(ctx);
  duk_push_global_object(ctx);
  duk_enum(ctx, -1, kOwnKeys);
  while (duk_next(ctx, -1, 0)) {
    duk_dup(ctx, -1);
    duk_push_true(ctx);
    duk_put_prop(ctx, -6);  // baseline[key] = true
    bool lazy = false;
    for (const char* n : kLazyGlobal)
      if (duk_is_string(ctx, -1) && std::strcmp(duk_get_string(ctx, -1), n) == 0) lazy = true;
    if (!lazy) {
      // Fixes the binding on the global object, not the object it refers to. The lazy names are
      // left as they are, because the shims have to redefine them later.
      duk_def_prop(ctx, -3, DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_CLEAR_CONFIGURABLE);
    } else {
      duk_pop(ctx);
    }
  }
  duk_pop(ctx);
  // Counted after the loop, with the global object on top again. clear_globals compares against
  // this number to skip a full walk.
  eval_of(ctx).baseline_globals = quire_duk_own_count(ctx, -1);
  duk_pop(ctx);
  duk_put_prop_string(ctx, -2, kBaseline);
  duk_pop(ctx);
  return 0;
}

// Carries the script in and its value out of the protected calls, whose return codes tell only
// success or failure.
struct Run {
  const std::string* code;
  Value out;
  bool clean = false;  // the heap holds nothing of this evaluation any more
};

// Deletes what the evaluation left on the global object. False when something cannot go
// or a base name is missing.
bool clear_globals(duk_context* ctx) {
  Eval& e = eval_of(ctx);
  // The list and the stash array go together: once the strings are no longer held, the stored
  // addresses mean nothing.
  e.known.clear();
  duk_push_global_stash(ctx);
  duk_del_prop_string(ctx, -1, kKnown);
  duk_pop(ctx);
  duk_push_global_object(ctx);
  for (const char* n : kPerEvaluation) duk_del_prop_string(ctx, -1, n);
  // The base names cannot go but the lazy ones: with those in place, the count tells.
  bool lazy_there = true;
  for (const char* n : kLazyGlobal) lazy_there = lazy_there && duk_has_prop_string(ctx, -1, n);
  // The usual quick way out. A script that leaves one new variable makes the count one too high
  // and takes the walk below. One that deletes `com` and adds `x` leaves the count equal, which is
  // why the lazy names are checked separately.
  if (lazy_there && quire_duk_own_count(ctx, -1) == e.baseline_globals) {
    duk_pop(ctx);
    return true;
  }
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kBaseline);
  // Names are gathered first and deleted after the enumeration has ended, so the global object
  // does not change while it is being walked.
  std::vector<std::string> extra;
  duk_enum(ctx, -3, kOwnKeys);
  while (duk_next(ctx, -1, 0)) {
    duk_dup(ctx, -1);
    if (!duk_has_prop(ctx, -4)) {
      duk_size_t n = 0;
      const char* k = duk_get_lstring(ctx, -1, &n);
      extra.emplace_back(k, n);
    }
    duk_pop(ctx);
  }
  duk_pop_n(ctx, 3);
  bool ok = true;
  for (const auto& k : extra) {
    duk_push_lstring(ctx, k.data(), k.size());
    if (!duk_del_prop(ctx, -2)) ok = false;
  }
  duk_pop(ctx);
  return ok;
}

// The compiled scripts of a heap, by their text: a rule evaluated again (every item of a
// list, every page) skips the compiler.
const char* const kCompiled = DUK_HIDDEN_SYMBOL("compiled");
constexpr int kMaxCompiled = 64;

void push_compiled(duk_context* ctx, const std::string& code) {
  Eval& e = eval_of(ctx);
  duk_push_global_stash(ctx);
  // The limit is tested before the lookup, so once 64 scripts are kept the next call starts with
  // an empty cache, whatever text it asks for. The old functions are then left to the collector.
  if (!duk_get_prop_string(ctx, -1, kCompiled) || e.compiled >= kMaxCompiled) {
    duk_pop(ctx);
    duk_push_bare_object(ctx);
    duk_dup_top(ctx);
    duk_put_prop_string(ctx, -3, kCompiled);
    e.compiled = 0;
  }
  duk_push_lstring(ctx, code.data(), code.size());
  // On a hit the function takes the stash's place on the stack and the cache is popped, leaving
  // the function alone on top. The miss path ends the same way.
  if (duk_get_prop(ctx, -2)) {
    duk_replace(ctx, -3);
    duk_pop(ctx);
    return;
  }
  duk_pop(ctx);
  // Eval code run as an indirect eval: its value is the completion value, and its
  // declarations are deletable properties of the global object (cleared afterwards).
  duk_push_string(ctx, "script");
  // A syntax error throws here, before the text is stored or counted, so a broken script is
  // compiled afresh each time.
  duk_compile_lstring_filename(ctx, DUK_COMPILE_EVAL, code.data(), code.size());
  duk_push_lstring(ctx, code.data(), code.size());
  duk_dup(ctx, -2);
  duk_put_prop(ctx, -4);
  ++e.compiled;
  duk_replace(ctx, -3);
  duk_pop(ctx);
}

duk_ret_t run_script(duk_context* ctx, void* udata) {
  auto* run = static_cast<Run*>(udata);
  setup_bindings(ctx, *eval_of(ctx).bindings);
  push_compiled(ctx, *run->code);
  duk_push_global_object(ctx);
  duk_call_method(ctx, 0);
  // Conversion happens inside the protected call because it can run getters and can raise when the
  // value is too large. Afterwards the Value no longer depends on the heap.
  run->out = to_value(ctx, -1);
  duk_pop(ctx);
  return 0;
}

// A deletion the script made impossible (a property it defined non-configurable) throws:
// the heap is then not clean, and the script's value stands.
duk_ret_t clear_step(duk_context* ctx, void* udata) {
  *static_cast<bool*>(udata) = clear_globals(ctx);
  return 0;
}

struct HeapCloser {
  void operator()(duk_context* c) const { duk_destroy_heap(c); }
};

// A heap set up once and used by one evaluation at a time.
struct Heap {
  // Declared before ctx so that it is destroyed after it: closing the heap frees its blocks
  // through heap_free, which still writes to the Eval. Being allocated separately keeps its
  // address fixed for the pointer the heap holds.
  std::unique_ptr<Eval> eval = std::make_unique<Eval>();
  std::unique_ptr<duk_context, HeapCloser> ctx;
  std::size_t baseline_used = 0;
  int uses = 0;
  std::string key;
};

std::unique_ptr<Heap> make_heap(std::string key) {
  auto h = std::make_unique<Heap>();
  h->key = std::move(key);
  // Started before the heap exists, because setup code may be interrupted too. From a start of
  // zero, the thread's whole CPU time so far would count as spent.
  h->eval->cpu_start_ns = thread_cpu_ns();
  h->ctx.reset(
      duk_create_heap(heap_alloc, heap_realloc, heap_free, h->eval.get(), quire_script_fatal));
  if (!h->ctx) return nullptr;
  // Setup runs protected, so an error in it gives a null result and not a fatal abort. The memory
  // in use afterwards becomes the baseline for the script's limit and for measuring growth.
  if (duk_safe_call(h->ctx.get(), init_heap, nullptr, 0, 1) != DUK_EXEC_SUCCESS) return nullptr;
  duk_pop(h->ctx.get());
  h->baseline_used = h->eval->used;
  return h;
}

// Idle heaps, each for one source only: a heap never runs scripts of two sources, so
// what a script leaves inside it (a changed prototype, say) reaches that source's own
// later scripts at most, as its cache does. A heap that hit a limit or an error, grew,
// installed the Java shims or served many evaluations is dropped instead.
class HeapPool {
 public:
  static constexpr std::size_t kMaxIdle = 16;
  static constexpr int kMaxUses = 1000;
  static constexpr std::size_t kMaxGrowth = std::size_t{4} << 20;

  // Takes the heap out of the list, so no two threads can hold the same one. A new heap is made
  // after the lock is released, so a slow setup does not hold up other threads.
  std::unique_ptr<Heap> take(const std::string& key) {
    {
      std::lock_guard lk(mu_);
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if ((*it)->key == key) {
          auto h = std::move(*it);
          idle_.erase(it);
          return h;
        }
      }
    }
    return make_heap(key);
  }

  void give_back(std::unique_ptr<Heap> h) {
    // Declared before the lock so that it is destroyed after the lock is released: closing an
    // evicted heap then happens outside the mutex. The one evicted is the last in the list,
    // returned longest ago.
    std::unique_ptr<Heap> dropped;
    std::lock_guard lk(mu_);
    idle_.insert(idle_.begin(), std::move(h));
    if (idle_.size() > kMaxIdle) {
      dropped = std::move(idle_.back());
      idle_.pop_back();
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Heap>> idle_;  // most recently used first
};

HeapPool& pool() {
  static HeapPool* p = new HeapPool;  // never destroyed: heaps may outlive static teardown
  return *p;
}

}  // namespace
}  // namespace quire::book_source::script

extern "C" int quire_script_interrupt(void* udata) {
  using namespace quire::book_source::script;
  auto* e = static_cast<Eval*>(udata);
  if (!e) return 0;
  // Once stopped, every later check answers 1 as well, so a catch block in the script cannot carry
  // on.
  if (e->stop != Eval::Stop::None) return 1;
  if (e->host && e->host->cancelled()) {
    e->stop = Eval::Stop::Cancelled;
    return 1;
  }
  // Compares thread CPU time with the start set by evaluate, make_heap or compile_check, so the
  // heap has to stay on one thread from that start until the run ends.
  auto spent = std::chrono::nanoseconds(thread_cpu_ns() - e->cpu_start_ns);
  if (spent >= e->limits.cpu) {
    e->stop = Eval::Stop::Timeout;
    return 1;
  }
  return 0;
}

extern "C" int quire_script_poll(void* udata) {
  using namespace quire::book_source::script;
  auto* e = static_cast<Eval*>(udata);
  // Only every 16384th call does the full check, which asks the host and reads the clock: at count
  // 16384 the low 14 bits are zero, at 16385 they are not. The counter is not reset between runs,
  // and its wraparound is harmless because 2^32 is a multiple of 16384.
  if (!e || (++e->polls & 0x3fffU) != 0) return 0;
  return quire_script_interrupt(udata);
}

extern "C" int quire_script_stack_low(void) {
  using namespace quire::book_source::script;
  // Looked up once per thread, as the floor is thread-local and a pooled heap can run on different
  // threads.
  if (stack_floor == 0) find_stack_floor();
  // The address of a local stands for the current stack depth. The stack grows downwards, so an
  // address below the floor means the margin has been reached.
  char here;
  return reinterpret_cast<std::uintptr_t>(&here) < stack_floor ? 1 : 0;
}

extern "C" void quire_script_fatal(void*, const char* msg) {
  std::fprintf(stderr, "script engine: fatal error: %s\n", msg ? msg : "");
  // Duktape requires that a fatal error handler does not return, so the process ends here.
  std::abort();
}

namespace quire::book_source::script {

Result<Value> evaluate(std::string_view code, const Bindings& bindings, ScriptHost& host,
                       const Limits& limits) {
  std::string lowered = lower_es2015(code);
  std::string key;
  if (auto it = bindings.source.find("bookSourceUrl");
      bindings.source.is_object() && it != bindings.source.end() && it->is_string())
    key = it->get<std::string>();
  auto heap = pool().take(key);
  if (!heap) return fail(AppError::message(std::string(kMemoryText)));
  Eval& e = *heap->eval;
  e.host = &host;
  e.bindings = &bindings;
  e.limits = limits;
  // The heap's own setup does not count against the script: with a limit of 32 MiB and a baseline
  // of 1 MiB, requests are refused beyond 33 MiB. What earlier runs left in a reused heap does
  // count.
  e.limits.memory = limits.memory + heap->baseline_used;
  e.refusals = 0;
  e.stop = Eval::Stop::None;
  e.browser = false;
  e.known.clear();
  // Restarted after the heap was obtained, so lowering the code and setting up a new heap are not
  // charged to the script.
  e.cpu_start_ns = thread_cpu_ns();
  duk_context* ctx = heap->ctx.get();
  Run run{&lowered, {}, false};
  // Leaves exactly one value on the stack: undefined on success, as run_script returns nothing, or
  // the thrown error. The success path pops it, and the error path reads its text.
  duk_int_t rc = duk_safe_call(ctx, run_script, &run, 0, 1);
  if (rc == DUK_EXEC_SUCCESS) {
    duk_pop(ctx);
    // Runs protected on its own, so a failed cleanup costs only the heap and not the value already
    // taken out. The host is cleared after it, because the interrupt hook may still ask the host
    // while the cleanup runs.
    if (duk_safe_call(ctx, clear_step, &run.clean, 0, 1) != DUK_EXEC_SUCCESS) run.clean = false;
    duk_pop(ctx);
    e.host = nullptr;
    e.bindings = nullptr;
    ++heap->uses;
    // With a baseline of 1 MiB, a heap is kept while at most 5 MiB are in use. Once it is given
    // back another thread may take it at once, so neither `e` nor `ctx` may be touched after the
    // move.
    if (run.clean && !e.shims && e.refusals == 0 && heap->uses < HeapPool::kMaxUses &&
        e.used <= heap->baseline_used + HeapPool::kMaxGrowth)
      pool().give_back(std::move(heap));
    return std::move(run.out);
  }
  // The reasons recorded in Eval come before the error's own text, because the thrown value may be
  // something the script made out of the original error. The failed heap is not given back and
  // closes when this function returns.
  if (e.stop == Eval::Stop::Timeout) return fail(AppError::message(std::string(kTimeoutText)));
  if (e.stop == Eval::Stop::Cancelled) return fail(AppError::message(std::string(kCancelledText)));
  if (e.refusals > 0) return fail(AppError::message(std::string(kMemoryText)));
  if (e.browser) return fail(AppError::message(std::string(kBrowserText)));
  std::string message;
  {
    duk_size_t n = 0;
    // The script can throw any value, and turning it into text can run its toString and throw
    // again; the safe variant catches that.
    const char* s = duk_safe_to_lstring(ctx, -1, &n);
    message = to_utf8({s, n});
  }
  return fail(AppError::message(cut_chars(message, kMaxErrorChars)));
}

static duk_ret_t compile_only(duk_context* ctx, void* udata) {
  const auto* code = static_cast<const std::string*>(udata);
  duk_push_string(ctx, "script");
  // Flags of 0 compile the text as a program, and the function that results is never called, so
  // nothing of the script runs.
  duk_compile_lstring_filename(ctx, 0, code->data(), code->size());
  return 0;
}

Result<void> compile_check(std::string_view code, bool lower) {
  std::string lowered = lower ? lower_es2015(code) : std::string(code);
  // A private heap with default limits and neither host nor bindings, so the check can time out
  // but not be cancelled. It is declared before the heap because closing the heap still uses it.
  Eval e;
  std::unique_ptr<duk_context, HeapCloser> heap(
      duk_create_heap(heap_alloc, heap_realloc, heap_free, &e, quire_script_fatal));
  if (!heap) return fail(AppError::message(std::string(kMemoryText)));
  e.cpu_start_ns = thread_cpu_ns();
  if (duk_safe_call(heap.get(), compile_only, &lowered, 0, 1) == DUK_EXEC_SUCCESS) return {};
  if (e.stop == Eval::Stop::Timeout) return fail(AppError::message(std::string(kTimeoutText)));
  if (e.refusals > 0) return fail(AppError::message(std::string(kMemoryText)));
  duk_size_t n = 0;
  const char* s = duk_safe_to_lstring(heap.get(), -1, &n);
  return fail(AppError::message(cut_chars(to_utf8({s, n}), kMaxErrorChars)));
}

bool needs_browser(std::string_view script) {
  static constexpr std::string_view names[] = {
      "startBrowser", "startBrowserAwait", "getVerificationCode",
      "queryTTF",     "queryBase64TTF",    "replaceFont",
      "webView"};
  // A plain text search, so a name inside a string or a comment counts too. "startBrowserAwait"
  // fails for "startBrowser", as a letter follows, and is then found under its own entry.
  // "webView" alone may be followed by more letters, which covers webViewGetSource and
  // webViewGetOverrideUrl.
  for (auto n : names) {
    std::size_t at = 0;
    while ((at = script.find(n, at)) != std::string_view::npos) {
      auto part = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
      };
      // A name character in front means the match is the tail of a longer identifier, as in
      // "mywebView", and the search goes on behind it. A dot does not count, so "java.webView" is
      // found.
      bool before = at > 0 && part(script[at - 1]);
      std::size_t end = at + n.size();
      // webView as a name of its own; webViewGetSource and the like start with it.
      bool after = end < script.size() && part(script[end]) && n != "webView";
      if (!before && !after) return true;
      at = end;
    }
  }
  return false;
}

}  // namespace quire::book_source::script
