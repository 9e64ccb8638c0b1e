#include "windows/doc_windows.h"

#include "app/prefs.h"
#include "app/recent.h"

namespace windows {

namespace {
KDocs* g_shared = nullptr;
}

// The first controller made becomes the shared one.
KDocs::KDocs() {
  if (!g_shared) g_shared = this;
}

KDocs* KDocs::shared() {
  if (!g_shared) new KDocs();  // kept for the whole run, like the one main makes
  return g_shared;
}

int KDocs::maximumRecentDocumentCount() const { return app::Prefs::recentMax(); }

std::vector<std::string> KDocs::recentDocumentURLs() const {
  std::vector<std::string> all = app::Recent::paths();
  if (all.size() > static_cast<std::size_t>(maximumRecentDocumentCount()))
    all.resize(static_cast<std::size_t>(maximumRecentDocumentCount()));
  return all;
}

void KDocs::noteNewRecentDocumentURL(const std::string& path) { app::Recent::note(path); }

}  // namespace windows
