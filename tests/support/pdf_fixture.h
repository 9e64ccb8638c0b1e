// Test PDFs from readable text: content streams and PDF syntax in, PDF bytes
// out, written with the platform PDF writer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

// Another object of the file. Text may name other objects as @name.
struct Obj {
  std::string dict = "<< >>";
  std::optional<std::string> stream{};  // set for a stream object
};

struct Page {
  std::string content{};
  std::string resources = "<< >>";
  std::string extra{};  // more page entries, e.g. "/Rotate 90 /UserUnit 2"
  double w = 612, h = 792;
};

struct Doc {
  std::vector<Page> pages{};
  std::map<std::string, Obj> objects{};
  std::string catalogExtra{};               // more catalog entries, e.g. "/OCProperties << ... >>"
  std::string userPassword{}, ownerPassword{};  // encrypts when either is set
};

std::string pdf(const Doc& doc);
// One page of content with its resources.
std::string pdf(const std::string& content, const std::string& resources = "<< >>", double w = 612, double h = 792);

// Page `n` of a real file as a one-page PDF that keeps only what PDF import
// draws so far: paths, clips, gray and RGB colours, forms and marked content.
// Text, images, shadings, colour spaces and transparency are taken out, so a
// renderer and the import can be compared on the same vector content.
std::string vectorOnly(const std::string& bytes, int n);
// The same for several pages, kept in the file's order; with `colours`, the
// colour spaces and their operators stay too.
std::string vectorOnly(const std::string& bytes, const std::vector<int>& pages, bool colours = false);

// Page `n` of a real file as a one-page PDF with its text taken out (every
// BT ... ET, in the page and its forms) and everything else kept, so that a
// renderer and an import that writes no text can be compared.
std::string withoutText(const std::string& bytes, int n);

}  // namespace fixture
