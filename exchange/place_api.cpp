#include "exchange/place_api.h"

#include <condition_variable>
#include <mutex>

#include "platform/core/queues.h"
#include "server/routes.h"

namespace exchange::PlaceAPI {

namespace {
struct Slot {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  platform::WebView::Result result;
};
}  // namespace

app::Json ask(std::shared_ptr<platform::WebView> view, const std::string& body, const app::Json& args, double wait,
              bool raw) {
  auto slot = std::make_shared<Slot>();
  const std::string argsText = args.is_object() ? args.dump() : "{}";
  platform::Main::async([view, body, argsText, slot] {
    view->callAsync(body, argsText, [slot](const platform::WebView::Result& r) {
      std::lock_guard lk(slot->m);
      slot->result = r;
      slot->done = true;
      slot->cv.notify_all();
    });
  });
  std::unique_lock lk(slot->m);
  if (!slot->cv.wait_for(lk, std::chrono::duration<double>(wait), [&] { return slot->done; }))
    return server::failure({"The drawing did not finish in time - it may still be placing them"}, {}, "error");
  const platform::WebView::Result& r = slot->result;
  if (!r.ok) return server::failure({"The drawing did not answer (" + r.error + ")"}, {}, "error");
  app::Json v = app::Json::parse(r.json, nullptr, false);
  if (v.is_discarded()) v = nullptr;
  if (raw) return {{"ok", true}, {"value", v}};
  if (v.is_object()) return v;
  return server::failure({"The drawing did not answer - it may still be opening"}, {}, "error");
}

}  // namespace exchange::PlaceAPI
