#pragma once
// Between quire.node and quire_app.so, which it opens once the command line asks for the
// program itself (not for -V, --help or a usage error).
#include <cstddef>

extern "C" {
// Called once on a runtime thread when the program has ended: `error` is null for a
// normal end, else the text the promise is rejected with (valid during the call).
using QuireAppDone = void (*)(void* ctx, const char* error);
// Starts the program with the command-line words and returns at once.
using QuireAppRun = void (*)(const char* const* argv, std::size_t argc, QuireAppDone done,
                             void* ctx);
}

inline constexpr const char* kQuireAppLibrary = "quire_app.so";
inline constexpr const char* kQuireAppRun = "quire_app_run";
