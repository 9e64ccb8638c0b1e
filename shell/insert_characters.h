#pragma once
// The special and white space characters the user can insert into text,
// and the two menu items that offer them (the Type menu's, and the
// document view's context menu). The page decides which character each id
// inserts; here they are only named.
#include <string>
#include <vector>

#include "platform/core/window.h"
#include "shell/menu_model.h"

namespace shell::SpecialChars {

struct Row {
  std::string id, title;
};
struct Group {
  std::string title;
  std::vector<Row> rows;
};
const std::vector<Group>& groups();
const std::vector<Row>& white();
// The row's command id: "char:" and its id, "pagenumber" as it is.
std::string commandId(const Row& r);

// "Insert Special Character" and "Insert White Space", each time new, with
// the given action (the delegate as target when delegate is true).
std::vector<MenuItem> items(bool delegate, const std::string& action);
// The same two for a web view's context menu.
std::vector<platform::WebView::ContextMenu::Item> contextItems();

}  // namespace shell::SpecialChars
