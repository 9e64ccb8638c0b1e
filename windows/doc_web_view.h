#pragma once
// The web view of every document window, with its additions to the page's
// context menu.
#include <memory>
#include <string>

#include "platform/core/window.h"

namespace windows {

class DocWebView {
 public:
  // A web view whose page can post to the registry's handler; none without
  // a display.
  static std::shared_ptr<DocWebView> make();
  explicit DocWebView(std::shared_ptr<platform::WebView> view);
  platform::WebView& view() { return *view_; }
  const std::shared_ptr<platform::WebView>& shared() const { return view_; }

  // Adds our items after the engine's own, only to a menu with Paste.
  void willOpenMenu(platform::WebView::ContextMenu& menu);
  // A chosen item of ours: sends its command id to the page.
  void special(const std::string& represented);

 private:
  std::shared_ptr<platform::WebView> view_;
};

}  // namespace windows
