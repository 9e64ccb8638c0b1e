/*
 * Registers the web routes of the AI services. A job's handler reads its input, takes a fresh
 * ticket from the shared Dialogs, starts the job with that ticket and answers with it at once; the
 * outcome reaches the page through the ticket, not through this answer. Handlers that check their
 * input do so before taking the ticket, so a refused request leaves no ticket that nobody will
 * finish. The two cancel routes take a ticket handed out earlier and make none.
 */
#include "ai/routes.h"

#include "ai/ai.h"
#include "ai/drawer.h"
#include "ai/online.h"
#include "ai/writing.h"
#include "app/dialogs.h"
#include "platform/core/text.h"

namespace ai {

namespace {
// "ok" says only that the job was taken on; it may still fail, and that is told when its ticket
// finishes.
app::Json ticketed(const std::string& ticket) { return {{"ok", true}, {"ticket", ticket}}; }

// A list of texts without its empty ones; anything but a list of texts is none.
std::vector<std::string> texts(const server::Request& r) {
  // A missing or wrongly typed list becomes an empty one, which the callers refuse with "No
  // words.".
  auto all = app::field<std::vector<std::string>>(r.json(), "texts").value_or(std::vector<std::string>{});
  // Results follow the shortened list: ["a", "", "b"] is worked on as two texts, so the second
  // result belongs to "b".
  std::erase_if(all, [](const std::string& s) { return s.empty(); });
  return all;
}
}  // namespace

void addRoutes(server::RouteTable& t) {
  t.add("POST", "/claude/messages", server::Body::bytes, [](const server::Request& r) -> server::Answer {
    const app::Json& j = r.json();
    auto body = j.find("body");
    // The request to pass on sits under "body" in the posted JSON; only that inner object goes to
    // Claude::send.
    if (body == j.end() || !body->is_object()) return server::failure({"No request."});
    const std::string ticket = app::Dialogs::shared().ticket();
    Claude::send(*body, ticket);
    return ticketed(ticket);
  });
  t.add("POST", "/claude/cancel", [](const server::Request& r) -> server::Answer {
    // A missing ticket becomes "". The answer is ok whether or not a request was running, and a
    // stopped one still finishes its own ticket.
    Claude::cancel(app::field<std::string>(r.json(), "ticket").value_or(""));
    return app::Json{{"ok", true}};
  });

  t.add("GET", "/ai/status", [](const server::Request&) -> server::Answer { return AI::status(); });

  // Makes the handler for both picture routes. The flag is captured by value because the handler
  // lives on in the route table after addRoutes has returned.
  auto picture = [](bool up) {
    return [up](const server::Request& r) -> server::Answer {
      std::string bytes;
      // An empty text is no picture yet valid: the job then fails reading it.
      if (!platform::Text::unbase64(app::field<std::string>(r.json(), "png").value_or(""), bytes))
        return server::failure({"No picture."});
      const std::string ticket = app::Dialogs::shared().ticket();
      // Only the bytes are moved; the ticket is still needed for the answer below.
      if (up) AI::upscale(std::move(bytes), ticket);
      else AI::cutout(std::move(bytes), ticket);
      return ticketed(ticket);
    };
  };
  t.add("POST", "/ai/upscale", server::Body::bytes, picture(true));
  t.add("POST", "/ai/cutout", server::Body::bytes, picture(false));

  t.add("POST", "/ai/draw", [](const server::Request& r) -> server::Answer {
    const std::string ticket = app::Dialogs::shared().ticket();
    // The whole JSON goes to the drawer unchecked, so this route hands out a ticket for whatever
    // is posted, and a bad request has to be reported through that ticket.
    Drawer::shared().draw(r.json(), ticket);
    return ticketed(ticket);
  });
  t.add("POST", "/ai/cancel", [](const server::Request& r) -> server::Answer {
    Drawer::shared().cancel(app::field<std::string>(r.json(), "ticket").value_or(""));
    return app::Json{{"ok", true}};
  });

  t.add("POST", "/ai/translate", [](const server::Request& r) -> server::Answer {
    std::string text = app::field<std::string>(r.json(), "text").value_or("");
    // Only a text of length zero is refused here; one of blanks alone still becomes a job.
    if (text.empty()) return server::failure({"No words."});
    const std::string ticket = app::Dialogs::shared().ticket();
    Tr::english(std::move(text), ticket);
    return ticketed(ticket);
  });
  t.add("POST", "/ai/translate2", [](const server::Request& r) -> server::Answer {
    auto list = texts(r);
    if (list.empty()) return server::failure({"No words."});
    const std::string ticket = app::Dialogs::shared().ticket();
    // "from" stays optional: without it the device path detects the language and Google is sent no
    // source. Any engine but "google" means the device, so the default "apple" runs the
    // translation there.
    Writing::translate(std::move(list), app::field<std::string>(r.json(), "from"),
                       app::field<std::string>(r.json(), "to").value_or("en"),
                       app::field<std::string>(r.json(), "engine").value_or("apple"), ticket);
    return ticketed(ticket);
  });
  t.add("POST", "/ai/write", [](const server::Request& r) -> server::Answer {
    auto list = texts(r);
    if (list.empty()) return server::failure({"No words."});
    const std::string ticket = app::Dialogs::shared().ticket();
    Gemini::write(std::move(list), app::field<std::string>(r.json(), "mode").value_or("rewrite"), ticket);
    return ticketed(ticket);
  });
  t.add("POST", "/ai/gemini", [](const server::Request& r) -> server::Answer {
    std::string prompt =
        platform::Text::trimSpaces(app::field<std::string>(r.json(), "prompt").value_or(""), true);
    // Tested after trimming, so a prompt of spaces alone is refused too.
    if (prompt.empty()) return server::failure({"Type what to draw first."});
    const std::string ticket = app::Dialogs::shared().ticket();
    Gemini::draw(std::move(prompt), app::field<std::string>(r.json(), "aspect").value_or("1:1"), ticket);
    return ticketed(ticket);
  });

  auto analysis = [](bool text) {
    return [text](const server::Request& r) -> server::Answer {
      std::string bytes;
      // Unlike the handler for upscale and cutout, this one refuses empty bytes at once: an empty
      // "b64" decodes without error, so the decoder's result alone would let it through.
      if (!platform::Text::unbase64(app::field<std::string>(r.json(), "b64").value_or(""), bytes) || bytes.empty())
        return server::failure({"No picture."});
      const std::string ticket = app::Dialogs::shared().ticket();
      if (text) Writing::ocr(std::move(bytes), ticket);
      else Writing::caption(std::move(bytes), ticket);
      return ticketed(ticket);
    };
  };
  t.add("POST", "/ai/ocr", server::Body::bytes, analysis(true));
  t.add("POST", "/ai/caption", server::Body::bytes, analysis(false));
}

}  // namespace ai
