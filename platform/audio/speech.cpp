// The speech decoder: pocketsphinx with the system's model files.
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include "platform/audio/voice_parts.h"

namespace platform::audio {

namespace {
// Owns the decoder. An utterance runs begin, then feed for each piece, then end; hypothesis may be
// asked in between for the words so far.
class Sphinx final : public Speech::Decoder {
 public:
  explicit Sphinx(ps_decoder_t* ps) : ps_(ps) {}
  ~Sphinx() override { ps_free(ps_); }
  bool begin() override { return ps_start_utt(ps_) >= 0; }
  bool feed(const int16_t* samples, std::size_t n) override {
    // The two FALSE arguments keep the search running on each piece and say that the piece is not
    // the whole utterance.
    return ps_process_raw(ps_, samples, n, FALSE, FALSE) >= 0;
  }
  std::string hypothesis() override {
    int32 score = 0;
    const char* h = ps_get_hyp(ps_, &score);
    // No result is a null pointer here, which becomes an empty string.
    return h ? h : "";
  }
  std::string end() override {
    // Ending the utterance completes the search, so the text is read only afterwards.
    ps_end_utt(ps_);
    return hypothesis();
  }

 private:
  ps_decoder_t* ps_;
};
}  // namespace

std::unique_ptr<Speech::Decoder> makeDecoder(const Speech::Model& m, std::string* why) {
  // Its log goes nowhere: the program's own log says what matters.
  err_set_logfp(nullptr);
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", m.acoustic.c_str(), "-lm", m.language.c_str(),
                                 "-dict", m.dictionary.c_str(), "-logfn", "/dev/null", nullptr);
  if (!config) {
    if (why) *why = "the speech model's settings were refused";
    return nullptr;
  }
  ps_decoder_t* ps = ps_init(config);
  // ps_init keeps its own reference to the settings, so this one is released whether or not
  // loading worked.
  cmd_ln_free_r(config);
  if (!ps) {
    if (why) *why = "the speech model could not be loaded";
    return nullptr;
  }
  return std::make_unique<Sphinx>(ps);
}

}  // namespace platform::audio
