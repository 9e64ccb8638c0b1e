// What a run loads: command-line jobs never the window part of the program,
// and without that part only runs that make windows fail, saying why.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;

namespace {
std::map<std::string, std::string> env(const std::string& tmp, int port) {
  return testing_support::unattendedEnv(port, tmp);
}
const std::string PDF = std::string(ZQ_FIXTURES) + "/pdf/colours.pdf";
const std::regex TOOLKIT(R"(file=lib(gtk-3|gdk-3|webkit2gtk|javascriptcoregtk)[^ ]*)");
// Opened on first use only, which a conversion without PDF pictures never makes.
const std::regex LAZY(
    R"(file=lib(curl|poppler-glib|secret|heif|tiff|crypto|cairo|gdk_pixbuf|gio|gobject|xml2|plist|webp|gif|openjp2|harfbuzz|graphite2|glib-2\.0|pcre2|avformat|avcodec|avutil|swscale|swresample)[^ ]*)");
}  // namespace

TEST(Start, ConvertLoadsNoToolkitButWindowedRunsDo) {
  ProgramDir prog(std::string(ZQ_ID_STUDIO) + ".test", false);
  std::string tmp = tempDir("start");
  // The loader names every library it opens, at start and later.
  auto traced = env(tmp, freePort());
  traced["LD_DEBUG"] = "files";
  Child conv = start(prog.exe(), {"--convert", PDF}, traced);
  ASSERT_TRUE(wait(conv, 60));
  EXPECT_EQ(conv.exitCode, 0) << conv.err;
  EXPECT_NE(conv.out.find("<svg"), std::string::npos);
  EXPECT_NE(conv.err.find("file=libqpdf"), std::string::npos) << "no loader trace";
  std::smatch m;
  EXPECT_FALSE(std::regex_search(conv.err, m, TOOLKIT)) << m.str();
  EXPECT_FALSE(std::regex_search(conv.err, m, LAZY)) << m.str();

  // A run that makes windows loads the module, and through it the toolkit.
  int port = freePort();
  traced = env(tmp, port);
  traced["LD_DEBUG"] = "files";
  Child run = start(prog.exe(), {}, traced);
  ASSERT_TRUE(waitForPort(port, 20));
  stop(run);
  EXPECT_NE(run.err.find("libnorvanta-windows.so"), std::string::npos);
  EXPECT_TRUE(std::regex_search(run.err, TOOLKIT));
}

TEST(Start, WithoutTheWindowModuleOnlyWindowedRunsFail) {
  struct Case {
    const char* name;
    const char* contents;  // none: the module is moved away
    const char* reason;    // what the sentence ends with
  };
  const Case cases[] = {
      {"missing", nullptr, "No such file or directory"},
      {"broken", "not a library\n", "file too short|invalid ELF header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramDir prog(std::string(ZQ_ID_STUDIO) + ".test", false);
    std::string tmp = tempDir("nomodule");
    // The module is a hard link to the built one: unlink before writing.
    std::filesystem::remove(prog.windowsModule());
    if (c.contents) std::ofstream(prog.windowsModule()) << c.contents;

    Child conv = start(prog.exe(), {"--convert", PDF}, env(tmp, freePort()));
    ASSERT_TRUE(wait(conv, 60));
    EXPECT_EQ(conv.exitCode, 0) << conv.err;
    EXPECT_NE(conv.out.find("<svg"), std::string::npos);
    EXPECT_EQ(conv.err.find("window part"), std::string::npos) << conv.err;

    int port = freePort();
    Child run = start(prog.exe(), {}, env(tmp, port));
    ASSERT_TRUE(wait(run, 20)) << "the program kept running";
    EXPECT_EQ(run.exitCode, 1);
    std::regex sentence("The window part of the program could not be loaded: [^\n]*(" + std::string(c.reason) +
                        ")[^\n]*\n");
    EXPECT_TRUE(std::regex_match(run.err, sentence)) << run.err;
    std::string log = readFile(tmp + "/mirvo-test-" + std::to_string(port) + ".log");
    EXPECT_TRUE(std::regex_search(log, sentence)) << log;
  }
}

namespace {
// The libraries an ELF file names as needed (DT_NEEDED) and the functions it
// defines itself, read from its section headers.
struct Elf {
  std::vector<std::string> needed;
  std::vector<std::string> functions;
};
Elf readElf(const std::string& path) {
  const std::string b = readFile(path);
  Elf out;
  if (b.size() < sizeof(Elf64_Ehdr) || b.compare(0, 4, ELFMAG) != 0 || b[EI_CLASS] != ELFCLASS64) return out;
  Elf64_Ehdr eh;
  std::memcpy(&eh, b.data(), sizeof eh);
  auto section = [&](std::size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, b.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  auto str = [&](const Elf64_Shdr& strtab, std::size_t at) { return std::string(b.c_str() + strtab.sh_offset + at); };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = section(i);
    if (sh.sh_type == SHT_DYNAMIC) {
      const Elf64_Shdr strtab = section(sh.sh_link);
      for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= sh.sh_size; at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn d;
        std::memcpy(&d, b.data() + sh.sh_offset + at, sizeof d);
        if (d.d_tag == DT_NEEDED) out.needed.push_back(str(strtab, d.d_un.d_val));
      }
    } else if (sh.sh_type == SHT_SYMTAB || sh.sh_type == SHT_DYNSYM) {
      const Elf64_Shdr strtab = section(sh.sh_link);
      for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= sh.sh_size; at += sizeof(Elf64_Sym)) {
        Elf64_Sym s;
        std::memcpy(&s, b.data() + sh.sh_offset + at, sizeof s);
        if (ELF64_ST_TYPE(s.st_info) == STT_FUNC && s.st_shndx != SHN_UNDEF) out.functions.push_back(str(strtab, s.st_name));
      }
    }
  }
  return out;
}
}  // namespace

// What the program needs at start is the short list below; what it maps in a
// conversion leaves out the desktop (GLib, GIO, the keyring, the session
// module) and the toolkit; and it defines no function of the libraries it
// opens late, so that nothing binds to a copy of its own.
TEST(Start, TheProgramNeedsOnlyAllowedLibraries) {
  const std::regex ALLOWED(
      R"(lib(polyclipping|fontconfig|freetype|qpdf|png16|jpeg|z|deflate|icuuc|stdc\+\+|m|gcc_s|c|asan|ubsan)\.so\.[0-9]+)");
  const Elf prog = readElf(ZQ_PROGRAM);
  ASSERT_FALSE(prog.needed.empty()) << "no dynamic section in " << ZQ_PROGRAM;
  for (const std::string& lib : prog.needed) EXPECT_TRUE(std::regex_match(lib, ALLOWED)) << lib;
  EXPECT_FALSE(prog.functions.empty()) << "no symbols";
  const std::regex LATE_FUNCTION(
      R"((g|gdk|cairo|hb|secret|ps|swr|sf|pa|av|avcodec|avformat|sws)_[a-z0-9_]+|cms[A-Z][A-Za-z0-9_]*|Tess[A-Z][A-Za-z0-9_]*)");
  for (const std::string& f : prog.functions) EXPECT_FALSE(std::regex_match(f, LATE_FUNCTION)) << f;

  const Elf session = readElf(ZQ_SESSION_MODULE);
  for (const std::string& lib : session.needed)
    EXPECT_TRUE(std::regex_match(lib, std::regex(R"(lib(glib-2\.0|gio-2\.0|gobject-2\.0|stdc\+\+|m|gcc_s|c|asan|ubsan)\.so\.[0-9]+)")))
        << lib;

  ProgramDir dir(std::string(ZQ_ID_STUDIO) + ".test", false);
  std::string tmp = tempDir("allowed");
  auto traced = env(tmp, freePort());
  traced["LD_DEBUG"] = "files";
  Child conv = start(dir.exe(), {"--convert", PDF}, traced);
  ASSERT_TRUE(wait(conv, 60));
  EXPECT_EQ(conv.exitCode, 0) << conv.err;
  EXPECT_NE(conv.err.find("file=libqpdf"), std::string::npos) << "no loader trace";
  std::smatch m;
  const std::regex DESKTOP(
      R"(file=lib(gtk-3|gdk-3|webkit2gtk|javascriptcoregtk|gio-2\.0|glib-2\.0|secret-1|norvanta-|tesseract|lept|cld2|pocketsphinx|sphinxbase|sphinxad|pulse|sndfile|swresample|avutil)[^ ]*)");
  EXPECT_FALSE(std::regex_search(conv.err, m, DESKTOP)) << m.str();
}
