// The program's side of the voice module (voice_module.h) and of the
// keyboard entries of the window and session modules.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include "platform/core/audio.h"
#include "platform/core/detail.h"
#include "platform/core/session_module.h"
#include "platform/core/voice_module.h"
#include "platform/core/windows_module.h"

namespace platform {

namespace {
// Forwards sound and speech calls to a voice module loaded on first use, and keyboard queries to
// modules already in the process. The load is tried once; its pointer or error text stays in
// statics shared by all later calls, so a failure is final for the run. Without the module,
// callers get null, no value or a missing source. The model paths and their check need no module.
detail::VoiceModule* voice(std::string* why) {
  static std::string error;
  // The initializer runs once, with other threads waiting, and writes error before anyone reads
  // it. The message is printed once, while why is filled on each failing call.
  static detail::VoiceModule* const m = [] {
    auto* v = detail::loadModule<detail::VoiceModule>(detail::VOICE_MODULE_FILE, detail::VOICE_MODULE_ENTRY,
                                                       detail::VOICE_MODULE_VERSION, error);
    if (!v) std::fprintf(stderr, "norvanta: the sound part could not be loaded: %s\n", error.c_str());
    return v;
  }();
  if (!m && why) *why = error;
  return m;
}

// The keyboard entry of an already loaded module, found through one of its
// objects.
detail::KeyboardModule* keyboardOf(const void* inModule) {
  // dladdr finds the library whose image contains the address, so the object passed in must be a
  // static of that module, not one on the heap.
  Dl_info info{};
  if (!dladdr(inModule, &info) || !info.dli_fname) return nullptr;
  // RTLD_NOLOAD yields a handle only for a library already mapped, so asking for the layout never
  // loads one.
  void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto entry = reinterpret_cast<detail::KeyboardModuleEntry>(dlsym(handle, detail::KEYBOARD_MODULE_ENTRY));
  return entry ? entry(detail::KEYBOARD_MODULE_VERSION) : nullptr;
}
}  // namespace

namespace Audio {
std::unique_ptr<Converter> converter(const Format& from, const Format& to, std::string* why) {
  auto* m = voice(why);
  return m ? m->converter(from, to, why) : nullptr;
}
std::optional<Buffer> decode(std::string_view bytes, double maxSeconds, std::string* why) {
  auto* m = voice(why);
  return m ? m->decode(bytes, maxSeconds, why) : std::nullopt;
}
Source defaultSource() {
  auto* m = voice(nullptr);
  return m ? m->defaultSource() : Source::missing;
}
std::unique_ptr<Capture> capture(std::string* why) {
  auto* m = voice(why);
  return m ? m->capture() : nullptr;
}
}  // namespace Audio

namespace Speech {
// Only builds the paths; readable() tells whether the files are there.
Model usEnglish() {
  const std::string dir = ZQ_SPEECH_MODELS "/en-us";
  return {dir + "/en-us", dir + "/en-us.lm.bin", dir + "/cmudict-en-us.dict"};
}
// The acoustic model is a folder, so its mdef file stands for the whole of it.
bool readable(const Model& m) {
  return access((m.acoustic + "/mdef").c_str(), R_OK) == 0 && access(m.language.c_str(), R_OK) == 0 &&
         access(m.dictionary.c_str(), R_OK) == 0;
}
std::unique_ptr<Decoder> decoder(const Model& m, std::string* why) {
  auto* v = voice(why);
  return v ? v->decoder(m, why) : nullptr;
}
}  // namespace Speech

namespace Keyboard {
std::string layout() {
  // X11 through the window module when it runs; GNOME's setting otherwise.
  if (detail::toolkitReady()) {
    // Initialized only once the toolkit is ready, since the result, null included, is kept for
    // good. An empty layout falls through to the session module.
    static detail::KeyboardModule* const x11 = keyboardOf(static_cast<const void*>(detail::windows()));
    if (x11) {
      std::string l = x11->layout();
      if (!l.empty()) return l;
    }
  }
  static detail::KeyboardModule* const gnome = keyboardOf(static_cast<const void*>(&detail::session()));
  return gnome ? gnome->layout() : std::string();
}
}  // namespace Keyboard

}  // namespace platform
