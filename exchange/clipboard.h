#pragma once
// The clipboard in both directions: the page's copy (written at once, its
// PDF promised and delivered later), paste reading (what the pasteboard
// holds, converted for the page), the Office package and the test
// pasteboard of unattended runs. The routes work on board() under lock(),
// the owner and the quit on the main thread with time limits; the record
// of the page's last copy is guarded by its own mutex, taken after lock().
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/json.h"
#include "platform/core/pasteboard.h"


namespace exchange {

namespace Clipboard {

inline constexpr const char* PDF = "com.adobe.pdf";
inline constexpr const char* SVGT = "public.svg-image";
inline constexpr const char* ALIAS = "com.zar.quillbay.copy-alias";
inline constexpr const char* TEXT = "public.utf8-plain-text";
inline constexpr const char* HTML = "public.html";
inline constexpr const char* RTF = "public.rtf";
inline constexpr const char* FILE_URL = "public.file-url";

// The owner waits this long for the page's PDF, then for lock().
inline constexpr double OWNER_WAIT = 4.0;
inline constexpr double OWNER_LOCK_WAIT = 1.0;
// At quit: lock() and the PDF.
inline constexpr double QUIT_LOCK_WAIT = 2.0;
inline constexpr double QUIT_PDF_WAIT = 3.0;
// Another program's data for one type: at most this long.
inline constexpr double READ_WAIT = 2.0;
// A promised PDF that has not come after this long is failed
// (app::G.CLIP_DEADLINE, which unattended runs may shorten).
inline constexpr double PDF_DEADLINE = 120.0;

// The record of the page's last copy.
struct Own {
  int64_t change = -1;
  bool pdf = false;
  std::optional<std::string> data;
  bool put = false;
  bool failed = false;
  bool preserve = false;
  std::vector<std::string> types;
};

// Serialises every route's pasteboard work.
std::timed_mutex& lock();
// The pasteboard in use: the test pasteboard of unattended runs, else the
// general one; null without a display. Callers hold lock().
platform::Pasteboard* board();
// False in unattended runs without a test pasteboard of their own.
bool writable();
// A copy of the record, taken under its mutex.
Own own();

// POST /clipcopy.
app::Json copy(const app::Json& request);
// POST /clipcopy/pdf.
app::Json gotPDF(int64_t change, const std::string& bytes, bool failed);
// Writes the PDF while the pasteboard holds that copy; callers hold lock().
bool putPDF(platform::Pasteboard& board, int64_t change, const std::string& bytes);
// The copy's PDF, waiting up to `wait` seconds for it; none when it does not come.
std::optional<std::string> pdfFor(int64_t change, double wait);
// POST /clipcopy/prefs.
void prefs(const app::Json& request);
// A document window closed or its page stopped: a promised PDF will not come.
void pageGone();
// The clipboard's end at quit (and POST /testclipend).
app::Json atQuit(std::optional<bool> preserve);
// Will-terminate (main thread): atQuit, then the general pasteboard handed
// to the desktop's clipboard manager, since a selection dies with its owner.
void quitting();

// GET /clipboard.
app::Json read(bool peek, bool pdf);
// The same reply for what another program put on a selection, read whole
// (change: the selection's change count).
app::Json readTargets(const platform::Pasteboard::Targets& targets, int64_t change);
// Adds `text` and `html`.
void words(platform::Pasteboard& board, const std::vector<std::string>& types, app::Json& reply);
// The first type of that Office kind ("gvml", else the slides package).
std::optional<std::string> officeType(const std::vector<std::string>& types, const std::string& kind);
// The Office package of that kind; callers hold lock().
std::optional<std::string> office(platform::Pasteboard& board, const std::string& kind);
// POST /testclip and POST /testclipread.
app::Json testClip(const app::Json& body);
app::Json testRead();

}  // namespace Clipboard

// The owner of a promised PDF: asked on the main thread when another
// program wants it.
class ClipPromise {
 public:
  std::optional<std::string> provide(const std::string& type);
  static ClipPromise& shared();
};

}  // namespace exchange
