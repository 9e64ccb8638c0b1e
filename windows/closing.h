#pragma once
// Closing document windows, the quit review's steps and crashed pages.
#include <memory>
#include <string>

namespace windows {

class DocWebView;

// Reloads a document window's page whenever its process ends, and logs a
// page that fails to load (crashed_pages.cpp).
void watchPage(const std::shared_ptr<DocWebView>& web);

// The closing calls of runs without windows.
namespace Harness {
// Forgets a document as if its window had closed, and deletes its copy.
void close(const std::string& id);
// Quits without asking, shortly after the answer has gone.
void quit();
}  // namespace Harness

}  // namespace windows
