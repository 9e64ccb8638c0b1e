// The contents of both menu bars, as row tables.
#include "shell/menu_model.h"
#include "shell/insert_characters.h"

namespace shell {

namespace {
// U and 0 are not the same: U is read by mask() as Command alone, while 0 is an explicit mask with
// no modifier, for bare function keys. An explicit mask replaces the default, so it has to name C
// itself when Command is wanted.
constexpr unsigned C = Mod::Command, O = Mod::Option, S = Mod::Shift, K = Mod::Control, U = Mod::Unset;

// Adds items to one menu.
struct Fill {
  // Holds the menu by reference, so a copy of a Fill still adds to the same menu, and the menu has
  // to outlive it. The prefix is used by cmd() alone; act(), std_() and add() take their arguments
  // as given.
  explicit Fill(Menu& menu, std::string idPrefix = "") : m(menu), prefix(std::move(idPrefix)) {}
  Menu& m;
  std::string prefix;  // put before every page command id of this run

  // The returned reference points into the menu's vector and is sure to last only until the next
  // item is added to that menu. Callers set extra fields, such as toolTip, tag or hidden, straight
  // away.
  MenuItem& add(MenuItem it) {
    m.items.push_back(std::move(it));
    return m.items.back();
  }
  // A page command: its id through cmdEditMenu:.
  MenuItem& cmd(const std::string& title, const std::string& id, char32_t key = 0, unsigned mods = U) {
    // Tested before the prefix is put on, so a "-" row makes a separator in prefixed runs too; its
    // title and key are ignored.
    if (id == "-") return sep();
    MenuItem it;
    it.title = title;
    it.action = "cmdEditMenu:";
    it.target = true;
    it.rep = prefix + id;
    it.key = key;
    it.mods = key ? mods : U;
    return add(std::move(it));
  }
  // A native action of the delegate, with an optional argument.
  MenuItem& act(const std::string& title, const std::string& action, char32_t key = 0, unsigned mods = U,
                std::optional<std::string> rep = std::nullopt) {
    MenuItem it;
    it.title = title;
    it.action = action;
    it.target = true;
    it.rep = std::move(rep);
    it.key = key;
    it.mods = key ? mods : U;
    return add(std::move(it));
  }
  // A standard action without a target.
  MenuItem& std_(const std::string& title, const std::string& action, char32_t key = 0, unsigned mods = U) {
    // Clearing the target moves the item to the first half of validate(), which goes by focus and
    // windows and not by the document that takes menu commands. The reference from act() is still
    // good because nothing was added since.
    MenuItem& it = act(title, action, key, mods);
    it.target = false;
    return it;
  }
  MenuItem& sep() {
    MenuItem it;
    it.separator = true;
    return add(std::move(it));
  }
  // The submenu lives on the heap behind a shared pointer, so the returned reference stays good
  // when the parent's vector grows. That allows a Fill on a submenu to be used next to the
  // parent's Fill. Copying the item would share the submenu, not duplicate it.
  Menu& sub(const std::string& title) {
    MenuItem it;
    it.title = title;
    it.submenu = std::make_shared<Menu>();
    it.submenu->title = title;
    return *add(std::move(it)).submenu;
  }
};

// Filled by position, id before title, the reverse of the order cmd() takes. A row with no key
// leaves out the last two values; a row with a key and no mask gets Command.
struct Row {
  const char* id;
  const char* title;
  char32_t key = 0;
  unsigned mods = U;
};
// Takes the Fill by value, so a temporary made for a submenu can be passed; the rows still land in
// that menu, with the Fill's prefix on their ids.
void rows(Fill f, std::initializer_list<Row> list) {
  for (const Row& r : list) f.cmd(r.title, r.id, r.key, r.mods);
}
// The prefix here is part of the selection argument, and commandOf() puts "sel:" before it:
// "same:" and "fill" are sent as "sel:same:fill". The rows go through act(), which does not turn a
// "-" id into a separator.
void selRows(Fill f, const std::string& prefix, std::initializer_list<Row> list) {
  for (const Row& r : list) f.act(r.title, "cmdSel:", r.key, r.mods, prefix + r.id);
}

// The reference is into bar.menus, so it holds until that vector reallocates; the builders reserve
// room for their menus first.
Menu& top(MenuBar& bar, const std::string& title) {
  bar.menus.push_back(Menu{title, {}, true, ""});
  return bar.menus.back();
}

// Mixes three kinds of rows: act() for delegate actions, std_() for actions without a target, and
// cmd() for ids sent to the page. Close is of the second kind, so it is enabled for a focused
// window that is not a document too.
void fileMenu(Menu& m, const std::string& app) {
  Fill f{m};
  f.act("New\u2026", "cmdNew", 'n');
  f.act("Open\u2026", "openDrawings", 'o');
  f.act("Import\u2026", "openDrawings");
  Menu& recent = f.sub("Open Recent");
  recent.dynamic = "recent";
  f.sep();
  f.std_("Close", "performClose:", 'w');
  f.act("Save", "cmdSave", 's');
  f.act("Save As\u2026", "cmdSaveAs", 's', C | S);
  f.cmd("Revert", "revert");
  rows(Fill{f.sub("Document Color Mode")}, {{"colormode:cmyk", "CMYK Color"}, {"colormode:rgb", "RGB Color"}});
  f.sep();
  f.act("Insert File\u2026", "cmdPlaceFile", 'p', C | S);
  f.act("Place Image\u2026", "cmdPlaceImage", 'p', C | O | S);
  f.cmd("Place Images as Grid\u2026", "placegrid");
  f.cmd("Place Video\u2026", "placevideo");
  f.act("Trace Picture\u2026", "imageTrace");
  f.act("AI Vector\u2026", "newVector", 'g', C | O);
  f.sep();
  f.act("Export\u2026", "cmdExport", 'e');
  f.cmd("Package\u2026", "package");
  f.act("Document Setup\u2026", "cmdSetup", 'p', C | O);
  f.act("Place on Slide", "cmdToSlide", '\r');
  // The application menu's items go where GNOME users look for them.
  f.sep();
  f.std_("Quit " + app, "terminate:", 'q');
}

void editMenu(Menu& m) {
  Fill f{m};
  f.act("Undo", "cmdUndo", 'z');
  f.act("Redo", "cmdRedo", 'z', C | S);
  f.sep();
  f.std_("Cut", "cut:", 'x');
  f.std_("Copy", "copy:", 'c');
  f.std_("Paste", "paste:", 'v');
  f.cmd("Paste in Front", "pastefront", 'f');
  f.cmd("Paste in Back", "pasteback", 'b');
  f.act("Paste in Place", "cmdPasteInPlace");
  f.act("Paste Into", "cmdPasteInto", 'v', C | O);
  // Four commands share the V key and differ by mask alone: Command for Paste, with Option for
  // Paste Into, with Shift for Paste Formatting, with both for Paste and Match Formatting. A new
  // one on V needs another mask.
  rows(f, {{"pasteaspdf", "Paste as PDF"},
           {"pastematch", "Paste and Match Formatting", 'v', C | O | S},
           {"copyformat", "Copy Formatting"},
           {"pasteformat", "Paste Formatting", 'v', C | S},
           {"clear", "Clear"},
           {"-", ""},
           {"duplicate", "Duplicate", 'd', C | O | S},
           {"steprepeat", "Step and Repeat\u2026", 'u', C | O},
           {"-", ""},
           {"find", "Find/Change\u2026", 'f', C | O},
           {"voice", "Speak\u2026", 'm', C | K}});
  rows(Fill{f.sub("Edit Colors")}, {{"recolor", "Recolor Artwork\u2026"},
                                    {"replacecolor", "Replace Color\u2026"},
                                    {"recolor:gray", "Convert to Grayscale"},
                                    {"recolor:invert", "Invert Colors"}});
  f.sep();
  f.act("Settings\u2026", "cmdSettings", 'k');
}

void selectMenu(Menu& m) {
  Fill f{m};
  f.act("All", "cmdSelectAll", 'a');
  f.act("All on Active Artboard", "cmdSel:", 'a', C | O, "artboard");
  f.act("Deselect", "cmdDeselect", 'a', C | S);
  f.act("Reselect", "cmdSel:", '6', U, "reselect");
  f.sep();
  f.act("Inverse", "cmdSel:", 0, U, "inverse");
  f.sep();
  f.act("Next Object Above", "cmdSel:", ']', C | O, "above");
  f.act("Next Object Below", "cmdSel:", '[', C | O, "below");
  f.sep();
  selRows(Fill{f.sub("Same")}, "same:",
          {{"fillstroke", "Fill & Stroke"},
           {"fill", "Fill Color"},
           {"stroke", "Stroke Color"},
           {"weight", "Stroke Weight"},
           {"opacity", "Opacity"},
           {"blend", "Blending Mode"},
           {"appearance", "Appearance"},
           {"gstyle", "Graphic Style"},
           {"strokestyle", "Stroke Style"},
           {"symbol", "Symbol Instance"},
           {"font", "Font Family"},
           {"fontsize", "Font Size"},
           {"shape", "Shape Type"}});
  selRows(Fill{f.sub("Object")}, "obj:",
          {{"text", "All Text Objects"},
           {"point", "Point Type Objects"},
           {"area", "Area Type Objects"},
           {"pathtype", "Type on a Path"},
           {"images", "Pictures"},
           {"masks", "Clipping Masks"},
           {"compound", "Compound Paths"},
           {"groups", "Groups"},
           {"stray", "Stray Points"},
           {"open", "Open Paths"},
           {"shapes", "Shapes"}});
  f.sep();
  rows(f, {{"savesel", "Save Selection\u2026"}, {"savedsel", "Saved Selections\u2026"}});
}

void objectMenu(Menu& m) {
  Fill f{m};
  rows(Fill{f.sub("Transform")}, {{"again", "Transform Again", '4', C | O},
                                  {"againeach", "Transform Again Individually", '4', C | O | S},
                                  {"-", ""},
                                  {"xf:move", "Move\u2026", 'm', C | S},
                                  {"xf:rotate", "Rotate\u2026"},
                                  {"xf:reflect", "Reflect\u2026"},
                                  {"xf:scale", "Scale\u2026"},
                                  {"xf:shear", "Shear\u2026"},
                                  {"-", ""},
                                  {"xf:each", "Transform Each\u2026"},
                                  {"-", ""},
                                  {"xf:rot180", "Rotate 180\u00B0"},
                                  {"xf:rot90cw", "Rotate 90\u00B0 Clockwise"},
                                  {"xf:rot90ccw", "Rotate 90\u00B0 Counterclockwise"},
                                  {"xf:fliph", "Flip Horizontal"},
                                  {"xf:flipv", "Flip Vertical"}});
  rows(Fill{f.sub("Arrange")}, {{"arrange:front", "Bring to Front", ']', C | S},
                                {"arrange:forward", "Bring Forward", ']'},
                                {"arrange:backward", "Send Backward", '['},
                                {"arrange:back", "Send to Back", '[', C | S}});
  f.sep();
  rows(f, {{"group", "Group", 'g'},
           {"ungroup", "Ungroup", 'g', C | S},
           {"group:touching", "Group Touching Objects"},
           {"group:touching1", "Group Touching Objects of One Colour"}});
  f.sep();
  f.act("Lock Selection", "cmdLock", '2');
  f.act("Unlock All", "cmdUnlockAll", '2', C | O);
  f.act("Hide Selection", "cmdHide", '3');
  f.act("Show All", "cmdShowAll", '3', C | O);
  f.sep();
  rows(Fill{f.sub("Compound Path")}, {{"compound:make", "Make", '8'}, {"compound:release", "Release", '8', C | O | S}});
  rows(Fill{f.sub("Clipping Mask")}, {{"mask:make", "Make", '7'}, {"mask:release", "Release", '7', C | O}});
  f.sep();
  f.cmd("Hyperlink\u2026", "hyperlink");
  f.cmd("Text Frame Options\u2026", "frameoptions", 'm', C | O);
  // A second item for the same command, there to hold Command+B. It has the id "frameoptions:b" so
  // that commandOf() can tell a key press ("frameoptions:key") from a click. MenuBar::find() stops
  // at the first item with this title, so it returns the visible one.
  MenuItem& twin = f.cmd("Text Frame Options\u2026", "frameoptions:b", 'b');
  twin.hidden = twin.keyWhileHidden = true;
  rows(Fill{f.sub("Path")}, {{"path:join", "Join", 'j'},
                             {"path:average", "Average\u2026", 'j', C | O},
                             {"-", ""},
                             {"path:outline", "Outline Stroke"},
                             {"path:offset", "Offset Path\u2026"},
                             {"path:reverse", "Reverse Path Direction"},
                             {"path:simplify", "Simplify\u2026"},
                             {"-", ""},
                             {"path:addpoints", "Add Anchor Points"},
                             {"path:remove", "Remove Anchor Points"},
                             {"path:dividebelow", "Divide Objects Below"},
                             {"path:grid", "Split Into Grid\u2026"},
                             {"-", ""},
                             {"path:round", "Round Corners\u2026"},
                             {"path:subdivide", "Subdivide\u2026"},
                             {"path:scope", "Path Scope\u2026"},
                             {"-", ""},
                             {"path:cleanup", "Clean Up\u2026"},
                             {"-", ""},
                             {"xtream:equalize", "Equalize Handles"},
                             {"xtream:straighten", "Straighten Segments"},
                             {"xtream:arcs", "Make Segments Arcs"},
                             {"xtream:joinends", "Join End Points\u2026"}});
  rows(f, {{"path:cleanup", "Clean Up Document\u2026"},
           {"mesh:create", "Create Gradient Mesh\u2026"},
           {"mesh:release", "Release Gradient Mesh"}});
  rows(Fill{f.sub("Trace Picture")}, {{"trace:make", "Make\u2026"},
                                      {"trace:makeexpand", "Make and Expand\u2026"},
                                      {"trace:expand", "Expand"},
                                      {"trace:release", "Release"}});
  rows(f, {{"mockup", "Mockup\u2026"},
           {"turntable", "Turntable\u2026"},
           {"fxclearall", "Remove All Effects on All Pages"},
           {"writing:ocr", "Image Text (OCR)\u2026"},
           {"writing:caption", "Image Caption\u2026"}});
  rows(Fill{f.sub("Pattern")}, {{"pattern:make", "Make Pattern\u2026"},
                                {"pattern:fill", "Fill with Pattern\u2026"},
                                {"pattern:remove", "Remove Pattern Fill"}});
  rows(Fill{f.sub("Distort & Transform")}, {{"distort:pucker", "Pucker & Bloat\u2026"},
                                            {"distort:roughen", "Roughen\u2026"},
                                            {"distort:transform", "Transform (Copies)\u2026"},
                                            {"distort:tweak", "Tweak\u2026"},
                                            {"distort:twist", "Twist\u2026"},
                                            {"distort:zigzag", "Zig Zag\u2026"},
                                            {"distort:wave", "Wave\u2026"},
                                            {"distort:fractal", "Fractalize\u2026"}});
  f.sep();
  f.act("Create Trim Marks", "cmdTrimMarks");
  f.sep();
  {
    // Two routes lead to the same family: cmdFitFill is turned into "fit:fill" by the fixed table
    // in menu_commands.cpp, while "fit:stretch" is written out as an id. A row made with cmd()
    // needs no entry in that table.
    Fill fit{f.sub("Fitting")};
    fit.act("Fill Frame Proportionally", "cmdFitFill", 'c', C | O | S);
    fit.act("Fit Content Proportionally", "cmdFitProp", 'e', C | O | S);
    fit.cmd("Fit Content to Frame", "fit:stretch");
    fit.act("Fit Frame to Content", "cmdFitFrame", 'c', C | O);
    fit.act("Center Content", "cmdFitCenter");
    fit.cmd("Content-Aware Fit", "fit:aware");
  }
  f.cmd("Expand Appearance", "expandappearance");
  f.cmd("Edit Image\u2026", "imgedit");
  f.act("Edit Image in SELKORA", "cmdEditImage");
  rows(Fill{f.sub("Image Editing")}, {{"adjust", "Adjustments"},
                                      {"imgtools", "Image Tools (Brush, Clone, Heal\u2026)"},
                                      {"-", ""},
                                      {"imgbake", "Bake Adjustments"},
                                      {"imgrevert", "Revert to Original"},
                                      {"imgsaveover", "Save Over Original\u2026"}});
  rows(f, {{"corneroptions", "Corner Options\u2026"}, {"topdf", "Convert to PDF"}});
  {
    Menu& shape = f.sub("Convert Shape");
    shape.autoEnables = false;
    Fill s{shape};
    // Has a view name in place of an action, so validate() leaves it enabled and commandOf() gives
    // nothing for it. It goes in through add(), since cmd() and act() would set an action.
    MenuItem grid;
    grid.title = "Shapes";
    grid.view = "shapeGrid";
    s.add(std::move(grid));
    s.sep();
    // The argument is sent as "shape:more" and is the one validate() checks with
    // otherShapesEnabled().
    s.act("Other Shapes\u2026", "cmdShape:", 0, U, "more");
  }
  {
    // Drop Shadow and Bevel and Emboss go by actions that the fixed table turns into "fx:shadow"
    // and "fx:bevel"; Cast Shadow and the like name their id directly. The calls alternate between
    // act(), cmd() and rows() because items appear in the order they are added.
    Fill fx{f.sub("Effects")};
    fx.act("Drop Shadow\u2026", "cmdShadow");
    fx.cmd("Cast Shadow\u2026", "fx:cast").toolTip =
        "Its shadow laid on the ground behind it - falling to the left, the right or straight back";
    rows(fx,
         {{"fx:ishadow", "Inner Shadow\u2026"}, {"fx:oglow", "Outer Glow\u2026"}, {"fx:iglow", "Inner Glow\u2026"}});
    fx.act("Bevel and Emboss\u2026", "cmdBevel");
    rows(fx, {{"fx:satin", "Satin\u2026"},
              {"fx:feather", "Basic Feather\u2026"},
              {"fx:dfeather", "Directional Feather\u2026"},
              {"fx:gfeather", "Gradient Feather\u2026"},
              {"fx:blur", "Gaussian Blur\u2026"},
              {"fx:reflect", "Reflection\u2026"},
              {"-", ""},
              {"fx:glight", "Global Light\u2026"}});
    fx.cmd("Clear Effects", "fx:clear").toolTip =
        "No effects, 3D, turntable or their shadows - the fill, line and letters keep their colours";
    fx.cmd("Clear Style (default look)", "style:clear").toolTip =
        "The default look: white fill, black 1 pt line, no effects, 3D or turntable - the colours go too (Ctrl+Z "
        "brings them back)";
    fx.sep();
    fx.cmd("3D Extrude\u2026", "fx:3d");
    fx.sep();
    // The prefix goes before each id, so "roughen" is sent as "filterit:roughen" and stays apart
    // from "distort:roughen" in the Distort & Transform submenu.
    Fill se{fx.sub("Shape Effects"), "filterit:"};
    rows(se, {{"t3d", "3D Transform\u2026"},
              {"explode", "Explode\u2026"},
              {"inflate", "Inflate\u2026"},
              {"twirl", "Twirl\u2026"},
              {"ripple", "Ripple\u2026"},
              {"roughen", "Roughen\u2026"},
              {"fractal", "Fractalize\u2026"},
              {"spiral", "Spiral\u2026"},
              {"trail", "Trail\u2026"},
              {"reflect", "Reflect\u2026"},
              {"mirror", "Mirror\u2026"},
              {"pattern", "Pattern\u2026"},
              {"metal", "Metal\u2026"},
              {"tree", "Tree\u2026"}});
  }
  f.act("Replace Image\u2026", "cmdReplaceImage");
  f.act("Update Image", "cmdUpdateImage");
  f.cmd("Object Layer Options\u2026", "psdlayers");
}

void tableMenu(Menu& m) {
  Fill f{m};
  // Borders is made first and placed after "Cell Options…".
  MenuItem borders;
  // Built by hand because sub() would append it at once, and at this point the menu has no rows to
  // place it after. The item and its submenu both get the title, as in sub().
  borders.title = "Borders";
  borders.submenu = std::make_shared<Menu>();
  borders.submenu->title = "Borders";
  {
    Fill b{*borders.submenu, "table:border:"};
    rows(b, {{"none", "No Border"},
             {"all", "All Borders"},
             {"outside", "Outside Borders"},
             {"inside", "Inside Borders"},
             {"-", ""},
             {"top", "Top Border"},
             {"bottom", "Bottom Border"},
             {"left", "Left Border"},
             {"right", "Right Border"},
             {"-", ""},
             {"insideH", "Inside Horizontal Border"},
             {"insideV", "Inside Vertical Border"},
             {"-", ""},
             {"diagDown", "Diagonal Down Border"},
             {"diagUp", "Diagonal Up Border"},
             {"-", ""}});
    // Border Pen… has a full id outside the "table:border:" family. With the prefix left on it
    // would be sent as "table:border:table:borderpen".
    b.prefix.clear();
    b.cmd("Border Pen\u2026", "table:borderpen");
  }
  rows(f, {{"inserttable", "Insert Table\u2026", 't', C | O | S},
           {"pastetable", "Paste as Table\u2026"},
           {"table", "Table Panel"},
           {"-", ""},
           {"table:options", "Table Options\u2026", 'b', C | O | S},
           {"table:cellopts", "Cell Options\u2026", 'b', C | O},
           {"-", ""},
           {"table:merge", "Merge Cells"},
           {"table:unmerge", "Unmerge Cells"},
           {"table:splitH", "Split Cell Horizontally"},
           {"table:splitV", "Split Cell Vertically"},
           {"table:rowBelow", "Insert Row", '9'},
           {"table:colAfter", "Insert Column", '9', C | O},
           {"table:rowDel", "Delete Row"},
           {"table:colDel", "Delete Column"},
           {"table:evenRows", "Distribute Rows Evenly"},
           {"table:evenCols", "Distribute Columns Evenly"},
           {"table:transpose", "Transpose Rows and Columns"},
           {"-", ""},
           {"table:pic", "Place Picture in Cell\u2026"},
           {"table:pic:remove", "Remove Picture from Cell"},
           {"-", ""},
           {"table:selRow", "Select Row"},
           {"table:selCol", "Select Column"},
           {"table:all", "Select Table", 'a', C | O}});
  // The end is the fallback: without a "table:cellopts" row the submenu goes last.
  auto at = m.items.end();
  // An item without an argument, such as a separator, compares unequal to the id and is passed
  // over. The place is only remembered in the loop and used after it, since inserting inside would
  // invalidate the iterator the loop runs on.
  for (auto it = m.items.begin(); it != m.items.end(); ++it)
    if (it->rep == "table:cellopts") at = it + 1;
  m.items.insert(at, std::move(borders));
}

void brandMenu(Menu& m) {
  // Ids are sent as "zar:chart" and so on; separators stay separators. A Fill without this prefix
  // has to write the id in full, as the Window menu does for "zar:design".
  Fill f{m, "zar:"};
  rows(f, {{"chart", "Chart\u2026"},
           {"data", "Chart from Data\u2026"},
           {"infographic", "Infographic\u2026"},
           {"-", ""},
           {"textgrid", "Text Box Grid\u2026"},
           {"texttable", "Table from Text\u2026"},
           {"tabletext", "Text from Table"},
           {"callout", "Callout Box\u2026"},
           {"-", ""},
           {"textongrid", "Place Text on Grid\u2026"},
           {"baseline", "Baseline Grid\u2026"},
           {"columns", "Column Guides\u2026"},
           {"-", ""},
           {"swap", "Swap Positions"},
           {"swapcolors", "Swap Fill and Stroke"},
           {"swaptext", "Swap Text"},
           {"-", ""},
           {"samewidth", "Same Width"},
           {"sameheight", "Same Height"},
           {"samesize", "Same Size"},
           {"grouprows", "Group by Row"},
           {"groupcols", "Group by Column"},
           {"-", ""},
           {"spaces", "Remove Double Spaces"},
           {"quotes", "Straighten Quotes"},
           {"dashes", "Fix Dashes"},
           {"count", "Word Count\u2026"},
           {"-", ""},
           {"units", "Unit Converter\u2026"},
           {"ratio", "Ratio Calculator\u2026"}});
}

void layoutMenu(Menu& m) {
  Fill f{m};
  // The rows are split in two runs because Pages is an action with a tick of its own and stands
  // between them. The first run ends in the separator that comes before it.
  rows(f, {{"overrideall", "Override All Parent Page Items", 'l', C | O | S},
           {"removeoverrides", "Remove All Local Overrides"},
           {"-", ""}});
  f.act("Pages", "cmdPages");
  rows(f, {{"margins", "Margins and Columns\u2026"},
           {"-", ""},
           {"sections", "Numbering & Section Options\u2026"},
           {"-", ""},
           {"firstpage", "First Page"},
           {"prevpage", "Previous Page"},
           {"nextpage", "Next Page"},
           {"lastpage", "Last Page"},
           {"gotopage", "Go to Page\u2026"},
           {"-", ""},
           {"reverse", "Reverse Layout\u2026"}});
}

void typeMenu(Menu& m) {
  Fill f{m};
  // T is used with three masks here: Command for the tool, Command+Shift for Character,
  // Command+Option for Paragraph. Insert Table… in the Table menu has it with all three modifiers.
  f.cmd("Type Tool", "typetool", 't');
  f.act("Character", "cmdCharacter", 't', C | S);
  f.act("Paragraph", "cmdParagraph", 't', C | O);
  f.cmd("Justification\u2026", "justification", 'j', C | O | S);
  f.sep();
  {
    Fill cc{f.sub("Change Case")};
    cc.act("UPPERCASE", "cmdCaseUpper");
    cc.act("lowercase", "cmdCaseLower");
    cc.act("Title Case", "cmdCaseTitle");
    cc.act("Sentence case", "cmdCaseSentence");
  }
  f.sep();
  f.act("Create Outlines", "cmdOutlines", 'o', C | S);
  rows(f, {{"findfont", "Find Font\u2026"},
           {"shapeframe", "Convert Shape to Text Frame"},
           {"frameoptions", "Area Type Options\u2026"},
           {"overset:releaseall", "Release All Overset Text"},
           {"-", ""},
           {"thread", "Thread Text Frames"},
           {"unthread", "Unthread Text Frame"},
           {"autoflow", "Auto Flow Story"},
           {"-", ""}});
  rows(Fill{f.sub("Bulleted & Numbered Lists")}, {{"list:bullets", "Apply Bullets"},
                                                  {"list:numbers", "Apply Numbers"},
                                                  {"-", ""},
                                                  {"list:restart", "Restart Numbering"},
                                                  {"list:continue", "Continue Numbering"},
                                                  {"-", ""},
                                                  {"list:totext", "Convert Bullets and Numbering to Text"},
                                                  {"-", ""},
                                                  {"list:dialog", "Bullets and Numbering\u2026"}});
  // The list is made anew by this call, so its items can be moved out; the loop keeps the
  // temporary vector alive until it ends. The action is handed over in the call and the items
  // arrive complete, so add() takes them as they are.
  for (MenuItem& it : SpecialChars::items(true, "cmdEditMenu:")) f.add(std::move(it));
  // F11 has three uses here: 0 makes it bare for Paragraph Styles, S alone is for Character
  // Styles, O | S for Glyphs. With U in place of 0 the key would be Command+F11. Symbols in the
  // Window menu takes Command+Shift+F11.
  rows(f, {{"glyphs", "Glyphs", FKEY(11), O | S},
           {"placeholder", "Fill with Placeholder Text"},
           {"hiddenchars", "Show Hidden Characters", 'i', C | O},
           {"-", ""},
           {"pstyles", "Paragraph Styles", FKEY(11), 0},
           {"cstyles", "Character Styles", FKEY(11), S}});
}

void viewMenu(Menu& m) {
  Fill f{m};
  f.act("Zoom In", "cmdZoomIn", '=');
  f.act("Zoom Out", "cmdZoomOut", '-');
  f.act("Fit Page in Window", "cmdFit", '0');
  f.act("Fit Spread in Window", "cmdFitSpread", '0', C | O);
  f.act("Actual Size", "cmdActual", '1');
  f.sep();
  {
    Fill sm{f.sub("Screen Mode")};
    // The first pair is spelled out so the list has an element type; the braced entries after it
    // give nothing to deduce one from. The mode is passed as the argument, so Bleed is sent as
    // "mode:bleed" and ticks when the view reports "bleed".
    for (auto [mode, title] : {std::pair{"normal", "Normal"},
                               {"preview", "Preview"},
                               {"bleed", "Bleed"},
                               {"slug", "Slug"},
                               {"present", "Presentation"}})
      sm.act(title, "cmdMode:", 0, U, mode);
  }
  f.act("Show / Hide Rulers", "cmdRulers", 'r');
  f.act("Show / Hide Frame Edges", "cmdEdges", 'h', C | K);
  Fill g{f.sub("Grids & Guides")};
  g.act("Show / Hide Guides", "cmdGuides", ';');
  g.act("Lock Guides", "cmdLockGuides", ';', C | O);
  g.act("Smart Guides", "cmdSmart", 'u');
  // Bare F11 is Paragraph Styles, so full screen has a key of its own.
  f.sep();
  f.act("Full Screen", "cmdFullScreen", 'f', C | S);
}

void windowMenu(Menu& m) {
  Fill f{m};
  f.std_("Minimize", "performMiniaturize:", 'm');
  f.std_("Zoom", "performZoom:");
  // U'`' is a char32_t literal, not the mask constant U. No argument is given, and nextDoc() goes
  // forward for anything but "prev".
  f.act("Next Document", "cmdNextDoc:", U'`');
  f.act("Previous Document", "cmdNextDoc:", U'`', C | S, "prev");
  f.sep();
  f.act("Move Tab to Other Screen", "cmdOtherScreen").tag = TAB_TAG;
  // These are the actions that tidyTabItems() looks for, and the tag is what makes it keep the
  // rows. Without it our own items would be removed together with the copies. std_() leaves them
  // without a target, so the tab count or the focused document decides whether they are enabled.
  for (const TabItemRow& row : TAB_ITEMS) {
    MenuItem& it = f.std_(row.title, row.action);
    // Matters for Show All Tabs, the only one given a key, which makes Command+Shift+backslash;
    // the others have a mask without a key, and keyText() shows nothing for them.
    it.mods = C | S;
    it.tag = TAB_TAG;
    if (std::string(row.action) == "toggleTabOverview:") it.key = '\\';
  }
  f.sep();
  f.act("Start Window", "cmdNew");
  {
    // "Essentials" is sent as "ws:Essentials" and ticks when the menu state's "ws" equals
    // "Essentials". The last two become "ws:panels:float" and "ws:panels:dock", which ticked()
    // compares with "panelMode" instead, so the two groups tick apart from each other.
    Fill ws{f.sub("Workspace"), "ws:"};
    rows(ws, {{"Essentials", "Essentials"},
              {"Typography", "Typography"},
              {"Layout", "Layout"},
              {"Design", "Design"},
              {"Minimal", "Minimal"},
              {"-", ""},
              {"new", "New Workspace\u2026"},
              {"reset", "Reset Workspace"},
              {"-", ""},
              {"panels:float", "Panels Open Floating"},
              {"panels:dock", "Panels Open in the Column"}});
  }
  {
    Fill th{f.sub("Interface Theme")};
    th.act("Midnight", "cmdUITheme:", 0, U, "midnight");
    th.act("Classic Grey", "cmdUITheme:", 0, U, "classic");
  }
  f.act("Pages", "cmdPages");
  // ticked() looks for the id exactly as written in the page's list of open panels. A panel added
  // here also has to go into panelFamily() in menu_model.cpp, or tickable() will not report it.
  rows(f, {{"win:recolor", "Recolor"},
           {"themes", "Document Theme\u2026"},
           {"optbar", "Options Bar"},
           {"taskbar", "Contextual Task Bar"}});
  f.act("Effects", "cmdEffects", FKEY(10), C | S);
  // C is written out for Stroke but gives the same mask as the default would. Paragraph Styles,
  // Character Styles and Glyphs have no key here; the Type menu's items with the same ids hold
  // them.
  rows(f, {{"adjust", "Adjustments"},
           {"win:color", "Color", FKEY(6), 0},
           {"win:swatches", "Swatches"},
           {"win:align", "Align", FKEY(7), S},
           {"win:pathfinder", "Combine Shapes", FKEY(9), C | S},
           {"stroke", "Stroke", FKEY(10), C},
           {"links", "Links", 'd', C | S},
           {"layers", "Layers", FKEY(7), 0},
           {"textwrap", "Text Wrap", 'w', C | O},
           {"pstyles", "Paragraph Styles"},
           {"cstyles", "Character Styles"},
           {"glyphs", "Glyphs"},
           {"brushes", "Brushes", FKEY(5), 0},
           {"gstyles", "Graphic Styles", FKEY(5), S},
           {"symbols", "Symbols", FKEY(11), C | S},
           {"library", "Library"},
           {"claude", "Claude"},
           {"zar:design", "Design from Text"},
           {"zar:logo", "Logo Maker"},
           {"writing", "Writing"}});
  f.std_("Bring All to Front", "arrangeInFront:");
  m.dynamic = "windows";
}

void helpMenu(Menu& m, const std::string& app) {
  Fill f{m};
  // The 0 makes it plain F1. Discover… needs a document that takes menu commands, the screen
  // report an open document window, and About neither, by the rules in validate().
  f.cmd("Discover\u2026", "discover", FKEY(1), 0);
  f.sep();
  f.act("Report a Screen Problem\u2026", "cmdScreenReport");
  f.sep();
  f.act("About " + app, "cmdAbout");
}
}  // namespace

MenuBar buildStudioBar() {
  MenuBar bar;
  bar.appName = "NORVANTA";
  // One place for each of the eleven menus below, so bar.menus does not reallocate while they are
  // being filled. Raise the number when a menu is added.
  bar.menus.reserve(11);
  fileMenu(top(bar, "File"), bar.appName);
  editMenu(top(bar, "Edit"));
  selectMenu(top(bar, "Select"));
  objectMenu(top(bar, "Object"));
  tableMenu(top(bar, "Table"));
  brandMenu(top(bar, "ZAR"));
  layoutMenu(top(bar, "Layout"));
  typeMenu(top(bar, "Type"));
  viewMenu(top(bar, "View"));
  windowMenu(top(bar, "Window"));
  helpMenu(top(bar, "Help"), bar.appName);
  // Comes last, once no vector will grow again, because index() stores pointers to the items.
  // Returning the bar moves or reuses its vectors without relocating their elements, so the
  // pointers stay good; a copied bar would need an index() of its own.
  bar.index();
  return bar;
}

// A short bar of three menus for the other mode. It uses the same action names as the full bar, so
// validate() and perform() need no case for it. It has no rows that go through cmdEditMenu:, and
// Select All stands under Edit because there is no Select menu.
MenuBar buildCompanionBar() {
  MenuBar bar;
  bar.appName = "ZAR Quill Bay Ambrel";
  bar.menus.reserve(3);
  {
    Fill f{top(bar, "File")};
    f.act("Open\u2026", "openDrawings", 'o');
    f.act("Insert File\u2026", "cmdPlaceFile", 'p', C | S);
    f.act("Place Image\u2026", "cmdPlaceImage", 'p', C | O | S);
    f.sep();
    f.act("AI Vector\u2026", "newVector", 'g', C | O);
    f.act("Trace Picture\u2026", "imageTrace");
    f.sep();
    f.std_("Close", "performClose:", 'w');
    f.act("Save", "cmdSave", 's');
    f.act("Save As\u2026", "cmdSaveAs", 's', C | S);
    f.sep();
    f.act("Place on Slide", "cmdToSlide", '\r');
    f.sep();
    f.std_("Quit " + bar.appName, "terminate:", 'q');
  }
  {
    Fill f{top(bar, "Edit")};
    f.act("Undo", "cmdUndo", 'z');
    f.act("Redo", "cmdRedo", 'z', C | S);
    f.sep();
    f.std_("Cut", "cut:", 'x');
    f.std_("Copy", "copy:", 'c');
    f.std_("Paste", "paste:", 'v');
    f.act("Select All", "cmdSelectAll", 'a');
    f.sep();
    f.act("Settings\u2026", "cmdSettings", 'k');
  }
  {
    Menu& w = top(bar, "Window");
    Fill f{w};
    f.std_("Minimize", "performMiniaturize:", 'm');
    f.std_("Zoom", "performZoom:");
    f.sep();
    f.std_("Bring All to Front", "arrangeInFront:");
    w.dynamic = "windows";
  }
  bar.index();
  return bar;
}

}  // namespace shell
