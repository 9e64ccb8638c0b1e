#pragma once
// The picture jar of one PDF import: every image and vector piece the import
// meets is handed in (answered at once with its content key and size), and
// finish() renders them all in parallel under a pixel budget shared by every
// jar in the process.
#include <array>
#include <cstdint>
#include <map>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/json.h"
#include "platform/pdf/pdf_reader.h"
#include "platform/pictures/codecs.h"

namespace pictures::Pics {

struct Pic;

class Jar {
 public:
  struct Job {
    std::string key;
    std::optional<std::string> pdf;   // a one-page PDF whose page is the picture
    std::optional<std::string> jpeg;  // JPEG bytes taken over unchanged
    int w = 0, h = 0;
    bool alpha = false;                          // rendered with alpha, encoded as PNG
    bool photo = false;                          // JPEG or JPEG 2000 coded source
    std::optional<std::array<double, 3>> matte;  // the soft mask's /Matte, undone after drawing
    // Stored pixels of the largest picture in pdf: the renderer decodes it
    // whole, at that size, for every drawing of the piece.
    int64_t source = 0;
  };
  struct Added {
    std::string key;
    int w = 0, h = 0;
  };

  // The most pixels that rendering may hold in bitmaps at once, all jars together.
  static constexpr int64_t ROOM = 192000000;

  Jar();
  ~Jar();
  Jar(const Jar&) = delete;
  Jar& operator=(const Jar&) = delete;

  // Pages read on several threads hand pieces in at once: add and addPDF
  // keep these behind the jar's lock. Read them once the pages are read.
  std::vector<Job> jobs;
  std::set<std::string> keys;
  std::map<std::string, Added> byStream;
  std::atomic<int> missing{0};  // images the import could not add; counted by the import

  // An image XObject or inline image. content: the content stream whose
  // resources an inline image names (or nullptr); fill: "#rrggbb" for image
  // masks; group: the colour space of an enclosing CMYK transparency group
  // (or null). None when the image cannot be used.
  std::optional<Added> add(const platform::PDFObject& image, const platform::PDFContentStream* content,
                           const std::optional<std::string>& fill, bool inl, const platform::PDFObject& group);
  // A ready one-page PDF (see Mini::page) of w x h pixels; its content key.
  // source: the stored pixels of the largest picture it draws, when the
  // maker knows them (Mini::source); read from the file otherwise.
  std::string addPDF(const std::string& pdf, int w, int h, std::optional<int64_t> source = std::nullopt);
  // Renders every job; content key -> picture entry (b64, mime, w, h).
  app::Json finish();
  // The same pictures as they are, for writing to files.
  std::map<std::string, struct Pic> finishPictures();

  // For a process that converts once and exits (--convert): freed memory
  // stays for reuse and rendering threads take their heap in huge pages.
  // Fewer page faults at the cost of a higher peak; not for the app.
  static void oneRun();

  // Whether JPEG bytes in this colour space may go to the page unchanged.
  static bool plain(const platform::PDFObject& colorSpace);

  // Pixels held from the shared budget while it lives (waits for room).
  class Room {
   public:
    explicit Room(int64_t pixels);
    ~Room();
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

   private:
    int64_t n_;
  };
  // The budget's room for one drawing outside a jar (a linked picture, a
  // PDF page), held while it lives (waits for room); not ok, holding
  // nothing, when the drawing is larger than the whole budget.
  struct Hold {
    explicit Hold(int64_t pixels) : ok(pixels <= ROOM) {
      if (ok) room.emplace(pixels);
    }
    bool ok;
    std::optional<Room> room;
  };

  // A job's piece drawn: as one, or in `strips` strips of rows (0: as many
  // as strips(job) tells), `threads` of them at once (0: one per core).
  // The renderer places the scratch images of soft masks, and samples
  // turned pictures, by what it draws on: a strip of a piece drawn alone
  // differs from the same rows of the whole drawn at once. So the strips
  // are fixed by the piece alone, and one thread draws the same picture as
  // many. None when the piece does not draw.
  static std::optional<platform::Bitmap> draw(const Job& job, int threads = 0, int strips = 0);
  // STRIPS for pieces over BANDED pixels (fewer when it has few rows), one
  // for the rest and for pieces holding a picture over BANDED pixels, which
  // each strip would decode whole again.
  static int strips(const Job& job);
  // The pixels drawing the job holds at most: its picture, the rows its
  // strips draw beyond themselves and the picture each strip decodes.
  static int64_t held(const Job& job);
  static constexpr int64_t BANDED = 1000000;
  static constexpr int STRIPS = 8;
  static constexpr int MARGIN = 16;  // rows drawn beyond a strip on either side

  // Pixels of the budget not taken now, and the most pixels ever held in
  // rendering bitmaps at one time (for diagnostics and tests).
  static int64_t freePixels();
  static int64_t peakPixels();

 private:
  struct Ahead;
  std::shared_ptr<Ahead> ahead_;
  std::mutex lock_;  // jobs, keys and byStream while pages are read
  // Keeps the job unless one of its key is kept already; whether it kept it.
  bool enter(Job job);
};

// "#rrggbb" to red, green and blue in 0...1.
std::array<double, 3> rgb(const std::string& colour);

}  // namespace pictures::Pics
