#pragma once
// Dialogs.shared: the job-ticket registry, the granted paths and the
// activity stamps. The panels and loading by kind live in files/ as
// files::Dialogs, which uses this object and does not extend it.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "app/json.h"

namespace app {

class Dialogs {
 public:
  static Dialogs& shared();

  std::string ticket();
  void step(const std::string& t, double fraction, std::optional<std::string> stage = std::nullopt);
  void stop(const std::string& t);
  bool isStopped(const std::string& t);
  void finish(const std::string& t, Json result);
  // What a job the user cancelled answers.
  static Json cancelled() { return {{"ok", true}, {"done", true}, {"cancelled", true}}; }
  // Finishes with a result already written as a JSON object's text, handed
  // to the page byte for byte (an outside answer inside it keeps its key
  // order and numbers). The caller checked that it is one JSON object.
  void finishText(const std::string& t, std::string objectText);
  Json result(const std::string& t);
  // As result, but a result finished as text comes back as that text.
  std::variant<Json, std::string> take(const std::string& t);

  // Paths the user opened, saved or got back from recovery in this run.
  void grant(const std::string& path);
  bool isGranted(const std::string& path);

  std::atomic<double> lastUse{0};  // seconds since 1970
  std::atomic<int> open{0};        // panels now open

 private:
  std::mutex lock_;
  std::map<std::string, Json> results_;
  std::map<std::string, std::string> texts_;
  std::set<std::string> pending_;
  std::map<std::string, double> progress_;
  std::map<std::string, std::string> stage_;
  std::set<std::string> stopped_;
  std::set<std::string> granted_;
};

}  // namespace app
