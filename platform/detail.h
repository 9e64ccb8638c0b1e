#pragma once
// Hand-offs between the platform's own .cpp files (no toolkit types here).
namespace platform {
class WebView;
namespace detail {
void* webWidget(WebView& v);       // the view's toolkit widget
bool toolkitReady();               // the toolkit was set up with a display
void setToolkitReady(bool ready);
}  // namespace detail
}  // namespace platform
