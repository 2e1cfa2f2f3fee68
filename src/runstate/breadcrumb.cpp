#include "runstate/breadcrumb.h"

#include <nlohmann/json.hpp>

#include "base/fs.h"

namespace pravel {

using ojson = nlohmann::ordered_json;

std::string encodeBreadcrumb(const Breadcrumb& b) {
  ojson j;
  j["run_dir"] = b.runDir;
  if (!b.relay.empty()) j["relay"] = b.relay;
  if (!b.guards.empty()) {
    ojson gs = ojson::array();
    for (const auto& g : b.guards) {
      ojson o;
      o["dir"] = g.dir;
      o["backup"] = g.backup;
      o["existed"] = g.existed;
      if (!g.keep.empty()) o["keep"] = g.keep;
      if (g.file) o["file"] = true;
      if (g.appState) o["app_state"] = true;
      if (!g.target.empty()) o["target"] = g.target;
      if (g.restore) o["restore"] = true;
      if (g.done) o["done"] = true;
      if (g.ino != 0) {
        o["dev"] = g.dev;
        o["ino"] = g.ino;
      }
      gs.push_back(std::move(o));
    }
    j["guards"] = std::move(gs);
  }
  if (!b.scratch.empty()) {
    ojson ss = ojson::array();
    for (const auto& s : b.scratch) {
      ojson o;
      o["dir"] = s.dir;
      o["existed"] = s.existed;
      ss.push_back(std::move(o));
    }
    j["scratch"] = std::move(ss);
  }
  if (!b.killDirs.empty()) j["kill_dirs"] = b.killDirs;
  j["created"] = formatUTCNano(b.created);
  // Invalid UTF-8 in a path is replaced rather than failing the write.
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

namespace {

// Each reader returns false on a wrong type; a missing key or a null leaves
// `out` as it is (null is no value, as for any JSON reader of typed records).
bool getString(const ojson& o, const char* key, std::string* out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

bool getBool(const ojson& o, const char* key, bool* out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  *out = it->get<bool>();
  return true;
}

bool getNumber(const ojson& o, const char* key, uint64_t* out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_number_unsigned()) return false;
  *out = it->get<uint64_t>();
  return true;
}

bool getStrings(const ojson& o, const char* key, std::vector<std::string>* out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& v : *it) {
    if (!v.is_string()) return false;
    out->push_back(v.get<std::string>());
  }
  return true;
}

template <class T, class F>
bool getObjects(const ojson& o, const char* key, std::vector<T>* out, F readOne) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& v : *it) {
    if (!v.is_object()) return false;
    T item;
    if (!readOne(v, &item)) return false;
    out->push_back(std::move(item));
  }
  return true;
}

}  // namespace

std::pair<Breadcrumb, Error> decodeBreadcrumb(std::string_view data) {
  Breadcrumb b;
  ojson j = ojson::parse(data.begin(), data.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {Breadcrumb(), Error::make("breadcrumb: not a JSON object")};
  std::string created;
  bool ok = getString(j, "run_dir", &b.runDir) && getString(j, "relay", &b.relay) &&
            getObjects(j, "guards", &b.guards,
                       [](const ojson& o, Guard* g) {
                         return getString(o, "dir", &g->dir) && getString(o, "backup", &g->backup) &&
                                getBool(o, "existed", &g->existed) && getStrings(o, "keep", &g->keep) && getBool(o, "file", &g->file) &&
                                getBool(o, "app_state", &g->appState) &&
                                getString(o, "target", &g->target) && getBool(o, "restore", &g->restore) &&
                                getBool(o, "done", &g->done) && getNumber(o, "dev", &g->dev) &&
                                getNumber(o, "ino", &g->ino);
                       }) &&
            getObjects(j, "scratch", &b.scratch,
                       [](const ojson& o, ScratchDir* s) {
                         return getString(o, "dir", &s->dir) && getBool(o, "existed", &s->existed);
                       }) &&
            getStrings(j, "kill_dirs", &b.killDirs) && getString(j, "created", &created);
  if (!ok) return {Breadcrumb(), Error::make("breadcrumb: wrong type of value")};
  if (!created.empty()) {
    auto t = parseRFC3339(created);
    if (!t) return {Breadcrumb(), Error::make("breadcrumb: invalid created time")};
    b.created = *t;
  }
  return {b, Error()};
}

Error writeBreadcrumb(const std::string& root, const Breadcrumb& b) {
  return replaceFile(joinPath(root, kBreadcrumbTmp), joinPath(root, kBreadcrumbFile), encodeBreadcrumb(b), 0600);
}

}  // namespace pravel
