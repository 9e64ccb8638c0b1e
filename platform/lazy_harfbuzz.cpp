// HarfBuzz (with graphite2) is opened when text is first shaped or a font's
// features first listed; a conversion of PDF pages never does either. A
// HarfBuzz function the program starts to use is added here; the link fails
// until it is.
#include <hb-ot.h>
#include <hb.h>

#include "platform/lazy_library.h"

namespace {
// Every ZQ_FORWARD line below passes this accessor as `lib`, and the forwarder calls it while
// initialising its own static zq_fn. A function's first call therefore comes through here to get
// the library that required() searches, and later calls of the same function go straight through
// the stored pointer. Returning a reference matters: all the forwarders share one LazyLibrary, so
// a buffer made by hb_buffer_create and the hb_shape that fills it come from the same loaded copy.
platform::detail::LazyLibrary& harfbuzz() {
  // A function-local static is built when control first reaches it, and that puts off the dlopen
  // in its constructor; at namespace scope it would run at program start. Threads that arrive
  // together wait while one of them builds it. For example, a first hb_buffer_create opens the
  // file and looks up that name, a first hb_shape afterwards finds lib built and does just its own
  // lookup, and a second hb_shape does neither.
  static platform::detail::LazyLibrary lib(ZQ_LIB_HARFBUZZ);
  // A failed open still returns normally here, because the constructor keeps the dlerror() text
  // instead of throwing. The failure surfaces in required(): get() yields null for the null
  // handle, the stored text goes to stderr and the process aborts, so callers of the hb_ functions
  // get no error value for it. LazyLibrary has no destructor that closes the handle, which keeps
  // the function pointers held in the forwarders valid for the life of the process.
  return lib;
}
}  // namespace

extern "C" {
// clang-format off
ZQ_FORWARD(harfbuzz, hb_blob_t*, hb_blob_create_from_file_or_fail, (const char* file_name), (file_name))
ZQ_FORWARD(harfbuzz, void, hb_blob_destroy, (hb_blob_t* blob), (blob))
ZQ_FORWARD(harfbuzz, void, hb_buffer_add_utf16, (hb_buffer_t* buffer, const uint16_t* text, int text_length, unsigned int item_offset, int item_length), (buffer, text, text_length, item_offset, item_length))
ZQ_FORWARD(harfbuzz, hb_buffer_t*, hb_buffer_create, (void), ())
ZQ_FORWARD(harfbuzz, void, hb_buffer_destroy, (hb_buffer_t* buffer), (buffer))
ZQ_FORWARD(harfbuzz, hb_glyph_info_t*, hb_buffer_get_glyph_infos, (hb_buffer_t* buffer, unsigned int* length), (buffer, length))
ZQ_FORWARD(harfbuzz, hb_glyph_position_t*, hb_buffer_get_glyph_positions, (hb_buffer_t* buffer, unsigned int* length), (buffer, length))
ZQ_FORWARD(harfbuzz, void, hb_buffer_guess_segment_properties, (hb_buffer_t* buffer), (buffer))
ZQ_FORWARD(harfbuzz, void, hb_buffer_set_cluster_level, (hb_buffer_t* buffer, hb_buffer_cluster_level_t cluster_level), (buffer, cluster_level))
ZQ_FORWARD(harfbuzz, void, hb_buffer_set_direction, (hb_buffer_t* buffer, hb_direction_t direction), (buffer, direction))
ZQ_FORWARD(harfbuzz, void, hb_face_collect_unicodes, (hb_face_t* face, hb_set_t* out), (face, out))
ZQ_FORWARD(harfbuzz, hb_face_t*, hb_face_create, (hb_blob_t* blob, unsigned int index), (blob, index))
ZQ_FORWARD(harfbuzz, void, hb_face_destroy, (hb_face_t* face), (face))
ZQ_FORWARD(harfbuzz, unsigned int, hb_face_get_glyph_count, (const hb_face_t* face), (face))
ZQ_FORWARD(harfbuzz, unsigned int, hb_face_get_upem, (const hb_face_t* face), (face))
ZQ_FORWARD(harfbuzz, hb_font_t*, hb_font_create, (hb_face_t* face), (face))
ZQ_FORWARD(harfbuzz, void, hb_font_destroy, (hb_font_t* font), (font))
ZQ_FORWARD(harfbuzz, hb_position_t, hb_font_get_glyph_h_advance, (hb_font_t* font, hb_codepoint_t glyph), (font, glyph))
ZQ_FORWARD(harfbuzz, hb_bool_t, hb_font_get_glyph_name, (hb_font_t* font, hb_codepoint_t glyph, char* name, unsigned int size), (font, glyph, name, size))
ZQ_FORWARD(harfbuzz, hb_bool_t, hb_font_get_h_extents, (hb_font_t* font, hb_font_extents_t* extents), (font, extents))
ZQ_FORWARD(harfbuzz, hb_bool_t, hb_font_get_nominal_glyph, (hb_font_t* font, hb_codepoint_t unicode, hb_codepoint_t* glyph), (font, unicode, glyph))
ZQ_FORWARD(harfbuzz, void, hb_font_make_immutable, (hb_font_t* font), (font))
ZQ_FORWARD(harfbuzz, void, hb_font_set_var_coords_design, (hb_font_t* font, const float* coords, unsigned int coords_length), (font, coords, coords_length))
ZQ_FORWARD(harfbuzz, hb_bool_t, hb_ot_layout_feature_get_name_ids, (hb_face_t* face, hb_tag_t table_tag, unsigned int feature_index, hb_ot_name_id_t* label_id, hb_ot_name_id_t* tooltip_id, hb_ot_name_id_t* sample_id, unsigned int* num_named_parameters, hb_ot_name_id_t* first_param_id), (face, table_tag, feature_index, label_id, tooltip_id, sample_id, num_named_parameters, first_param_id))
ZQ_FORWARD(harfbuzz, unsigned int, hb_ot_layout_table_get_feature_tags, (hb_face_t* face, hb_tag_t table_tag, unsigned int start_offset, unsigned int* feature_count, hb_tag_t* feature_tags), (face, table_tag, start_offset, feature_count, feature_tags))
ZQ_FORWARD(harfbuzz, unsigned int, hb_ot_name_get_utf8, (hb_face_t* face, hb_ot_name_id_t name_id, hb_language_t language, unsigned int* text_size, char* text), (face, name_id, language, text_size, text))
ZQ_FORWARD(harfbuzz, unsigned int, hb_ot_var_get_axis_count, (hb_face_t* face), (face))
ZQ_FORWARD(harfbuzz, unsigned int, hb_ot_var_get_axis_infos, (hb_face_t* face, unsigned int start_offset, unsigned int* axes_count, hb_ot_var_axis_info_t* axes_array), (face, start_offset, axes_count, axes_array))
ZQ_FORWARD(harfbuzz, unsigned int, hb_ot_var_named_instance_get_design_coords, (hb_face_t* face, unsigned int instance_index, unsigned int* coords_length, float* coords), (face, instance_index, coords_length, coords))
ZQ_FORWARD(harfbuzz, hb_set_t*, hb_set_create, (void), ())
ZQ_FORWARD(harfbuzz, void, hb_set_destroy, (hb_set_t* set), (set))
ZQ_FORWARD(harfbuzz, unsigned int, hb_set_get_population, (const hb_set_t* set), (set))
ZQ_FORWARD(harfbuzz, hb_bool_t, hb_set_next, (const hb_set_t* set, hb_codepoint_t* codepoint), (set, codepoint))
ZQ_FORWARD(harfbuzz, void, hb_shape, (hb_font_t* font, hb_buffer_t* buffer, const hb_feature_t* features, unsigned int num_features), (font, buffer, features, num_features))
// clang-format on
}
