#pragma once
// What scripts keep per source between runs: the source variable and the cache, in
// "source_store.json" of the data directory.
//
//   {"sources": {"<bookSourceUrl>": {"variable": "…",
//                                    "cache": {"<key>": {"value": "…", "expires": <ms>}}}}}
//
// `expires` is epoch milliseconds (absent: kept until replaced). The file is read with a
// size cap, saved atomically after every change and never grows past that cap; a file
// that cannot be read is an error and the store is not made, so it is never overwritten.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/app_error.h"

namespace quire::book_source::script {

class SourceStore {
 public:
  static constexpr std::size_t kMaxFileSize = std::size_t{16} << 20;
  using Clock = std::function<std::int64_t()>;  // epoch milliseconds

  static Result<std::filesystem::path> default_path();
  static Result<std::shared_ptr<SourceStore>> open(std::filesystem::path path, Clock now = {});

  std::string variable(std::string_view source) const;
  Result<void> set_variable(std::string_view source, std::string_view value);

  std::optional<std::string> cache_get(std::string_view source, std::string_view key) const;
  // `seconds` <= 0 keeps the value without an expiry.
  Result<void> cache_put(std::string_view source, std::string_view key, std::string_view value,
                         std::int64_t seconds);
  Result<void> cache_delete(std::string_view source, std::string_view key);

  SourceStore(std::filesystem::path path, nlohmann::ordered_json data, Clock now);

 private:
  Result<void> save(const nlohmann::ordered_json& next);
  nlohmann::ordered_json& entry(nlohmann::ordered_json& data, std::string_view source);

  std::filesystem::path path_;
  mutable std::mutex mu_;
  nlohmann::ordered_json data_;
  Clock now_;
};

}  // namespace quire::book_source::script
