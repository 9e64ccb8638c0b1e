#pragma once
// Pasteboards: one X selection each (the general pasteboard is CLIPBOARD),
// spoken of in type identifiers ("public.utf8-plain-text", "com.adobe.pdf",
// ...); the window module turns them into the selection's targets. No
// toolkit types here. Any thread, unless a call says otherwise.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class Pasteboard {
 public:
  // The general pasteboard's selection.
  static constexpr const char* GENERAL = "CLIPBOARD";
  // The board of a selection, made on first use and kept; null without a
  // display (or without the window module).
  static Pasteboard* named(const std::string& selection);

  // Asked, on the main thread, for a declared type that has no bytes when
  // another program wants it; none gives that program nothing.
  using Keeper = std::function<std::optional<std::string>(const std::string& type)>;

  // Moves at every declaration of ours and every change of the selection's
  // owner; the X server is asked first, so a write not yet seen counts.
  int64_t changeCount();
  // Takes the selection with these types (in order), none with bytes yet;
  // the new change count, or -1 when the selection could not be taken.
  int64_t declare(const std::vector<std::string>& types, Keeper keeper = nullptr);
  // The bytes of a type of our last declaration; false when the type was
  // not declared. Never waits for the main thread.
  bool setData(const std::string& type, std::string bytes);
  // The types on the selection, in order; our own table while we own it.
  std::vector<std::string> types();
  // A type's bytes: from our table while we own the selection (a type
  // without bytes gives none, the keeper is not asked), else from the owner,
  // none after `seconds` or past `maxBytes`.
  std::optional<std::string> data(const std::string& type, uint64_t maxBytes, double seconds);
  // Whether we own the selection now.
  bool ours();
  // A selection as its targets hold it, raw: (target, bytes) pairs in the
  // owner's order.
  using Targets = std::vector<std::pair<std::string, std::string>>;
  // Every target that gives bytes, but the selection machinery's own
  // (TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS); each bounded by `seconds`
  // and `maxBytes`. Never waits for the main thread.
  Targets snapshot(uint64_t maxBytes, double seconds);
  // Takes the selection with exactly these targets and bytes (none: owned
  // and empty); the new change count, or -1.
  int64_t restore(Targets targets);
  // Main thread: hands what we own, the types that have bytes, to the
  // desktop's clipboard manager, so that it outlives the program.
  void handToManager();

 private:
  explicit Pasteboard(std::string selection) : sel_(std::move(selection)) {}
  std::string sel_;
};

}  // namespace platform
