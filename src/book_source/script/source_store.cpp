/*
 * Holds one variable and a cache of expiring strings per source, in memory and in one JSON file.
 * The file is read once on opening; after that, lookups are answered from data_ under mu_. A
 * change copies the whole document, edits the copy and passes it to save, which writes the file
 * first and replaces data_ only if that worked. A failed change therefore leaves the values in
 * memory as they were.
 */
#include "book_source/script/source_store.h"

#include <chrono>

#include "cache/data_dir.h"
#include "cache/json_file.h"

namespace quire::book_source::script {

using Json = nlohmann::ordered_json;

Result<std::filesystem::path> SourceStore::default_path() {
  auto d = cache::data_dir();
  if (!d) return fail(d.error());
  return *d / "source_store.json";
}

Result<std::shared_ptr<SourceStore>> SourceStore::open(std::filesystem::path path, Clock now) {
  // An empty function means the system clock; passing one lets a caller control expiry.
  if (!now) {
    now = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  auto text = cache::read_stored_file(path, kMaxFileSize);
  if (!text) return fail(text.error());
  Json data = Json::object();
  // An empty inner result is not an error: the store then starts from an empty object.
  if (*text) {
    auto j = cache::parse_json(**text);
    if (!j) return fail(AppError::json(path.string() + ": " + j.error().text()));
    // Only the outer shape is checked here. Entries of a source are checked by the lookups, which
    // treat a wrong type as absent.
    if (!j->is_object() || (j->contains("sources") && !(*j)["sources"].is_object()))
      return fail(AppError::json(path.string() + ": not a source store"));
    data = std::move(*j);
  }
  // The const lookups index data_["sources"], and on a const JSON object that is undefined for a
  // missing key, so the key must exist from here on.
  if (!data.contains("sources")) data["sources"] = Json::object();
  return std::make_shared<SourceStore>(std::move(path), std::move(data), std::move(now));
}

SourceStore::SourceStore(std::filesystem::path path, Json data, Clock now)
    : path_(std::move(path)), data_(std::move(data)), now_(std::move(now)) {}

// Finds or creates the source's object inside the given document, replacing a value of another
// type. Callers pass their working copy, not data_.
Json& SourceStore::entry(Json& data, std::string_view source) {
  Json& s = data["sources"][std::string(source)];
  if (!s.is_object()) s = Json::object();
  return s;
}

std::string SourceStore::variable(std::string_view source) const {
  std::lock_guard lk(mu_);
  const Json& all = data_["sources"];
  auto it = all.find(std::string(source));
  if (it == all.end() || !it->is_object()) return "";
  auto v = it->find("variable");
  return v != it->end() && v->is_string() ? v->get<std::string>() : "";
}

Result<void> SourceStore::set_variable(std::string_view source, std::string_view value) {
  std::lock_guard lk(mu_);
  Json next = data_;
  entry(next, source)["variable"] = std::string(value);
  return save(next);
}

std::optional<std::string> SourceStore::cache_get(std::string_view source,
                                                  std::string_view key) const {
  std::lock_guard lk(mu_);
  const Json& all = data_["sources"];
  auto it = all.find(std::string(source));
  if (it == all.end() || !it->is_object()) return std::nullopt;
  auto c = it->find("cache");
  if (c == it->end() || !c->is_object()) return std::nullopt;
  auto e = c->find(std::string(key));
  if (e == c->end() || !e->is_object()) return std::nullopt;
  auto v = e->find("value");
  if (v == e->end() || !v->is_string()) return std::nullopt;
  auto x = e->find("expires");
  // The limit itself counts as expired: 5000 is gone once the clock reads 5000. The entry stays
  // stored until a later cache_put drops it.
  if (x != e->end() && x->is_number() && x->get<std::int64_t>() <= now_()) return std::nullopt;
  return v->get<std::string>();
}

Result<void> SourceStore::cache_put(std::string_view source, std::string_view key,
                                    std::string_view value, std::int64_t seconds) {
  std::lock_guard lk(mu_);
  Json next = data_;
  std::int64_t now = now_();
  // Expired entries of every source go first.
  for (auto& [url, s] : next["sources"].items()) {
    if (!s.is_object() || !s.contains("cache") || !s["cache"].is_object()) continue;
    // Survivors go to a new object, as erasing would disturb the iteration. Entries without a
    // numeric expiry are kept.
    Json kept = Json::object();
    for (auto& [k, e] : s["cache"].items()) {
      bool expired = e.is_object() && e.contains("expires") && e["expires"].is_number() &&
                     e["expires"].get<std::int64_t>() <= now;
      if (!expired) kept[k] = e;
    }
    s["cache"] = std::move(kept);
  }
  Json& s = entry(next, source);
  if (!s.contains("cache") || !s["cache"].is_object()) s["cache"] = Json::object();
  Json e = Json::object();
  e["value"] = std::string(value);
  // At clock 1000, 60 seconds gives 61000.
  if (seconds > 0) e["expires"] = now + seconds * 1000;
  s["cache"][std::string(key)] = std::move(e);
  return save(next);
}

Result<void> SourceStore::cache_delete(std::string_view source, std::string_view key) {
  std::lock_guard lk(mu_);
  Json next = data_;
  Json& s = entry(next, source);
  // Nothing to delete, so the copy is dropped and no file is written.
  if (!s.contains("cache") || !s["cache"].is_object()) return {};
  s["cache"].erase(std::string(key));
  return save(next);
}

// Must be called with mu_ held; it does not lock, and the mutex is not recursive.
Result<void> SourceStore::save(const Json& next) {
  std::string text = cache::dump_json(next);
  // Checked before writing, because open reads with the same limit.
  if (text.size() > kMaxFileSize) return fail(AppError::message("脚本缓存已满"));
  auto r = cache::write_file_atomic(path_, text);
  if (!r) return r;
  data_ = next;
  return {};
}

}  // namespace quire::book_source::script
