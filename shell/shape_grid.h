#pragma once
// The Convert Shape grid: captioned sections of icon cells, twelve to a
// row, first the program's own shapes, then the sections the page sends.
// Its layout, hit testing, keys, firing and menu-index queries need no
// toolkit; the window module's views draw it (platform/core/shape_grid_view.h).
// Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/json.h"
#include "platform/core/shape_grid_view.h"

namespace shell {

class ShapeGridView final : public platform::GridView::Source {
 public:
  using Cell = platform::GridView::Cell;
  using Group = platform::GridView::Group;
  static constexpr int cols = 12;
  static constexpr double cell = 26, gap = 2, side = 14, capH = 17, icon = 18;
  static constexpr double pitch = cell + gap, capW = cols * pitch - gap, minW = side + capW + side;
  struct Own {
    const char* key;
    const char* name;
  };
  static const std::array<Own, 8> own;

  ShapeGridView();

  // The page's section list: every page section is replaced.
  void setSections(const app::Json& sections);
  void relayout();

  // Flat order: every group's cells, group after group.
  int count() const;
  const Cell* at(int i) const;
  std::vector<std::vector<int>> rows() const;

  int cellAt(double x, double y) const override;
  bool key(uint16_t code) override;
  // The fired cell's key, none for an index outside the cells.
  std::optional<std::string> fire(int i);
  // Menu-index entries under the menu path; on: a document takes menu commands.
  app::Json index(const std::vector<std::string>& path, bool on) const;
  std::optional<int> find(const std::vector<std::string>& path) const;

  // The test hooks (POST /testshapegrid).
  app::Json testKeys(const std::vector<std::string>& keys, const std::optional<std::string>& axPress);
  app::Json test(const std::optional<std::string>& hover, bool dark, const std::optional<std::string>& pick);

  const std::vector<Group>& groups() const override { return groups_; }
  double width() const override { return w_; }
  double height() const override { return h_; }
  void setWidth(double w);  // the menu stretches the view
  int hot() const override { return hot_; }
  void setHot(int i) override;
  bool press(int i) override { return fire(i).has_value(); }

  // Performed with a fired cell's key on a later main-loop turn.
  std::function<void(const std::string&)> run;
  std::optional<std::string> fired;

  // Where the grid reaches its views; unset: the module's (tests set their own).
  struct Seams {
    std::function<void()> changed, announce, closeMenus;
    std::function<void(std::function<void()>)> later;
  };
  Seams seams;

 private:
  void changed();
  void announce();
  void closeMenus();
  int firstWithKey(const std::string& k) const;

  std::vector<Group> groups_;
  int hot_ = -1;
  double w_ = 0, h_ = 0;
};

// The key code of a test key name ("left", "return", ...); none when unknown.
std::optional<uint16_t> keyCodeNamed(const std::string& name);

}  // namespace shell
