#pragma once
// A hand-written PDF around fuzzed bytes: objects numbered from 1 in the
// order they are added, with a correct cross-reference table, so every
// input reaches the interpreter rather than qpdf's repair.
#include <cstdio>
#include <string>
#include <vector>

namespace fuzz {

class PDFWriter {
 public:
  void obj(const std::string& body) {
    offsets_.push_back(out_.size());
    out_ += std::to_string(offsets_.size()) + " 0 obj\n" + body + "\nendobj\n";
  }
  static std::string stream(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  }
  std::string finish() {
    size_t xref = out_.size();
    out_ += "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets_) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
      out_ += line;
    }
    out_ += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return std::move(out_);
  }

 private:
  std::string out_ = "%PDF-1.7\n";
  std::vector<size_t> offsets_;
};

}  // namespace fuzz
