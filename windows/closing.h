#pragma once
// Closing document windows, the quit review's steps and crashed pages.
#include <memory>

#include "server/routes.h"

namespace windows {

class DocWebView;

// Reloads a document window's page whenever its process ends, and logs a
// page that fails to load (crashed_pages.cpp).
void watchPage(const std::shared_ptr<DocWebView>& web);

// GET /testdocs, POST /testclose and POST /testquit, under the switches of
// unattended runs.
void addHarnessDocRoutes(server::RouteTable& t);

}  // namespace windows
