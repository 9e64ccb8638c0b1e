#pragma once
// Compositing: a layer list drawn bottom first into a band, with clipping
// runs, isolated and pass-through groups, adjustment layers and layers with
// their effects.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "psd/planes.h"

namespace psd {

void composeList(const std::vector<std::shared_ptr<Layer>>& list, Planes& into, Job& job);
// The most working bands (Scratch) drawing the list holds at once, each
// the size of the band drawn into.
int workingBands(const std::vector<std::shared_ptr<Layer>>& list, Job& job);
// mode and op default to the layer's own; atop clips to what `into` holds.
void node(const Layer& layer, Planes& into, Job& job, const std::optional<std::string>& mode,
          std::optional<float> op, bool atop, bool fx);

}  // namespace psd
