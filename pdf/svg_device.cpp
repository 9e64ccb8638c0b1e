/*
 * Turns descriptions of paths, text lines, pictures and gradients into SVG markup and gathers it
 * for one page. Painted elements go to out_ in paint order and definitions to defs_, and page()
 * joins the two at the end. Text lines and glyph outlines are returned as strings instead, so that
 * they can take the place of placeholders already waiting in out_. Those placeholders begin with
 * U+0001, which XML cannot hold, so they must be replaced before page() is called. Groups have to
 * be closed by then too, since page() adds no end tags for them.
 */
#include "pdf/svg_device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "geometry/num.h"
#include "platform/colour.h"
#include "platform/text.h"

namespace pdf::svg {

std::string attr(std::string_view s) { return platform::Text::markup(s, true); }

std::string content(std::string_view s) { return platform::Text::markup(s, false); }

std::string xmlSafe(std::string_view s) { return platform::Text::xmlSafe(s); }

std::string reference(std::string_view id) {
  std::string r = "url(#";
  r += id;
  r += ')';
  return r;
}

std::string attributes(const Look& l) {
  // SVG fills with black when the attribute is absent, so an unpainted fill has to say "none". A
  // missing stroke needs no such word, as SVG's default is no stroke.
  std::string o = " fill=\"";
  o += l.fill ? attr(*l.fill) : "none";
  o += '"';
  if (l.fill) {
    if (l.evenOdd) o += " fill-rule=\"evenodd\"";
    if (l.fillOpacity < 1) o += " fill-opacity=\"" + geometry::num(l.fillOpacity) + "\"";
  }
  if (l.stroke) {
    o += " stroke=\"" + attr(*l.stroke) + "\"";
    o += " stroke-width=\"" + geometry::num(l.strokeWidth) + "\"";
    if (l.strokeOpacity < 1) o += " stroke-opacity=\"" + geometry::num(l.strokeOpacity) + "\"";
    // Cap 0 and join 0 are SVG's own defaults, butt and miter, and are left out.
    if (l.cap == 1) o += " stroke-linecap=\"round\"";
    else if (l.cap == 2) o += " stroke-linecap=\"square\"";
    if (l.join == 1) o += " stroke-linejoin=\"round\"";
    else if (l.join == 2) o += " stroke-linejoin=\"bevel\"";
    if (!l.dash.empty()) {
      o += " stroke-dasharray=\"";
      for (size_t i = 0; i < l.dash.size(); ++i) {
        if (i) o += ' ';
        o += geometry::num(l.dash[i]);
      }
      o += '"';
    }
  }
  if (l.blend) o += " style=\"mix-blend-mode:" + attr(*l.blend) + "\"";
  return o;
}

void Device::path(const Path& p, const Look& look) { path(geometry::Fonts::svgD(p), look); }

// The path data goes in unescaped, so d must be path data and not text from the file.
std::string Device::pathElement(std::string_view d, const Look& look) {
  std::string el = "<path d=\"";
  el += d;
  el += '"';
  el += attributes(look);
  el += "/>";
  return el;
}

void Device::path(std::string_view d, const Look& look) {
  out_.push_back(pathElement(d, look));
  ++counts_.paths;
}

// Counts the path although nothing is added to out_; the caller has to place the returned element.
std::string Device::outlines(const Path& glyphs, const Look& look) {
  ++counts_.paths;
  return pathElement(geometry::Fonts::svgD(glyphs), look);
}

std::string Device::text(const TextLine& t) {
  double x = t.at.x, y = t.at.y;
  // Names from the file pass through xmlSafe first and are then escaped for the attribute.
  std::string el = "<text x=\"" + geometry::num(x) + "\" y=\"" + geometry::num(y) + "\" font-family=\"" + attr(xmlSafe(t.family)) +
                   "\" font-size=\"" + geometry::num(t.size) + "\" font-weight=\"" + std::to_string(t.weight) + "\"";
  if (t.italic) el += " font-style=\"italic\"";
  el += " fill=\"" + attr(t.fill) + "\"";
  if (t.opacity < 1) el += " fill-opacity=\"" + geometry::num(t.opacity) + "\"";
  // Turning about the line's own start keeps that point fixed, so x and y stay the unrotated page
  // position.
  if (std::fabs(t.degrees) > 0.01) el += " transform=\"rotate(" + geometry::num(t.degrees) + " " + geometry::num(x) + " " + geometry::num(y) + ")\"";
  if (t.track) el += " data-track=\"" + geometry::num(*t.track) + "\"";
  el += " data-ps=\"" + attr(xmlSafe(t.ps)) + "\" data-w=\"" + geometry::num(t.width) + "\" data-dir=\"" + (t.rtl ? "rtl" : "ltr") +
        "\" data-known=\"" + (t.known ? "1" : "0") + "\" xml:space=\"preserve\">" + content(t.text) + "</text>";
  ++counts_.words;
  return el;
}

namespace {
// Six significant digits, as the transforms were always written.
std::string g6(double v) { return geometry::general(v, 6); }
}  // namespace

// The picture is not counted here; countImage() does that separately.
void Device::image(const Image& im) {
  const Affine& t = im.transform;
  std::string el = "<image data-pic=\"" + attr(im.key) + "\"";
  if (im.name) el += " data-name=\"" + attr(*im.name) + "\"";
  el += " width=\"" + std::to_string(im.width) + "\" height=\"" + std::to_string(im.height) + "\" transform=\"matrix(" +
        g6(t.a) + " " + g6(t.b) + " " + g6(t.c) + " " + g6(t.d) + " " + g6(t.tx) + " " + g6(t.ty) + ")\"";
  if (im.opacity < 1) el += " opacity=\"" + geometry::num(im.opacity) + "\"";
  if (im.blend) el += " style=\"mix-blend-mode:" + attr(*im.blend) + "\"";
  if (im.clipBox) {
    const Rect& b = *im.clipBox;
    // The box is written as x, y, width and height, not as two corners: x0 = 10 and x1 = 30 give
    // 10 and 20.
    el += " data-cbox=\"" + geometry::num(b.x0) + " " + geometry::num(b.y0) + " " + geometry::num(b.x1 - b.x0) + " " + geometry::num(b.y1 - b.y0) + "\"";
  }
  if (im.clip) el += " data-clip=\"" + geometry::Fonts::svgD(*im.clip) + "\"";
  out_.push_back(el + "/>");
}

// Nothing is removed from defs_, so the returned index stays valid for setDef(), which can fill in
// a definition later.
size_t Device::addDef(std::string def) {
  defs_.push_back(std::move(def));
  return defs_.size() - 1;
}

void Device::setDef(size_t i, std::string def) {
  // An index that addDef() did not hand out is ignored.
  if (i < defs_.size()) defs_[i] = std::move(def);
}

namespace {

std::string stops(const std::vector<Stop>& list) {
  std::string o;
  for (const Stop& s : list) {
    auto channel = [](double v) {
      // Written as a negated comparison so that NaN also becomes 0, because converting NaN to int
      // is undefined. Fractions are cut off, so 127.9 gives 127.
      if (!(v > 0)) return 0;
      return v >= 255 ? 255 : int(v);
    };
    o += "<stop offset=\"" + geometry::general(std::clamp(s.offset, 0.0, 1.0), 5) + "\" stop-color=\"" +
         platform::Colour::hex(channel(s.colour[0]), channel(s.colour[1]), channel(s.colour[2])) + "\"";
    if (s.opacity) o += " stop-opacity=\"" + geometry::general(std::clamp(*s.opacity, 0.0, 1.0), 5) + "\"";
    o += "/>";
  }
  return o;
}

}  // namespace

std::string linearGradient(std::string_view id, Point p1, Point p2, const std::vector<Stop>& list) {
  // With userSpaceOnUse the points are page coordinates, not fractions of the painted shape's box.
  return "<linearGradient id=\"" + attr(id) + "\" gradientUnits=\"userSpaceOnUse\" x1=\"" + geometry::num(p1.x) + "\" y1=\"" +
         geometry::num(p1.y) + "\" x2=\"" + geometry::num(p2.x) + "\" y2=\"" + geometry::num(p2.y) + "\">" + stops(list) + "</linearGradient>";
}

std::string radialGradient(std::string_view id, Point c, double r, const std::vector<Stop>& list) {
  return "<radialGradient id=\"" + attr(id) + "\" gradientUnits=\"userSpaceOnUse\" cx=\"" + geometry::num(c.x) + "\" cy=\"" +
         geometry::num(c.y) + "\" r=\"" + geometry::num(r) + "\">" + stops(list) + "</radialGradient>";
}

void Device::beginGroup() {
  out_.push_back("<g data-mvg=\"1\">");
  ++groups_;
}

void Device::endGroup() {
  // An end without a matching begin is dropped, as a stray end tag would break the XML.
  if (groups_ == 0) return;
  out_.push_back("</g>");
  --groups_;
}

std::string Device::page(double w, double h, double viewW, double viewH) const {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + geometry::num(w) + "pt\" height=\"" + geometry::num(h) +
                    "pt\" viewBox=\"0 0 " + geometry::num(viewW) + " " + geometry::num(viewH) + "\">";
  if (!defs_.empty()) {
    svg += "<defs>";
    for (const auto& s : defs_) svg += s;
    svg += "</defs>";
  }
  // Six characters for the closing svg tag and one per element for its newline, so the string is
  // allocated once for the loop below.
  size_t size = svg.size() + 6;
  for (const auto& s : out_) size += s.size() + 1;
  svg.reserve(size);
  for (size_t i = 0; i < out_.size(); ++i) {
    if (i) svg += '\n';
    svg += out_[i];
  }
  svg += "</svg>";
  return svg;
}

}  // namespace pdf::svg
