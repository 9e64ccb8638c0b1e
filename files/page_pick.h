#pragma once
// Page picking: a multi-page PDF answers with its page list and a token;
// the page picker then asks for thumbnails and reads the pages it chose.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/json.h"

namespace platform {
class PDFPage;
}

namespace files::PagePick {

using Bytes = std::shared_ptr<const std::string>;

// The most tokens kept; older ones are forgotten.
inline constexpr std::size_t TOKENS = 24;
// Renders at once.
inline constexpr int GATE = 3;
// Thumbnails kept before the cache is emptied.
inline constexpr long long HELD = 40LL << 20;
// Peeked files smaller than this stay in memory for their thumbnails.
inline constexpr std::size_t KEEP = std::size_t(300) << 20;
// A picker that asks for no thumbnail this long lets its documents go.
inline constexpr int IDLE_SECONDS = 60;

// A new token for the file at path.
std::string token(const std::string& path);
// The file behind a token; none when unknown or pushed out.
std::optional<std::string> url(const std::string& t);
// The file's bytes: the kept ones while the file is unchanged on disk.
Bytes bytes(const std::string& t);

struct Weight {
  long long bytes = 0;  // drawing instructions, forms included
  double px = 0;        // image pixels, each image once
};
Weight weight(const platform::PDFPage& page);

// The page list {pick, count, pw, ph, kb, mp}; none for one page or fewer,
// an unreadable PDF or one the empty password does not open.
std::optional<app::Json> peek(const std::string& path, const Bytes& bytes);

// The JPEG of page n, its longer side px pixels; none when there is none.
std::optional<std::string> thumb(const std::string& t, int n, int px);

// Reads the chosen pages on a global queue; the answer goes to the ticket,
// and document `doc`, when registered, gets the pages as `picked`.
void read(const std::string& t, const std::vector<int>& pages, const std::string& ticket,
          const std::optional<std::string>& doc);

// The most renders that ran at one time in this process.
int peakRenders();

// Lets the documents the thumbnails of t are drawn from go (the picker
// ended); reading its pages does this too.
void release(const std::string& t);
// How often a document was opened for thumbnails in this process, and how
// many are held open now between thumbnails.
long long documentOpens();
int documentsHeld();

}  // namespace files::PagePick
