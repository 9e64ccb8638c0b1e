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
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <future>
#include <thread>

#include "app/config.h"
#include "app/dialogs.h"
#include "files/dialogs.h"
#include "program/wiring.h"
#include "psd/render.h"
#include "files/page_pick.h"
#include "files/previews.h"
#include "files/vector_doc.h"
#include "platform/pictures/codecs.h"
#include "platform/pdf/pdf_reader.h"
#include "platform/pictures/pdf_render.h"
#include "platform/pdf/pdf_writer.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "platform/pictures/thumbnails.h"
#include "pdf/pdf_to_svg.h"
#include "server/routes.h"
#include "server/server.h"
#include "tests/support/http_client.h"
#include "tests/support/pdf_fixture.h"
#include "tests/pdf/shading_fixtures.h"
#include "tests/support/main_loop.h"
#include "tests/support/program.h"
#include "windows/doc_windows.h"

using namespace testing_support;
using app::Json;
using windows::DocWindows;

namespace {

// The state the helpers share is filled once by SetUpTestSuite: the directory in which write puts
// its files, the loopback port that http asks, and the server listening on it. A helper called
// before that would work with port 0 and an empty directory name. Nothing here resets them between
// tests, so files, log lines and page tokens of one test are still there in the next.
int g_port = 0;
std::unique_ptr<server::Server> g_server;
std::string g_dir;

DocWindows& reg() { return DocWindows::shared(); }

// Read afresh at each call. The log is not cleared between these tests, so a check has to look for
// text holding its own file name, or an earlier test's entry could satisfy it.
std::string log() { return readFile(app::G.LOG_FILE); }

// An existing file of that name is replaced. The stream is a temporary, closed at the end of its
// statement, so the bytes are in the file before the path is returned.
std::string write(const std::string& name, const std::string& bytes) {
  std::string path = g_dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Either id is set and doc holds the registered document, or the file was refused and msg holds
// the sentence shown for it; doc then stays null.
struct Opened {
  std::optional<std::string> id, msg;
  Json doc;
};
// Opens the file as the user's Open does and waits for the answer.
Opened open(const std::string& path) {
  Opened o;
  bool done = false;
  // The callback writes into the locals above, so this function waits for it: pump runs until done
  // is set and the expectation fails if that does not happen in time.
  reg().open(path, true, std::nullopt, std::nullopt, false, [&](auto id, auto msg) {
    o.id = id;
    o.msg = msg;
    done = true;
  });
  EXPECT_TRUE(pump([&] { return done; }));
  // The document is fetched from the registry by its id. An id the registry does not know gives
  // null here, not an exception, and the caller's checks fail on that.
  if (o.id) o.doc = reg().doc(*o.id).value_or(Json());
  return o;
}

Reply http(const std::string& method, const std::string& path, const Json& body = Json::object()) {
  // A GET carries an empty body. Other methods send the JSON text, which is {} when the caller
  // gives none.
  return get(g_port, path, {"Content-Type: application/json"}, method, method == "GET" ? "" : body.dump());
}
// With exceptions turned off, a body that is not JSON gives a discarded value. Tests that may meet
// one check is_object or ok before reading members.
Json json(const Reply& r) { return Json::parse(r.body, nullptr, false); }

// The result of a ticket, once it is done.
Json result(const std::string& ticket) {
  Json r;
  // Each turn of the wait asks the server again and keeps the latest reply. The outcome of the
  // wait is not checked here, so after a time-out the caller gets the last unfinished reply and
  // its own expectations fail. The reply has to be a JSON object, since value() throws on anything
  // else.
  pump([&] {
    r = json(http("GET", "/result?t=" + ticket));
    return r.value("done", false);
  });
  return r;
}

std::string zlib(const std::string& text) {
  // compressBound gives the worst case for this length, so the output has room enough. compress2
  // then lowers n to the bytes really written, and the string is cut to that.
  uLongf n = compressBound(text.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
  out.resize(n);
  return out;
}

const std::string DOC = R"({"format":"zar-quillbay","pages":[{"w":100}]})";

// A .vector as the page writes it: a PDF with the document as one stream.
std::string vectorFile(const std::string& docText = DOC) {
  // The page gives the file something to show as an ordinary PDF when its document is not
  // accepted. The deflated text is a stream object of its own, referred to by the number addStream
  // returned.
  platform::PDFWriter w;
  w.addPage("[0 0 100 100]", "0 0 m 10 10 l S", "<< >>");
  int s = w.addStream("<< /Type /Norvanta >>", zlib(docText));
  return w.document("/Norvanta " + std::to_string(s) + " 0 R", {});
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  // Only the first occurrence is changed, and a missing one fails the test, so a row can not pass
  // on an unedited file. Text of another length shifts all bytes behind it, while offsets written
  // in the file stay as they were.
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

void be32(std::string& s, uint32_t v) {
  // Highest byte first, as PNG wants its numbers: 300 is 0x0000012C and becomes 00 00 01 2C.
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A PNG recording `perMetre` pixels per metre (unit 1) or an aspect ratio (unit 0).
std::string pngWithDensity(uint32_t perMetre, uint8_t unit) {
  auto b = platform::Bitmap::make(4, 3, false);
  platform::Canvas(*b).fill(0.5, 0.5, 0.5);
  std::string png = *platform::Codecs::png(*b);
  // The type name belongs to the body because the chunk's checksum covers type and data, while its
  // length counts the data alone: 4 + 4 + 1 = 9 bytes.
  std::string body = "pHYs";
  be32(body, perMetre);
  be32(body, perMetre);
  body += static_cast<char>(unit);
  std::string chunk;
  be32(chunk, 9);
  chunk += body;
  be32(chunk, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  // The signature takes 8 bytes and the header chunk 25 (length 4, type 4, data 13, checksum 4),
  // so 33 is the first place a further chunk may stand. It has to come before the image data.
  return png.insert(33, chunk);  // after the signature and the header chunk
}

// A 1 x 1 grey TIFF, little-endian, with XResolution 300/1 in `unit`.
std::string tiffWithResolution(uint16_t unit) {
  // The explicit length keeps the NUL, at which a plain literal would end.
  std::string t("II*\0", 4);
  auto le16 = [&](uint16_t v) { t += static_cast<char>(v & 255), t += static_cast<char>(v >> 8); };
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) t += static_cast<char>((v >> (8 * i)) & 255);
  };
  // The directory starts right after the 8-byte header.
  le32(8);
  const uint16_t n = 10;
  // 8 + 2 + 10 * 12 + 4 = 134. The two rationals take bytes 134 to 149 and the pixel is byte 150,
  // which is after + 16. A change in the number of entries has to go into n, or both offsets point
  // at the wrong bytes.
  const uint32_t after = 8 + 2 + n * 12 + 4;  // the rationals, then the pixel
  le16(n);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    le16(tag), le16(type), le32(count);
    // An entry is 12 bytes, the last four being the value or an offset to it. A single 16-bit
    // value sits in the first two of them and is padded with zeros; written as an offset it would
    // mean something else to the reader in a big-endian file only, but the padding keeps the
    // entry's size.
    if (type == 3 && count == 1) le16(static_cast<uint16_t>(value)), le16(0);
    else le32(value);
  };
  // Entries stand in rising order of their tags, as TIFF requires.
  entry(256, 3, 1, 1);           // width
  entry(257, 3, 1, 1);           // height
  entry(258, 3, 1, 8);           // bits per sample
  entry(259, 3, 1, 1);           // no compression
  entry(262, 3, 1, 1);           // black is zero
  entry(273, 4, 1, after + 16);  // strip offset
  entry(278, 3, 1, 1);           // rows per strip
  entry(279, 4, 1, 1);           // strip bytes
  entry(282, 5, 1, after);       // XResolution
  entry(296, 3, 1, unit);        // ResolutionUnit
  // No further directory follows.
  le32(0);
  // Only the first 300/1 has an entry pointing at it. The second still counts in the strip offset
  // above, so it can not be dropped alone.
  le32(300), le32(1), le32(300), le32(1);
  t += static_cast<char>(128);
  return t;
}

std::string jpeg(int w, int h) {
  auto b = platform::Bitmap::make(w, h, false);
  platform::Canvas(*b).fill(0.2, 0.5, 0.8);
  return *platform::Codecs::jpeg(*b, 0.9);
}

class FilesOpen : public ::testing::Test {
 protected:
  // Runs once, before the first test. The configuration directory is redirected before the
  // settings are made, so the tests work on their own directory and not on the user's. The
  // settings go into app::G before the program is wired, and the routes are installed before the
  // server starts, so no request meets a server without them.
  static void SetUpTestSuite() {
    g_dir = tempDir("filesopen");
    setenv("XDG_CONFIG_HOME", (g_dir + "/config").c_str(), 1);
    g_port = freePort();
    app::StartInput in;
    in.identifier = std::string(ZQ_ID_STUDIO) + ".test";
    in.shortVersion = "1.0";
    in.tempDir = g_dir;
    // The port and the no-window switch go in as environment entries, the way settings reach the
    // program from outside. The assertion on NO_WINDOW below stops the suite if the switch did not
    // take, before any document is opened.
    in.env = {{"ZQUILL_FILES_TEST_PORT", std::to_string(g_port)}, {"ZQUILL_FILES_TEST_NOWINDOW", "1"}};
    app::G = app::makeSettings(in);
    ASSERT_TRUE(app::G.NO_WINDOW);
    platform::Main::adoptCurrentThread();
    program::wire();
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
  // The density fields are patched at fixed places, which holds only if the JFIF segment comes
  // first: start marker 2, segment marker 2 and length 2 bytes put the name at 6. The version
  // takes bytes 11 and 12, the unit is byte 13, and the horizontal density is bytes 14 and 15,
  // high byte first: 300 becomes 1 and 44.
  ASSERT_EQ(photo300.substr(6, 5), std::string("JFIF\0", 5));
  photo300[13] = 1;
  photo300[14] = 300 >> 8, photo300[15] = 300 & 255;

  std::string photo1 = photo300;  // one dot per inch says nothing
  photo1[14] = 0, photo1[15] = 1;

  // EXIF's XResolution where JFIF records only an aspect ratio.
  std::string exif = std::string("Exif\0\0", 6) + tiffWithResolution(2);
  // The EXIF segment goes between the 2-byte start marker and the rest of the picture. Its length
  // field counts itself too: 6 bytes of name and 151 of TIFF make 157, so 159 is written, as 00
  // 9F.
  std::string photoExif = photo.substr(0, 2) + "\xFF\xE1" + static_cast<char>((exif.size() + 2) >> 8) +
                          static_cast<char>((exif.size() + 2) & 255) + exif + photo.substr(2);

  // A directory and a named pipe with a .pdf ending check that the loader looks at what the path
  // is before it reads. Opening a pipe without a writer for reading would normally block, which
  // the time limit in the loop would show.
  std::string mkdirPath = g_dir + "/afolder.pdf";
  ::mkdir(mkdirPath.c_str(), 0700);
  std::string fifo = g_dir + "/x.pdf";
  ::mkfifo(fifo.c_str(), 0600);
  std::string huge = g_dir + "/huge.svg";
  {
    int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    // One byte over 1 GB, the smallest size that is refused. The file is extended without writing,
    // so it takes next to no disk space.
    ASSERT_EQ(::ftruncate(fd, (off_t(1) << 30) + 1), 0);  // sparse
    ::close(fd);
  }
  std::string vec = vectorFile();
  std::string plainPDF = fixture::pdf("0 0 m 50 50 l S", "<< >>", 100, 100);

  // An empty kind marks a refusal, and msg is then compared word for word. Otherwise kind must
  // match, and check, if there is one, looks at the rest of the document. Some checks refer to
  // locals of the test, so the rows must not outlive it.
  struct Row {
    std::string name;
    std::optional<std::string> bytes;  // none: made above
    std::string kind;                  // empty: refused with msg
    std::string msg;
    std::function<void(const Json&)> check;
  };
  // In several rows the content wins over the ending: renamed.pdf holds a .vector and opens as
  // quillbay, and inside.eps holds a PDF and opens as pdf. A density is reported only where the
  // file states a real one, in dots per inch: the 300 per centimetre of scan_cm.tiff becomes 300 *
  // 2.54 = 762.
  std::vector<Row> rows = {
      {"Photo.JPG", photo300, "image", "",
       [&](const Json& d) {
         EXPECT_EQ(d["ext"], "jpg");
         // The document carries the file's own bytes, not a picture encoded anew.
         EXPECT_EQ(d["b64"], platform::Text::base64(photo300));
         EXPECT_EQ(d["dpi"], 300.0);
       }},
      {"plain.jpg", photo, "image", "", [](const Json& d) { EXPECT_FALSE(d.contains("dpi")); }},
      {"exif.jpeg", photoExif, "image", "", [](const Json& d) { EXPECT_EQ(d["dpi"], 300.0); }},
      {"one.jpg", photo1, "image", "", [](const Json& d) { EXPECT_FALSE(d.contains("dpi")); }},
      {"scan.png", pngWithDensity(11811, 1), "image", "",
       [](const Json& d) { EXPECT_NEAR(d["dpi"].get<double>(), 300.0, 0.01); }},
      {"ratio.png", pngWithDensity(11811, 0), "image", "", [](const Json& d) { EXPECT_FALSE(d.contains("dpi")); }},
      {"scan.tif", tiffWithResolution(2), "image", "", [](const Json& d) { EXPECT_EQ(d["dpi"], 300.0); }},
      {"scan_cm.tiff", tiffWithResolution(3), "image", "", [](const Json& d) { EXPECT_EQ(d["dpi"], 762.0); }},
      {"big.svg", std::string(16777216, ' '), "svg", "",
       [](const Json& d) {
         // 16777216 bytes, 16 MB, is the largest file that still travels inside the document as
         // base64. The next row has one byte more and is handed out by a /blob/ address instead.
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
         // The log line gives two sizes, that of the whole file and that of the document text
         // after inflating, so both are worked out from the inputs here.
         EXPECT_NE(log().find("Opened renamed.pdf (" + std::to_string(vec.size()) +
                              " bytes - a .vector: its NORVANTA document, " + std::to_string(DOC.size()) + " bytes)."),
                   std::string::npos);
       }},
      {"resaved.vector", plainPDF, "pdf", "",
       [](const Json& d) {
         // Without a document stream the .vector ending does not lead to a refusal: the file is
         // read as the PDF it also is, and the log says why.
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
         // The line break in the name appears in the log as a backslash and an n, so a file name
         // can not start a log line of its own.
         EXPECT_NE(log().find("Opened line\\nbreak.quillbay (" + std::to_string(DOC.size()) + " bytes)."),
                   std::string::npos);
       }},
      {"sheet.CSV", "a,b\n1,2\n", "sheet", "", [](const Json& d) { EXPECT_EQ(d["ext"], "csv"); }},
      {"swatches.ase", "ASEF", "ase", "", [](const Json& d) { EXPECT_EQ(d["b64"], platform::Text::base64("ASEF")); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows without bytes name a path that was made above, so nothing is written for them; writing
    // would replace the sparse file, or block on the pipe.
    std::string path = row.bytes ? write(row.name, *row.bytes) : g_dir + "/" + row.name;
    // The clock starts after the file is written, so the limit below covers the opening alone.
    auto start = std::chrono::steady_clock::now();
    Opened o = open(path);
    if (row.kind.empty()) {
      EXPECT_FALSE(o.id);
      EXPECT_EQ(o.msg.value_or(""), row.msg);
      // Nothing is read before the answer: no file, however large or odd, holds it up.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      continue;
    }
    // The checks below need a document, so a refusal ends the test here and shows its sentence.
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
  // The length entry exactly as it stands in the file. The rows below find and change it by this
  // text, so it has to follow the way the writer spells it.
  const std::string len = "/Length " + std::to_string(data.size());
  std::string second = R"({"format":"zar-quillbay","second":true})";
  // A file with two documents: the later one counts.
  platform::PDFWriter w;
  w.addPage("[0 0 100 100]", "", "<< >>");
  int a = w.addStream("<< /Type /Norvanta >>", zlib(DOC));
  int b = w.addStream("<< /Type /Norvanta >>", zlib(second));
  std::string two = w.document("/A " + std::to_string(a) + " 0 R /B " + std::to_string(b) + " 0 R", {});
  std::string damaged = data;
  // Byte 2 is the first one after the two-byte zlib header. Its lowest bit is the final flag and
  // the next two are the block type, so setting both with 0x06 gives type 3, at which inflating
  // must fail.
  damaged[2] = static_cast<char>(damaged[2] | 0x06);  // the reserved block type
  std::string badSum = data;
  // The last byte belongs to the checksum at the end of the zlib data. The exclusive or is certain
  // to change it, and the row that uses it still expects the document: a wrong sum alone does not
  // lose a drawing.
  badSum.back() = static_cast<char>(badSum.back() ^ 0x55);
  // The last end marker of the file. Rows that replace the tail keep its five characters with
  // eofEnd + 5 and put their own bytes behind.
  auto eofEnd = vec.rfind("%%EOF");
  // Inflating a thousand times over: more than the first room given.
  const std::string flat = R"({"format":"zar-quillbay","pad":")" + std::string(4 << 20, 'a') + "\"}";

  // No doc means that the reader has to answer with nothing, so that the file would go on as an
  // ordinary PDF.
  struct Row {
    std::string what, bytes;
    std::optional<std::string> doc;
  };
  // The row just within the limit pads by what 1024 leaves after the 6 letters of stream, the
  // length entry and 5 bytes of separators. The row past it pads by 1020, so the 4 bytes left can
  // not hold the word. After the end marker, line ends and NULs are accepted, while a comment or
  // an appended update means that the file is no longer as written.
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
      {"inflating a thousand times over", vectorFile(flat), flat},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(files::VectorDoc::read(row.bytes), row.doc);
  }
}

namespace {
// Raw DEFLATE blocks of text, not final and ending on a byte boundary, so
// that pieces made apart can follow each other in one stream.
std::string deflatePiece(const std::string& text) {
  z_stream z{};
  // Negative window bits give raw deflate data, without the zlib header and checksum, which could
  // not stand in the middle of a joined stream.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // The bound is meant for a finished stream. The 64 extra bytes leave room for what the flush
  // adds.
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // A full flush ends on a byte boundary and forgets the text so far, so no piece refers back into
  // an earlier one. That is what lets one piece be repeated, or follow any other. The stream is
  // never finished, so no final block appears either.
  deflate(&z, Z_FULL_FLUSH);
  // avail_out is the room left over; the rest is what was written.
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// A document of `megabytes` MB in some thousandth of that: a header, the
// same megabyte of padding over and over, and the end, framed as zlib data
// (the checksum is left at zero, which the reader ignores).
std::string zlibBomb(int megabytes) {
  // One megabyte is compressed once and its result appended for each megabyte wanted, so making
  // the bomb costs neither the time nor the memory of its full size.
  const std::string pad = deflatePiece(std::string(1 << 20, 'a'));
  std::string z = "\x78\xda" + deflatePiece(R"({"format":"zar-quillbay","pad":")");
  for (int i = 0; i < megabytes; ++i) z += pad;
  z += deflatePiece("\"}");
  // Its first bit marks it as final, so the inflater sees a proper end. The explicit length keeps
  // the zero byte.
  z += std::string("\x03\x00", 2);  // an empty final block
  z += std::string(4, '\0');
  return z;
}

// The peak resident memory of this process since the last reset.
long peakKB() {
  // Linux gives the peak in kB behind the name VmHWM. The 6 skips that name and its colon, and
  // stol passes over the blanks; -1 says that the line is not there.
  std::string status = readFile("/proc/self/status");
  auto at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}
// Writing 5 makes the kernel set the peak back to the memory now resident, so a later reading
// tells of what came after this call.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Sanitizer builds hold freed memory back for a while and carry shadow
// memory: there only what a request adds is counted.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The call to __has_feature stands in an inner condition because a compiler that does not know it
// could not parse it next to the defined test.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif
}  // namespace

TEST_F(FilesOpen, VectorBombsStopAtWhatADrawingCanHold) {
  // The bound: a ratio to the file's size between a floor and a cap.
  EXPECT_EQ(files::VectorDoc::bound(1000), files::VectorDoc::FLOOR);
  // A 1 MB file lies between the two ends, so the ratio decides: RATIO times 2^20 bytes. The 1000
  // bytes before it fall to the floor and the 1 GB after it runs into the cap.
  EXPECT_EQ(files::VectorDoc::bound(1 << 20), files::VectorDoc::RATIO << 20);
  EXPECT_EQ(files::VectorDoc::bound(std::size_t(1) << 30), files::VectorDoc::CAP);

  // Some 900 kB that inflate to 900 MB, once behind a page (it opens as
  // that PDF) and once with no page at all (nothing can be read).
  const std::string z = zlibBomb(900);
  platform::PDFWriter paged;
  paged.addPage("[0 0 100 100]", "0 0 m 10 10 l S", "<< >>");
  int s = paged.addStream("<< /Type /Norvanta >>", z);
  const std::string withPage = paged.document("/Norvanta " + std::to_string(s) + " 0 R", {});
  platform::PDFWriter bare;
  // A page tree without pages. It and the stream are added first because the catalog has to name
  // their object numbers; the catalog's own number then goes to bytes.
  int pages = bare.add("<< /Type /Pages /Kids [] /Count 0 >>");
  s = bare.addStream("<< /Type /Norvanta >>", z);
  const std::string noPage = bare.bytes(bare.add("<< /Type /Catalog /Pages " + std::to_string(pages) +
                                                 " 0 R /Norvanta " + std::to_string(s) + " 0 R >>"));
  // Makes sure that the input is small, under 1 MB for the 900 MB it inflates to. Otherwise the
  // memory measured below could come from the file's size and not from inflating it.
  ASSERT_GT(withPage.size(), 800000u);
  ASSERT_LT(withPage.size(), 1000000u);

  struct Row {
    std::string name, bytes, kind, msg;
  };
  for (const Row& row : std::vector<Row>{
           {"paged-bomb.vector", withPage, "pdf", ""},
           {"bare-bomb.vector", noPage, "",
            "bare-bomb.vector could not be read as a PDF (damaged or password protected)."},
       }) {
    SCOPED_TRACE(row.name);
    const std::string path = write(row.name, row.bytes);
    // The file has not been opened through the windows, and /reread refuses paths that were not
    // granted.
    app::Dialogs::shared().grant(path);
    // Set back just before the request, so memory used by earlier tests or for building the bombs,
    // if given back since, does not count. The server runs in this process, so its work shows in
    // the same figure.
    resetPeak();
    const long before = peakKB();
    auto t0 = std::chrono::steady_clock::now();
    Reply r = http("POST", "/reread", {{"path", path}});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long peak = peakKB();
    std::printf("%s: %.2f s, peak %ld MB (from %ld MB), reply %zu bytes\n", row.name.c_str(), seconds, peak >> 10,
                before >> 10, r.body.size());
    Json d = json(r);
    ASSERT_TRUE(d.is_object()) << r.body.substr(0, 200);
    // A text member would mean that the inflated document was taken over.
    EXPECT_FALSE(d.contains("text"));
    if (row.msg.empty()) {
      EXPECT_EQ(d["ok"], true);
      EXPECT_EQ(d["kind"], row.kind);
    } else {
      EXPECT_EQ(d, Json({{"ok", false}, {"done", true}, {"msg", row.msg}}));
    }
    EXPECT_LT(r.body.size(), 1u << 20);
    // Bounds of the hostile-file table, generous for a debug build under load.
    EXPECT_LT(seconds, 10.0);
    // 300 << 10 is 307200 kB, or 300 MB, a third of what the stream would inflate to. An ordinary
    // build is held to the whole peak, a sanitizer build to the growth since the request began.
    EXPECT_LT(SANITIZED ? peak - before : peak, 300L << 10);
  }
  EXPECT_NE(log().find("paged-bomb.vector: a .vector another app has changed"), std::string::npos);
}

// ---------------------------------------------------------------- page picking

// Three pages: turned a quarter, with UserUnit 2 and an image drawn directly
// and through a form, and with UserUnit 0. `fill` paints page 2 dark.
std::string threePages(bool fill = false) {
  fixture::Doc d;
  d.objects["img"] = {
      "<< /Type /XObject /Subtype /Image /Width 500 /Height 400 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 >>",
      std::string(200000, '\x80')};
  // A comment that does not compress, so the form weighs some kilobytes.
  std::string form = "q 10 0 0 10 0 0 cm /Im Do Q\n%";
  // A fixed generator gives the same bytes in each run, and unsigned overflow is defined to wrap.
  // The characters run from ! (33) to z (33 + 89 = 122), so no line end can close the comment
  // early and turn the rest into drawing commands.
  for (unsigned x = 1, i = 0; i < 30000; ++i) form += static_cast<char>('!' + (x = x * 1103515245 + 12345) % 90);
  form += "\n";
  d.objects["form"] = {
      "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Im @img >> >> >>", form};
  d.pages.push_back({"0 0 0 rg 0 0 50 50 re f", "<< >>", "/Rotate 90", 200, 100});
  // The dark square is painted after the image and the form, so it covers both.
  d.pages.push_back({"q 100 0 0 100 0 0 cm /Im Do Q /Fm Do" + std::string(fill ? " 0 g 0 0 100 100 re f" : ""),
                     "<< /XObject << /Im @img /Fm @form >> >>", "/UserUnit 2", 100, 100});
  d.pages.push_back({"0 0 m 100 50 l S", "<< >>", "/UserUnit 0", 100, 50});
  return fixture::pdf(d);
}

int longerSide(const std::string& jpegBytes, int* w = nullptr, int* h = nullptr) {
  int a = 0, b = 0;
  platform::Codecs::size(jpegBytes, a, b);
  if (w) *w = a;
  if (h) *h = b;
  return std::max(a, b);
}

// Grey level 0...255 of a pixel of a decoded thumbnail.
int grey(const platform::Bitmap& b, int x, int y) {
  // Four bytes per pixel, and rows lie stride bytes apart, which need not be four times the width.
  // The average does not depend on the order of the colours.
  const uint8_t* p = b.data() + static_cast<std::size_t>(y) * b.stride() + 4 * x;
  return (p[0] + p[1] + p[2]) / 3;
}

TEST_F(FilesOpen, MultiPagePDFAnswersWithItsPageListAndThumbnails) {
  const std::string bytes = threePages();
  const std::string path = write("three.pdf", bytes);
  Opened o = open(path);
  ASSERT_TRUE(o.id) << o.msg.value_or("");
  Json d = json(http("GET", "/doc?id=" + *o.id));
  EXPECT_EQ(d["kind"], "pdf");
  EXPECT_EQ(d["count"], 3);
  EXPECT_EQ(d["size"], bytes.size());
  // Sizes are given as the page is seen. Page 1 is 200 x 100 turned a quarter, so 100 x 200. Page
  // 2 is 100 x 100 at two units each, so 200 x 200. On page 3 a UserUnit of 0 counts as 1, which
  // leaves 100 x 50.
  EXPECT_EQ(d["pw"], Json({100.0, 200.0, 100.0}));
  EXPECT_EQ(d["ph"], Json({200.0, 200.0, 50.0}));
  // In millions of pixels: 500 * 400 = 200000, or 0.2.
  EXPECT_EQ(d["mp"], Json({0.0, 0.2, 0.0}));  // the image once, though drawn twice
  // Coded lengths, as the file holds them: page 2's contents and its form.
  auto doc = platform::PDFDocument::open(bytes);
  auto page2 = doc->page(2).value();
  // Worked out from the lengths in the file because the fixture may code its streams. The image is
  // not part of this sum.
  long long coded = *page2.dict().get("Contents").dict().get("Length").integer() +
                    *page2.resources().get("XObject").get("Fm").dict().get("Length").integer();
  // Guards the comparison below: if the form shrank to nothing, page 2 would show 0 like its
  // neighbours and the check would prove little.
  EXPECT_GT(coded / 1024, 10);
  // Whole kilobytes, rounded down, so the few bytes of pages 1 and 3 give 0.
  EXPECT_EQ(d["kb"], Json({0, coded / 1024, 0}));
  EXPECT_EQ(d["byQuillBay"], false);
  // Nothing is converted yet. The answer has the list and a token in pick, by which thumbnails and
  // the later read refer to the file.
  EXPECT_FALSE(d.contains("pages"));
  const std::string t = d["pick"];
  EXPECT_NE(
      log().find("Opened three.pdf (" + std::to_string(bytes.size()) + " bytes, 3 pages - which ones: the page asks)."),
      std::string::npos);
  write("three.ai", bytes);
  ASSERT_TRUE(open(g_dir + "/three.ai").id);
  EXPECT_NE(log().find("Opened three.ai (" + std::to_string(bytes.size()) + " bytes, 3 artboards - which ones"),
            std::string::npos);

  // Sizes: limited to 48...640, 320 when missing.
  struct Size {
    std::string query;
    int side;
  };
  // A number outside the range is moved to the nearer end, 20 to 48 and 2000 to 640, while a
  // missing or unreadable one falls back to 320.
  for (const Size& s : std::vector<Size>{{"&px=20", 48}, {"&px=2000", 640}, {"", 320}, {"&px=abc", 320}}) {
    SCOPED_TRACE(s.query);
    Reply r = http("GET", "/pick/thumb?t=" + t + "&n=2" + s.query);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "image/jpeg");
    EXPECT_EQ(r.header("cache-control"), "max-age=600");
    EXPECT_EQ(longerSide(r.body), s.side);
  }
  // Pages count from 1 to 3 here. Zero, one past the end, no number and a word all get the same
  // refusal, with no default page as there is a default size.
  for (std::string q : {"&n=0", "&n=4", "", "&n=x"}) {
    Reply r = http("GET", "/pick/thumb?t=" + t + q);
    EXPECT_EQ(r.status, 404) << q;
    EXPECT_EQ(r.body, "no such page");
  }
  // The turned page comes upright: its square in the top left.
  Reply turned = http("GET", "/pick/thumb?t=" + t + "&n=1&px=320");
  int w = 0, h = 0;
  longerSide(turned.body, &w, &h);
  // The upright page is 100 x 200, so a longer side of 320 scales it by 1.6 to 160 x 320.
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 320);
  auto bmp = platform::Codecs::decode(turned.body, {});
  ASSERT_TRUE(bmp);
  // The 50-unit square becomes 80 x 80 pixels. A quarter turn clockwise brings it from the bottom
  // left to the top left, so (10, 10) is dark while points further down and to the right are still
  // paper.
  EXPECT_LT(grey(bmp->image, 10, 10), 60);
  EXPECT_GT(grey(bmp->image, 10, 300), 200);
  EXPECT_GT(grey(bmp->image, 150, 10), 200);

  // A file changed on disk draws anew, from its new bytes.
  std::string before = http("GET", "/pick/thumb?t=" + t + "&n=2&px=64").body;
  write("three.pdf", threePages(true));
  // The modification time is moved a minute ahead, so the change shows even if both writes fall
  // into one tick of the file system's clock. The access time is left as it is.
  struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 60, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), later, 0);
  // The same token, page and size as before, so a drawing kept from the first request would be
  // returned if the file's change went unnoticed.
  std::string after = http("GET", "/pick/thumb?t=" + t + "&n=2&px=64").body;
  auto b1 = platform::Codecs::decode(before, {}), b2 = platform::Codecs::decode(after, {});
  ASSERT_TRUE(b1 && b2);
  // The image is 0x80, or 128, throughout. The margin allows for what JPEG loses.
  EXPECT_NEAR(grey(b1->image, 2, 2), 128, 16);  // the grey image
  EXPECT_LT(grey(b2->image, 2, 2), 60);
}

TEST_F(FilesOpen, NoMoreThanThreeThumbnailsRenderAtOnce) {
  const std::string path = write("gate.pdf", threePages());
  // Called directly, without a window: the last argument asks for the page list, so the answer
  // carries a token in place of converted pages.
  Json d = files::Dialogs::load(path, std::nullopt, true);
  const std::string t = d["pick"];
  std::vector<std::future<int>> asks;
  for (int i = 0; i < 18; ++i)
    asks.push_back(std::async(std::launch::async, [t, i] {
      // Each request has its own size, 100 to 117, so none can be answered with a drawing kept for
      // another and all 18 have to render.
      return http("GET", "/pick/thumb?t=" + t + "&n=" + std::to_string(i % 3 + 1) + "&px=" + std::to_string(100 + i))
          .status;
    }));
  // Collecting the answers waits for all threads, so the peak is read once the rendering is over.
  for (auto& a : asks) EXPECT_EQ(a.get(), 200);
  EXPECT_GE(files::PagePick::peakRenders(), 1);
  EXPECT_LE(files::PagePick::peakRenders(), files::PagePick::GATE);
}

TEST_F(FilesOpen, ThumbnailsDrawFromTheDocumentKeptWithTheirToken) {
  const std::string path = write("kept.pdf", threePages());
  Json d = files::Dialogs::load(path, std::nullopt, true);
  const std::string t = d["pick"];
  // The counter is not set back between tests, so only the difference from here tells of these
  // requests.
  const long long before = files::PagePick::documentOpens();
  std::vector<std::future<int>> asks;
  for (int i = 0; i < 24; ++i)
    asks.push_back(std::async(std::launch::async, [t, i] {
      // Again each size is different, so 24 drawings are really made from the kept documents.
      return http("GET", "/pick/thumb?t=" + t + "&n=" + std::to_string(i % 3 + 1) + "&px=" + std::to_string(60 + i))
          .status;
    }));
  for (auto& a : asks) EXPECT_EQ(a.get(), 200);
  // 24 drawings, the file opened once per render that ran at the same time.
  EXPECT_GE(files::PagePick::documentOpens() - before, 1);
  EXPECT_LE(files::PagePick::documentOpens() - before, files::PagePick::GATE);
  EXPECT_GE(files::PagePick::documentsHeld(), 1);
  // Reading the picked pages ends the picker: its documents go.
  Json r = json(http("POST", "/pick/read", {{"t", t}, {"pages", {1}}}));
  ASSERT_TRUE(r.contains("ticket"));
  // Checked before the result is fetched: the documents have to be gone by the time the request is
  // answered, not at some point during the read.
  EXPECT_EQ(files::PagePick::documentsHeld(), 0);
  // The picker no longer holding a document is one thing; this shows that nobody else still holds
  // one either, so the memory is really given back.
  EXPECT_EQ(platform::PdfRender::Document::alive(), 0);
  EXPECT_EQ(result(r["ticket"])["ok"], true);
  // A token pushed out by newer ones takes its documents along.
  Json again = files::Dialogs::load(path, std::nullopt, true);
  const std::string u = again["pick"];
  EXPECT_EQ(http("GET", "/pick/thumb?t=" + u + "&n=2&px=99").status, 200);
  EXPECT_EQ(files::PagePick::documentsHeld(), 1);
  // Each call makes a newer token for the same path, and TOKENS of them are enough to push u out,
  // with no request naming u at all.
  for (std::size_t i = 0; i < files::PagePick::TOKENS; ++i) files::PagePick::token(path);
  EXPECT_EQ(files::PagePick::documentsHeld(), 0);
  EXPECT_EQ(platform::PdfRender::Document::alive(), 0);
}

TEST_F(FilesOpen, PickedPagesAreReadAndMarkTheirDocument) {
  const std::string path = write("pick.pdf", threePages());
  Opened o = open(path);
  ASSERT_TRUE(o.id);
  const std::string t = o.doc["pick"];

  // The pages are asked for out of order and have to come back in that order, each with its number
  // in the file. Passing the id lets the read note the choice in the open document.
  Json r = result(json(http("POST", "/pick/read", {{"t", t}, {"pages", {3, 1}}, {"id", *o.id}}))["ticket"]);
  ASSERT_EQ(r["ok"], true) << r.dump();
  ASSERT_EQ(r["pages"].size(), 2u);
  EXPECT_EQ(r["pages"][0]["n"], 3);
  EXPECT_EQ(r["pages"][1]["n"], 1);
  EXPECT_EQ(r["picked"], Json({3, 1}));
  EXPECT_EQ(reg().doc(*o.id).value()["picked"], Json({3, 1}));

  // A stopped read answers cancelled and leaves the document as it was.
  std::string ticket = app::Dialogs::shared().ticket();
  // Stopped before the read begins, so the outcome does not depend on timing.
  app::Dialogs::shared().stop(ticket);
  files::PagePick::read(t, {2}, ticket, *o.id);
  EXPECT_EQ(result(ticket), Json({{"ok", true}, {"done", true}, {"cancelled", true}}));
  EXPECT_EQ(reg().doc(*o.id).value()["picked"], Json({3, 1}));

  Json none = result(json(http("POST", "/pick/read", {{"t", t}, {"pages", Json::array()}}))["ticket"]);
  EXPECT_EQ(none["msg"], "No pages picked.");

  // Twenty-four newer tokens push the first one out.
  for (int i = 0; i < 24; ++i) files::Dialogs::load(path, std::nullopt, true);
  // A token that has gone gets the same answer as a page that does not exist; the read below says
  // in words that the file has to be opened again.
  Reply gone = http("GET", "/pick/thumb?t=" + t + "&n=1");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "no such page");
  Json stale = result(json(http("POST", "/pick/read", {{"t", t}, {"pages", {1}}}))["ticket"]);
  EXPECT_EQ(stale,
            Json({{"ok", false}, {"done", true}, {"msg", "That file is not open here any more - open it again."}}));
  // Cancelling a ticket nobody knows is not an error, so a page may cancel late.
  EXPECT_EQ(json(http("POST", "/pick/cancel", {{"ticket", "none"}})), Json({{"ok", true}}));
}

TEST_F(FilesOpen, ConversionStagesPageLimitAndMaker) {
  fixture::Doc many;
  // One page more than are converted, so the 60 below comes from the limit and not from the file.
  for (int i = 0; i < 61; ++i) many.pages.push_back({"0 0 m 10 10 l S", "<< >>", "", 100, 100});
  // The producer entry is reached through the catalog. With it byQuillBay has to be true, while
  // the three-page fixture, which has none, gives false.
  many.objects["info"] = {"<< /Producer (ZAR Quill Bay) >>"};
  many.catalogExtra = "/Made @info";
  const std::string path = write("many.pdf", fixture::pdf(many));
  std::string ticket = app::Dialogs::shared().ticket();
  Json d = files::Dialogs::load(path, ticket, false);
  EXPECT_EQ(d["pages"].size(), 60u);
  EXPECT_EQ(d["byQuillBay"], true);
  Json progress = app::Dialogs::shared().result(ticket);
  EXPECT_EQ(progress["s"], "Reading page 60 of 60");  // no picture step
  // Progress is reported as a page begins: 59 of 60 pages are done and the pages together take
  // 0.85 of the whole, which makes about 0.836.
  EXPECT_DOUBLE_EQ(progress["p"].get<double>(), 59 * 0.85 / 60);

  const std::string three = write("stages.ai", threePages());
  ticket = app::Dialogs::shared().ticket();
  d = files::Dialogs::load(three, ticket, false, std::vector<int>{2});
  EXPECT_EQ(d["picked"], Json({2}));
  // Page 2 draws its image directly and once more through the form, but it is read as one picture.
  EXPECT_EQ(d["pics"].size(), 1u);
  progress = app::Dialogs::shared().result(ticket);
  // With pictures to read, a further stage follows the pages, at 0.86 and so just past their
  // share.
  EXPECT_EQ(progress["s"], "Reading 1 picture");
  EXPECT_EQ(progress["p"], 0.86);
  ticket = app::Dialogs::shared().ticket();
  d = files::Dialogs::load(three, ticket, false, std::vector<int>{3, 1});
  EXPECT_EQ(d["picked"], Json({3, 1}));
  // The sentence has the page's own number first and its place among the picked ones after it.
  // Neither page 3 nor page 1 has a picture, so no later stage replaces it. An .ai file speaks of
  // artboards.
  EXPECT_EQ(app::Dialogs::shared().result(ticket)["s"], "Reading artboard 1 (2 of 2)");
}

TEST_F(FilesOpen, RereadServesOnlyGrantedFiles) {
  const std::string path = write("again.pdf", threePages());
  // A path that was never opened and a file that has gone get the same sentence, so the answer
  // does not tell whether an ungranted file exists.
  const Json refused = {{"ok", false}, {"msg", "Revert: the saved file is not there any more (moved or deleted)."}};
  EXPECT_EQ(json(http("POST", "/reread", {{"path", path}})), refused);  // never opened
  // Opening the file is what grants its path to the requests that follow.
  ASSERT_TRUE(open(path).id);
  Json all = json(http("POST", "/reread", {{"path", path}}));
  EXPECT_EQ(all["pages"].size(), 3u);  // no page list: it converts
  Json some = json(http("POST", "/reread", {{"path", path}, {"pages", {2}}}));
  EXPECT_EQ(some["picked"], Json({2}));
  ::unlink(path.c_str());
  EXPECT_EQ(json(http("POST", "/reread", {{"path", path}})), refused);
}

TEST_F(FilesOpen, PhotoshopFilesGoThroughTheirReader) {
  const std::string bytes = readFile(std::string(ZQ_FIXTURES) + "/psd/gimp-rgb8.psd");
  ASSERT_FALSE(bytes.empty());
  // The expected values come from the reader itself with the same size limit. So this checks that
  // its answer reaches the document unchanged, not that the picture is right.
  const psd::Page page = psd::page(bytes, 6000, {});
  Opened o = open(write("layers.psd", bytes));
  ASSERT_TRUE(o.id) << o.msg.value_or("");
  EXPECT_EQ(o.doc["mime"], "image/png");
  EXPECT_EQ(o.doc["psd"]["how"], page.info["how"]);
  EXPECT_EQ(o.doc["psd"]["w"], page.info["w"]);
  EXPECT_EQ(o.doc["b64"], platform::Text::base64(page.png));
  const std::string logged = "Opened layers.psd (" + std::to_string(bytes.size()) + " bytes, PSD " +
                             page.info["how"].get<std::string>() + ", ";
  EXPECT_NE(log().find(logged), std::string::npos);
  // A .psb the reader refuses is refused with the reader's words; a .psd
  // that is really a picture opens as that picture.
  std::string why;
  // The reader's own words for these bytes are fetched first, so the test does not repeat a
  // sentence that may be reworded. The check after it makes sure that the reader did refuse.
  try {
    psd::page("not psd", 6000, {});
  } catch (const psd::Bad& bad) {
    why = bad.msg;
  }
  ASSERT_FALSE(why.empty());
  EXPECT_EQ(open(write("big.psb", "not psd")).msg.value_or(""), "big.psb could not be read as a PSD (" + why + ").");
  std::string png = *platform::Codecs::png(*platform::Bitmap::make(3, 2, true));
  Opened plain = open(write("flat.psd", png));
  ASSERT_TRUE(plain.id);
  // The content decides again: a PNG named .psd never becomes a Photoshop document.
  EXPECT_FALSE(plain.doc.contains("psd"));
  EXPECT_EQ(plain.doc["kind"], "image");
}

// Sixty pages of every shading, mask and blend fixture in turn, each with
// text in two fonts that every page shares, and one picture every page
// shows.
std::string sixtyPages() {
  fixture::Doc out;
  out.objects["helv"] = {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
  out.objects["times"] = {"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"};
  // Four pixels of three bytes make the 12 given as the length, which is needed because the data
  // holds zero bytes.
  out.objects["photo"] = {"<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                          "/BitsPerComponent 8 >>",
                          std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00", 12)};
  const auto fixtures = shading_fixtures::all();
  const std::regex ref("@(\\w+)");
  for (int n = 0; out.pages.size() < 60; ++n) {
    const auto& f = fixtures[size_t(n) % fixtures.size()];
    // Fixtures come round more than once and may use the same object names, so each turn gets its
    // own prefix: in turn 2 a reference @a becomes @f2_a, and the object is stored as f2_a to
    // match.
    const std::string own = "@f" + std::to_string(n) + "_$1";
    for (const auto& [name, o] : f.doc.objects)
      out.objects["f" + std::to_string(n) + "_" + name] = {std::regex_replace(o.dict, ref, own), o.stream};
    for (const auto& p : f.doc.pages) {
      // The last fixture may have more pages than are still wanted. The outer loop then ends by
      // its own condition.
      if (out.pages.size() == 60) break;
      fixture::Page q = p;
      // The fonts and the picture are added outside the renaming, so @helv, @times and @photo stay
      // the same objects on every page.
      q.content = "BT /Fa 9 Tf 4 4 Td (Page " + std::to_string(out.pages.size() + 1) + " " + f.name +
                  ") Tj /Fb 7 Tf 0 10 Td (Shared fonts, read once) Tj ET q 10 0 0 10 180 80 cm /Ph Do Q " +
                  std::regex_replace(p.content, ref, own);
      // The first two characters, the opening << of the dictionary, are cut off because a new
      // opening with the fonts is put in front below.
      std::string rest = std::regex_replace(p.resources.substr(2), ref, own);
      // A dictionary must not have the same key twice, so an existing /XObject entry is extended
      // just behind its opening (/XObject << is 11 characters) and a new one is made only where
      // there is none.
      if (auto at = rest.find("/XObject <<"); at != std::string::npos) rest.insert(at + 11, " /Ph @photo");
      else rest = " /XObject << /Ph @photo >>" + rest;
      q.resources = "<< /Font << /Fa @helv /Fb @times >>" + rest;
      out.pages.push_back(q);
    }
  }
  return fixture::pdf(out);
}

TEST_F(FilesOpen, PagesReadOnEveryCoreAnswerAsOnePageAfterAnother) {
  // The pgf manual too, where installed: sixty pages of text in many fonts.
  std::vector<std::string> paths = {write("sixty.pdf", sixtyPages())};
  const char* manual = "/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf";
  // The manual is taken only where it can be read; elsewhere the test runs with the made file
  // alone.
  if (::access(manual, R_OK) == 0) paths.push_back(write("manual.pdf", readFile(manual)));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    Opened o = open(path);
    ASSERT_TRUE(o.id) << o.msg.value_or("");
    // The setting holds for the whole process, so it is put back to 0 before the second request,
    // which also leaves it so for later tests. The earlier open granted the path to both requests.
    pdf::PDFToSVG::useCores(1);
    Reply one = http("POST", "/reread", {{"path", path}});
    pdf::PDFToSVG::useCores(0);
    Reply all = http("POST", "/reread", {{"path", path}});
    Json d = json(one);
    ASSERT_TRUE(d.is_object()) << one.body.substr(0, 200);
    ASSERT_EQ(d["ok"], true) << one.body.substr(0, 200);
    ASSERT_EQ(d["pages"].size(), 60u);
    // Pages finished at different times still have to stand in the order of the file.
    for (size_t i = 0; i < 60; ++i) EXPECT_EQ(d["pages"][i]["n"], i + 1);
    EXPECT_NE(d["pages"][59]["svg"].get<std::string>().find("<text"), std::string::npos);
    EXPECT_FALSE(d["pics"].empty());
    EXPECT_EQ(one.body.size(), all.body.size());
    // Compared as a truth value, so a failure prints the first differing place and not two whole
    // documents. Giving mismatch both ends keeps it within the shorter answer.
    EXPECT_TRUE(one.body == all.body) << "the answers differ from byte "
                                      << std::mismatch(one.body.begin(), one.body.end(), all.body.begin(),
                                                       all.body.end()).first - one.body.begin();
  }
}

// ---------------------------------------------------------------- preview head and cover

std::string png(int w, int h, double r, double g, double b) {
  auto bmp = platform::Bitmap::make(w, h, true);
  platform::Canvas(*bmp).fill(r, g, b);
  return *platform::Codecs::png(*bmp);
}

TEST_F(FilesOpen, PreviewGoesIntoTheHeadAsItsSecondMember) {
  // The fixed head is joined to a member, so what embed gets is a whole document that begins
  // exactly as it expects.
  const std::string doc = std::string(files::Previews::HEAD) + R"("pages":[]})";
  const std::string out = files::Previews::embed(doc, png(300, 200, 1, 0, 0));
  const std::string start = R"({"format":"zar-quillbay","preview":"data:image/jpeg;base64,)";
  ASSERT_EQ(out.substr(0, start.size()), start);
  // Base64 has no quotation marks, so the next one ends the preview. What follows must be the rest
  // of the document, untouched.
  auto quote = out.find('"', start.size());
  ASSERT_NE(quote, std::string::npos);
  EXPECT_EQ(out.substr(quote), R"(","pages":[]})");
  std::string jpegBytes;
  ASSERT_TRUE(platform::Text::unbase64(out.substr(start.size(), quote - start.size()), jpegBytes));
  EXPECT_EQ(platform::Codecs::sniff(jpegBytes), "public.jpeg");
  int w = 0, h = 0;
  ASSERT_TRUE(platform::Codecs::size(jpegBytes, w, h));
  // A picture of this size keeps its measures; only its format changes from PNG to JPEG.
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  // Left alone: a head with a space, a missing or unreadable thumbnail.
  for (auto [d, thumb] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {" " + doc, png(3, 2, 0, 0, 0)},
           {R"({"format": "zar-quillbay","pages":[]})", png(3, 2, 0, 0, 0)},
           {doc, std::nullopt},
           {doc, std::string()},
           {doc, std::string("not a picture")}})
    EXPECT_EQ(files::Previews::embed(d, thumb), d);
}

TEST_F(FilesOpen, CoverIsACardInTheThumbnailCache) {
  // Set before the cover is made, so the cards land in the test's directory and not in the user's
  // cache.
  setenv("XDG_CACHE_HOME", (g_dir + "/cache").c_str(), 1);
  const std::string path = write("cover.quillbay", DOC);
  files::Covers::set(path, png(100, 50, 1, 0, 0));
  const std::string big = platform::Thumbnails::cachePath(path, "x-large");
  const std::string small = platform::Thumbnails::cachePath(path, "large");
  // The call above does not promise that the files are there when it returns, so the test waits
  // until both sizes exist.
  ASSERT_TRUE(pump([&] { return ::access(big.c_str(), F_OK) == 0 && ::access(small.c_str(), F_OK) == 0; }, 20));
  std::string cached = readFile(big);
  // The thumbnail standard has the file's address and modification time stored in the PNG, by
  // which other programs tell whether a card still fits its file.
  EXPECT_NE(cached.find("Thumb::URI"), std::string::npos);
  EXPECT_NE(cached.find("Thumb::MTime"), std::string::npos);
  auto bmp = platform::Codecs::decode(cached, {});
  ASSERT_TRUE(bmp);
  ASSERT_EQ(bmp->image.width(), 512);
  ASSERT_EQ(bmp->image.height(), 512);
  // The red card: 444 x 222 from (34, 145).
  auto red = [&](int x, int y) {
    // Pixels lie as blue, green, red, alpha. The wide limits leave room for scaling and encoding.
    const uint8_t* p = bmp->image.data() + static_cast<std::size_t>(y) * bmp->image.stride() + 4 * x;
    return p[3] > 200 && p[2] > 200 && p[1] < 60 && p[0] < 60;
  };
  // One line across the middle and one down the middle find the card's edges: the first red pixel
  // is kept as left or top, and the last one seen stays as right or bottom.
  int left = 0, top = 0, right = 0, bottom = 0;
  for (int x = 0; x < 512; ++x)
    if (red(x, 256)) right = x, left = left ? left : x;
  for (int y = 0; y < 512; ++y)
    if (red(256, y)) bottom = y, top = top ? top : y;
  // The 100 x 50 cover keeps its shape at 444 x 222 and is centred: (512 - 444) / 2 = 34 and (512
  // - 222) / 2 = 145.
  EXPECT_EQ(left, 34);
  EXPECT_EQ(top, 145);
  // Both edges are red pixels themselves, hence the one added.
  EXPECT_EQ(right - left + 1, 444);
  EXPECT_EQ(bottom - top + 1, 222);
  int large = 0, h = 0;
  platform::Codecs::size(readFile(small), large, h);
  EXPECT_EQ(large, 256);
  // An outside program is asked for the thumbnail with the same cache directory, so the file's
  // name and place have to be what the desktop itself works out, not just what cachePath says.
  std::string gio = sh("XDG_CACHE_HOME='" + g_dir + "/cache' gio info -a thumbnail::path '" + path + "' 2>/dev/null");
  EXPECT_NE(gio.find("thumbnail::path: " + g_dir + "/cache/thumbnails/"), std::string::npos) << gio;
}

}  // namespace
