// Runs content streams: it joins their decoded data, splits it into tokens and calls a sink for
// each operator in a table. scan() gets the data from gather(), Lexer reads the tokens, and
// Containers builds arrays and dictionaries and puts finished values on the operand stack. run()
// looks the operator up and calls the sink, which pops its operands last first; the stack is then
// cleared. The scanner keeps references to its content stream, table and sink, and a pointer to
// its budget, so all of them must outlive it. Scanners given the same budget share its counts and
// cached data.
#define POINTERHOLDER_TRANSITION 4
// The content scanner: content streams, the operator table and the lexer
// that feeds operands to the operators' callbacks.
#include "platform/pdf/pdf_qpdf.h"
#include "platform/pdf/pdf_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace platform {

// ---------------------------------------------------------------- content streams

PDFContentStream::PDFContentStream(const PDFPage& page) : resources_(page.resources()), doc_(page.document()) {
  // /Contents is one stream or an array of them. Array order is kept, because the pieces continue
  // one another; entries that are not streams are left out.
  PDFObject c = page.dict().get("Contents");
  if (c.isStream()) streams_.push_back(c);
  else if (c.isArray())
    for (size_t i = 0, n = c.size(); i < n; ++i)
      if (PDFObject s = c.at(i); s.isStream()) streams_.push_back(s);
}

// The parent is kept as a plain pointer and must outlive this object. Without a parent there is no
// document either, and inlineImage then delivers no stream.
PDFContentStream::PDFContentStream(PDFObject stream, PDFObject resources, const PDFContentStream* parent)
    : resources_(std::move(resources)), parent_(parent), doc_(parent ? parent->doc_ : nullptr) {
  if (stream.isStream()) streams_.push_back(std::move(stream));
}

PDFObject PDFContentStream::resource(std::string_view category, std::string_view name) const {
  // The innermost stream wins: a form's own font F1 hides the page's F1, which is found only when
  // the form has none.
  for (const PDFContentStream* s = this; s; s = s->parent_) {
    PDFObject r = s->resources_.get(category).get(name);
    if (!r.isNull()) return r;
  }
  return {};
}

bool PDFContentStream::draws(const PDFObject& stream) const {
  const uintptr_t id = stream.id();
  // The null object's id is 0, so without this it would match any other null.
  if (id == 0) return false;
  for (const PDFContentStream* s = this; s; s = s->parent_)
    for (const PDFObject& own : s->streams_)
      if (own.id() == id) return true;
  return false;
}

// ---------------------------------------------------------------- operator table

namespace {
// Packs the bytes with the first one highest: "BT" becomes 0x4254. At most three bytes are packed,
// so the word cannot overflow, and key 0 is left to mark a free slot.
inline uint32_t opKey(std::string_view op) {
  uint32_t k = 0;
  for (char c : op) k = (k << 8) | static_cast<unsigned char>(c);
  return k;
}
// The product wraps at 32 bits and its top 8 bits are the slot, 0 to 255: "q" has key 113 and
// lands in slot 214. The shift is tied to SLOTS being 256, so the two have to change together.
inline size_t opSlot(uint32_t k) { return (k * 2654435761u) >> 24; }
}  // namespace

void PDFOperatorTable::set(std::string_view op, int number) {
  // PDF's operators have one to three bytes; other lengths are ignored here and answered with -1
  // by find().
  if (op.empty() || op.size() > 3) return;
  uint32_t k = opKey(op);
  // Goes on from the hashed slot to the first free one or the one already holding this operator,
  // whose number is then replaced. In a full table a new operator is dropped.
  for (size_t i = opSlot(k), n = 0; n < SLOTS; i = (i + 1) % SLOTS, ++n)
    if (keys_[i] == 0 || keys_[i] == k) {
      keys_[i] = k;
      numbers_[i] = number;
      return;
    }
}

int PDFOperatorTable::find(std::string_view op) const {
  if (op.empty() || op.size() > 3) return -1;
  uint32_t k = opKey(op);
  for (size_t i = opSlot(k), n = 0; n < SLOTS; i = (i + 1) % SLOTS, ++n) {
    if (keys_[i] == k) return numbers_[i];
    // Entries are never removed, so set() would have used this free slot: the operator is not in
    // the table.
    if (keys_[i] == 0) return -1;
  }
  return -1;
}

// ---------------------------------------------------------------- scanner

struct PDFScanner::Operand {
  // Says which field counts: n for Num and Int, s for Name (without its slash), o for Obj, which
  // covers strings, booleans, null, arrays, dictionaries and streams.
  enum K { Num, Int, Name, Obj } k = Num;
  double n = 0;
  std::string s;
  PDFObject o;
};

PDFScanner::PDFScanner(const PDFContentStream& cs, const PDFOperatorTable& table, PDFOperatorSink& sink, Budget* budget)
    : cs_(cs), table_(table), sink_(sink), budget_(budget) {}
// Defined here because destroying the stack needs Operand to be complete.
PDFScanner::~PDFScanner() = default;
size_t PDFScanner::depth() const { return stack_.size(); }

namespace {

// Reached from number() for tokens too long for its exact paths. from_chars takes no leading plus,
// so that is stepped over first; a value that cannot be read or is not finite becomes 0.
double toDouble(const std::string& t) {
  double v = 0;
  const char* b = t.data();
  const char* e = b + t.size();
  if (b != e && *b == '+') ++b;
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc()) {
    // Forms such as "-.5" or "4." that from_chars may refuse.
    std::string fixed;
    for (const char* p = b; p != e; ++p) {
      if (*p == '.' && (p == b || p[-1] == '-')) fixed += '0';
      fixed += *p;
    }
    if (!fixed.empty() && fixed.back() == '.') fixed += '0';
    auto r2 = std::from_chars(fixed.data(), fixed.data() + fixed.size(), v);
    if (r2.ec != std::errc()) v = 0;
  }
  return std::isfinite(v) ? v : 0;
}

// Needed for values inside containers and for popObject. Reals are written with up to six
// decimals, so a number in an array may lose digits that one on the operand stack keeps.
QOH toQ(const PDFScanner::Operand& op) {
  switch (op.k) {
    case PDFScanner::Operand::Num: return QOH::newReal(op.n, 6, true);
    case PDFScanner::Operand::Int:
      // Integers beyond 64 bits are read as reals.
      if (op.n >= -9.2e18 && op.n <= 9.2e18) return QOH::newInteger(static_cast<long long>(op.n));
      return QOH::newReal(op.n, 6, true);
    case PDFScanner::Operand::Name: return QOH::newName("/" + op.s);
    default: return OI::h(op.o);
  }
}

// An array or dictionary still open. A dictionary's keys and values lie in one flat list, in turn,
// and are paired only when it closes.
struct Frame {
  bool dict = false;
  std::vector<QOH> items;
};

constexpr size_t MAX_NESTING = 64;

}  // namespace

namespace {

// The content-stream lexer. Content is read far more often than anything
// else in a file, so it gets its own tight loop; objects are still qpdf's.
inline bool isWhite(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }
inline bool isDelim(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
inline int hexVal(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cursor over bytes it does not own. The views that regular() returns point into those bytes, so
// the data has to stay put while tokens are in use.
struct Lexer {
  const char* p;
  const char* end;

  void skipWhite() {
    while (p < end) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (isWhite(c)) ++p;
      else if (c == '%') {
        while (p < end && *p != '\n' && *p != '\r') ++p;
      } else break;
    }
  }
  // Returns an empty view without moving when p stands on white space or a delimiter, so a caller
  // looping over tokens has to advance by itself then.
  std::string_view regular() {
    const char* s = p;
    while (p < end && !isWhite(static_cast<unsigned char>(*p)) && !isDelim(static_cast<unsigned char>(*p))) ++p;
    return {s, size_t(p - s)};
  }
  std::string name() {
    std::string_view raw = regular();
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      // Undoes the two-digit hex escape: "A#20B" reads as "A B". A # without two hex digits after
      // it stays as it is.
      if (raw[i] == '#' && i + 2 < raw.size()) {
        int h1 = hexVal(static_cast<unsigned char>(raw[i + 1]));
        int h2 = hexVal(static_cast<unsigned char>(raw[i + 2]));
        if (h1 >= 0 && h2 >= 0) {
          out += char(h1 * 16 + h2);
          i += 2;
          continue;
        }
      }
      out += raw[i];
    }
    return out;
  }
  // Inner parentheses belong to the string as long as they balance, so only the one that brings
  // depth to 0 ends it. Without a closing one the string runs to the end of the data.
  std::string literal() {  // after the opening parenthesis
    std::string out;
    int depth = 1;
    while (p < end) {
      char c = *p++;
      if (c == '\\') {
        if (p >= end) break;
        char e = *p++;
        switch (e) {
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          // A backslash before a line end joins the two lines, so nothing is added; CR LF counts
          // as one line end.
          case '\r':
            if (p < end && *p == '\n') ++p;
            break;
          case '\n': break;
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              // At most three octal digits: \053 gives byte 43, and \0053 gives byte 5 followed by
              // the character 3. The mask below keeps the low byte, so \777 gives 255.
              for (int k = 0; k < 2 && p < end && *p >= '0' && *p <= '7'; ++k) v = v * 8 + (*p++ - '0');
              out += char(v & 0xff);
            } else {
              out += e;
            }
        }
      } else if (c == '(') {
        ++depth;
        out += c;
      } else if (c == ')') {
        if (--depth == 0) break;
        out += c;
      } else if (c == '\r') {
        // A bare CR or a CR LF inside a string reads as a single line feed.
        if (p < end && *p == '\n') ++p;
        out += '\n';
      } else {
        // Plain bytes in one go: a string can be megabytes long.
        const char* run = p - 1;
        while (p < end && *p != '\\' && *p != '(' && *p != ')' && *p != '\r') ++p;
        out.append(run, size_t(p - run));
      }
    }
    return out;
  }
  // Bytes that are no hex digits are skipped, and a missing last digit counts as 0: 901FA gives 90
  // 1F A0.
  std::string hex() {  // after the opening angle bracket
    std::string out;
    int hi = -1;
    while (p < end && *p != '>') {
      int v = hexVal(static_cast<unsigned char>(*p++));
      if (v < 0) continue;
      if (hi < 0) hi = v;
      else {
        out += char(hi * 16 + v);
        hi = -1;
      }
    }
    if (p < end) ++p;
    if (hi >= 0) out += char(hi * 16);
    return out;
  }
};

// A number when the token reads as one.
bool number(std::string_view t, double& v, bool& isInt) {
  if (t.empty()) return false;
  bool digit = false, dot = false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') digit = true;
    else if (c == '.') {
      if (dot) return false;
      dot = true;
    } else if ((c == '-' || c == '+') && i == 0) {
    } else return false;
  }
  // A lone sign or dot is no number, so the token is left to be read as an operator.
  if (!digit) return false;
  isInt = !dot;
  // Under 16 characters means at most 15 digits, so the sum neither overflows nor loses precision
  // as a double.
  if (!dot && t.size() < 16) {
    long long x = 0;
    size_t i = 0;
    bool neg = false;
    if (t[0] == '-' || t[0] == '+') neg = t[0] == '-', i = 1;
    for (; i < t.size(); ++i) x = x * 10 + (t[i] - '0');
    v = double(neg ? -x : x);
    return true;
  }
  // Up to 15 digits the count and the power of ten are exact doubles, so
  // one division rounds exactly as a full parse would.
  if (t.size() <= 17) {
    static constexpr double TEN[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // Seventeen characters leave room for a sign, a dot and 15 digits. "-12.50" gives m = 1250 and
    // frac = 2, so 1250 / 100 = 12.5, and the sign goes on last.
    long long m = 0;
    int digits = 0, frac = 0;
    bool neg = false, after = false;
    size_t i = 0;
    if (t[0] == '-' || t[0] == '+') neg = t[0] == '-', i = 1;
    for (; i < t.size(); ++i) {
      if (t[i] == '.') {
        after = true;
        continue;
      }
      m = m * 10 + (t[i] - '0');
      ++digits;
      if (after) ++frac;
    }
    // Also keeps frac within the table, whose last entry is 1e15.
    if (digits <= 15) {
      double x = double(m) / TEN[frac];
      v = neg ? -x : x;
      return true;
    }
  }
  v = toDouble(std::string(t));
  return true;
}

}  // namespace

namespace {

// The arrays and dictionaries being read, innermost last; what is read
// goes into the innermost, else onto the operand stack.
struct Containers {
  std::vector<PDFScanner::Operand>& stack;
  std::vector<Frame> frames;
  size_t skipDepth = 0;  // containers opened past the nesting limit

  void push(PDFScanner::Operand&& op) {
    // Inside a container a value becomes a qpdf object at once; at the top level it stays a plain
    // Operand, so a number needs no qpdf object.
    if (!frames.empty()) frames.back().items.push_back(toQ(op));
    else stack.push_back(std::move(op));
  }
  void open(bool dict) {
    // Once one container is skipped, those inside it are counted as well, so that closing brackets
    // pair up. After 66 openings there are 64 frames and a skipDepth of 2, and the first two
    // closings only lower the count.
    if (skipDepth || frames.size() >= MAX_NESTING) ++skipDepth;
    else frames.push_back(Frame{dict, {}});
  }
  void close() {
    if (skipDepth) {
      --skipDepth;
      return;
    }
    // A closing bracket with nothing open is ignored. The kind of bracket is not compared: it
    // closes the innermost container, whichever that is.
    if (frames.empty()) return;
    Frame f = std::move(frames.back());
    // The frame has to go before push() below, which then puts the finished object into the parent
    // or, with none left, on the operand stack.
    frames.pop_back();
    QOH made;
    if (f.dict) {
      made = QOH::newDictionary();
      // Takes the items two by two. A pair whose key is no name is dropped, as is a last key
      // without a value; of repeated keys the later one wins.
      for (size_t i = 0; i + 1 < f.items.size(); i += 2)
        if (f.items[i].isName()) made.replaceKey(f.items[i].getName(), f.items[i + 1]);
    } else {
      made = QOH::newArray(f.items);
    }
    PDFScanner::Operand o;
    o.k = PDFScanner::Operand::Obj;
    o.o = OI::make(std::move(made));
    push(std::move(o));
  }
};

// Inside containers too deep to keep: only their brackets count, the rest
// is passed over a token at a time.
void skipToken(Lexer& lx, unsigned char c) {
  if (c == '(') {
    ++lx.p;
    // The string is read properly and thrown away, because brackets inside it must not count as
    // containers.
    lx.literal();
  } else if (c == '/' || c == '{' || c == '}' || c == ')') {
    ++lx.p;
    lx.regular();
  } else {
    lx.regular();
    if (lx.p < lx.end && !isWhite(static_cast<unsigned char>(*lx.p)) && !isDelim(static_cast<unsigned char>(*lx.p)))
      ++lx.p;
  }
}

// A token that starts with a delimiter: a name, a string or a container's
// bracket. False for anything else.
bool delimited(Lexer& lx, Containers& in, unsigned char c) {
  using Operand = PDFScanner::Operand;
  switch (c) {
    case '/': {
      ++lx.p;
      Operand o;
      o.k = Operand::Name;
      o.s = lx.name();
      in.push(std::move(o));
      return true;
    }
    case '(': {
      ++lx.p;
      Operand o;
      o.k = Operand::Obj;
      o.o = OI::make(QOH::newString(lx.literal()));
      in.push(std::move(o));
      return true;
    }
    case '<':
      ++lx.p;
      // A second bracket opens a dictionary, a single one a hex string.
      if (lx.p < lx.end && *lx.p == '<') {
        ++lx.p;
        in.open(true);
      } else if (!in.skipDepth) {
        Operand o;
        o.k = Operand::Obj;
        o.o = OI::make(QOH::newString(lx.hex()));
        in.push(std::move(o));
      } else {
        // Read only to get past it, since its container is not kept.
        lx.hex();
      }
      return true;
    case '>':
      ++lx.p;
      if (lx.p < lx.end && *lx.p == '>') {
        ++lx.p;
        in.close();
      }
      return true;
    case '[':
      ++lx.p;
      in.open(false);
      return true;
    case ']':
      ++lx.p;
      in.close();
      return true;
    case '{':
    case '}':
    // Stray delimiters are stepped over, since regular() would not move past them.
    case ')': ++lx.p; return true;
    default: return false;
  }
}

// A number, true, false or null; false for anything else (an operator).
bool plainValue(std::string_view t, Containers& in) {
  using Operand = PDFScanner::Operand;
  double v;
  bool isInt;
  if (number(t, v, isInt)) {
    Operand o;
    o.k = isInt ? Operand::Int : Operand::Num;
    o.n = v;
    in.push(std::move(o));
    return true;
  }
  if (t == "true" || t == "false" || t == "null") {
    Operand o;
    o.k = Operand::Obj;
    o.o = OI::make(t == "null" ? QOH::newNull() : QOH::newBool(t == "true"));
    in.push(std::move(o));
    return true;
  }
  return false;
}

}  // namespace

bool PDFScanner::gather(std::string& data) {
  // What the budget has left, or 1 GiB without one. Streams that would go past it are skipped, and
  // a shorter one after them may still fit.
  size_t limit =
      budget_ ? (budget_->maxBytes > budget_->bytes ? budget_->maxBytes - budget_->bytes : 0) : (size_t(1) << 30);
  bool any = false;
  for (const auto& s : cs_.streams_) {
    if (budget_) {
      auto it = budget_->decoded.find(s.id());
      if (it != budget_->decoded.end()) {
        if (data.size() + it->second->size() > limit) continue;
        any = true;
        data += *it->second;
        // Keeps the last token of one stream from running into the first token of the next.
        data += '\n';
        continue;
      }
    }
    auto d = s.data(limit > data.size() ? limit - data.size() : 0);
    // Data still encoded as an image holds no operators.
    if (!d || d->format != PDFObject::Format::Raw) continue;
    any = true;
    data += d->bytes;
    data += '\n';
    // Only streams up to 1 MiB are kept. The total is tested before adding, so it may end up just
    // over 64 MiB. The bytes may be moved away below because they were already appended and
    // counted.
    if (budget_ && d->bytes.size() <= (size_t(1) << 20) && budget_->decodedBytes < (size_t(64) << 20)) {
      budget_->decodedBytes += d->bytes.size();
      budget_->decoded[s.id()] = std::make_shared<const std::string>(std::move(d->bytes));
    }
  }
  return any;
}

void PDFScanner::inlineImage(const char*& p, const char* end, size_t& biMark) {
  QOH dict = QOH::newDictionary();
  // SIZE_MAX means no BI came before this ID; the range is then empty and so is the dictionary.
  size_t from = biMark == SIZE_MAX ? stack_.size() : std::min(biMark, stack_.size());
  for (size_t i = from; i + 1 < stack_.size(); i += 2)
    if (stack_[i].k == Operand::Name) dict.replaceKey("/" + stack_[i].s, toQ(stack_[i + 1]));
  // The sink must find nothing but the image stream when EI runs.
  stack_.clear();
  biMark = SIZE_MAX;
  if (p < end) ++p;  // the single white-space byte after ID
  // The data runs to an EI that stands alone between white space.
  const char* s = p;
  const char* q = s;
  const char* found = nullptr;
  while (q + 1 < end) {
    // Image bytes may hold the letters EI by chance, so white space is asked for before them and
    // white space, a delimiter or the end after them. At the very start of the data nothing needs
    // to come before, which allows an empty image.
    if (q[0] == 'E' && q[1] == 'I' && (q == s || isWhite(static_cast<unsigned char>(q[-1]))) &&
        (q + 2 >= end || isWhite(static_cast<unsigned char>(q[2])) || isDelim(static_cast<unsigned char>(q[2])))) {
      found = q;
      break;
    }
    ++q;
  }
  // Without an EI the rest of the content is taken as image data, and scanning ends after it.
  const char* stop = found ? found : end;
  const char* dataEnd = stop;
  // Drops the one white-space byte that separates the data from EI.
  if (dataEnd > s && isWhite(static_cast<unsigned char>(dataEnd[-1]))) --dataEnd;
  if (cs_.doc_) {
    QOH st = cs_.doc_->impl()->q.newStream(std::string(s, size_t(dataEnd - s)));
    // Entries are added one at a time to the stream's own dictionary, under the keys as written: a
    // short /W stays /W.
    for (const auto& k : dict.getKeys()) st.getDict().replaceKey(k, dict.getKey(k));
    Operand o;
    o.k = Operand::Obj;
    o.o = OI::make(st);
    stack_.push_back(std::move(o));
  }
  p = found ? found + 2 : end;
  run("EI");
  stack_.clear();
}

bool PDFScanner::scan() {
  if (budget_ && budget_->exhausted()) return false;
  std::string data;
  // Having no content streams at all is a valid empty page and counts as success; having some and
  // reading none is a failure.
  if (!gather(data)) return cs_.streams_.empty();
  if (budget_) budget_->bytes += data.size();

  try {
    Lexer lx{data.data(), data.data() + data.size()};
    Containers in{stack_, {}, 0};
    size_t biMark = SIZE_MAX;
    while (true) {
      lx.skipWhite();
      if (lx.p >= lx.end) break;
      unsigned char c = static_cast<unsigned char>(*lx.p);
      // Brackets still go to delimited(), which keeps the count. Everything else is skipped here,
      // operators included, until the deep containers are closed.
      if (in.skipDepth && c != '[' && c != ']' && c != '<' && c != '>') {
        skipToken(lx, c);
        continue;
      }
      // Tried before regular(), which stops at delimiters and would return an empty token here.
      if (delimited(lx, in, c)) continue;
      std::string_view t = lx.regular();
      if (t.empty()) {
        ++lx.p;  // a lone byte that is neither white nor a delimiter we handle
        continue;
      }
      if (plainValue(t, in)) continue;
      // An operator ends any container left open.
      in.frames.clear();
      if (t == "BI") {
        run(t);
        stack_.clear();
        // The stack has just been cleared, so the image's entries start at position 0 and pile up
        // until ID.
        biMark = 0;
        continue;
      }
      if (t == "ID") {
        inlineImage(lx.p, lx.end, biMark);
      } else {
        run(t);
        stack_.clear();
      }
      // Answers true, because the operators up to this point have been delivered.
      if (budget_ && budget_->exhausted()) return true;
    }
  } catch (...) {
    // Damaged content: what was read so far stays drawn.
  }
  // An exception, from the sink as well, may leave operands behind; they must not remain for
  // later.
  stack_.clear();
  return true;
}

void PDFScanner::run(std::string_view op) {
  if (budget_) {
    // Asks stop() once in 4096 operators, counted across all scanners sharing the budget and
    // including operators outside the table. Once stopped, neither this scanner nor the others
    // deliver any more.
    if ((++budget_->ops & 4095) == 0 && budget_->stop && budget_->stop()) budget_->stopped = true;
    if (budget_->exhausted()) return;
  }
  if (int n = table_.find(op); n >= 0) sink_.operate(n, *this);
}

// Takes the last operand, so they come in reverse: for "10 20 m" the first call gives 20. On
// failure the operand stays, and the caller can try another type.
bool PDFScanner::popNumber(double& out) {
  if (stack_.empty()) return false;
  Operand& o = stack_.back();
  if (o.k != Operand::Num && o.k != Operand::Int) {
    if (o.k == Operand::Obj) {
      if (auto n = o.o.number()) {
        out = *n;
        stack_.pop_back();
        return true;
      }
    }
    return false;
  }
  out = o.n;
  stack_.pop_back();
  return true;
}

bool PDFScanner::popName(std::string& out) {
  if (stack_.empty() || stack_.back().k != Operand::Name) return false;
  out = std::move(stack_.back().s);
  stack_.pop_back();
  return true;
}

namespace {
bool popKind(std::vector<PDFScanner::Operand>& st, PDFObject::Kind k, PDFObject& out) {
  // The kind must match exactly; numbers and names are not stored as Obj and so never match.
  if (st.empty() || st.back().k != PDFScanner::Operand::Obj || st.back().o.kind() != k) return false;
  out = std::move(st.back().o);
  st.pop_back();
  return true;
}
}  // namespace

bool PDFScanner::popString(std::string& out) {
  PDFObject o;
  if (!popKind(stack_, PDFObject::Kind::String, o)) return false;
  out = o.bytes().value_or("");
  return true;
}
bool PDFScanner::popArray(PDFObject& out) { return popKind(stack_, PDFObject::Kind::Array, out); }
bool PDFScanner::popDict(PDFObject& out) { return popKind(stack_, PDFObject::Kind::Dict, out); }
// Streams get on the stack only through inlineImage, so this serves the EI operator.
bool PDFScanner::popStream(PDFObject& out) { return popKind(stack_, PDFObject::Kind::Stream, out); }

// Takes an operand of any type. One that cannot be converted comes out as the null object but is
// still removed, so the operands below it keep their places.
bool PDFScanner::popObject(PDFObject& out) {
  if (stack_.empty()) return false;
  Operand& o = stack_.back();
  if (o.k == Operand::Obj) out = std::move(o.o);
  else try {
      out = OI::make(toQ(o));
    } catch (...) {
      out = PDFObject();
    }
  stack_.pop_back();
  return true;
}

}  // namespace platform
