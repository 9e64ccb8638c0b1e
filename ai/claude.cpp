// The page's Claude Messages requests, sent with the user's key, model and
// effort; running ones can be stopped by ticket.
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "ai/ai.h"
#include "ai/online.h"
#include "app/config.h"
#include "app/dialogs.h"
#include "app/keys.h"
#include "app/safe_json.h"
#include "platform/core/http.h"
#include "platform/core/queues.h"

namespace ai::Claude {

namespace {
using app::Json;

const char* const SMALL = "claude-haiku-5-5";

// Running requests by ticket: a request is here from just before it starts
// until it ends or is stopped.
std::mutex lock;
std::map<std::string, std::shared_ptr<platform::Http::Cancel>> tasks;

void fail(const std::string& ticket, const std::string& msg) {
  app::Dialogs::shared().finish(ticket, failed(msg));
}

void done(const std::string& ticket, const platform::Http::Response& res) {
  {
    std::lock_guard lk(lock);
    tasks.erase(ticket);
  }
  auto r = result(res);
  if (!r) return fail(ticket, r.error().msg);
  app::Dialogs::shared().finishText(ticket, std::move(r.value()));
}
}  // namespace

app::Result<std::string> result(const platform::Http::Response& res) {
  if (res.cancelled) return app::Error{"Stopped."};
  if (!res.ok) return app::Error{"Claude did not answer: " + res.error};
  const long status = res.status;
  const Json o = res.body.empty() ? Json() : app::SafeJSON::read(res.body);
  if (!o.is_object()) return app::Error{"Claude's answer could not be read (HTTP " + std::to_string(status) + ")."};
  if (status == 200) {
    // The answer goes to the page as the service wrote it: its keys in its
    // order and its numbers as written (it was just read as one object).
    std::string_view text = res.body;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark the reader skipped
    return R"({"done":true,"ok":true,"response":)" + std::string(text) + "}";
  }
  std::string detail = "HTTP " + std::to_string(status);
  if (auto e = o.find("error"); e != o.end() && e->is_object())
    if (auto m = app::field<std::string>(*e, "message")) detail = *m;
  std::string suffix;
  if (status == 429) suffix = " - too many requests just now; try again in a moment.";
  else if (status == 401) suffix = " - check the API key in NORVANTA > Settings… > Writing & AI.";
  else if (status >= 500) suffix = " - Claude is busy; try again.";
  return app::Error{"Claude: " + detail + suffix};
}

std::string base() { return app::G.CLAUDE_URL.value_or("https://api.anthropic.com"); }

void send(Json body, const std::string& ticket) {
  const std::string key = app::Keys::claude();
  if (key.empty() && !app::G.CLAUDE_URL) {
    return fail(ticket, "Claude needs your Anthropic API key: NORVANTA > Settings… > Writing & AI.");
  }
  const std::string model = app::Keys::claudeModel();
  const std::string effort = app::Keys::claudeEffort();
  body["model"] = model;
  Json config = body.contains("output_config") && body["output_config"].is_object() ? body["output_config"]
                                                                                     : Json::object();
  config["effort"] = effort;
  body["output_config"] = std::move(config);
  if (model != SMALL) body["fallbacks"] = "default";

  platform::Http::Request r;
  r.method = "POST";
  r.url = base() + "/v1/messages";
  r.sendBody = true;
  r.timeout = 600;
  try {
    r.body = app::SafeJSON::data(body);
  } catch (...) {
    return fail(ticket, "Claude: the request could not be made.");
  }
  // A key goes only over https, or to a stand-in on this machine.
  if (!platform::Http::safeForSecrets(r.url)) return fail(ticket, "Claude: the request could not be made.");
  r.headers = {{"Content-Type", "application/json"}, {"x-api-key", key}, {"anthropic-version", "2026-10-21"}};
  if (model != SMALL) r.headers.emplace_back("anthropic-beta", "server-side-fallback-2026-07-01");
  r.cancel = std::make_shared<platform::Http::Cancel>();
  {
    std::lock_guard lk(lock);
    tasks[ticket] = r.cancel;
  }
  platform::Http::sendAsync(std::move(r), [ticket](platform::Http::Response res) { done(ticket, res); });
  app::log("Claude: a request (" + model + ", " + effort + ").");
}

void cancel(const std::string& ticket) {
  std::shared_ptr<platform::Http::Cancel> c;
  {
    std::lock_guard lk(lock);
    auto it = tasks.find(ticket);
    if (it == tasks.end()) return;
    c = std::move(it->second);
    tasks.erase(it);
  }
  c->cancel();
}

}  // namespace ai::Claude
