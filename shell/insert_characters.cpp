/*
 * Builds the menus for inserting special characters and white space from two fixed tables. items()
 * turns the rows into menu items, with a submenu for each group, and contextItems() converts that
 * same tree for the web view's context menu, so both offer the same entries in the same order. The
 * rows share one action; the command id from commandId() tells them apart.
 */
#include "shell/insert_characters.h"

namespace shell::SpecialChars {

// The order here is the order in the menu. A title is just shown, while an id becomes part of the
// command, so changing an id changes what is sent.
const std::vector<Group>& groups() {
  static const std::vector<Group> g = {
      {"Symbols",
       {{"bullet", "Bullet Character"},
        {"copyright", "Copyright Symbol"},
        {"ellipsis", "Ellipsis"},
        {"paragraph", "Paragraph Symbol"},
        {"registered", "Registered Trademark Symbol"},
        {"section", "Section Symbol"},
        {"trademark", "Trademark Symbol"},
        {"degree", "Degree Symbol"}}},
      {"Markers", {{"pagenumber", "Current Page Number"}}},
      {"Hyphens and Dashes",
       {{"emdash", "Em Dash"},
        {"endash", "En Dash"},
        {"dischyphen", "Discretionary Hyphen"},
        {"nbhyphen", "Nonbreaking Hyphen"}}},
      {"Quotation Marks",
       {{"ldquo", "Double Left Quotation Marks"},
        {"rdquo", "Double Right Quotation Marks"},
        {"lsquo", "Single Left Quotation Mark"},
        {"rsquo", "Single Right Quotation Mark"},
        {"quot", "Straight Double Quotation Marks"},
        {"apos", "Straight Single Quotation Mark"}}},
      {"Other", {{"tab", "Tab"}, {"zwnj", "Non-joiner"}, {"zwj", "Joiner"}}},
  };
  return g;
}

// These rows have no groups and go straight into their submenu. Their ids get the same "char:"
// prefix as those of groups(), so an id must not occur in both tables.
const std::vector<Row>& white() {
  static const std::vector<Row> w = {{"em", "Em Space"},
                                     {"en", "En Space"},
                                     {"nbsp", "Nonbreaking Space"},
                                     {"nbspfixed", "Nonbreaking Space (Fixed Width)"},
                                     {"hair", "Hair Space"},
                                     {"sixth", "Sixth Space"},
                                     {"thin", "Thin Space"},
                                     {"quarter", "Quarter Space"},
                                     {"third", "Third Space"},
                                     {"punct", "Punctuation Space"},
                                     {"figure", "Figure Space"}};
  return w;
}

// "emdash" becomes "char:emdash", while the page number is a command of its own and keeps its bare
// id.
std::string commandId(const Row& r) { return r.id == "pagenumber" ? r.id : "char:" + r.id; }

namespace {
MenuItem row(const Row& r, bool delegate, const std::string& action) {
  MenuItem it;
  it.title = r.title;
  it.action = action;
  it.target = delegate;
  it.rep = commandId(r);
  // The one row with a shortcut: Shift, Option and Command with N. The key is given in lower case
  // and Shift is named in the modifiers.
  if (r.id == "pagenumber") {
    it.key = U'n';
    it.mods = Mod::Shift | Mod::Option | Mod::Command;
  }
  return it;
}
MenuItem parent(const std::string& title) {
  MenuItem it;
  it.title = title;
  // The submenu is made here, still empty, so that callers can add rows to it straight away.
  it.submenu = std::make_shared<Menu>();
  it.submenu->title = title;
  return it;
}
}  // namespace

std::vector<MenuItem> items(bool delegate, const std::string& action) {
  MenuItem special = parent("Insert Special Character");
  for (const Group& g : groups()) {
    MenuItem gi = parent(g.title);
    for (const Row& r : g.rows) gi.submenu->items.push_back(row(r, delegate, action));
    // The group is moved into the menu after its rows are in, since gi must not be used
    // afterwards.
    special.submenu->items.push_back(std::move(gi));
  }
  MenuItem space = parent("Insert White Space");
  for (const Row& r : white()) space.submenu->items.push_back(row(r, delegate, action));
  return {std::move(special), std::move(space)};
}

std::vector<platform::WebView::ContextMenu::Item> contextItems() {
  using Item = platform::WebView::ContextMenu::Item;
  // A std::function, because the lambda calls itself by name to go down the levels: menu, group,
  // row. It refers to itself by reference and so must not outlive this call.
  std::function<Item(const MenuItem&)> convert = [&](const MenuItem& m) {
    Item i;
    i.title = m.title;
    if (m.submenu) {
      // An entry with a submenu opens it and triggers nothing itself; a leaf carries its command
      // id instead.
      i.action = false;
      for (const MenuItem& c : m.submenu->items) i.submenu.push_back(convert(c));
    } else {
      i.represented = m.rep.value_or("");
    }
    return i;
  };
  std::vector<Item> out;
  // The conversion takes over titles, command ids and submenus, so neither the two arguments given
  // here nor the page number's shortcut reaches the result.
  for (const MenuItem& m : items(false, "special:")) out.push_back(convert(m));
  return out;
}

}  // namespace shell::SpecialChars
