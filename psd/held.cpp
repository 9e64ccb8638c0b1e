/*
 * Serves layer listings and previews from one cached parse of a document file, so that repeated
 * requests skip the reading. hold() reuses that document while path, modification time and size
 * match, and loads the file again otherwise; layers() and preview() go through it and turn a
 * thrown Bad into a failure answer. Ownership is shared, so done(), a reload or the sweeper can
 * drop the cached pointer while a request still works on the document. dropped() stands apart and
 * matches a dragged file's name, extension and size against the last drag.
 */
#include "psd/held.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>

#include "app/config.h"
#include "app/json.h"
#include "app/exts.h"
#include "platform/pictures/codecs.h"
#include "platform/core/files.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "platform/core/window.h"
#include "psd/render.h"
#include "server/routes.h"

namespace psd {

using nlohmann::json;

namespace {

// Guards held, sweeperOn, clock and every Held::used; never held while
// reading, parsing or drawing.
std::mutex hlock;
HeldPtr held;
bool sweeperOn = false;
std::function<double()> clock;

// Reads clock, so the caller must hold hlock.
double now() { return clock ? clock() : app::now(); }

}  // namespace

void setClock(std::function<double()> fn) {
  std::lock_guard lk(hlock);
  clock = std::move(fn);
}

bool holding() {
  std::lock_guard lk(hlock);
  return held != nullptr;
}

namespace {
// What a dropped document held goes back to the system, not only to the
// heap, which keeps large freed blocks for later.
void giveBack(HeldPtr gone) {
  if (!gone) return;
  // Released before the trim, so that the blocks are already free by then. If a request still
  // shares the document, this frees nothing yet.
  gone.reset();
  ::malloc_trim(0);
}
}  // namespace

void sweep() {
  // Declared outside the locked block, so that a large document is freed after hlock is let go.
  HeldPtr gone;
  {
    std::lock_guard lk(hlock);
    // Idle time counts from the last hold(). A document used at second 0 survives a firing at 300
    // and goes at the one at 360.
    if (held && now() - held->used > IDLE_MOST) gone = std::move(held);
  }
  giveBack(std::move(gone));
}

HeldPtr hold(const std::string& path) {
  struct stat st {};
  // c_str() would end at an embedded zero byte, and stat would then look at a different path.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0)
    throw Bad{"it is not there"};  // failed() names the missing file itself
  const double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  const int64_t size = st.st_size;
  {
    HeldPtr gone;
    {
      std::lock_guard lk(hlock);
      if (held && held->path == path && held->mtime == mtime && held->size == size) {
        held->used = now();
        return held;
      }
      // Let go before the new file is read, so the cache does not keep both in memory. If the load
      // then fails, nothing is held.
      gone = std::move(held);
    }
    giveBack(std::move(gone));
  }
  // Read and parsed without the lock: another request may hold meanwhile,
  // and the last one kept wins.
  auto h = std::make_shared<Held>();
  // These values were taken before the read: a file rewritten in between differs from them at the
  // next hold() and is loaded again.
  h->path = path, h->mtime = mtime, h->size = size;
  platform::Files::Refusal why{};
  if (!platform::Files::readRegular(path, h->data, static_cast<uint64_t>(app::G.MAX_BYTES), &why)) {
    if (why == platform::Files::Refusal::tooBig) throw Bad{"it is too big"};
    if (why == platform::Files::Refusal::missing) throw Bad{"it is not there"};
    throw Bad{"it is not a regular file"};
  }
  if (h->data.empty()) throw Bad{"not a PSD"};
  h->doc = parse(reinterpret_cast<const uint8_t*>(h->data.data()), static_cast<int64_t>(h->data.size()));
  std::lock_guard lk(hlock);
  h->used = now();
  held = h;
  // Checked and set under hlock, so the sweeper is registered once, when the first document is
  // kept.
  if (!sweeperOn) {
    sweeperOn = true;
    platform::Main::every(SWEEP_EVERY, [] {
      sweep();
      return true;
    });
  }
  return h;
}

json failed(const std::string& path, const std::string& why) {
  const std::string name = platform::PathName::last(path);
  // Whether the file exists now picks the sentence; for a missing one, why is not used.
  if (!path.empty() && platform::Files::exists(path))
    return server::failure({name + " could not be read: " + why + "."});
  return server::failure({name + " is not there any more (moved or deleted) - Relink it first."});
}

json layers(const std::string& path) {
  if (path.empty() || path[0] != '/' || !EXTS().count(platform::PathName::lowerExtension(path)))
    return server::failure({"Object Layer Options: that picture is not a PSD."});
  HeldPtr h;
  json r;
  try {
    h = hold(path);
    r = info(h->doc);
  } catch (const Bad& b) {
    return failed(path, b.msg);
  }
  // A head over no data a picture could be drawn from: the dialog says so
  // before any preview fails.
  try {
    Job job(h->doc, reinterpret_cast<const uint8_t*>(h->data.data()), Grid(h->doc.W, h->doc.H, 1, 1, true),
            [](const Layer& ly) { return !ly.hidden; });
    drawable(job);
  } catch (const Bad&) {
    r["left"].push_back(NOTHING_DRAWN);
  }
  r["ok"] = true;
  r["name"] = platform::PathName::last(path);
  r["mtime"] = h->mtime;
  return r;
}

json preview(const json& body) {
  const std::string path = app::field<std::string>(body, "path").value_or("");
  // The clamped size is also the cache key: requests for 3000 and 5000 both become 2048 and share
  // one reply.
  const int64_t px = std::clamp<int64_t>(app::field<long long>(body, "px").value_or(800), 64, 2048);
  const Shown map = shown(body.is_object() && body.contains("psd") ? body["psd"] : json());
  HeldPtr h;
  try {
    h = hold(path);
  } catch (const Bad& b) {
    return failed(path, b.msg);
  }
  // Guards keep, flat and asks, so previews of one document run one at a time. h is declared
  // earlier and so outlives this lock.
  std::lock_guard lk(h->lock);
  // flat is keyed by size alone, so replies for a changed visibility are neither looked up nor
  // stored there.
  const bool changed = changes(h->doc, map);
  if (!changed)
    if (auto it = h->flat.find(px); it != h->flat.end()) {
      it->second.asked = ++h->asks;
      return it->second.reply;
    }
  // Planes are kept for one size: asking for 800, 400 and 800 again starts afresh each time.
  if (px != h->keepSide || !h->keep) {
    h->keep = std::make_unique<Keep>();
    h->keepSide = px;
  }
  Keep* keep = h->keep.get();
  try {
    Pic pic = picture(reinterpret_cast<const uint8_t*>(h->data.data()), static_cast<int64_t>(h->data.size()), px,
                      map, &h->doc, keep, false, true);
    auto bytes = png(pic);
    if (!bytes) throw Bad{"the preview could not be made"};
    json r = note(pic, map);
    r["ok"] = true;
    r["b64"] = platform::Text::base64(*bytes);
    if (!changed) {
      // px is not in flat here, or the lookup above would have returned. With asked values 3, 7, 5
      // and 6, the entry with 3 makes room.
      if (h->flat.size() >= FLAT_MOST) {
        auto oldest = h->flat.begin();
        for (auto it = h->flat.begin(); it != h->flat.end(); ++it)
          if (it->second.asked < oldest->second.asked) oldest = it;
        h->flat.erase(oldest);
      }
      h->flat[px] = {r, ++h->asks};
    }
    return r;
  } catch (const Bad& b) {
    return failed(path, b.msg);
  }
}

void done(const std::string& path) {
  HeldPtr gone;
  {
    std::lock_guard lk(hlock);
    if (held && (path.empty() || held->path == path)) gone = std::move(held);
  }
  giveBack(std::move(gone));
}

namespace {

// The files of the last drag onto a document's page, as file paths; tests
// write text/uri-list lines to a board file of their own instead.
std::vector<std::string> dragged() {
  std::vector<std::string> urls;
  if (app::G.TEST_DRAGBOARD) {
    std::string text;
    if (!platform::Files::readRegular(*app::G.TEST_DRAGBOARD, text, 1 << 20)) return {};
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      at = end + 1;
      // Lines may end in CRLF; the split at the line feed leaves the carriage return behind.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] != '#') urls.push_back(std::move(line));
    }
  } else {
    urls = platform::WebView::lastDrag();
  }
  std::vector<std::string> out;
  for (const std::string& u : urls)
    if (auto p = platform::Files::pathFromFileURL(u)) out.push_back(*p);
  return out;
}

}  // namespace

json dropped(const json& body) {
  const std::string name = app::field<std::string>(body, "name").value_or("");
  // Without a size, -1 skips the size check below, and the first match by name and extension wins.
  const int64_t size = app::field<long long>(body, "size").value_or(-1);
  const bool any = app::field<bool>(body, "any").value_or(false);
  for (const std::string& path : dragged()) {
    if (platform::PathName::last(path) != name) continue;
    const std::string ext = platform::PathName::lowerExtension(path);
    if (!EXTS().count(ext) && !(any && app::Exts::has(app::Exts::LINKED_PICTURES, ext))) continue;
    if (size >= 0) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || st.st_size != size) continue;
    }
    return {{"ok", true}, {"path", path}};
  }
  return {{"ok", false}};
}

}  // namespace psd
