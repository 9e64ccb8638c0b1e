/*
 * Builds zip archives and Word files as strings in memory, writing each number low byte first. An
 * archive grows in two strings, the members with their local headers and the central directory,
 * which is appended once the offset of each member is known; an OpenDocument text is such an
 * archive around its content.xml. A Word file instead has a fixed layout of 18 sectors, and its
 * header, allocation table and directory must all agree with it. A claimed size changes only what
 * the headers or the directory say, never the bytes stored, so a test can make a file that
 * misstates its own size.
 */
#include "tests/support/doc_fixture.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace fixture {

namespace {
// Appends the low byte first, so 0x0314 becomes 14 03. Higher bits are dropped without notice, so
// a value must fit its field.
void le16(std::string& s, unsigned v) { s += char(v & 255), s += char((v >> 8) & 255); }
void le32(std::string& s, unsigned long v) { le16(s, v & 0xFFFF), le16(s, (v >> 16) & 0xFFFF); }

// Only deflated() writes fill and tail, so zip() deflates such a member even when its deflate flag
// is off.
bool filled(const ZipMember& m) { return m.fillTimes > 0 || !m.tail.empty(); }

// Raw deflate of the member's bytes, fed in pieces; the crc and size of
// what was deflated.
std::string deflated(const ZipMember& m, unsigned long& crc, uint64_t& size) {
  // Negative window bits ask zlib for a raw stream without its own header and checksum, which is
  // the form a zip member holds.
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out, buf(1 << 16, '\0');
  crc = crc32(0, nullptr, 0);
  size = 0;
  auto feed = [&](const std::string& in, bool last) {
    // The zlib field is not const, but deflate only reads the input.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(in.size()));
    size += in.size();
    int ret;
    // Without a flush zlib may hold data back, so a piece is done when the output buffer is not
    // filled to the end. The last piece must go on until zlib reports the end of the stream.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      ret = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (last ? ret != Z_STREAM_END : z.avail_out == 0);
  };
  feed(m.data, false);
  if (m.fillTimes > 0 && !m.fill.empty()) {
    // The fill a megabyte or so at a time.
    const uint64_t per = std::max<uint64_t>(1, (1u << 20) / m.fill.size());
    std::string chunk;
    for (uint64_t i = 0; i < std::min(per, m.fillTimes); ++i) chunk += m.fill;
    uint64_t left = m.fillTimes;
    while (left >= per) {
      feed(chunk, false);
      left -= per;
    }
    std::string rest;
    for (uint64_t i = 0; i < left; ++i) rest += m.fill;
    feed(rest, false);
  }
  // The tail is fed even when empty, because this call is what finishes the stream.
  feed(m.tail, true);
  deflateEnd(&z);
  return out;
}
}  // namespace

// There are no zip64 records, so sizes and offsets must fit 32 bits and the number of members 16.
std::string zip(const std::vector<ZipMember>& members) {
  std::string out, central;
  for (const auto& m : members) {
    unsigned long crc = 0;
    std::string stored;
    uint64_t size = m.data.size();
    const bool deflate = m.deflate || filled(m);
    if (deflate) {
      stored = deflated(m, crc, size);
    } else {
      stored = m.data;
      crc = crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size()));
    }
    const unsigned long claimed = m.claimedSize ? *m.claimedSize : static_cast<unsigned long>(size);
    const unsigned method = deflate ? 8 : 0;
    // Taken before the local header is written, because the central record must point to the start
    // of that header.
    const unsigned long at = out.size();
    le32(out, 0x04034b50), le16(out, 20), le16(out, 0), le16(out, method), le16(out, 0), le16(out, 0);
    le32(out, crc), le32(out, stored.size()), le32(out, claimed), le16(out, m.name.size()), le16(out, 0);
    out += m.name + stored;
    // The high byte 3 in 0x0314 says the member was made on Unix. Only then do readers take the
    // upper half of the external attributes, written below, as a file mode.
    le32(central, 0x02014b50), le16(central, m.link ? 0x0314 : 20), le16(central, 20), le16(central, 0), le16(central, method);
    le16(central, 0), le16(central, 0), le32(central, crc), le32(central, stored.size()), le32(central, claimed);
    le16(central, m.name.size()), le16(central, 0), le16(central, 0), le16(central, 0), le16(central, 0);
    le32(central, m.link ? 0120777ul << 16 : 0), le32(central, at);
    central += m.name;
  }
  const unsigned long cd = out.size();
  out += central;
  le32(out, 0x06054b50), le16(out, 0), le16(out, 0), le16(out, members.size()), le16(out, members.size());
  le32(out, central.size()), le32(out, cd), le16(out, 0);
  return out;
}

// The body goes in as markup without escaping, so the caller must escape any < or & meant as text.
std::string odtContent(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )"
         R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
         R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:text>)" +
         body + "</office:text></office:body></office:document-content>";
}

// The name of the given member is overwritten, while its fill, claimed size and link mark are
// kept. The mimetype member comes first and uncompressed, as OpenDocument asks, so that it can be
// recognised at a fixed place.
std::string odt(const ZipMember& content) {
  ZipMember c = content;
  c.name = "content.xml";
  return zip({{"mimetype", "application/vnd.oasis.opendocument.text"}, c});
}

std::string odt(const std::string& body) { return odt(ZipMember{"content.xml", odtContent(body)}); }

// Streams are padded to 4096 bytes so that no mini stream is needed.
std::string wordDoc(const std::string& latin1Text, std::optional<uint32_t> claimedWordSize) {
  // The text starts at 2048 and must fit in the 2048 bytes left. A longer one would lengthen this
  // stream and push 1Table off sector 10, where the directory says it starts.
  std::string word(4096, '\0'), table(4096, '\0');
  auto put16 = [](std::string& s, size_t at, unsigned v) { s[at] = char(v & 255), s[at + 1] = char(v >> 8); };
  auto put32 = [&](std::string& s, size_t at, unsigned long v) { put16(s, at, v & 0xFFFF), put16(s, at + 2, v >> 16); };
  put16(word, 0, 0xA5EC);
  put16(word, 2, 0x00C1);
  put16(word, 0x0A, 0x0200);  // the table stream is 1Table
  const size_t textAt = 2048;
  word.replace(textAt, latin1Text.size(), latin1Text);
  put32(word, 0x4C, latin1Text.size());  // ccpText
  // Clx: one piece, compressed (one byte a character) at textAt.
  std::string clx;
  // The byte 2 marks the piece table, and its 4-byte length follows. With a table of 16 bytes the
  // whole is 21 bytes long.
  clx += char(2);
  std::string plc(4 + 4 + 8, '\0');
  put32(plc, 0, 0), put32(plc, 4, latin1Text.size());
  // Bit 30 says one byte a character, and such an offset is stored doubled: 2048 is written as
  // 4096 with the bit set, 0x40001000.
  put16(plc, 8, 0), put32(plc, 10, 0x40000000 | (textAt * 2)), put16(plc, 14, 0);
  std::string lcb(4, '\0');
  put32(lcb, 0, plc.size());
  clx += lcb + plc;
  table.replace(0, clx.size(), clx);
  put32(word, 0x1A2, 0), put32(word, 0x1A6, clx.size());

  // Sectors of 512: 0 the FAT, 1 the directory, 2-9 WordDocument, 10-17 1Table.
  std::string header(512, '\0');
  const unsigned char magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  header.replace(0, 8, std::string(reinterpret_cast<const char*>(magic), 8));
  put16(header, 0x18, 0x3E), put16(header, 0x1A, 3), put16(header, 0x1C, 0xFFFE), put16(header, 0x1E, 9);
  put16(header, 0x20, 6);
  put32(header, 0x2C, 1);           // FAT sectors
  put32(header, 0x30, 1);           // first directory sector
  put32(header, 0x38, 4096);        // mini stream cutoff
  put32(header, 0x3C, 0xFFFFFFFE);  // no mini FAT
  put32(header, 0x44, 0xFFFFFFFE);  // no DIFAT sectors
  put32(header, 0x4C, 0);           // FAT at sector 0
  for (int i = 1; i < 109; ++i) put32(header, 0x4C + 4 * i, 0xFFFFFFFF);
  // A table full of 0xFF marks each sector as free; the lines below then claim the first 18.
  std::string fat(512, '\xFF');
  put32(fat, 0, 0xFFFFFFFD), put32(fat, 4, 0xFFFFFFFE);
  // Each sector names the next one of its stream: 2 leads to 3 and so on up to 9, which ends the
  // first chain, and 10 to 17 form the second.
  for (int s = 2; s < 18; ++s) put32(fat, 4 * s, (s == 9 || s == 17) ? 0xFFFFFFFE : s + 1);
  std::string dir(512, '\0');
  auto entry = [&](int i, const std::string& name, int type, unsigned long start, unsigned long size, int left,
                   int right, int child) {
    size_t at = i * 128;
    for (size_t k = 0; k < name.size(); ++k) put16(dir, at + 2 * k, static_cast<unsigned char>(name[k]));
    // The length counts bytes of UTF-16 with the closing zero, so 1Table has (6 + 1) * 2 = 14.
    put16(dir, at + 0x40, (name.size() + 1) * 2);
    dir[at + 0x42] = char(type);
    dir[at + 0x43] = 1;  // black
    // A link of -1 becomes 0xFFFFFFFF, which means no entry.
    put32(dir, at + 0x44, left), put32(dir, at + 0x48, right), put32(dir, at + 0x4C, child);
    put32(dir, at + 0x74, start), put32(dir, at + 0x78, size);
  };
  entry(0, "Root Entry", 5, 0xFFFFFFFE, 0, -1, -1, 1);
  entry(1, "WordDocument", 2, 2, claimedWordSize ? *claimedWordSize : 4096, -1, 2, -1);
  entry(2, "1Table", 2, 10, 4096, -1, -1, -1);
  for (int i = 3; i < 4; ++i)
    put32(dir, i * 128 + 0x44, 0xFFFFFFFF), put32(dir, i * 128 + 0x48, 0xFFFFFFFF),
        put32(dir, i * 128 + 0x4C, 0xFFFFFFFF);
  // The order must match the sector numbers above. The header is not counted, so sector n starts
  // at (n + 1) * 512 and WordDocument at 1536.
  return header + fat + dir + word + table;
}

}  // namespace fixture
