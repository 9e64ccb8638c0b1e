#pragma once
// The application delegate: owns the local server and runs the launch
// order, the idle timer, Reopen, the quit review and the last steps
// before the program ends. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/json.h"

namespace server {
class Server;
}

namespace shell {

class ShapeGridView;

// The quit question's texts for n unsaved documents (n >= 1).
struct QuitQuestion {
  std::string message, informative;
};
QuitQuestion quitQuestion(int n);
extern const std::vector<std::string> QUIT_BUTTONS;  // Review Changes…, Cancel, Discard Changes

class AppDelegate {
 public:
  AppDelegate();
  ~AppDelegate();
  // The delegate of this run; null before it is made and after it ends.
  static AppDelegate* running();
  enum class Reply { now, cancel, later };

  // Before the main loop: the identity on the session bus and the
  // application's first activation policy.
  void applicationWillFinishLaunching();
  void applicationDidFinishLaunching();
  // A later launch without documents.
  void reopen();
  Reply applicationShouldTerminate();
  void applicationWillTerminate();
  // The application's Quit: the review, then the end or nothing.
  void quit();
  // The answer to a quit that was answered "later".
  void replyToTermination(bool yes);
  // The companion's 20 s tick; true when it asked to quit.
  bool companionIdleTick();

  server::Server& server() { return *server_; }

  // The Convert Shape grid, made at launch in studio mode; null otherwise.
  ShapeGridView* shapeGrid() const { return shapeGrid_.get(); }
  // Whether a page's sections reached the grid.
  bool shapeMenuMade() const { return shapeMenuMade_; }
  // A page's section list: the first non-empty one reaches the grid.
  void setShapeSections(const app::Json& sections);

 private:
  void makeShapeGrid();
  void dropShapeGrid();
  std::unique_ptr<ShapeGridView> shapeGrid_;
  bool shapeMenuMade_ = false;
  void startWindowStep(int reopened);
  void terminateNow();
  std::unique_ptr<server::Server> server_;
  double started_;
  bool pendingQuit_ = false;
  bool asking_ = false;  // the quit question is up
  unsigned timer_ = 0;
};

}  // namespace shell
