// Translation: Google Cloud Translation (version 2) online, and Apertium on
// the device, run as an outside program: one pipeline per job, texts on its
// standard input only, and only so many pipelines at once.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "ai/ai.h"
#include "ai/online.h"
#include "app/config.h"
#include "app/dialogs.h"
#include "app/keys.h"
#include "app/safe_json.h"
#include "platform/core/files.h"
#include "platform/core/http.h"
#include "platform/core/language.h"
#include "platform/core/process.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"

namespace ai {

namespace {
using app::Json;
using Texts = std::vector<std::string>;

const char* const MODES_DIR = "/usr/share/apertium/modes/";
constexpr auto EACH = std::chrono::seconds(30);

// A pipeline is several processes that each load their dictionaries at its
// start: as many run at once as half the cores, and the other jobs wait
// their turn, their clocks not yet running.
platform::WorkQueue& pipelines() {
  static platform::WorkQueue q(std::max(1u, std::thread::hardware_concurrency() / 2));
  return q;
}

// The language of a code ("en-GB" -> "en", "sr_Latn" -> "sh"), lower case.
std::string languageOf(const std::string& code) {
  std::string l = platform::Text::lower(code.substr(0, code.find_first_of("-_")));
  if (l == "sr" || l == "hr" || l == "bs") return "sh";  // Apertium's Serbo-Croatian
  if (l == "no") return "nb";
  return l;
}

// The platform's codes and Apertium's three-letter ones.
const std::map<std::string, std::string>& threeLetter() {
  static const std::map<std::string, std::string> t = {
      {"af", "afr"}, {"an", "arg"}, {"ar", "ara"}, {"ast", "ast"}, {"be", "bel"}, {"bg", "bul"}, {"br", "bre"},
      {"ca", "cat"}, {"da", "dan"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"}, {"eu", "eus"}, {"fr", "fra"},
      {"gl", "glg"}, {"hi", "hin"}, {"id", "ind"}, {"is", "isl"}, {"it", "ita"}, {"mk", "mkd"}, {"ms", "zlm"},
      {"nb", "nob"}, {"nl", "nld"}, {"nn", "nno"}, {"oc", "oci"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"},
      {"ru", "rus"}, {"sc", "srd"}, {"sh", "hbs"}, {"sl", "slv"}, {"sv", "swe"}, {"szl", "szl"}, {"uk", "ukr"},
      {"ur", "urd"},
  };
  return t;
}

// The pairs Debian 12 packages ("a=b" both ways, "a>b" one way) and the
// package of each; none when Debian has no such pair.
std::optional<std::string> packaged(const std::string& s, const std::string& t) {
  static const std::map<std::string, std::string> pairs = [] {
    std::map<std::string, std::string> out;
    for (std::string p :
         {"af=nl afr-nld", "an=ca arg-cat", "be=ru bel-rus", "br>fr br-fr",     "ca=it cat-ita",  "ca=sc cat-srd",
          "da=nb dan-nor", "da=nn dan-nor", "en=gl en-gl",   "en=ca eng-cat",   "en=es eng-spa",  "ca>eo eo-ca",
          "en>eo eo-en",   "es>eo eo-es",   "fr>eo eo-fr",   "es=gl es-gl",     "es=pt es-pt",    "es=ro es-ro",
          "eu>en eu-en",   "eu>es eu-es",   "fr=es fr-es",   "fr=ca fra-cat",   "sh=en hbs-eng",  "sh=mk hbs-mkd",
          "sh=sl hbs-slv", "id=ms ind-zlm", "is>en isl-eng", "is=sv isl-swe",   "mk=bg mkd-bul",  "mk=en mkd-eng",
          "nn=nb nno-nob", "oc=ca oc-ca",   "oc=es oc-es",   "oc=fr oci-fra",   "pl=szl pol-szl", "pt=ca por-cat",
          "pt=gl pt-gl",   "ru=uk rus-ukr", "es=an spa-arg", "es=ast spa-ast",  "es=ca spa-cat",  "es=it spa-ita",
          "sc=it srd-ita", "sv=da swe-dan", "sv=nb swe-nor", "ur=hi urd-hin"}) {
      const auto at = p.find_first_of("=>"), space = p.find(' ');
      const std::string a = p.substr(0, at), b = p.substr(at + 1, space - at - 1), package = "apertium-" + p.substr(space + 1);
      out.emplace(a + ">" + b, package);
      if (p[at] == '=') out.emplace(b + ">" + a, package);
    }
    return out;
  }();
  auto it = pairs.find(s + ">" + t);
  if (it == pairs.end()) return std::nullopt;
  return it->second;
}

// Apertium's stream format: its reserved characters escaped; line breaks,
// tabs and tildes (which its generators would eat) kept as blanks of their
// own; and an empty blank at the end so that the last word is let through.
std::string toStream(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\0': break;  // ends a text in the pipe
      case '\n': case '\r': case '\t': case '~':
        out += '[';
        out += c;
        out += ']';
        break;
      case '\\': case '[': case ']': case '^': case '$': case '@': case '/': case '<': case '>': case '{': case '}':
        out += '\\';
        out += c;
        break;
      default: out += c;
    }
  }
  return out + "[]";
}

std::string fromStream(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) out += s[++i];
    else if (s[i] != '[' && s[i] != ']') out += s[i];  // blanks keep their inside
  }
  return out;
}

// One Apertium pipeline for all the texts of a job, started now.
app::Result<Texts> pipelineNow(const std::string& mode, const Texts& texts) {
  struct Pipe {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::string> answers;
    std::string partial;
    bool ended = false;
  };
  auto pipe = std::make_shared<Pipe>();
  platform::Process::Spec spec;
  spec.program = "apertium";
  // Format "none": the text deformatter drops the NULs that end each text,
  // so the texts are put into the stream format here.
  spec.args = {"-u", "-z", "-f", "none", mode};
  platform::Process::Events ev;
  ev.out = [pipe](std::string_view bytes) {
    std::lock_guard lk(pipe->m);
    for (char c : bytes) {
      if (c == '\0') {
        pipe->answers.push_back(std::move(pipe->partial));
        pipe->partial.clear();
      } else {
        pipe->partial += c;
      }
    }
    pipe->cv.notify_all();
  };
  ev.exit = [pipe](const platform::Process::Exit&) {
    std::lock_guard lk(pipe->m);
    pipe->ended = true;
    pipe->cv.notify_all();
  };
  std::string why;
  auto child = platform::Process::Child::start(spec, std::move(ev), &why);
  if (!child) return app::Error{"The translation program apertium could not be started (" + why + ")."};
  std::string input;
  for (const auto& t : texts) {
    input += toStream(t);
    input += '\0';
  }
  // All texts at once, then the end: its tools pass a text on only once the
  // next one or the end has come.
  const auto start = std::chrono::steady_clock::now();
  if (!child->write(input, start + EACH * texts.size())) {
    child->kill();
    return app::Error{"The translation program apertium did not take the texts."};
  }
  child->closeInput();
  Texts out;
  auto last = start;
  std::unique_lock lk(pipe->m);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!pipe->cv.wait_until(lk, last + EACH, [&] { return pipe->answers.size() > i || pipe->ended; })) {
      lk.unlock();
      child->kill();
      return app::Error{"The translation took more than 30 seconds for one text and was stopped."};
    }
    if (pipe->answers.size() <= i) {
      lk.unlock();
      return app::Error{"The translation program apertium ended before it answered."};
    }
    out.push_back(fromStream(pipe->answers[i]));
    last = std::chrono::steady_clock::now();
  }
  lk.unlock();
  child->wait(std::chrono::milliseconds(2000));
  return out;
}

// The same once the job's turn has come.
app::Result<Texts> runPipeline(const std::string& mode, const Texts& texts) {
  std::optional<app::Result<Texts>> out;
  pipelines().sync([&] { out.emplace(pipelineNow(mode, texts)); });
  return std::move(*out);
}

void finishTexts(const std::string& ticket, const app::Result<Texts>& r) {
  if (r) app::Dialogs::shared().finish(ticket, {{"ok", true}, {"done", true}, {"texts", r.value()}});
  else app::Dialogs::shared().finish(ticket, failed(r.error().msg));
}
}  // namespace

namespace Writing {

std::string detect(const std::string& text) { return platform::Language::detect(text).value_or("en"); }

Pair availability(const std::string& source, const std::string& target) {
  const std::string s = languageOf(source), t = languageOf(target);
  const auto& three = threeLetter();
  auto s3 = three.find(s), t3 = three.find(t);
  if (s3 != three.end() && t3 != three.end()) {
    // Pairs name their modes with two- or three-letter codes. The names come
    // from the table, never from the request.
    std::vector<std::string> names;
    for (const std::string& a : {s3->first, s3->second})
      for (const std::string& b : {t3->first, t3->second}) names.push_back(a + "-" + b);
    for (const auto& n : names)
      if (platform::Files::isRegular(MODES_DIR + n + ".mode")) return {Availability::installed, n, {}};
  }
  if (auto package = packaged(s, t)) return {Availability::supported, {}, *package};
  return {Availability::unsupported, {}, {}};
}

app::Result<Texts> google(const Texts& texts, const std::optional<std::string>& from, const std::string& to) {
  const std::string key = app::Keys::google();
  if (key.empty()) return app::Error{"Google Translate needs the internet and its API key: NORVANTA > Settings… > Writing & AI."};
  const std::string endpoint =
      app::G.TRANSLATE_URL.value_or("https://translation.googleapis.com") + "/language/translate/v2";
  // The key rides in the query: only over https, or to a stand-in here.
  if (!platform::Http::safeForSecrets(endpoint)) return app::Error{"Google Translate did not answer."};
  Json body = {{"q", texts}, {"target", to}, {"format", "text"}};
  if (from && !from->empty() && *from != "auto") body["source"] = *from;
  platform::Http::Request r;
  r.method = "POST";
  r.url = endpoint + "?key=" + platform::Http::escape(key);
  r.headers = {{"Content-Type", "application/json"}};
  r.body = app::SafeJSON::data(body);
  r.sendBody = true;
  r.timeout = 60;
  return googleResult(platform::Http::send(r));
}

app::Result<Texts> googleResult(const platform::Http::Response& res) {
  if (!res.ok) return app::Error{res.error};
  Json o = app::SafeJSON::read(res.body);
  if (!o.is_object()) o = Json::object();
  if (auto e = o.find("error"); e != o.end() && e->is_object())
    return app::Error{"Google Translate: " + app::field<std::string>(*e, "message").value_or("error")};
  if (res.status == 200) {
    auto d = o.find("data");
    if (d != o.end() && d->is_object()) {
      auto tr = d->find("translations");
      if (tr != d->end() && tr->is_array() &&
          std::all_of(tr->begin(), tr->end(), [](const Json& e) { return e.is_object(); })) {
        Texts out;
        for (const auto& e : *tr) out.push_back(app::field<std::string>(e, "translatedText").value_or(""));
        return out;
      }
    }
  }
  return app::Error{"Google Translate did not answer."};
}

app::Result<Texts> device(const Texts& texts, const std::optional<std::string>& from, const std::string& to) {
  std::string source;
  if (from && !from->empty() && *from != "auto") {
    source = *from;
  } else {
    std::string all;
    for (const auto& t : texts) all += (all.empty() ? "" : " ") + t;
    source = detect(all);
  }
  if (source.substr(0, 2) == to.substr(0, 2)) return texts;
  const Pair p = availability(source, to);
  switch (p.status) {
    case Availability::unsupported:
      return app::Error{"The translation on this computer does not go from " + source + " to " + to + "."};
    case Availability::supported:
      // There are no System Settings to download them from here: the pair
      // comes with its Debian package.
      return app::Error{"Install the languages first: the package " + p.package + " (" + source + " and " + to + ")."};
    case Availability::installed: break;
  }
  return runPipeline(p.mode, texts);
}

void translate(Texts texts, std::optional<std::string> from, std::string to, std::string engine, std::string ticket) {
  platform::Global::async([texts = std::move(texts), from = std::move(from), to = std::move(to),
                           engine = std::move(engine), ticket = std::move(ticket)] {
    try {
      finishTexts(ticket, engine == "google" ? google(texts, from, to) : device(texts, from, to));
    } catch (const std::exception& e) {
      app::log(std::string("Translation failed: ") + e.what());
      finishTexts(ticket, app::Error{"The translation failed."});
    }
  });
}

}  // namespace Writing

namespace Tr {

void english(std::string text, std::string ticket) {
  platform::Global::async([text = std::move(text), ticket = std::move(ticket)] {
    auto& d = app::Dialogs::shared();
    const Writing::Pair p = Writing::availability("ar", "en");
    // No Arabic pair can be installed here (Debian packages none).
    if (p.status != Writing::Availability::installed) {
      return d.finish(ticket, failed("Arabic words need an Arabic translation language, which is not available on "
                                     "this computer - type it in English."));
    }
    auto r = runPipeline(p.mode, {text});
    if (!r) return d.finish(ticket, failed("Could not translate: " + r.error().msg));
    d.finish(ticket, {{"ok", true}, {"done", true}, {"text", r.value().at(0)}});
  });
}

}  // namespace Tr

}  // namespace ai
