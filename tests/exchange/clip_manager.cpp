// A stand-in clipboard manager for tests: owns CLIPBOARD_MANAGER, answers a
// program's SAVE_TARGETS by fetching those targets of CLIPBOARD, then owns
// CLIPBOARD itself and serves what it saved. Small values only (no INCR).
// Prints "ready" once it owns CLIPBOARD_MANAGER, "saved N" after a save.
// With --serve TARGET FILE ... it owns CLIPBOARD with those targets, each
// the bytes of its file, and ends when another program takes CLIPBOARD.
// With --stall or --flood it is instead a bad owner of CLIPBOARD: it offers
// UTF8_STRING ("ok") and text/html, and for text/html never answers
// (--stall) or sends an incremental transfer that never ends (--flood).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {
// One connection and one window serve every mode. main sets them and the atoms before any other
// function runs.
Display* d;
Window me;
// PROP names the property on our own window where a fetched selection is delivered.
Atom CLIPBOARD, MANAGER, SAVE_TARGETS, TARGETS, PROP;
// Replaced as a whole by each save. Losing CLIPBOARD does not empty it.
std::map<Atom, std::string> saved;

// Asks the owner of CLIPBOARD to convert to one target, then blocks until the reply for that
// target comes. Other events read meanwhile are dropped, so this must not run while we own
// CLIPBOARD: our own request would be among them and the wait would not end.
bool fetch(Atom target, std::string& out) {
  XConvertSelection(d, CLIPBOARD, target, PROP, me, CurrentTime);
  XEvent ev;
  for (;;) {
    XNextEvent(d, &ev);
    if (ev.type == SelectionNotify && ev.xselection.target == target) break;
  }
  // None is how an owner refuses a target.
  if (ev.xselection.property == None) return false;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so up to 64 MiB is read. True deletes the property once it is
  // read to the end, leaving it free for the next fetch.
  if (XGetWindowProperty(d, me, PROP, 0, 1 << 24, True, AnyPropertyType, &type, &format, &n, &after, &data) != Success)
    return false;
  out.assign(reinterpret_cast<char*>(data), n * (format / 8));
  XFree(data);
  return true;
}

// Call this after the data is in the requestor's property, since the notice tells it to read. A
// property of None refuses the request.
void answer(const XSelectionRequestEvent& rq, Atom property) {
  XEvent re{};
  re.xselection.type = SelectionNotify;
  re.xselection.requestor = rq.requestor;
  re.xselection.selection = rq.selection;
  re.xselection.target = rq.target;
  re.xselection.property = property;
  re.xselection.time = rq.time;
  XSendEvent(d, rq.requestor, False, 0, &re);
  XFlush(d);
}
}  // namespace

int badOwner(bool flood) {
  const Atom UTF8 = XInternAtom(d, "UTF8_STRING", False), HTML = XInternAtom(d, "text/html", False),
             INCR = XInternAtom(d, "INCR", False);
  XSetSelectionOwner(d, CLIPBOARD, me, CurrentTime);
  // Setting an owner reports no failure, so the owner is read back.
  if (XGetSelectionOwner(d, CLIPBOARD) != me) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  Window floodTo = None;
  Atom floodProp = None;
  const std::string chunk(65536, 'x');
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    // The requestor deletes the property when it has taken a chunk, and that deletion is the
    // signal to write the next.
    if (ev.type == PropertyNotify && ev.xproperty.window == floodTo && ev.xproperty.atom == floodProp &&
        ev.xproperty.state == PropertyDelete) {
      // Always one more chunk, never the empty one that ends the transfer.
      XChangeProperty(d, floodTo, floodProp, HTML, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(chunk.data()), int(chunk.size()));
      XFlush(d);
      continue;
    }
    if (ev.type != SelectionRequest) continue;
    const XSelectionRequestEvent rq = ev.xselectionrequest;
    if (rq.target == TARGETS) {
      // Xlib takes format 32 data as an array of long, even where long has 64 bits.
      long list[] = {long(TARGETS), long(UTF8), long(HTML)};
      XChangeProperty(d, rq.requestor, rq.property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list), 3);
      answer(rq, rq.property);
    } else if (rq.target == UTF8) {
      XChangeProperty(d, rq.requestor, rq.property, UTF8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>("ok"), 2);
      answer(rq, rq.property);
    } else if (rq.target == HTML && flood) {
      floodTo = rq.requestor;
      floodProp = rq.property;
      // Selected before the INCR property is written, so that the deletion which starts the
      // transfer is not missed.
      XSelectInput(d, floodTo, PropertyChangeMask);
      // Announces 1 GiB as the size.
      long size = 1L << 30;
      XChangeProperty(d, rq.requestor, rq.property, INCR, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
      answer(rq, rq.property);
    } else if (rq.target != HTML) {
      answer(rq, None);
    }  // text/html while stalling: no answer at all
  }
}

int serve(int argc, char** argv) {
  std::vector<std::pair<Atom, std::string>> targets;
  // Pairs start after the mode word. A last target without a file is ignored: with "--serve A f
  // B", argc is 5 and the loop stops at i = 4.
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string bytes;
    // A file that does not open still has its target offered, with no bytes.
    if (FILE* f = std::fopen(argv[i + 1], "rb")) {
      char buf[65536];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
      std::fclose(f);
    }
    targets.emplace_back(XInternAtom(d, argv[i], False), bytes);
  }
  XSetSelectionOwner(d, CLIPBOARD, me, CurrentTime);
  if (XGetSelectionOwner(d, CLIPBOARD) != me) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == SelectionClear) return 0;
    if (ev.type != SelectionRequest) continue;
    const XSelectionRequestEvent rq = ev.xselectionrequest;
    if (rq.target == TARGETS) {
      std::vector<long> list{long(TARGETS)};
      for (auto& [t, b] : targets) list.push_back(long(t));
      XChangeProperty(d, rq.requestor, rq.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
      answer(rq, rq.property);
      continue;
    }
    bool served = false;
    for (auto& [t, b] : targets)
      if (t == rq.target) {
        XChangeProperty(d, rq.requestor, rq.property, t, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(b.data()), int(b.size()));
        answer(rq, rq.property);
        served = true;
      }
    if (!served) answer(rq, None);
  }
}

int main(int argc, char** argv) {
  d = XOpenDisplay(nullptr);
  if (!d) return 1;
  // Never mapped: it exists to own selections and to receive properties and events.
  me = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  CLIPBOARD = XInternAtom(d, "CLIPBOARD", False);
  MANAGER = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  SAVE_TARGETS = XInternAtom(d, "SAVE_TARGETS", False);
  TARGETS = XInternAtom(d, "TARGETS", False);
  PROP = XInternAtom(d, "STAND_IN_MANAGER", False);
  if (argc > 1 && std::string(argv[1]) == "--serve") return serve(argc, argv);
  if (argc > 1) return badOwner(std::string(argv[1]) == "--flood");
  XSetSelectionOwner(d, MANAGER, me, CurrentTime);
  if (XGetSelectionOwner(d, MANAGER) != me) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type != SelectionRequest) continue;
    const XSelectionRequestEvent rq = ev.xselectionrequest;
    if (rq.selection == MANAGER && rq.target == SAVE_TARGETS) {
      std::vector<Atom> want;
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char* data = nullptr;
      // Without a property there is no list, so nothing is fetched and the save counts 0. False
      // leaves the list on the requestor's window.
      if (rq.property != None &&
          XGetWindowProperty(d, rq.requestor, rq.property, 0, 4096, False, XA_ATOM, &type, &format, &n, &after, &data) ==
              Success &&
          data) {
        const long* l = reinterpret_cast<const long*>(data);
        want.assign(l, l + n);
        XFree(data);
      }
      saved.clear();
      // Every fetch comes before we take CLIPBOARD below, while the program that copied still owns
      // it.
      for (Atom t : want) {
        std::string bytes;
        // Refused targets are left out, so three asked for with one refused prints "saved 2".
        if (fetch(t, bytes)) saved[t] = bytes;
      }
      XSetSelectionOwner(d, CLIPBOARD, me, CurrentTime);
      // Answered only after the fetches and the change of owner, so the program learns of the save
      // when its data is already held here.
      answer(rq, rq.property);
      std::printf("saved %zu\n", saved.size());
      // Flushed at once, because stdout into a pipe is buffered and a reader would otherwise wait.
      std::fflush(stdout);
    } else if (rq.selection == CLIPBOARD && rq.target == TARGETS) {
      std::vector<long> list{long(TARGETS)};
      for (auto& [t, b] : saved) list.push_back(long(t));
      XChangeProperty(d, rq.requestor, rq.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
      answer(rq, rq.property);
    } else if (rq.selection == CLIPBOARD && saved.count(rq.target)) {
      const std::string& b = saved[rq.target];
      // Sent as 8-bit data with the target as its type, whatever type the first owner gave.
      XChangeProperty(d, rq.requestor, rq.property, rq.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(b.data()), int(b.size()));
      answer(rq, rq.property);
    } else {
      answer(rq, None);
    }
  }
}
