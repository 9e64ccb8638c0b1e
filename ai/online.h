#pragma once
// The online AI services: pictures and Writing Tools from Gemini, the Claude
// Messages proxy, and translation (Google's service or Apertium on the
// device). Every job is ticketed and finishes its ticket once.
#include <optional>
#include <string>
#include <vector>

#include "app/error.h"
#include "app/json.h"
#include "platform/core/http.h"

namespace ai {

namespace Gemini {
// The service's base: ZQUILL_GEMINI_URL as set, else Google's.
std::string base();
// Mode name to the instruction put into the Writing Tools prompt.
const std::vector<std::pair<std::string, std::string>>& MODES();
// The instruction of a mode; "rewrite"'s for a mode the table lacks.
const std::string& instruction(const std::string& mode);
// The request address for a model; none when it is not one a key may go to
// (a model name outside [A-Za-z0-9._-]{1,100}, or a plain-http test base
// off this machine).
std::optional<std::string> address(const std::string& model);
void draw(std::string prompt, std::string aspect, std::string ticket);
void write(std::vector<std::string> texts, std::string mode, std::string ticket);
// What the service's answer makes: a picture job's result text (a PNG
// passed on as it came, other pictures re-encoded), or the list of `count`
// rewritten texts; else the sentence saying why not.
app::Result<std::string> pictureResult(platform::Http::Response res);
app::Result<std::vector<std::string>> writingResult(const platform::Http::Response& res, std::size_t count);
}  // namespace Gemini

namespace Claude {
std::string base();
// Starts the page's Messages request; every outcome finishes the ticket.
void send(app::Json body, const std::string& ticket);
// Stops the ticket's running request, if any; it then finishes "Stopped.".
void cancel(const std::string& ticket);
// The result text of a request with the service's answer inside it, or
// the sentence saying why there is none.
app::Result<std::string> result(const platform::Http::Response& res);
}  // namespace Claude

namespace Writing {
// Starts the list translation; engine "google" is Google's service, any
// other the device.
void translate(std::vector<std::string> texts, std::optional<std::string> from, std::string to, std::string engine,
               std::string ticket);
app::Result<std::vector<std::string>> google(const std::vector<std::string>& texts,
                                             const std::optional<std::string>& from, const std::string& to);
// The translations in Google's answer.
app::Result<std::vector<std::string>> googleResult(const platform::Http::Response& res);
app::Result<std::vector<std::string>> device(const std::vector<std::string>& texts,
                                             const std::optional<std::string>& from, const std::string& to);
// The main language of a text; "en" when unsure.
std::string detect(const std::string& text);

// Whether the device translates source to target: installed (a mode of the
// pair is installed), supported (Debian packages the pair), or unsupported.
enum class Availability { unsupported, supported, installed };
struct Pair {
  Availability status = Availability::unsupported;
  std::string mode;     // the installed mode's name, from the table
  std::string package;  // supported: the Debian package that installs it
};
Pair availability(const std::string& source, const std::string& target);
}  // namespace Writing

namespace Tr {
// Arabic to English on the device, in a task of its own.
void english(std::string text, std::string ticket);
}  // namespace Tr

}  // namespace ai
