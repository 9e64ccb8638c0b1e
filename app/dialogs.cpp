/*
 * Tracks long jobs by ticket: ticket() makes one pending, step() and stop() update it, and
 * finish() or finishText() swaps that state for an answer, which take() hands out once. One mutex
 * guards all the maps and sets, so a poll sees a ticket either pending or finished, never halfway.
 */
#include "app/dialogs.h"

#include "platform/core/ids.h"

namespace app {

Dialogs& Dialogs::shared() {
  static Dialogs* d = new Dialogs;  // lives for the whole process
  return *d;
}

std::string Dialogs::ticket() {
  std::string t = platform::uuid();
  std::lock_guard lk(lock_);
  pending_.insert(t);
  return t;
}

void Dialogs::step(const std::string& t, double fraction, std::optional<std::string> stage) {
  std::lock_guard lk(lock_);
  progress_[t] = fraction;
  if (stage) stage_[t] = std::move(*stage);
}

void Dialogs::stop(const std::string& t) {
  std::lock_guard lk(lock_);
  // A ticket that is not pending is ignored, so a late stop leaves no mark behind.
  if (pending_.count(t)) stopped_.insert(t);
}

bool Dialogs::isStopped(const std::string& t) {
  std::lock_guard lk(lock_);
  return stopped_.count(t) > 0;
}

void Dialogs::finish(const std::string& t, Json result) {
  std::lock_guard lk(lock_);
  pending_.erase(t);
  progress_.erase(t);
  stage_.erase(t);
  stopped_.erase(t);
  // Clearing the other store leaves one answer per ticket; the last finish wins.
  texts_.erase(t);
  results_[t] = std::move(result);
}

void Dialogs::finishText(const std::string& t, std::string objectText) {
  std::lock_guard lk(lock_);
  pending_.erase(t);
  progress_.erase(t);
  stage_.erase(t);
  stopped_.erase(t);
  results_.erase(t);
  texts_[t] = std::move(objectText);
}

Json Dialogs::result(const std::string& t) {
  auto r = take(t);
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  if (auto* text = std::get_if<std::string>(&r)) return Json::parse(*text, nullptr, false);
  return std::get<Json>(std::move(r));
}

std::variant<Json, std::string> Dialogs::take(const std::string& t) {
  std::lock_guard lk(lock_);
  // Finished answers are moved out and erased, so a second call gets the failure at the end;
  // polling a pending ticket changes nothing.
  if (auto it = texts_.find(t); it != texts_.end()) {
    std::string text = std::move(it->second);
    texts_.erase(it);
    return text;
  }
  if (auto it = results_.find(t); it != results_.end()) {
    Json r = std::move(it->second);
    results_.erase(it);
    return r;
  }
  if (pending_.count(t)) {
    Json r = {{"ok", true}, {"done", false}};
    if (auto p = progress_.find(t); p != progress_.end()) r["p"] = p->second;
    if (auto s = stage_.find(t); s != stage_.end()) r["s"] = s->second;
    return r;
  }
  return Json{{"ok", false}, {"done", true}, {"msg", "The file dialog was closed before it answered - please try again."}};
}

void Dialogs::grant(const std::string& path) {
  std::lock_guard lk(lock_);
  granted_.insert(path);
}

bool Dialogs::isGranted(const std::string& path) {
  std::lock_guard lk(lock_);
  // Compares the exact text: granting "/a/b" does not cover "/a/./b".
  return granted_.count(path) > 0;
}

}  // namespace app
