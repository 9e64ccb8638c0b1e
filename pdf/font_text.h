// The font readers' text helpers, under the name the PDF readers use.
#pragma once

#include "fonts/font_text.h"

namespace pdf {
namespace fonttext = fonts::fonttext;
}
