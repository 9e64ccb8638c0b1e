#include "shell/shape_grid.h"

#include <algorithm>
#include <cstring>

#include "platform/pictures/codecs.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"

namespace shell {

namespace GV = platform::GridView;

const std::array<ShapeGridView::Own, 8> ShapeGridView::own = {{{"rect", "Rectangle"},
                                                               {"rounded", "Rounded Rectangle"},
                                                               {"beveled", "Beveled Rectangle"},
                                                               {"inverse", "Inverse Rounded Rectangle"},
                                                               {"ellipse", "Ellipse"},
                                                               {"triangle", "Triangle"},
                                                               {"polygon", "Polygon"},
                                                               {"star", "Star"}}};

namespace {

struct KeyName {
  const char* name;
  uint16_t code;
};
constexpr KeyName KEY_NAMES[] = {{"left", GV::Key::left},    {"right", GV::Key::right}, {"down", GV::Key::down},
                                 {"up", GV::Key::up},        {"home", GV::Key::home},   {"end", GV::Key::end},
                                 {"return", GV::Key::ret},   {"enter", GV::Key::enter}, {"space", GV::Key::space},
                                 {"escape", GV::Key::escape}};

// Pictures are kept at twice the icon's size: enough for a scale-2 draw.
constexpr int PICTURE_SIDE = 2 * static_cast<int>(ShapeGridView::icon);

// A page icon: strict base64 of a picture the codecs read within their
// limits; none otherwise.
std::shared_ptr<const GV::Picture> decodeIcon(const std::string& b64) {
  std::string bytes;
  if (b64.empty() || !platform::Text::unbase64(b64, bytes)) return nullptr;
  platform::Codecs::Options opt;
  opt.maxSide = PICTURE_SIDE;
  auto d = platform::Codecs::decode(bytes, opt);
  if (!d || !d->image) return nullptr;
  auto sized = platform::Codecs::scaled(d->image, PICTURE_SIDE, PICTURE_SIDE);
  if (!sized || !*sized) return nullptr;
  auto pic = std::make_shared<GV::Picture>();
  pic->w = sized->width();
  pic->h = sized->height();
  pic->argb.resize(static_cast<std::size_t>(pic->w) * pic->h);
  const bool alpha = sized->alpha();
  for (int y = 0; y < pic->h; ++y) {
    const uint8_t* row = sized->data() + static_cast<std::size_t>(y) * sized->stride();
    uint32_t* out = pic->argb.data() + static_cast<std::size_t>(y) * pic->w;
    std::memcpy(out, row, static_cast<std::size_t>(pic->w) * 4);
    if (!alpha)
      for (int x = 0; x < pic->w; ++x) out[x] |= 0xff000000u;
  }
  return pic;
}

const std::string* textAt(const app::Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::optional<uint16_t> keyCodeNamed(const std::string& name) {
  for (const auto& k : KEY_NAMES)
    if (name == k.name) return k.code;
  return std::nullopt;
}

ShapeGridView::ShapeGridView() {
  Group g;
  g.title = "Frame";
  for (int i = 0; i < static_cast<int>(own.size()); ++i) {
    Cell c;
    c.k = own[i].key;
    c.name = own[i].name;
    c.own = i;
    g.cells.push_back(std::move(c));
  }
  groups_.push_back(std::move(g));
  relayout();
}

void ShapeGridView::setSections(const app::Json& sections) {
  std::vector<Group> next;
  next.push_back(groups_.front());
  if (sections.is_array()) {
    for (const auto& s : sections) {
      if (!s.is_object()) continue;
      const std::string* title = textAt(s, "title");
      auto items = s.find("items");
      if (!title || items == s.end() || !items->is_array()) continue;
      Group g;
      g.title = *title;
      for (const auto& item : *items) {
        if (!item.is_object()) continue;
        const std::string* k = textAt(item, "k");
        if (!k) continue;
        Cell c;
        c.k = "ppt:" + *k;
        const std::string* name = textAt(item, "name");
        c.name = name ? *name : *k;
        if (const std::string* png = textAt(item, "png")) c.img = decodeIcon(*png);
        g.cells.push_back(std::move(c));
      }
      if (!g.cells.empty()) next.push_back(std::move(g));
    }
  }
  groups_ = std::move(next);
  setHot(-1);
  relayout();
}

void ShapeGridView::relayout() {
  double y = 4;
  for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
    Group& g = groups_[gi];
    g.cap = {side, y, capW, capH};
    y += capH;
    const int n = static_cast<int>(g.cells.size());
    for (int j = 0; j < n; ++j) g.cells[j].r = {side + pitch * (j % cols), y + pitch * (j / cols), cell, cell};
    y += pitch * ((n + cols - 1) / cols) - gap;
    y += gi + 1 == groups_.size() ? 5 : 7;
  }
  w_ = std::max(minW, w_);
  h_ = y;
  changed();
}

void ShapeGridView::setWidth(double w) {
  w_ = std::max(minW, w);
  changed();
}

int ShapeGridView::count() const {
  int n = 0;
  for (const auto& g : groups_) n += static_cast<int>(g.cells.size());
  return n;
}

const ShapeGridView::Cell* ShapeGridView::at(int i) const {
  if (i < 0) return nullptr;
  for (const auto& g : groups_) {
    if (i < static_cast<int>(g.cells.size())) return &g.cells[i];
    i -= static_cast<int>(g.cells.size());
  }
  return nullptr;
}

std::vector<std::vector<int>> ShapeGridView::rows() const {
  std::vector<std::vector<int>> out;
  int m = 0;
  for (const auto& g : groups_) {
    const int n = static_cast<int>(g.cells.size());
    for (int j = 0; j < n; ++j) {
      if (j % cols == 0) out.emplace_back();
      out.back().push_back(m + j);
    }
    m += n;
  }
  return out;
}

int ShapeGridView::cellAt(double x, double y) const {
  int i = 0;
  for (const auto& g : groups_) {
    for (const auto& c : g.cells) {
      if (x >= c.r.x - 1 && x <= c.r.x + c.r.w + 1 && y >= c.r.y - 1 && y <= c.r.y + c.r.h + 1) return i;
      ++i;
    }
  }
  return -1;
}

void ShapeGridView::setHot(int i) {
  if (i == hot_) return;
  hot_ = i;
  changed();
}

bool ShapeGridView::key(uint16_t code) {
  namespace K = GV::Key;
  const int n = count();
  if (n == 0) return false;
  if (code == K::escape) {
    closeMenus();
    setHot(-1);
    return true;
  }
  if (hot_ < 0 || hot_ >= n) {
    switch (code) {
      case K::left:
      case K::right:
      case K::down:
      case K::up:
      case K::home:
      case K::ret:
      case K::space:
      case K::enter: setHot(0); break;
      case K::end: setHot(n - 1); break;
      default: return false;
    }
    announce();
    return true;
  }
  if (code == K::ret || code == K::space || code == K::enter) {
    fire(hot_);
    return true;
  }
  const auto rs = rows();
  std::size_t row = 0, col = 0;
  for (std::size_t r = 0; r < rs.size(); ++r) {
    auto it = std::find(rs[r].begin(), rs[r].end(), hot_);
    if (it != rs[r].end()) {
      row = r;
      col = static_cast<std::size_t>(it - rs[r].begin());
      break;
    }
  }
  auto inRow = [&](const std::vector<int>& r) { return r[std::min(col, r.size() - 1)]; };
  switch (code) {
    case K::left: setHot(std::max(hot_ - 1, 0)); break;
    case K::right: setHot(std::min(hot_ + 1, n - 1)); break;
    case K::down:
      if (row + 1 >= rs.size()) return false;
      setHot(inRow(rs[row + 1]));
      break;
    case K::up:
      if (row == 0) return false;
      setHot(inRow(rs[row - 1]));
      break;
    case K::home: setHot(0); break;
    case K::end: setHot(n - 1); break;
    default: return false;
  }
  announce();
  return true;
}

std::optional<std::string> ShapeGridView::fire(int i) {
  const Cell* c = at(i);
  if (!c) return std::nullopt;
  const std::string k = c->k;
  closeMenus();
  fired = k;
  auto later = seams.later ? seams.later : [](std::function<void()> fn) { platform::Main::async(std::move(fn)); };
  later([this, k] {
    if (run) run(k);
  });
  return k;
}

app::Json ShapeGridView::index(const std::vector<std::string>& path, bool on) const {
  app::Json out = app::Json::array();
  for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
    for (const auto& c : groups_[gi].cells) {
      std::vector<std::string> p = path;
      if (gi > 0) p.push_back(groups_[gi].title);
      p.push_back(c.name);
      out.push_back({{"path", p}, {"key", ""}, {"on", on}, {"sel", "cmdShape:"}, {"cmd", c.k}});
    }
  }
  return out;
}

std::optional<int> ShapeGridView::find(const std::vector<std::string>& path) const {
  int start = 0;
  for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
    const Group& g = groups_[gi];
    std::vector<std::string> rest;
    if (gi == 0) rest = path;
    else if (!path.empty() && path.front() == g.title) rest.assign(path.begin() + 1, path.end());
    if (rest.size() == 1) {
      for (std::size_t j = 0; j < g.cells.size(); ++j)
        if (g.cells[j].name == rest.front()) return start + static_cast<int>(j);
    }
    start += static_cast<int>(g.cells.size());
  }
  return std::nullopt;
}

int ShapeGridView::firstWithKey(const std::string& k) const {
  const int n = count();
  for (int i = 0; i < n; ++i)
    if (at(i)->k == k) return i;
  return -1;
}

app::Json ShapeGridView::testKeys(const std::vector<std::string>& keys, const std::optional<std::string>& axPress) {
  setHot(-1);
  fired.reset();
  app::Json entries = app::Json::array();
  for (const std::string& name : keys) {
    auto code = keyCodeNamed(name);
    if (!code) {
      entries.push_back({{"key", name}, {"used", false}});
      continue;
    }
    const bool used = key(*code);
    const Cell* c = at(hot_);
    entries.push_back(
        {{"key", name}, {"used", used}, {"i", hot_}, {"hot", c ? c->name : ""}, {"fired", fired.value_or("")}});
  }
  const int n = count();
  app::Json out = {{"ok", true},
                   {"keys", entries},
                   {"fired", fired.value_or("")},
                   {"acceptsFirstResponder", true},
                   {"rows", rows().size()},
                   {"cells", n}};

  // The accessibility tree as the module's views expose it.
  app::Json tree = app::Json::object();
  GV::Views* v = platform::GridView::views();
  if (v) tree = app::Json::parse(v->axTree(), nullptr, false);
  if (!tree.is_object()) tree = app::Json::object();
  auto str = [](const app::Json& o, const char* k) {
    const std::string* s = textAt(o, k);
    return s ? *s : std::string();
  };
  app::Json kids = tree.contains("kids") && tree["kids"].is_array() ? tree["kids"] : app::Json::array();
  app::Json ax = {{"n", kids.size()}, {"role", str(tree, "role")}, {"label", str(tree, "label")}};
  app::Json shown = app::Json::array();
  bool named = static_cast<int>(kids.size()) == n;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const app::Json& kid = kids[i];
    if (i < 12) shown.push_back({{"role", str(kid, "role")}, {"label", str(kid, "label")}, {"help", str(kid, "help")}});
    const Cell* c = at(static_cast<int>(i));
    const bool parent = kid.value("parent", false);
    if (!c || str(kid, "label") != c->name || str(kid, "role") != "push button" || !parent) named = false;
  }
  ax["kids"] = shown;
  ax["named"] = named;
  ax["last"] = kids.empty() ? app::Json::object()
                            : app::Json{{"label", str(kids.back(), "label")}, {"help", str(kids.back(), "help")}};
  out["ax"] = ax;

  if (axPress) {
    const int i = firstWithKey(*axPress);
    if (i >= 0 && i < static_cast<int>(kids.size()) && v) {
      fired.reset();
      out["axPressed"] = v->axPress(i);
      out["axFired"] = fired.value_or("");
    }
  }
  setHot(-1);
  return out;
}

app::Json ShapeGridView::test(const std::optional<std::string>& hover, bool dark,
                              const std::optional<std::string>& pick) {
  const int was = hot_;
  app::Json groups = app::Json::array();
  for (const auto& g : groups_) {
    int pics = 0;
    for (const auto& c : g.cells) pics += c.own >= 0 || c.img;
    groups.push_back({{"title", g.title}, {"n", g.cells.size()}, {"pics", pics}});
  }
  app::Json out = {{"ok", true}, {"w", w_}, {"h", h_}, {"cells", count()}, {"groups", groups}};
  setHot(hover ? firstWithKey(*hover) : -1);
  if (w_ > 0 && h_ > 0) {
    if (GV::Views* v = platform::GridView::views()) {
      int pw = 0, ph = 0;
      v->drawSize(2, pw, ph);
      auto bm = pw > 0 ? platform::Bitmap::make(pw, ph, true) : std::nullopt;
      // The bitmap's rows are the drawing library's, w * 4 bytes apart.
      if (bm && bm->stride() == pw * 4 && v->draw(2, dark, reinterpret_cast<uint32_t*>(bm->data()), pw, ph)) {
        bm->changed();
        auto png = platform::Codecs::png(*bm);
        out["png"] = png ? platform::Text::base64(*png) : "";
      }
    }
  }
  setHot(was);
  if (pick) {
    std::string picked;
    if (const int i = firstWithKey(*pick); i >= 0) {
      const Cell* c = at(i);
      if (auto k = fire(cellAt(c->r.x + c->r.w / 2, c->r.y + c->r.h / 2))) picked = *k;
    }
    out["picked"] = picked;
  }
  return out;
}

void ShapeGridView::changed() {
  if (seams.changed) seams.changed();
  else if (auto* v = platform::GridView::views()) v->changed();
}

void ShapeGridView::announce() {
  if (seams.announce) seams.announce();
  else if (auto* v = platform::GridView::views()) v->announce();
}

void ShapeGridView::closeMenus() {
  if (seams.closeMenus) seams.closeMenus();
  else if (auto* v = platform::GridView::views()) v->closeMenus();
}

}  // namespace shell
