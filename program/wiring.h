#pragma once
// Where the lower areas call the ones above them: every such call is set
// here, once, on the main thread before the first window is made.

namespace program {
void wire();
}  // namespace program
