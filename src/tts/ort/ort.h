#pragma once
// ONNX Runtime, loaded at run time from the onnxruntime-node package next to the module.
// Sessions from a model file, tensors over caller memory, runs with named inputs and
// outputs. Every failure is an error value carrying ONNX Runtime's own message.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/app_error.h"

namespace quire::tts::ort {

namespace c {
struct OrtValue;
struct OrtSession;
}  // namespace c

enum class ElementType : int {
  Undefined = 0,
  Float = 1,
  Uint8 = 2,
  Int8 = 3,
  Uint16 = 4,
  Int16 = 5,
  Int32 = 6,
  Int64 = 7,
  String = 8,
  Bool = 9,
  Float16 = 10,
  Double = 11,
  Uint32 = 12,
  Uint64 = 13,
};

std::string_view element_type_name(ElementType t);

// Where the library is looked for: in every folder from the one holding this code's
// binary up to the file-system root, "node_modules/onnxruntime-node/bin/napi-v*/linux/
// <arch>/libonnxruntime.so.1". Empty when none exists.
std::optional<std::filesystem::path> find_library();

// Loads the library once per process: after a success later calls do nothing; after a
// failure they try again. A library that cannot be found or loaded is "read-aloud
// unavailable: …".
Result<void> load();
// Loads the library from `path` instead of searching; for callers that know where it is.
// Only the first successful load in a process counts.
Result<void> load_from(const std::filesystem::path& path);
// The loaded runtime's version text, e.g. "1.31.1".
std::string version();

// A tensor that borrows caller memory: the data and the shape must outlive it.
class Tensor {
 public:
  static Result<Tensor> borrow(std::span<const int64_t> data, std::span<const int64_t> shape);
  static Result<Tensor> borrow(std::span<const float> data, std::span<const int64_t> shape);
  static Result<Tensor> borrow(std::span<const int32_t> data, std::span<const int64_t> shape);

  Tensor(Tensor&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
  Tensor& operator=(Tensor&& o) noexcept;
  Tensor(const Tensor&) = delete;
  Tensor& operator=(const Tensor&) = delete;
  ~Tensor();

  const c::OrtValue* get() const { return v_; }

 private:
  explicit Tensor(c::OrtValue* v) : v_(v) {}
  static Result<Tensor> make(const void* data, std::size_t bytes, std::span<const int64_t> shape,
                             ElementType t);
  c::OrtValue* v_ = nullptr;
};

// A tensor produced by a run; owns its data.
class Value {
 public:
  Value(Value&& o) noexcept
      : v_(std::exchange(o.v_, nullptr)),
        type_(o.type_),
        shape_(std::move(o.shape_)),
        count_(o.count_),
        data_(o.data_) {}
  Value& operator=(Value&& o) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value();

  ElementType element_type() const { return type_; }
  const std::vector<int64_t>& shape() const { return shape_; }
  std::size_t element_count() const { return count_; }
  // The data in the element type asked for; a type mismatch is an error.
  Result<std::span<const float>> floats() const;
  Result<std::span<const int64_t>> int64s() const;

 private:
  friend class Session;
  Value() = default;
  c::OrtValue* v_ = nullptr;
  ElementType type_ = ElementType::Undefined;
  std::vector<int64_t> shape_;
  std::size_t count_ = 0;
  const void* data_ = nullptr;
};

struct IoInfo {
  std::string name;
  ElementType type = ElementType::Undefined;  // Undefined for a non-tensor
  std::vector<int64_t> shape;                 // -1 for a free dimension
};

struct NamedTensor {
  const char* name;
  const Tensor* tensor;
};

class Session {
 public:
  // Asks for the CUDA provider and keeps the CPU one when that cannot be registered.
  static Result<Session> create(const std::filesystem::path& model);

  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;
  ~Session();

  const std::vector<IoInfo>& inputs() const { return inputs_; }
  const std::vector<IoInfo>& outputs() const { return outputs_; }
  const IoInfo* input(std::string_view name) const;
  const IoInfo* output(std::string_view name) const;

  // Runs the model; the outputs come back in the order of `output_names`. Safe to call
  // from several threads at once.
  Result<std::vector<Value>> run(std::span<const NamedTensor> inputs,
                                 std::span<const char* const> output_names) const;

 private:
  Session() = default;
  struct Deleter {
    void operator()(c::OrtSession* s) const;
  };
  std::unique_ptr<c::OrtSession, Deleter> s_;
  std::vector<IoInfo> inputs_;
  std::vector<IoInfo> outputs_;
};

}  // namespace quire::tts::ort
