// Window, WebView, screens and alerts as the program sees them: each call
// goes to what the window module made (see windows_module.h).
#include "platform/core/windows_module.h"

#include "platform/core/detail.h"
#include "platform/core/tab_module.h"

namespace platform {

namespace Screens {
// Answers an empty list until the toolkit is up, even when test screens are set, because that
// check comes first. After that a non-empty test list wins over the module's screens.
std::vector<Screen> list() {
  if (!detail::toolkitReady()) return {};
  if (!detail::testScreens().empty()) return detail::testScreens();
  return detail::windows()->screens();
}
// Takes the front of list() as the main screen, so the order of that list decides the answer. Test
// screens count here too: the first one set becomes the main screen. No toolkit or no screens
// gives nullopt.
std::optional<Screen> main() {
  auto l = list();
  if (l.empty()) return std::nullopt;
  return l.front();
}
}  // namespace Screens

Window::Window() = default;
Window::~Window() = default;

// Gives null when the toolkit is not ready, so callers must check the result before using it.
std::shared_ptr<Window> Window::make(Rect content, bool borderless) {
  if (!detail::toolkitReady()) return nullptr;
  std::shared_ptr<Window> w(new Window());
  // The Window has to exist before its Impl, because makeWindow() takes the owner by reference.
  // That is why d_ is filled here and not in the constructor.
  w->d_ = detail::windows()->makeWindow(*w, content, borderless);
  return w;
}

// This and the forwarding methods below use d_ without a check, so they rely on make() having
// filled it.
void Window::setTitle(const std::string& t) { d_->setTitle(t); }
std::string Window::title() const { return d_->title(); }
void Window::setRepresentedPath(const std::string& p) { d_->setRepresentedPath(p); }
std::string Window::representedPath() const { return d_->representedPath(); }
void Window::setEdited(bool e) { d_->setEdited(e); }
bool Window::edited() const { return d_->edited(); }
void Window::setMinSize(int w, int h) { d_->setMinSize(w, h); }
void Window::setCanBecomeKey(bool can) { d_->setCanBecomeKey(can); }
void Window::setDelegate(Delegate* del) { d_->setDelegate(del); }
void Window::setContent(const std::shared_ptr<WebView>& view) { d_->setContent(view); }
std::shared_ptr<WebView> Window::content() const { return d_->content(); }
void Window::setFrame(Rect f, bool animate) { d_->setFrame(f, animate); }
Rect Window::frame() const { return d_->frame(); }
std::optional<Screens::Screen> Window::screen() const { return d_->screen(); }
void Window::orderFront() { d_->orderFront(); }
void Window::makeKeyAndOrderFront() { d_->makeKeyAndOrderFront(); }
void Window::miniaturize() { d_->miniaturize(); }
void Window::deminiaturize() { d_->deminiaturize(); }
bool Window::isMiniaturized() const { return d_->isMiniaturized(); }
void Window::zoom() { d_->zoom(); }
bool Window::isVisible() const { return d_->isVisible(); }
bool Window::isKey() const { return d_->isKey(); }
void Window::performClose() { d_->performClose(); }
void Window::close() { d_->close(); }
bool Window::isClosed() const { return d_->isClosed(); }
unsigned long Window::nativeId() const { return d_->nativeId(); }
void Window::askSheet(const Sheet& s, std::function<void(int)> done) { d_->askSheet(s, std::move(done)); }

WebView::WebView() = default;
WebView::~WebView() = default;

// Gives null without the toolkit, like Window::make(), but the module receives only the
// configuration and no owner. A view is put into a window afterwards with Window::setContent().
std::shared_ptr<WebView> WebView::make(const Config& c) {
  if (!detail::toolkitReady()) return nullptr;
  std::shared_ptr<WebView> v(new WebView());
  v->d_ = detail::windows()->makeWebView(c);
  return v;
}

// Belongs to no single view, so it asks the module directly instead of going through d_. Before
// the toolkit is ready the answer is an empty list.
std::vector<std::string> WebView::lastDrag() {
  // The module is loaded once, before any window, and stays.
  return detail::toolkitReady() ? detail::windows()->lastDrag() : std::vector<std::string>{};
}

void WebView::load(const std::string& url, double timeoutSeconds) { d_->load(url, timeoutSeconds); }
void WebView::reload() { d_->reload(); }
void WebView::onProcessEnded(std::function<void()> fn) { d_->onProcessEnded(std::move(fn)); }
void WebView::onLoadFailed(std::function<void(const std::string&)> fn) { d_->onLoadFailed(std::move(fn)); }
std::string WebView::uri() const { return d_->uri(); }
bool WebView::isLoading() const { return d_->isLoading(); }
void WebView::setZoom(double z) { d_->setZoom(z); }
double WebView::zoom() const { return d_->zoom(); }
void WebView::evaluate(const std::string& script, Done done) { d_->evaluate(script, std::move(done)); }
void WebView::callAsync(const std::string& body, const std::string& argsJsonObject, Done done) {
  d_->callAsync(body, argsJsonObject, std::move(done));
}
void WebView::onMessage(std::function<void(const std::string&)> fn) { d_->onMessage(std::move(fn)); }
void WebView::removeMessageHandler() { d_->removeMessageHandler(); }
void WebView::onContextMenu(std::function<void(ContextMenu&)> willOpen,
                            std::function<void(const std::string&)> chosen) {
  d_->onContextMenu(std::move(willOpen), std::move(chosen));
}
std::vector<std::string> WebView::lastMenuTitles() const { return d_->lastMenuTitles(); }
bool WebView::chooseLastMenuItem(const std::string& title) { return d_->chooseLastMenuItem(title); }

namespace Alert {
// Without the toolkit the call does nothing and gives no sign of it; a caller that must know
// whether the text could be shown has to ask toolkitReady() itself.
void run(const std::string& message, const std::string& informative) {
  if (detail::toolkitReady()) detail::windows()->alert(message, informative);
}
}  // namespace Alert

}  // namespace platform
