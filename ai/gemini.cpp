// Pictures and Writing Tools from the Gemini API: one generateContent
// request per job, no retry.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ai/ai.h"
#include "ai/online.h"
#include "app/config.h"
#include "app/dialogs.h"
#include "app/keys.h"
#include "app/safe_json.h"
#include "pictures/img.h"
#include "platform/core/http.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"

namespace ai::Gemini {

namespace {
using app::Json;

// The match is on the exact text. drawJob asks for 1:1 when the wanted aspect is not in this list,
// so an unknown ratio still gives a picture instead of an error.
const char* const ASPECTS[] = {"1:1", "4:3", "3:4", "16:9", "9:16", "3:2", "2:3", "4:5", "5:4", "21:9"};

// Callers return straight after this, so a ticket is not finished a second time by the code below
// them.
void fail(const std::string& ticket, const std::string& msg) {
  app::Dialogs::shared().finish(ticket, failed(msg));
}

// address() puts the name into the URL's path without escaping it, so only letters, digits, dot,
// underscore and hyphen pass: a slash, a question mark or a percent sign would change what the URL
// means. The ranges are spelled out so that the locale has no say.
bool modelNameOk(const std::string& m) {
  if (m.empty() || m.size() > 100) return false;
  return std::all_of(m.begin(), m.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// The one request of a job; the key rides in its header only.
platform::Http::Response ask(const std::string& url, const std::string& key, const Json& body, double seconds) {
  platform::Http::Request r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", key}};
  r.body = app::SafeJSON::data(body);
  r.sendBody = true;
  r.timeout = seconds;
  return platform::Http::send(r);
}

// The answer, an object whatever its status (anything else is an empty
// one). The JSON parser reads a string a character at a time
// (a fifth of a second for a 4 MB picture), so long strings of base64
// letters are taken out of the text before it is parsed, each left as a
// short stand-in that names it; text() gives them back.
class Answer {
 public:
  // The lifted strings are kept as views into body, not as copies, so the buffer behind body must
  // outlive this object and stay unchanged while text() is used.
  explicit Answer(std::string_view body) {
    constexpr std::size_t LONG = 1024;
    std::string small;
    small.reserve(std::min<std::size_t>(body.size(), 1 << 16));
    // copied is where the text not yet in small begins; at is where the search for the next
    // opening quote starts.
    std::size_t copied = 0, at = 0;
    for (;;) {
      const std::size_t open = body.find('"', at);
      if (open == std::string_view::npos) break;
      std::size_t end = open + 1;
      bool plain = true;
      // Walks to the closing quote. A backslash skips the byte after it too, so an escaped quote
      // does not end the string; that step can carry end one past the body, which the >= test
      // below allows for.
      while (end < body.size()) {
        const auto kind = KIND[static_cast<unsigned char>(body[end])];
        if (kind == LETTER) {
          ++end;
        } else if (kind == QUOTE) {
          break;
        } else {
          // A string with an escape in it is never lifted, so a lifted view needs no unescaping:
          // its raw bytes are its value.
          plain = false;
          end += kind == BACKSLASH ? 2 : 1;
        }
      }
      if (end >= body.size()) break;  // not closed: the parser says so
      if (plain && end - open - 1 >= LONG) {
        small.append(body, copied, open + 1 - copied);
        // The number is the index the string is about to get in lifted_, so this must come before
        // the push_back.
        small += STAND_IN_TEXT + std::to_string(lifted_.size());
        lifted_.push_back(body.substr(open + 1, end - open - 1));
        copied = end;
      }
      // Steps past the closing quote; otherwise it would be taken for the opening of the next
      // string and the scan would be inside out from there on.
      at = end + 1;
    }
    small.append(body, copied);
    o_ = app::SafeJSON::read(small);
    if (!o_.is_object()) o_ = Json::object();
  }
  const Json& object() const { return o_; }
  // A string field of an object, a long one given back whole.
  std::optional<std::string_view> text(const Json& object, const char* key) const {
    // The view returned points into the parsed object or into the body given to the constructor,
    // so it must not outlive either.
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    if (s.size() > STAND_IN.size() && s.compare(0, STAND_IN.size(), STAND_IN) == 0) {
      std::size_t n = 0;
      for (std::size_t i = STAND_IN.size(); i < s.size(); ++i) {
        // Anything but a known number after the prefix means the string is returned as it stands.
        // The test on n also keeps a long run of digits from overflowing: with one string lifted,
        // "57" stops at the 7, as n is already 5.
        if (s[i] < '0' || s[i] > '9' || n > lifted_.size()) return s;
        n = n * 10 + static_cast<std::size_t>(s[i] - '0');
      }
      if (n < lifted_.size()) return lifted_[n];
    }
    return s;
  }

 private:
  // What each byte is to the scan.
  enum Kind : unsigned char { LETTER, QUOTE, BACKSLASH, OTHER };
  // Built at compile time, so the scan costs one lookup a byte. It is indexed by unsigned char, as
  // a plain char may be negative.
  static constexpr std::array<Kind, 256> KIND = [] {
    std::array<Kind, 256> k{};
    for (auto& x : k) x = OTHER;
    // The equals sign counts as a letter wherever it stands; whether the padding is in its place
    // is for the decoding to find out.
    for (unsigned char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="))
      k[c] = LETTER;
    k['"'] = QUOTE;
    k['\\'] = BACKSLASH;
    return k;
  }();
  // A NUL first: no base64 string starts so.
  static constexpr std::string_view STAND_IN{"\0lifted:", 8};
  static constexpr const char* STAND_IN_TEXT = "\\u0000lifted:";
  Json o_;
  std::vector<std::string_view> lifted_;
};

// The error object's message, when the answer holds one.
std::optional<std::string> errorMessage(const Answer& a) {
  auto it = a.object().find("error");
  if (it == a.object().end() || !it->is_object()) return std::nullopt;
  // An error object without a message string still counts as an error, with the plain word "error"
  // as its message.
  return std::string(a.text(*it, "message").value_or("error"));
}

// The first candidate's parts that are objects.
std::vector<const Json*> parts(const Json& o) {
  // The pointers lead into o, so they hold only while it lives unchanged. Any step missing or of
  // the wrong type gives an empty list, not an error.
  std::vector<const Json*> out;
  auto c = o.find("candidates");
  if (c == o.end() || !c->is_array() || c->empty() || !(*c)[0].is_object()) return out;
  auto content = (*c)[0].find("content");
  if (content == (*c)[0].end() || !content->is_object()) return out;
  auto ps = content->find("parts");
  if (ps == content->end() || !ps->is_array()) return out;
  for (const auto& p : *ps)
    if (p.is_object()) out.push_back(&p);
  return out;
}

// Both callers ask for this last, to explain an answer that held nothing they could use.
std::optional<std::string> blockReason(const Answer& a) {
  auto f = a.object().find("promptFeedback");
  if (f == a.object().end() || !f->is_object()) return std::nullopt;
  if (auto r = a.text(*f, "blockReason")) return std::string(*r);
  return std::nullopt;
}

std::string trimmed(const std::string& s) { return platform::Text::trimSpaces(s, true); }

// Removes each occurrence it finds, putting nothing in its place. what must not be empty: an empty
// string is found everywhere and the loop would not end.
void replaceAll(std::string& s, const std::string& what) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

const std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};

// Whether text is standard base64 of a PNG, checked a piece at a time: a
// picture of megabytes is neither decoded into a buffer of its own nor
// encoded again. tail gets the bytes of its last group.
bool base64Png(std::string_view text, std::string& tail) {
  // Whole groups of four decode on their own, so the pieces need nothing from each other: 65536
  // letters make 49152 bytes.
  constexpr std::size_t PIECE = 1 << 16;  // letters, a multiple of 4
  // Eight letters hold at most 6 bytes, too few for the 8 of the signature.
  if (text.size() % 4 || text.size() < 12) return false;
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += PIECE) {
    const std::string_view piece = text.substr(at, PIECE);
    const bool last = at + piece.size() == text.size();
    // A padded piece could pass for a complete text when decoded alone, so this is caught here,
    // where it is known that more follows.
    if (!last && piece.back() == '=') return false;  // padding inside
    if (!platform::Text::unbase64(piece, out)) return false;
    if (at == 0 && out.compare(0, PNG_SIGNATURE.size(), PNG_SIGNATURE) != 0) return false;
    if (last) {
      const std::size_t pad = piece.ends_with("==") ? 2 : piece.ends_with('=') ? 1 : 0;
      // The last group holds 3 bytes less its padding: 1 with "==", 2 with "=", 3 with none.
      tail = out.substr(out.size() - (3 - pad));
    }
  }
  return true;
}

// Runs on a background queue and waits for the answer. Each way out finishes the ticket once; an
// exception is left to guarded().
void drawJob(const std::string& prompt, const std::string& aspect, const std::string& ticket) {
  const std::string key = app::Keys::gemini();
  if (key.empty()) {
    return fail(ticket, "The online engine needs a Gemini API key: NORVANTA > Settings… > Writing & AI.");
  }
  auto url = address(app::Keys::geminiModel());
  if (!url) return fail(ticket, "Gemini: the model name is not right (Settings).");
  const bool known = std::find(std::begin(ASPECTS), std::end(ASPECTS), aspect) != std::end(ASPECTS);
  // The arrays are named as such because the JSON library reads a braced list of name and value
  // pairs as an object.
  Json body = {{"contents", Json::array({{{"parts", Json::array({{{"text", prompt}}})}}})},
               {"generationConfig",
                {{"responseModalities", Json::array({"IMAGE"})},
                 {"imageConfig", {{"aspectRatio", known ? aspect : std::string("1:1")}}}}}};
  // The response is handed over whole, so that pictureResult can reuse its buffer for the reply.
  auto r = pictureResult(ask(*url, key, body, 180));
  if (!r) return fail(ticket, r.error().msg);
  app::Dialogs::shared().finishText(ticket, std::move(r.value()));
}

void writeJob(const std::vector<std::string>& texts, const std::string& mode, const std::string& ticket) {
  const std::string key = app::Keys::gemini();
  if (key.empty()) {
    return fail(ticket,
                "Writing Tools need a Gemini API key (free from Google AI Studio): NORVANTA > Settings… > Writing & AI.");
  }
  auto url = address(app::Keys::geminiText());
  if (!url) return fail(ticket, "Writing Tools: the model name is not right.");
  std::string list;
  try {
    list = app::SafeJSON::data(Json(texts));
  } catch (...) {
    list = "[]";
  }
  // The texts go in as a JSON list so that their own quotes and line breaks cannot blur where one
  // ends. The same length and order are asked for because the answers are matched to the texts by
  // position alone.
  const std::string prompt =
      "You are the writing assistant of NORVANTA, a design app for presentations and print.\n"
      "Task, for EACH text in the JSON list below: " +
      instruction(mode) +
      "\nRules: answer each text in its own language - Arabic text in Arabic (Modern Standard Arabic, natural and "
      "correct, as a native editor writes it), English in English; keep names, numbers, dates and brand names exactly; "
      "keep line breaks where they separate items; no quotes, notes or explanations."
      "\nAnswer with a JSON list of strings only, the same length and order as the input."
      "\nTexts: " +
      list;
  // Proofreading gets the low temperature because its instruction is to change nothing but
  // mistakes; the other modes need some freedom of wording.
  Json body = {{"contents", Json::array({{{"parts", Json::array({{{"text", prompt}}})}}})},
               {"generationConfig",
                {{"responseMimeType", "application/json"}, {"temperature", mode == "proofread" ? 0.1 : 0.6}}}};
  auto r = writingResult(ask(*url, key, body, 120), texts.size());
  if (!r) return fail(ticket, r.error().msg);
  app::log("Writing Tools (" + mode + "): " + std::to_string(r.value().size()) + " text(s)");
  // The texts are moved out here, so the log line that counts them has to come first.
  app::Dialogs::shared().finish(ticket, {{"ok", true}, {"done", true}, {"texts", std::move(r.value())}});
}

// A job that throws still finishes its ticket.
void guarded(const std::string& ticket, const std::string& what, const std::function<void()>& job) {
  // The exception's own words go to the log only; the ticket gets a plain sentence.
  try {
    job();
  } catch (const std::exception& e) {
    app::log(what + " failed: " + e.what());
    fail(ticket, what + ": the request could not be made.");
  }
}

}  // namespace

// --- Answers ---

app::Result<std::string> pictureResult(platform::Http::Response res) {
  if (!res.ok) return app::Error{"Gemini did not answer: " + res.error};
  const Answer a(res.body);
  if (auto m = errorMessage(a)) return app::Error{"Gemini: " + *m};
  const auto ps = parts(a.object());
  const Json* inline_ = nullptr;
  // Takes the first part with inline data, under either spelling of the name. If its data cannot
  // be used, later pictures are not tried and the answer's text is reported instead.
  for (const Json* p : ps) {
    auto it = p->find("inlineData");
    if (it == p->end()) it = p->find("inline_data");
    if (it != p->end() && it->is_object()) {
      inline_ = &*it;
      break;
    }
  }
  if (inline_) {
    if (auto data = a.text(*inline_, "data")) {
      // Base64 needs no escaping: the result is written as text, sparing
      // megabytes a copy and a pass of the JSON writer.
      constexpr std::string_view HEAD = R"({"done":true,"ok":true,"png":")";
      std::string result, bytes, tail;
      bool picture = true;
      // The size logged is worked out, not measured: 16 letters ending in one "=" give 16 / 4 * 3
      // - 3 + 2 = 11 bytes.
      if (base64Png(*data, tail)) {
        // A PNG goes to the page as the service sent it, written over the
        // answer's own buffer (already in memory) instead of a new one of
        // megabytes; only its last group is written anew, in its one
        // standard form.
        app::log("Nano Banana: a picture (" + std::to_string(data->size() / 4 * 3 - 3 + tail.size()) + " bytes)");
        // A picture under 1024 letters was not lifted and lies in the parsed object, not in the
        // body, so where it lies must be tested. The addresses are compared as integers because
        // ordering pointers into different buffers is not defined.
        const auto at = reinterpret_cast<std::uintptr_t>(data->data()),
                   start = reinterpret_cast<std::uintptr_t>(res.body.data());
        const std::size_t n = data->size() - 4;
        if (at >= start && at + data->size() <= start + res.body.size()) {
          // From here on data and the strings lifted by a must not be read: their buffer has
          // changed hands and is about to be overwritten. Only the offset at - start is still
          // used.
          result = std::move(res.body);
          if (result.size() < HEAD.size() + n) result.resize(HEAD.size() + n);
          // The two ranges usually overlap, hence memmove: HEAD is 30 bytes, so letters that began
          // at byte 100 move down by 70. This comes before HEAD is written, which could otherwise
          // land on letters not yet moved.
          std::memmove(result.data() + HEAD.size(), result.data() + (at - start), n);
          std::memcpy(result.data(), HEAD.data(), HEAD.size());
          // Drops what is left of the answer behind the letters, its last group included.
          result.resize(HEAD.size() + n);
        } else {
          result = HEAD;
          result.append(data->substr(0, n));
        }
        platform::Text::base64Append(tail, result);
      } else if (platform::Text::unbase64(*data, bytes)) {
        // Other kinds are re-encoded as PNG when they can be read; bytes
        // that cannot be read go to the page as they came.
        if (auto image = pictures::Img::cg(bytes))
          if (auto png = pictures::Img::png(*image)) bytes = std::move(*png);
        app::log("Nano Banana: a picture (" + std::to_string(bytes.size()) + " bytes)");
        result = HEAD;
        result.reserve(HEAD.size() + bytes.size() / 3 * 4 + 1024);  // room for the reply's head too
        platform::Text::base64Append(bytes, result);
      } else {
        // Data that is not base64 falls through to the messages below.
        picture = false;
      }
      if (picture) {
        // Closes the string and the object that HEAD opened.
        result += "\"}";
        return result;
      }
    }
  }
  // Without a picture, the model's own words are the best explanation, then the block reason, then
  // a general sentence.
  for (const Json* p : ps)
    if (auto t = a.text(*p, "text")) return app::Error{"Gemini: " + std::string(*t)};
  if (auto reason = blockReason(a)) return app::Error{"Gemini: " + *reason};
  return app::Error{"Gemini: no picture came back"};
}

// Gives exactly count texts or an error, so a caller can pair them with its own by index.
app::Result<std::vector<std::string>> writingResult(const platform::Http::Response& res, std::size_t count) {
  if (!res.ok) return app::Error{"Writing Tools: Gemini did not answer (" + res.error + ")."};
  const Answer a(res.body);
  if (auto m = errorMessage(a)) return app::Error{"Writing Tools: " + *m};
  std::string text;
  // The list may be spread over several parts, so they are joined before it is parsed.
  for (const Json* p : parts(a.object()))
    if (auto t = a.text(*p, "text")) text += *t;
  text = trimmed(text);
  if (text.rfind("```", 0) == 0) {
    // The longer mark goes first: taking out the bare backticks first would leave the word "json"
    // in front of the list.
    replaceAll(text, "```json");
    replaceAll(text, "```");
    text = trimmed(text);
  }
  std::vector<std::string> out;
  const Json parsed = app::SafeJSON::read(text);
  if (parsed.is_array() && !parsed.empty() &&
      std::all_of(parsed.begin(), parsed.end(), [](const Json& e) { return e.is_string(); })) {
    for (const auto& e : parsed) out.push_back(e.get<std::string>());
  } else if (count == 1 && !text.empty() && text[0] != '[') {
    // A single text may come back bare instead of in a list. One that starts with a bracket is a
    // list that was broken or held something other than strings, and is refused.
    out.push_back(text);
  }
  // Two answers for three texts are refused whole, as nothing tells which text was left out.
  if (out.size() == count) return out;
  return app::Error{"Writing Tools: " + blockReason(a).value_or("the answer did not match the texts") + " - try again."};
}

std::string base() { return app::G.GEMINI_URL.value_or("https://generativelanguage.googleapis.com/v1beta"); }

// Made once, on first use, and never changed, so the references instruction() returns into it stay
// good.
const std::vector<std::pair<std::string, std::string>>& MODES() {
  static const std::vector<std::pair<std::string, std::string>> modes = {
      {"proofread", "Correct the spelling, grammar and punctuation. Change nothing else - not the wording, not the style."},
      {"rewrite", "Rewrite it so it reads better: clear and natural, the same meaning and about the same length."},
      {"friendly", "Rewrite it in a warm, friendly, welcoming tone - the same meaning."},
      {"professional", "Rewrite it in a polished, professional tone for a corporate presentation - the same meaning."},
      {"concise", "Make it shorter and tighter - keep every fact, name and number."},
      {"simple", "Rewrite it in plain, simple words anyone understands at once."},
      {"summary", "Summarise it in one or two sentences."},
      {"keypoints", "Turn it into 3 to 6 short key points, one per line, each line starting with \"\u2022 \"."},
      {"headline", "Turn it into one short, strong slide headline (at most 8 words, no full stop)."},
      {"expand",
       "Develop it into a fuller paragraph for a presentation - keep its facts, add no new claims or numbers."},
  };
  return modes;
}

const std::string& instruction(const std::string& mode) {
  const auto& m = MODES();
  auto it = std::find_if(m.begin(), m.end(), [&](const auto& e) { return e.first == mode; });
  // An unknown mode is treated as "rewrite". That entry must stay in the list, as the result is
  // used without another check.
  if (it == m.end()) it = std::find_if(m.begin(), m.end(), [](const auto& e) { return e.first == "rewrite"; });
  return it->second;
}

std::optional<std::string> address(const std::string& model) {
  if (!modelNameOk(model)) return std::nullopt;
  std::string url = base() + "/models/" + model + ":generateContent";
  // Tests the finished URL, so an address set through GEMINI_URL is checked as well before the key
  // is sent to it.
  if (!platform::Http::safeForSecrets(url)) return std::nullopt;
  return url;
}

// Returns at once; the outcome reaches the caller through the ticket. The job owns its strings
// because it runs after this call's arguments are gone, while the inner lambda may refer to them,
// as guarded() calls it on the spot.
void draw(std::string prompt, std::string aspect, std::string ticket) {
  platform::Global::async([prompt = std::move(prompt), aspect = std::move(aspect), ticket = std::move(ticket)] {
    guarded(ticket, "Gemini", [&] { drawJob(prompt, aspect, ticket); });
  });
}

void write(std::vector<std::string> texts, std::string mode, std::string ticket) {
  platform::Global::async([texts = std::move(texts), mode = std::move(mode), ticket = std::move(ticket)] {
    guarded(ticket, "Writing Tools", [&] { writeJob(texts, mode, ticket); });
  });
}

}  // namespace ai::Gemini
