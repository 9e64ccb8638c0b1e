/*
 * Builds PDF object trees in memory, with no parser behind them. MemObj answers each PdfObject
 * query straight from a field that the test sets, without checking that the field suits the kind.
 * The factory functions start from mem(), which sets the kind, and then fill the field that kind
 * needs. mem() and streamOf() return the MemObj type itself, so a test can go on changing the
 * object after it is linked into others.
 */
#pragma once
// PDF objects built in memory, for objects no file on disk needs to hold
// (inline images, cycles, deep nesting, huge sizes).
#include <memory>
#include <string>
#include <vector>

#include "pictures/pdf_object.h"

using pictures::Pics::PdfObject;
using pictures::Pics::PdfRef;

struct MemObj : PdfObject {
  Kind k = Kind::null;
  bool b = false;
  int64_t i = 0;
  double r = 0;
  std::string text;  // name or string bytes
  std::vector<PdfRef> list;
  std::vector<std::pair<std::string, PdfRef>> dict;
  std::string bytes;
  Data how = Data::decoded;
  std::vector<std::pair<std::string, PdfRef>> spaces;  // colour space resources

  Kind kind() const override { return k; }
  bool boolean() const override { return b; }
  int64_t integer() const override { return i; }
  double real() const override { return r; }
  std::string name() const override { return text; }
  std::optional<std::string> string() const override { return text; }
  // Holds a value for any kind: an integer object gives an empty list here, not nullopt.
  std::optional<std::vector<PdfRef>> items() const override { return list; }
  std::optional<std::vector<std::pair<std::string, PdfRef>>> entries() const override { return dict; }
  // Linear search, so with duplicate keys the first wins, while entries() still returns them all.
  PdfRef get(const std::string& key) const override {
    for (auto& [k2, v] : dict)
      if (k2 == key) return v;
    return nullptr;
  }
  // Succeeds for any kind and decodes nothing: how only tells the caller what form the bytes are
  // in.
  bool data(std::string& out, Data& h) const override {
    out = bytes;
    h = how;
    return true;
  }
  // The address serves as identity, so an object reached again round a cycle gives the same
  // number, while two objects with equal content differ.
  uint64_t identity() const override { return reinterpret_cast<uintptr_t>(this); }
  PdfRef colorSpace(const std::string& n) const override {
    for (auto& [k2, v] : spaces)
      if (k2 == n) return v;
    return nullptr;
  }
};

inline std::shared_ptr<MemObj> mem(PdfObject::Kind k) {
  auto o = std::make_shared<MemObj>();
  o->k = k;
  return o;
}
inline PdfRef num(int64_t v) {
  auto o = mem(PdfObject::Kind::integer);
  o->i = v;
  return o;
}
inline PdfRef real(double v) {
  auto o = mem(PdfObject::Kind::real);
  o->r = v;
  return o;
}
inline PdfRef nm(const std::string& v) {
  auto o = mem(PdfObject::Kind::name);
  o->text = v;
  return o;
}
inline PdfRef str(const std::string& v) {
  auto o = mem(PdfObject::Kind::string);
  o->text = v;
  return o;
}
inline PdfRef yes() {
  auto o = mem(PdfObject::Kind::boolean);
  o->b = true;
  return o;
}
inline std::shared_ptr<MemObj> streamOf(std::vector<std::pair<std::string, PdfRef>> d, std::string data,
                                        PdfObject::Data how = PdfObject::Data::decoded) {
  auto o = mem(PdfObject::Kind::stream);
  o->dict = std::move(d);
  o->bytes = std::move(data);
  o->how = how;
  return o;
}
