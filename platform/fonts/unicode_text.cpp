/*
 * Converts text between UTF-8 and UTF-16, cuts it into clusters and directional runs, and looks up
 * properties of single code points with ICU. firstGraphemes() and, beyond ASCII, nfc() convert
 * with utf16(), which replaces ill-formed bytes, and return to UTF-8 for their result. Offsets
 * differ by function: graphemes() and bidiRuns() count UTF-16 units, graphemesEnd() counts bytes.
 * Nothing is kept between calls, and where ICU reports an error the caller gets a plainer or empty
 * result, not an exception.
 */
#include "platform/fonts/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace platform::Unicode {

bool alphabetic(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC); }

bool numeric(char32_t c) { return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

bool nonspacingMark(char32_t c) { return u_charType(UChar32(c)) == U_NON_SPACING_MARK; }

std::u16string utf16(std::string_view utf8) {
  // One unit per byte is always enough: a sequence of 1, 2 or 3 bytes makes one unit and one of 4
  // bytes makes two.
  std::u16string out(utf8.size(), u'\0');
  // ICU counts in int32_t, so longer text comes back empty, just as empty text does.
  if (utf8.empty() || utf8.size() > INT32_MAX) return {};
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  // ASCII fills the buffer exactly; the missing terminator is only a warning to ICU, which
  // U_FAILURE does not count.
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &len, utf8.data(),
                       int32_t(utf8.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return {};
  out.resize(size_t(len));
  return out;
}

std::string utf8(const std::u16string& text) {
  std::string out;
  icu::UnicodeString(reinterpret_cast<const UChar*>(text.data()), int32_t(text.size())).toUTF8String(out);
  return out;
}

std::optional<std::string> fromUTF16(std::string_view bytes) {
  if (bytes.size() % 2 != 0 || bytes.size() > size_t(INT32_MAX)) return std::nullopt;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  size_t start = 0;
  bool big = false;
  if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
    big = true;
    start = 2;
  } else if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    start = 2;
  } else {
    // Bytes 00 41 00 42 count 2 zeros first and 0 second, hence big-endian; 41 00 42 00 is the
    // reverse.
    size_t zeroFirst = 0, zeroSecond = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      zeroFirst += byte(i) == 0;
      zeroSecond += byte(i + 1) == 0;
    }
    big = zeroFirst > zeroSecond;
  }
  std::u16string units((bytes.size() - start) / 2, u'\0');
  for (size_t k = 0; k < units.size(); ++k) {
    const size_t i = start + 2 * k;
    units[k] = big ? char16_t(byte(i) << 8 | byte(i + 1)) : char16_t(byte(i + 1) << 8 | byte(i));
  }
  // A lone byte order mark, or no bytes at all, is valid empty text.
  if (units.empty()) return std::string();
  // ICU refuses an unpaired surrogate rather than replacing it.
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  // Measuring pass: with no buffer ICU puts the length in len and reports a buffer overflow, which
  // is expected here; other failures mean the text cannot be converted.
  u_strToUTF8(nullptr, 0, &len, reinterpret_cast<const UChar*>(units.data()), int32_t(units.size()), &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
  std::string out(size_t(len), '\0');
  // The overflow must be cleared, as ICU functions return at once when err already holds a
  // failure.
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len, &len, reinterpret_cast<const UChar*>(units.data()), int32_t(units.size()), &err);
  if (U_FAILURE(err)) return std::nullopt;
  return out;
}

// The range is checked before the cast: UChar32 is signed, and values from 0x80000000 would turn
// negative.
bool isLetter(char32_t c) { return c <= 0x10FFFF && u_isalpha(UChar32(c)); }

int script(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode s = uscript_getScript(UChar32(c), &err);
  // Unassigned code points (Unknown) also give -1.
  if (U_FAILURE(err) || s == USCRIPT_COMMON || s == USCRIPT_INHERITED || s == USCRIPT_UNKNOWN) return -1;
  return int(s);
}

std::string charName(char32_t c) {
  char buf[256];
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = u_charName(UChar32(c), U_UNICODE_CHAR_NAME, buf, sizeof buf, &err);
  if (U_FAILURE(err) || n <= 0) return {};
  return std::string(buf, size_t(n));
}

std::vector<BidiRun> bidiRuns(const std::u16string& text, bool rtl) {
  std::vector<BidiRun> out;
  if (text.empty()) return out;
  UErrorCode err = U_ZERO_ERROR;
  UBiDi* b = ubidi_openSized(int32_t(text.size()), 0, &err);
  if (U_SUCCESS(err))
    ubidi_setPara(b, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), rtl ? 1 : 0, nullptr, &err);
  int32_t n = U_SUCCESS(err) ? ubidi_countRuns(b, &err) : 0;
  for (int32_t i = 0; U_SUCCESS(err) && i < n; ++i) {
    int32_t start = 0, len = 0;
    // start is a logical offset though i runs in visual order: two Latin then two Hebrew letters
    // under an rtl base give {2, 2, true}, then {0, 2, false}.
    UBiDiDirection d = ubidi_getVisualRun(b, i, &start, &len);
    out.push_back({size_t(start), size_t(len), d == UBIDI_RTL});
  }
  if (b) ubidi_close(b);
  // Non-empty text gets at least one run, so after a failure it counts as wholly in the base
  // direction.
  if (out.empty()) out.push_back({0, text.size(), rtl});
  return out;
}

std::vector<size_t> graphemes(const std::u16string& text) {
  std::vector<size_t> out;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
  if (U_FAILURE(err) || !it) {
    for (size_t i = 0; i <= text.size(); ++i) out.push_back(i);
    return out;
  }
  // This constructor aliases text without copying, so text must stay unchanged while the iterator
  // is in use.
  icu::UnicodeString u(false, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()));
  it->setText(u);
  // The letter e, U+0301 and x give 0, 2, 3; empty text gives just 0.
  for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) out.push_back(size_t(p));
  return out;
}

namespace {
std::u16string fromICU(const icu::UnicodeString& u) {
  return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), size_t(u.length()));
}
}  // namespace

// The length can change (U+00DF becomes SS), so offsets into s do not carry over.
std::u16string upper(const std::u16string& s) {
  icu::UnicodeString u(reinterpret_cast<const UChar*>(s.data()), int32_t(s.size()));
  u.toUpper(icu::Locale::getRoot());
  return fromICU(u);
}

std::u16string lower(const std::u16string& s) {
  icu::UnicodeString u(reinterpret_cast<const UChar*>(s.data()), int32_t(s.size()));
  u.toLower(icu::Locale::getRoot());
  return fromICU(u);
}

std::string nfc(std::string_view text) {
  // ASCII text is its own composition: no conversion for the common case.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(text);
  const std::u16string in = utf16(text);
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(err);
  if (U_FAILURE(err) || !n) return utf8(in);
  icu::UnicodeString u(reinterpret_cast<const UChar*>(in.data()), int32_t(in.size()));
  icu::UnicodeString composed = n->normalize(u, err);
  std::string out;
  (U_FAILURE(err) ? u : composed).toUTF8String(out);
  return out;
}

size_t graphemesEnd(std::string_view text, size_t n) {
  // Every cluster holds at least one byte.
  if (text.size() <= n) return text.size();
  UErrorCode err = U_ZERO_ERROR;
  // The iterator reads the UTF-8 where it lies, a piece at a time.
  std::unique_ptr<UText, UText* (*)(UText*)> ut(utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &err),
                                                utext_close);
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
  if (U_SUCCESS(err) && it) it->setText(ut.get(), err);
  if (U_FAILURE(err) || !it) {
    // Without ICU's rules: whole code points.
    size_t at = 0;
    for (size_t k = 0; k < n && at < text.size(); ++k) {
      ++at;
      while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
  }
  int32_t p = it->first();
  // Over UTF-8 the iterator's positions are byte offsets: for e, U+0301 and x with n = 1, p goes
  // from 0 to 3.
  for (size_t k = 0; k < n && p != icu::BreakIterator::DONE; ++k) p = it->next();
  return p == icu::BreakIterator::DONE ? text.size() : size_t(p);
}

std::string firstGraphemes(std::string_view whole, size_t n) {
  // Cutting first keeps the conversion to the part that is wanted.
  return utf8(utf16(whole.substr(0, graphemesEnd(whole, n))));
}

}  // namespace platform::Unicode
