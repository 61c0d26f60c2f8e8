// quire_app.so's one export: runs the program as the module's `run` asked, on the
// runtime's threads, and reports how it ended.
#include <string>
#include <vector>

#include "app/start_app.h"
#include "host/app_entry.h"
#include "runtime/runtime.h"

extern "C" __attribute__((visibility("default"))) void quire_app_run(const char* const* argv,
                                                                     std::size_t argc,
                                                                     QuireAppDone done, void* ctx) {
  std::vector<std::string> args(argv, argv + argc);
  quire::runtime::execute([args = std::move(args), done, ctx] {
    std::string error;
    bool failed = false;
    try {
      quire::Result<void> r = quire::app::start_app(args);
      if (!r) {
        failed = true;
        error = r.error().text();
      }
    } catch (const quire::Panic& p) {
      failed = true;
      error = p.fixed() ? p.message() : std::string("Panic in async function");
    } catch (...) {
      failed = true;
      error = "Panic in async function";
    }
    done(ctx, failed ? error.c_str() : nullptr);
  });
}
