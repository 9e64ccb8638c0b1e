// Test pages of shadings, shading patterns, soft masks and blended groups.
#pragma once

#include <string>
#include <vector>

#include "tests/support/pdf_fixture.h"

namespace shading_fixtures {

struct Named {
  std::string name;
  fixture::Doc doc;
};

// Each fixture as a one-page document, 200 x 100 unless its case says.
std::vector<Named> all();
fixture::Doc one(const std::string& name);

}  // namespace shading_fixtures
