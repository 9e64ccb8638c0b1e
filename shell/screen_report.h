#pragma once
// Two diagnostic aids: the screen report (one log line about the front
// document window, its screen and its page) and the tab-item check of
// unattended runs. Main thread only.
#include "app/json.h"

namespace shell {
// Report a Screen Problem.
void cmdScreenReport();
// The check of the menu bar's tab items (the harness's /testtabs);
// {"ok": false} without a main menu.
app::Json testTabDupes();
}  // namespace shell
