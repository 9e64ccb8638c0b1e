// Opening files by kind: real files opened through the document windows'
// open under the no-window switch, with the loader wired as the program
// wires it, and page picking over a real loopback server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "app/config.h"
#include "app/dialogs.h"
#include "files/dialogs.h"
#include "files/page_pick.h"
#include "files/vector_doc.h"
#include "platform/codecs.h"
#include "platform/pdf_writer.h"
#include "platform/queues.h"
#include "platform/text.h"
#include "server/routes.h"
#include "server/server.h"
#include "tests/support/http_client.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"
#include "windows/doc_windows.h"

using namespace testing_support;
using app::Json;
using windows::DocWindows;

namespace {

int g_port = 0;
std::unique_ptr<server::Server> g_server;
std::string g_dir;

DocWindows& reg() { return DocWindows::shared(); }

bool pump(const std::function<bool()>& pred, double seconds = 30) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    platform::Main::drain();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

std::string log() { return readFile(app::G.LOG_FILE); }

std::string write(const std::string& name, const std::string& bytes) {
  std::string path = g_dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

struct Opened {
  std::optional<std::string> id, msg;
  Json doc;
};
// Opens the file as the user's Open does and waits for the answer.
Opened open(const std::string& path) {
  Opened o;
  bool done = false;
  reg().open(path, true, std::nullopt, std::nullopt, false, [&](auto id, auto msg) {
    o.id = id;
    o.msg = msg;
    done = true;
  });
  EXPECT_TRUE(pump([&] { return done; }));
  if (o.id) o.doc = reg().doc(*o.id).value_or(Json());
  return o;
}

Reply http(const std::string& method, const std::string& path, const Json& body = Json::object()) {
  return get(g_port, path, {"Content-Type: application/json"}, method, method == "GET" ? "" : body.dump());
}
Json json(const Reply& r) { return Json::parse(r.body, nullptr, false); }

// The result of a ticket, once it is done.
Json result(const std::string& ticket) {
  Json r;
  pump([&] {
    r = json(http("GET", "/result?t=" + ticket));
    return r.value("done", false);
  });
  return r;
}

std::string zlib(const std::string& text) {
  uLongf n = compressBound(text.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
  out.resize(n);
  return out;
}

const std::string DOC = R"({"format":"zar-quillbay","pages":[{"w":100}]})";

// A .vector as the page writes it: a PDF with the document as one stream.
std::string vectorFile(const std::string& docText = DOC) {
  platform::PDFWriter w;
  w.addPage("[0 0 100 100]", "0 0 m 10 10 l S", "<< >>");
  int s = w.addStream("<< /Type /Norvanta >>", zlib(docText));
  return w.document("/Norvanta " + std::to_string(s) + " 0 R", {});
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

std::string jpeg(int w, int h) {
  auto b = platform::Bitmap::make(w, h, false);
  platform::Canvas(*b).fill(0.2, 0.5, 0.8);
  return *platform::Codecs::jpeg(*b, 0.9);
}

class FilesOpen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_dir = tempDir("filesopen");
    setenv("XDG_CONFIG_HOME", (g_dir + "/config").c_str(), 1);
    g_port = freePort();
    app::StartInput in;
    in.identifier = std::string(ZQ_ID_STUDIO) + ".test";
    in.shortVersion = "1.0";
    in.tempDir = g_dir;
    in.env = {{"ZQUILL_FILES_TEST_PORT", std::to_string(g_port)}, {"ZQUILL_FILES_TEST_NOWINDOW", "1"}};
    app::G = app::makeSettings(in);
    ASSERT_TRUE(app::G.NO_WINDOW);
    platform::Main::adoptCurrentThread();
    files::Dialogs::install();
    server::installRoutes();
    g_server = std::make_unique<server::Server>();
    g_server->start();
    ASSERT_TRUE(waitForPort(g_port, 5));
  }
};

// ---------------------------------------------------------------- by kind

TEST_F(FilesOpen, EveryKindOfFileOpensOrIsRefusedWithItsSentence) {
  std::string photo = jpeg(40, 30);
  // JFIF density: units 1 (dots per inch), 300 across.
  std::string photo300 = photo;
  ASSERT_EQ(photo300.substr(6, 5), std::string("JFIF\0", 5));
  photo300[13] = 1;
  photo300[14] = 300 >> 8, photo300[15] = 300 & 255;

  std::string mkdirPath = g_dir + "/afolder.pdf";
  ::mkdir(mkdirPath.c_str(), 0700);
  std::string fifo = g_dir + "/x.pdf";
  ::mkfifo(fifo.c_str(), 0600);
  std::string huge = g_dir + "/huge.svg";
  {
    int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_EQ(::ftruncate(fd, (off_t(1) << 30) + 1), 0);  // sparse
    ::close(fd);
  }
  std::string vec = vectorFile();
  std::string plainPDF = fixture::pdf("0 0 m 50 50 l S", "<< >>", 100, 100);

  struct Row {
    std::string name;
    std::optional<std::string> bytes;  // none: made above
    std::string kind;                  // empty: refused with msg
    std::string msg;
    std::function<void(const Json&)> check;
  };
  std::vector<Row> rows = {
      {"Photo.JPG", photo300, "image", "",
       [&](const Json& d) {
         EXPECT_EQ(d["ext"], "jpg");
         EXPECT_EQ(d["b64"], platform::Text::base64(photo300));
         EXPECT_EQ(d["dpi"], 300.0);
       }},
      {"plain.jpg", photo, "image", "", [](const Json& d) { EXPECT_FALSE(d.contains("dpi")); }},
      {"big.svg", std::string(16777216, ' '), "svg", "",
       [](const Json& d) {
         EXPECT_TRUE(d.contains("b64"));
         EXPECT_FALSE(d.contains("blob"));
       }},
      {"bigger.svg", std::string(16777217, ' '), "svg", "",
       [](const Json& d) {
         EXPECT_FALSE(d.contains("b64"));
         EXPECT_EQ(d["blob"].get<std::string>().rfind("/blob/", 0), 0u);
       }},
      {"huge.svg", std::nullopt, "", "huge.svg is 1024 MB - Quill Bay opens files up to 1024 MB.", nullptr},
      {"afolder.pdf", std::nullopt, "", "Could not read afolder.pdf: Is a directory", nullptr},
      {"x.pdf", std::nullopt, "", "Could not read x.pdf: it is not a regular file", nullptr},
      {"renamed.pdf", vec, "quillbay", "",
       [&](const Json& d) {
         EXPECT_EQ(d["vector"], true);
         EXPECT_EQ(d["text"], DOC);
         EXPECT_NE(log().find("Opened renamed.pdf (" + std::to_string(vec.size()) +
                              " bytes - a .vector: its NORVANTA document, " + std::to_string(DOC.size()) + " bytes)."),
                   std::string::npos);
       }},
      {"resaved.vector", plainPDF, "pdf", "",
       [](const Json& d) {
         EXPECT_EQ(d["pages"].size(), 1u);
         EXPECT_NE(log().find("resaved.vector: a .vector another app has changed (or without its NORVANTA "
                              "document) - read as its PDF."),
                   std::string::npos);
       }},
      {"nomark.vector", "just text", "", "NORVANTA can not open .vector files (nomark.vector).", nullptr},
      {"inside.eps", plainPDF, "pdf", "", nullptr},
      {"post.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n", "",
       "post.eps is a PostScript EPS, which NORVANTA can not read. In Illustrator: File > Save As > PDF, SVG or "
       "Illustrator with 'Create PDF Compatible File' ticked - then open that.",
       nullptr},
      {"old.ai", "%!PS-Adobe-2.0\n%%Creator: Adobe Illustrator(TM) 1.0\n", "",
       "old.ai is an old Illustrator file (PostScript, before Illustrator CS) that Quill Bay can not read. In "
       "Illustrator: File > Save As > Illustrator with 'Create PDF Compatible File' ticked, or save it as SVG or PDF.",
       nullptr},
      {"nomark.pdf", "not a pdf at all", "",
       "nomark.pdf is an old Illustrator file (PostScript, before Illustrator CS) that Quill Bay can not read. In "
       "Illustrator: File > Save As > Illustrator with 'Create PDF Compatible File' ticked, or save it as SVG or PDF.",
       nullptr},
      {"README", "read me", "", "README has no file extension, so NORVANTA can not tell what it is.", nullptr},
      {"notes.txt", "notes", "", "NORVANTA can not open .txt files (notes.txt).", nullptr},
      {"doc.quillbay", R"({"format":"other"})", "", "doc.quillbay is not a NORVANTA document.", nullptr},
      {"line\nbreak.quillbay", DOC, "quillbay", "",
       [](const Json& d) {
         EXPECT_EQ(d["text"], DOC);
         EXPECT_NE(log().find("Opened line\\nbreak.quillbay (" + std::to_string(DOC.size()) + " bytes)."),
                   std::string::npos);
       }},
      {"sheet.CSV", "a,b\n1,2\n", "sheet", "", [](const Json& d) { EXPECT_EQ(d["ext"], "csv"); }},
      {"swatches.ase", "ASEF", "ase", "", [](const Json& d) { EXPECT_EQ(d["b64"], platform::Text::base64("ASEF")); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = row.bytes ? write(row.name, *row.bytes) : g_dir + "/" + row.name;
    auto start = std::chrono::steady_clock::now();
    Opened o = open(path);
    if (row.kind.empty()) {
      EXPECT_FALSE(o.id);
      EXPECT_EQ(o.msg.value_or(""), row.msg);
      // Nothing is read before the answer: no file, however large or odd, holds it up.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      continue;
    }
    ASSERT_TRUE(o.id) << o.msg.value_or("");
    EXPECT_EQ(o.doc["kind"], row.kind);
    EXPECT_EQ(o.doc["name"], row.name);
    EXPECT_EQ(o.doc["folder"], g_dir);
    EXPECT_EQ(o.doc["ok"], true);
    EXPECT_EQ(o.doc["done"], true);
    if (row.check) row.check(o.doc);
  }
  ::unlink(huge.c_str());
}

// ---------------------------------------------------------------- the .vector reader

TEST_F(FilesOpen, VectorReaderTakesOnlyTheDocumentAsWritten) {
  const std::string vec = vectorFile();
  const std::string data = zlib(DOC);
  const std::string len = "/Length " + std::to_string(data.size());
  std::string second = R"({"format":"zar-quillbay","second":true})";
  // A file with two documents: the later one counts.
  platform::PDFWriter w;
  w.addPage("[0 0 100 100]", "", "<< >>");
  int a = w.addStream("<< /Type /Norvanta >>", zlib(DOC));
  int b = w.addStream("<< /Type /Norvanta >>", zlib(second));
  std::string two = w.document("/A " + std::to_string(a) + " 0 R /B " + std::to_string(b) + " 0 R", {});
  std::string damaged = data;
  damaged[2] = static_cast<char>(damaged[2] | 0x06);  // the reserved block type
  std::string badSum = data;
  badSum.back() = static_cast<char>(badSum.back() ^ 0x55);
  auto eofEnd = vec.rfind("%%EOF");

  struct Row {
    std::string what, bytes;
    std::optional<std::string> doc;
  };
  std::vector<Row> rows = {
      {"as written", vec, DOC},
      {"two markers", two, second},
      {"stream past 1024 bytes", replaced(vec, "/Type /Norvanta", "/Type /Norvanta" + std::string(1020, ' ')),
       std::nullopt},
      {"stream just within 1024 bytes",
       replaced(vec, "/Type /Norvanta", "/Type /Norvanta" + std::string(1024 - 6 - len.size() - 5, ' ')), DOC},
      {"length before the marker", replaced(replaced(vec, len + " >>", ">>"), "<< /Type", "<< " + len + " /Type"),
       std::nullopt},
      {"indirect length", replaced(vec, len, len + " 0 R"), DOC},
      {"leading zeros", replaced(vec, len, "/Length 000" + std::to_string(data.size())), DOC},
      {"length 6", replaced(vec, len, "/Length 6"), std::nullopt},
      {"stream CR LF", replaced(vec, "stream\n", "stream\r\n"), DOC},
      {"stream and data at once", replaced(vec, "stream\n", "stream"), DOC},
      {"EOF with CR LF and NULs", vec.substr(0, eofEnd + 5) + "\r\n" + std::string(8, '\0'), DOC},
      {"EOF then a comment", vec.substr(0, eofEnd + 5) + "\n% more\n", std::nullopt},
      {"a second EOF after an update", vec + "7 0 obj\n<< >>\nendobj\n%%EOF\n", std::nullopt},
      {"wrong checksum", replaced(vec, data, badSum), DOC},
      {"damaged deflate", replaced(vec, data, damaged), std::nullopt},
      {"another program's object", vectorFile(R"({"format":"else"})"), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(files::VectorDoc::read(row.bytes), row.doc);
  }
}

TEST_F(FilesOpen, VectorInflationStopsAtTheSizeLimit) {
  // Some 100 kB that inflate to 100 MB: with a 64 MB limit no document comes
  // back and the file opens as its PDF.
  std::string text = R"({"format":"zar-quillbay","pad":")" + std::string(100 << 20, 'a') + "\"}";
  std::string vec = vectorFile(text);
  text.clear();
  auto keep = app::G.MAX_BYTES;
  app::G.MAX_BYTES = 64 << 20;
  EXPECT_FALSE(files::VectorDoc::read(vec));
  Opened o = open(write("bomb.vector", vec));
  app::G.MAX_BYTES = keep;
  ASSERT_TRUE(o.id) << o.msg.value_or("");
  EXPECT_EQ(o.doc["kind"], "pdf");
  EXPECT_NE(log().find("bomb.vector: a .vector another app has changed"), std::string::npos);
}

}  // namespace
