#include "ai/routes.h"

#include "ai/ai.h"
#include "ai/drawer.h"
#include "ai/writing.h"
#include "app/dialogs.h"
#include "platform/core/text.h"

namespace ai {

namespace {
app::Json ticketed(const std::string& ticket) { return {{"ok", true}, {"ticket", ticket}}; }
}  // namespace

void addRoutes(server::RouteTable& t) {
  t.add("GET", "/ai/status", [](const server::Request&) -> server::Answer { return AI::status(); });

  auto picture = [](bool up) {
    return [up](const server::Request& r) -> server::Answer {
      std::string bytes;
      // An empty text is no picture yet valid: the job then fails reading it.
      if (!platform::Text::unbase64(app::field<std::string>(r.json(), "png").value_or(""), bytes))
        return server::failure({"No picture."});
      const std::string ticket = app::Dialogs::shared().ticket();
      if (up) AI::upscale(std::move(bytes), ticket);
      else AI::cutout(std::move(bytes), ticket);
      return ticketed(ticket);
    };
  };
  t.add("POST", "/ai/upscale", picture(true));
  t.add("POST", "/ai/cutout", picture(false));

  t.add("POST", "/ai/draw", [](const server::Request& r) -> server::Answer {
    const std::string ticket = app::Dialogs::shared().ticket();
    Drawer::shared().draw(r.json(), ticket);
    return ticketed(ticket);
  });
  t.add("POST", "/ai/cancel", [](const server::Request& r) -> server::Answer {
    Drawer::shared().cancel(app::field<std::string>(r.json(), "ticket").value_or(""));
    return app::Json{{"ok", true}};
  });

  auto analysis = [](bool text) {
    return [text](const server::Request& r) -> server::Answer {
      std::string bytes;
      if (!platform::Text::unbase64(app::field<std::string>(r.json(), "b64").value_or(""), bytes) || bytes.empty())
        return server::failure({"No picture."});
      const std::string ticket = app::Dialogs::shared().ticket();
      if (text) Writing::ocr(std::move(bytes), ticket);
      else Writing::caption(std::move(bytes), ticket);
      return ticketed(ticket);
    };
  };
  t.add("POST", "/ai/ocr", analysis(true));
  t.add("POST", "/ai/caption", analysis(false));
}

}  // namespace ai
