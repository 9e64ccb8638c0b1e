#pragma once
// Blend modes of layer records on premultiplied float planes in the
// document's own channels: the separable and non-separable functions, and
// one band blended onto another.
#include <map>
#include <set>
#include <string>

#include "psd/planes.h"

namespace psd {

// The blend keys of layer records (platform::BLEND_NAMES): the separable
// keys with their function numbers, the non-separable keys.
const std::map<std::string, int>& SEP();
const std::set<std::string>& NONSEP();

// A group's section mode when it has one, else the layer's own mode.
const std::string& modeOf(const Layer& layer);

// One separable function of backdrop b and source s (0 and unknown: s).
float sep(int f, float b, float s);

// The non-separable helpers on colour triples.
float lum(const float* c);
float sat(const float* c);
void clipC(float* c);
void setLum(float* c, float l);
void setSat(float* c, float s);
// The blended triple of backdrop b and source s for a non-separable key.
void nonSep(const std::string& key, const float* b, const float* s, float* out);

// Blends src onto dst; only the mask's alpha plane is read. atop keeps the
// destination's alpha (a clipped layer).
void blend(const Planes& src, const Planes* mask, Planes& dst, const std::string& mode, float op, bool atop,
           Job& job);

}  // namespace psd
