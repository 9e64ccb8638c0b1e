#pragma once
// What a layer draws and through what: the planes of its stored pixels or
// solid fill, or, for a shape layer drawn from its settings, its fill and
// stroke through its path; and its coverage, the product of its masks.
#include "psd/planes.h"

namespace psd {

// Whether a layer is drawn from its fill and stroke settings through its
// vector mask rather than from its stored pixels: a layer with a fill and an
// active vector mask whose stored pixels are all transparent, or which has
// no stored pixels but a stroke block.
bool drawnAsShape(const Layer& layer, Job& job);

// What a shape drawn from its settings paints: its fill when on and a solid
// colour of the document's channels, its stroke when on, painted with such
// a colour and not invisible.
struct Paints {
  bool fill = false, stroke = false;
};
Paints paints(const Layer& layer, int nc);

// A layer's planes for the rows [y0, y1): its stored pixels, its solid
// fill, or its shape; none when it has nothing to draw there or its path
// cannot be drawn.
PlanesPtr layerPixels(const Layer& layer, Job& job, int y0, int y1);
// The product of a layer's active masks, full width; none when none
// applies. A shape's path is in its planes already; a stroke outside or
// across the path of a layer drawn from its stored pixels widens the path's
// mask to take it in.
PlanesPtr coverage(const Layer& layer, Job& job, int y0, int y1);

}  // namespace psd
