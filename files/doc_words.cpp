/*
 * Pulls plain UTF-8 text out of two word-processor formats. rtf() walks the markup once, with a
 * stack of group states that decides what is visible, while word() follows the piece table of a
 * binary Word document to the stretches of its main text. Both send their characters through
 * utf8(), so invalid code points are replaced in one place. Before word() is called,
 * wordTableIsOne() tells which table stream to hand it. Input that breaks the expected structure
 * gives no text at all, not a partial result.
 */
#include "files/doc_words.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

namespace files::DocWords {

namespace {
// Zero, surrogates and values past 0x10FFFF become U+FFFD, which keeps the output valid UTF-8.
// Example: 0x2019 takes the three-byte branch and gives E2 80 99.
void utf8(std::string& out, uint32_t c) {
  if (c == 0 || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) out += static_cast<char>(c);
  else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// 0x80...0x9F of Windows-1252; the rest is Latin-1.
constexpr uint16_t CP1252[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Only 0x80 to 0x9F need the table: 0x93 reads entry 19, U+201C. The slots Windows-1252 leaves
// undefined hold U+FFFD.
uint32_t fromCp1252(unsigned char b) { return b >= 0x80 && b < 0xA0 ? CP1252[b - 0x80] : b; }

// Bytes of another code page, through the C library's converter.
std::string fromCodePage(int page, const std::string& bytes) {
  if (page == 1252 || page <= 0) {
    std::string out;
    for (unsigned char b : bytes) utf8(out, fromCp1252(b));
    return out;
  }
  std::string name = "CP" + std::to_string(page);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  // An unknown code page falls back to 1252; that call returns from the first branch, so the
  // recursion is one level deep.
  if (cd == reinterpret_cast<iconv_t>(-1)) return fromCodePage(1252, bytes);
  // Four bytes for each input byte leave room even if every one turns into the three-byte
  // replacement character.
  std::string out(bytes.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size(), outLeft = out.size();
  char* o = out.data();
  while (inLeft > 0) {
    // On an error iconv has already moved in and o past what it converted, so in points at the
    // offending byte. That byte alone is replaced and conversion resumes after it.
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1)) {
      if (outLeft < 3) break;
      std::memcpy(o, "\xEF\xBF\xBD", 3);  // an unmapped byte
      o += 3, outLeft -= 3;
      ++in, --inLeft;
    }
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// Control words that open a group whose content is not body text, such as font tables, headers,
// pictures and field instructions. The match is exact and case-sensitive.
bool isDestination(const std::string& w) {
  static const char* const SKIP[] = {"fonttbl",   "colortbl",     "stylesheet", "info",
                                     "pict",      "header",       "headerl",    "headerr",
                                     "headerf",   "footer",       "footerl",    "footerr",
                                     "footerf",   "object",       "themedata",  "colorschememapping",
                                     "datastore", "latentstyles", "listtable",  "listoverridetable",
                                     "rsidtbl",   "generator",    "xmlnstbl",   "fldinst",
                                     "filetbl",   "revtbl",       "footnote",   "annotation",
                                     "atnid",     "atnauthor",    "bkmkstart",  "bkmkend",
                                     "template",  "userprops",    "docvar",     "mmathPr",
                                     "pgdsctbl",  "listtext",     "pntext",     "pntxta",
                                     "pntxtb",    "nonshppict",   "shpinst"};
  for (const char* s : SKIP)
    if (w == s) return true;
  return false;
}

struct Group {
  bool skip = false;
  int uc = 1;
};
}  // namespace

std::string cp1252(unsigned char b) {
  std::string out;
  utf8(out, fromCp1252(b));
  return out;
}

// Returns none without the {\rtf signature, when groups nest too deeply, or when the outermost
// group never closes. Whatever follows that group's closing brace is ignored.
std::optional<std::string> rtf(std::string_view s) {
  if (s.substr(0, 5) != "{\\rtf") return std::nullopt;
  std::string out;
  std::string pending;  // \'hh bytes waiting for their code page
  int codePage = 1252;
  std::vector<Group> stack;
  Group g;
  int skipChars = 0;  // characters after \uN still to drop
  // Escaped bytes are converted as a run because one character may span two of them: in code page
  // 932, \'82\'a0 is the single character U+3042. No skip test is needed, as pending is only
  // filled in visible groups.
  auto flush = [&] {
    if (!pending.empty()) out += fromCodePage(codePage, pending);
    pending.clear();
  };
  auto emit = [&](uint32_t c) {
    // Comes first so that waiting bytes land ahead of the new character.
    flush();
    if (!g.skip) utf8(out, c);
  };
  const std::size_t n = s.size();
  std::size_t i = 0;
  bool closed = false;
  while (i < n) {
    char c = s[i];
    if (c == '{') {
      if (stack.size() > 4096) return std::nullopt;
      stack.push_back(g);
      // A brace ends the fallback run, so a short fallback cannot swallow text outside its group.
      skipChars = 0;
      ++i;
      continue;
    }
    if (c == '}') {
      flush();
      if (stack.empty()) return std::nullopt;
      g = stack.back();
      stack.pop_back();
      skipChars = 0;
      ++i;
      if (stack.empty()) {
        closed = true;
        break;
      }
      continue;
    }
    // Raw line breaks only wrap the source; they are neither text nor counted as fallback
    // characters.
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c != '\\') {
      if (skipChars > 0) --skipChars;
      else
        emit(static_cast<unsigned char>(c) < 0x80 ? static_cast<unsigned char>(c)
                                                  : fromCp1252(static_cast<unsigned char>(c)));
      ++i;
      continue;
    }
    // A control symbol or word.
    if (++i >= n) break;
    char d = s[i];
    if (d == '\'') {
      unsigned v = 0;
      bool ok = i + 2 < n;
      for (int k = 1; ok && k <= 2; ++k) {
        char h = s[i + k];
        v = v * 16 + (h >= '0' && h <= '9'   ? h - '0'
                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                             : (ok = false, 0));
      }
      // i stands on the quote: a good escape steps over it and two digits, a bad one over the
      // quote alone. Example: \'92 gives v = 9 * 16 + 2 = 146, which counts as one character of a
      // fallback run.
      i += ok ? 3 : 1;
      if (!ok) continue;
      if (skipChars > 0) --skipChars;
      else if (!g.skip) pending += static_cast<char>(v);
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(d))) {
      ++i;
      if (skipChars > 0) {
        --skipChars;
        continue;
      }
      switch (d) {
        case '\\':
        case '{':
        case '}': emit(static_cast<unsigned char>(d)); break;
        case '~': emit(0xA0); break;
        case '_': emit(0x2011); break;
        case '\n':
        case '\r': emit('\n'); break;
        // Marks a destination that readers may ignore if they do not know it; here the whole group
        // is hidden.
        case '*': g.skip = true; break;
        default: break;  // \- and the rest: nothing to show
      }
      continue;
    }
    std::string word;
    while (i < n && std::isalpha(static_cast<unsigned char>(s[i])) && word.size() < 32) word += s[i++];
    bool hasArg = false;
    long arg = 0;
    bool neg = false;
    if (i < n && s[i] == '-') neg = true, ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) {
      hasArg = true;
      // Further digits are consumed but dropped, so arg stays below 1000000000 and fits a 32-bit
      // long.
      if (arg < 100000000) arg = arg * 10 + (s[i] - '0');
      ++i;
    }
    if (neg) arg = -arg;
    // One space ends a control word and belongs to it; a second space is text.
    if (i < n && s[i] == ' ') ++i;
    // Raw data follows and may contain braces or backslashes, so it is jumped over unparsed,
    // clamped to what remains. This precedes the fallback test because the data has to be jumped
    // there too.
    if (word == "bin" && hasArg) {
      i += static_cast<std::size_t>(std::max(0L, std::min<long>(arg, static_cast<long>(n - i))));
      continue;
    }
    if (skipChars > 0) {
      --skipChars;
      continue;
    }
    if (isDestination(word)) {
      flush();
      g.skip = true;
      continue;
    }
    // Bytes already waiting belong to the old code page, so they are flushed before it changes.
    if (word == "ansicpg" && hasArg) flush(), codePage = static_cast<int>(arg);
    else if (word == "uc" && hasArg) g.uc = static_cast<int>(std::max(0L, std::min(arg, 10L)));
    else if (word == "u" && hasArg) {
      emit(static_cast<uint32_t>(arg < 0 ? arg + 65536 : arg));
      skipChars = g.uc;
    } else if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") emit('\n');
    else if (word == "tab" || word == "cell") emit('\t');
    else if (word == "emdash") emit(0x2014);
    else if (word == "endash") emit(0x2013);
    else if (word == "bullet") emit(0x2022);
    else if (word == "lquote") emit(0x2018);
    else if (word == "rquote") emit(0x2019);
    else if (word == "ldblquote") emit(0x201C);
    else if (word == "rdblquote") emit(0x201D);
  }
  if (!closed) return std::nullopt;
  flush();
  return out;
}

namespace {
// Reads past the end give 0, so callers may probe offsets taken from the file; le16 does the same.
uint32_t le32(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return 0;
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
uint16_t le16(std::string_view s, std::size_t at) {
  if (at + 2 > s.size()) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
}  // namespace

// The flag picks between the streams 1Table (set) and 0Table (clear); word() needs the matching
// one as its table.
bool wordTableIsOne(std::string_view doc) { return (le16(doc, 0x0A) & 0x0200) != 0; }

// Gives the main text, or none for a damaged or encrypted document. tooBig is set only when the
// text outgrew maxOut, which lets a caller tell that case apart.
std::optional<std::string> word(std::string_view doc, std::string_view table, std::size_t maxOut, bool& tooBig) {
  tooBig = false;
  // The file information block: its magic, the main text's length and
  // where the piece table lies in the table stream.
  if (doc.size() < 0x1AA || le16(doc, 0) != 0xA5EC) return std::nullopt;
  if (le16(doc, 0x0A) & 0x0100) return std::nullopt;  // encrypted
  const uint32_t ccpText = le32(doc, 0x4C);
  const uint32_t fcClx = le32(doc, 0x1A2), lcbClx = le32(doc, 0x1A6);
  // Added in 64 bits, so two large values cannot wrap round and pass the check.
  if (lcbClx == 0 || static_cast<uint64_t>(fcClx) + lcbClx > table.size()) return std::nullopt;
  std::string_view clx = table.substr(fcClx, lcbClx);
  // Each run is a 0x01 byte, a 16-bit length and its data, so a length of 10 moves at by 13.
  // Overshooting the end is caught by the next check.
  std::size_t at = 0;
  while (at < clx.size() && clx[at] == 0x01) at += 3 + le16(clx, at + 1);  // formatting runs
  if (at + 5 > clx.size() || clx[at] != 0x02) return std::nullopt;
  const uint32_t lcb = le32(clx, at + 1);
  std::string_view plc = clx.substr(at + 5);
  // n pieces need n + 1 positions of 4 bytes and n descriptors of 8, or 12n + 4 in all: 40 bytes
  // hold 3 pieces.
  if (lcb > plc.size() || lcb < 4 || (lcb - 4) % 12 != 0) return std::nullopt;
  const std::size_t pieces = (lcb - 4) / 12;
  std::string out;
  uint32_t cpDone = 0;
  std::vector<bool> inCode;  // per open field: still in its code part
  std::size_t codes = 0;     // how many of them are
  // Filters field marks: 0x13 opens a field, 0x14 ends its code, 0x15 closes it. Text passes only
  // while no open field is in its code part, so 0x13 PAGE 0x14 7 0x15 leaves just the 7. Stray
  // marks are harmless to the counts.
  auto put = [&](uint32_t c) {
    if (c == 0x13) {
      inCode.push_back(true);
      ++codes;
      return;
    }
    if (c == 0x14) {
      if (!inCode.empty() && inCode.back()) inCode.back() = false, --codes;
      return;
    }
    if (c == 0x15) {
      if (!inCode.empty()) {
        if (inCode.back()) --codes;
        inCode.pop_back();
      }
      return;
    }
    if (codes > 0) return;
    // Paragraph, line, page and column breaks become newlines, and a table cell's end a tab.
    // Optional hyphens and other control characters vanish.
    if (c == 0x0D || c == 0x0B || c == 0x0C || c == 0x0E) c = '\n';
    else if (c == 0x07) c = '\t';
    else if (c == 0x1E) c = '-';
    else if (c == 0x1F) return;
    else if (c < 0x20 && c != '\t') return;
    utf8(out, c);
  };
  for (std::size_t p = 0; p < pieces && cpDone < ccpText; ++p) {
    const uint32_t cp0 = le32(plc, p * 4), cp1 = le32(plc, (p + 1) * 4);
    // Also keeps the unsigned subtraction below from wrapping.
    if (cp1 <= cp0) continue;
    // Descriptors start after all the positions. With 3 pieces, piece 1 has its descriptor at 16 +
    // 8 = 24 and its file offset at 26.
    const std::size_t pcd = (pieces + 1) * 4 + p * 8;
    const uint32_t fc = le32(plc, pcd + 2);
    const bool compressed = (fc & 0x40000000) != 0;
    const uint32_t count = std::min(cp1 - cp0, ccpText - cpDone);
    if (compressed) {
      // One-byte text stores its offset doubled: 0x40001000 means byte 0x800.
      const uint64_t start = (fc & 0x3FFFFFFF) / 2;
      if (start + count > doc.size()) return std::nullopt;
      for (uint32_t k = 0; k < count && out.size() <= maxOut; ++k)
        put(fromCp1252(static_cast<unsigned char>(doc[start + k])));
    } else {
      const uint64_t start = fc & 0x3FFFFFFF;
      if (start + 2ull * count > doc.size()) return std::nullopt;
      for (uint32_t k = 0; k < count && out.size() <= maxOut; ++k) {
        uint32_t u = le16(doc, start + 2 * k);
        // Joins a surrogate pair into one character: D83D DE00 gives 0x1F600. The extra step of k
        // is due because count is in 16-bit units; an unpaired half ends as U+FFFD.
        if (u >= 0xD800 && u < 0xDC00 && k + 1 < count) {
          uint32_t lo = le16(doc, start + 2 * (k + 1));
          if (lo >= 0xDC00 && lo < 0xE000) {
            put(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            ++k;
            continue;
          }
        }
        put(u);
      }
    }
    cpDone += count;
    // The loops above stop just past the limit, so the overrun stays at one character, and no
    // cut-off text is returned.
    if (out.size() > maxOut) {
      tooBig = true;
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace files::DocWords
