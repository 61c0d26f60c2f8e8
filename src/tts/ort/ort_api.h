/*
 * Declares the handle types, constants, slot numbers and function signatures needed to call ONNX
 * Runtime through a plain array of pointers. A caller gets an OrtApiBase from the library's one
 * looked-up symbol, asks it for the table of version kApiVersion, and casts the entry at a slot
 * number to the matching function type. Nothing ties a slot to its signature except that pairing,
 * so the two must be changed together.
 */
#pragma once
// The part of ONNX Runtime's C interface that we call, declared by hand: the library is
// loaded with dlopen and ships no header. The function table is indexed by slot; slots
// never move between releases.
#include <cstddef>
#include <cstdint>

namespace quire::tts::ort::c {

// Apart from OrtApiBase, these stay incomplete: they are handled only through pointers, so their
// layout does not matter here.
struct OrtApiBase;
struct OrtEnv;
struct OrtStatus;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;
struct OrtRunOptions;
struct OrtCUDAProviderOptionsV2;

using OrtErrorCode = int;
using OrtLoggingLevel = int;
using ONNXTensorElementDataType = int;
using OrtAllocatorType = int;
using OrtMemType = int;

inline constexpr OrtLoggingLevel kLoggingWarning = 2;
// The highest severity. The environment is created with it, so lesser messages are filtered out
// before they reach the log callback.
inline constexpr OrtLoggingLevel kLoggingFatal = 4;
// Together with the default memory type, this describes ordinary CPU memory, the label put on
// tensors made over a caller's buffer.
inline constexpr OrtAllocatorType kArenaAllocator = 1;
inline constexpr OrtMemType kMemTypeDefault = 0;

using GetApiBaseFn = const OrtApiBase* (*)();
// Unlike the handles, this struct is read member by member, so the order of its two pointers must
// match the library's.
struct OrtApiBase {
  // The returned struct of function pointers is treated as an array. With 8-byte pointers, slot 9
  // is the entry at byte 72.
  const void* const* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

// The lowest table version holding every slot below (the CUDA slots need 11).
inline constexpr uint32_t kApiVersion = 11;

using LoggingFn = void (*)(void* param, OrtLoggingLevel, const char* category, const char* logid,
                           const char* code_location, const char* message);

// Slot numbers and signatures.
namespace slot {
// Slots count from 0, and the gaps are entries not declared here. This one returns text; most
// others return a status that is null on success.
inline constexpr int GetErrorMessage = 2;
inline constexpr int CreateEnvWithCustomLogger = 4;
inline constexpr int CreateSession = 7;
// Output entries passed in as null are filled with new values, which the caller must release.
inline constexpr int Run = 9;
inline constexpr int CreateSessionOptions = 10;
// The input and output forms of the count, type and name calls share one signature each, so a
// caller can choose between them by slot alone.
inline constexpr int SessionGetInputCount = 30;
inline constexpr int SessionGetOutputCount = 31;
inline constexpr int SessionGetInputTypeInfo = 33;
inline constexpr int SessionGetOutputTypeInfo = 34;
// The name is allocated with the allocator passed in and has to be freed through AllocatorFree
// with that same one.
inline constexpr int SessionGetInputName = 36;
inline constexpr int SessionGetOutputName = 37;
// Makes a value over existing memory without copying it, so releasing the value leaves that memory
// alone.
inline constexpr int CreateTensorWithDataAsOrtValue = 49;
inline constexpr int GetTensorMutableData = 51;
// The result belongs to the type info it came from, whereas GetTensorTypeAndShape creates an
// object that needs its own release.
inline constexpr int CastTypeInfoToTensorInfo = 55;
inline constexpr int GetTensorElementType = 60;
inline constexpr int GetDimensionsCount = 61;
inline constexpr int GetDimensions = 62;
inline constexpr int GetTensorShapeElementCount = 64;
inline constexpr int GetTensorTypeAndShape = 65;
inline constexpr int CreateCpuMemoryInfo = 69;
inline constexpr int AllocatorFree = 76;
// Gives the runtime's shared allocator, which the caller does not release.
inline constexpr int GetAllocatorWithDefaultOptions = 78;
// The release functions return nothing, so their calls are not passed through a status check.
inline constexpr int ReleaseEnv = 92;
inline constexpr int ReleaseStatus = 93;
inline constexpr int ReleaseMemoryInfo = 94;
inline constexpr int ReleaseSession = 95;
inline constexpr int ReleaseValue = 96;
inline constexpr int ReleaseTypeInfo = 98;
inline constexpr int ReleaseTensorTypeAndShapeInfo = 99;
inline constexpr int ReleaseSessionOptions = 100;
// The options are created through 205, attached to the session options through this slot and
// released through 208.
inline constexpr int SessionOptionsAppendExecutionProvider_CUDA_V2 = 204;
inline constexpr int CreateCUDAProviderOptions = 205;
inline constexpr int ReleaseCUDAProviderOptions = 208;
}  // namespace slot

using GetErrorMessageFn = const char* (*)(const OrtStatus*);
using CreateEnvWithCustomLoggerFn = OrtStatus* (*)(LoggingFn, void*, OrtLoggingLevel, const char*,
                                                   OrtEnv**);
using CreateSessionFn = OrtStatus* (*)(const OrtEnv*, const char*, const OrtSessionOptions*,
                                       OrtSession**);
using RunFn = OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const*,
                             const OrtValue* const*, size_t, const char* const*, size_t,
                             OrtValue**);
using CreateSessionOptionsFn = OrtStatus* (*)(OrtSessionOptions**);
using SessionGetCountFn = OrtStatus* (*)(const OrtSession*, size_t*);
using SessionGetTypeInfoFn = OrtStatus* (*)(const OrtSession*, size_t, OrtTypeInfo**);
using SessionGetNameFn = OrtStatus* (*)(const OrtSession*, size_t, OrtAllocator*, char**);
using CreateTensorWithDataAsOrtValueFn = OrtStatus* (*)(const OrtMemoryInfo*, void*, size_t,
                                                        const int64_t*, size_t,
                                                        ONNXTensorElementDataType, OrtValue**);
using GetTensorMutableDataFn = OrtStatus* (*)(OrtValue*, void**);
using CastTypeInfoToTensorInfoFn = OrtStatus* (*)(const OrtTypeInfo*,
                                                  const OrtTensorTypeAndShapeInfo**);
using GetTensorElementTypeFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*,
                                              ONNXTensorElementDataType*);
using GetDimensionsCountFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, size_t*);
using GetDimensionsFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int64_t*, size_t);
using GetTensorShapeElementCountFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, size_t*);
using GetTensorTypeAndShapeFn = OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**);
using CreateCpuMemoryInfoFn = OrtStatus* (*)(OrtAllocatorType, OrtMemType, OrtMemoryInfo**);
using AllocatorFreeFn = OrtStatus* (*)(OrtAllocator*, void*);
using GetAllocatorWithDefaultOptionsFn = OrtStatus* (*)(OrtAllocator**);
using ReleaseEnvFn = void (*)(OrtEnv*);
using ReleaseStatusFn = void (*)(OrtStatus*);
using ReleaseMemoryInfoFn = void (*)(OrtMemoryInfo*);
using ReleaseSessionFn = void (*)(OrtSession*);
using ReleaseValueFn = void (*)(OrtValue*);
using ReleaseTypeInfoFn = void (*)(OrtTypeInfo*);
using ReleaseTensorTypeAndShapeInfoFn = void (*)(OrtTensorTypeAndShapeInfo*);
using ReleaseSessionOptionsFn = void (*)(OrtSessionOptions*);
using AppendCudaV2Fn = OrtStatus* (*)(OrtSessionOptions*, const OrtCUDAProviderOptionsV2*);
using CreateCUDAProviderOptionsFn = OrtStatus* (*)(OrtCUDAProviderOptionsV2**);
using ReleaseCUDAProviderOptionsFn = void (*)(OrtCUDAProviderOptionsV2*);

}  // namespace quire::tts::ort::c
