#pragma once
// libzip's table, opened on first use; for the .cpp files of platform/docs
// only (it includes the library's header).
#include <zip.h>

#include <array>

#include "platform/core/lazy_library.h"

namespace platform::detail {

struct ZipLib {
  LazyLibrary lib{ZQ_LIB_ZIP};
  ZQ_LAZY_MEMBER(lib, zip_source_buffer_create);
  ZQ_LAZY_MEMBER(lib, zip_open_from_source);
  ZQ_LAZY_MEMBER(lib, zip_source_free);
  ZQ_LAZY_MEMBER(lib, zip_name_locate);
  ZQ_LAZY_MEMBER(lib, zip_get_num_entries);
  ZQ_LAZY_MEMBER(lib, zip_get_name);
  ZQ_LAZY_MEMBER(lib, zip_file_get_external_attributes);
  ZQ_LAZY_MEMBER(lib, zip_stat_index);
  ZQ_LAZY_MEMBER(lib, zip_fopen_index);
  ZQ_LAZY_MEMBER(lib, zip_fread);
  ZQ_LAZY_MEMBER(lib, zip_fclose);
  ZQ_LAZY_MEMBER(lib, zip_discard);
  std::array<const LazyLibrary*, 1> libs() const { return {&lib}; }
};
inline const ZipLib* zipLib() { return openTable<ZipLib>(); }

}  // namespace platform::detail
