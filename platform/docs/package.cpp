#include "platform/docs/package.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/docs/zip_lib.h"

namespace platform {

std::unique_ptr<Package> Package::open(std::string_view bytes, Limits limits) {
  const detail::ZipLib* z = detail::zipLib();
  if (!z || bytes.empty()) return nullptr;
  std::unique_ptr<Package> p(new Package);
  p->limits_ = limits;
  p->deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(limits.seconds));
  zip_error_t err;
  std::memset(&err, 0, sizeof err);
  zip_source_t* src = z->zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) return nullptr;
  zip_t* archive = z->zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!archive) {
    z->zip_source_free(src);
    return nullptr;
  }
  p->zip_ = archive;
  const zip_int64_t n = z->zip_get_num_entries(archive, 0);
  if (n < 0 || static_cast<uint64_t>(n) > limits.entries) return nullptr;
  p->names_.reserve(static_cast<size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = z->zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    p->names_.emplace_back(name ? name : "");
  }
  return p;
}

Package::~Package() {
  if (zip_) detail::zipLib()->zip_discard(static_cast<zip_t*>(zip_));
}

std::optional<std::string> Package::read(const std::string& name) {
  const detail::ZipLib* z = detail::zipLib();
  zip_t* archive = static_cast<zip_t*>(zip_);
  if (timedOut_ || std::chrono::steady_clock::now() > deadline_) {
    timedOut_ = true;
    return std::nullopt;
  }
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  const zip_int64_t index = z->zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) return std::nullopt;
  const auto at = static_cast<zip_uint64_t>(index);
  zip_uint8_t os = 0;
  zip_uint32_t attributes = 0;
  if (z->zip_file_get_external_attributes(archive, at, 0, &os, &attributes) == 0 && os == ZIP_OPSYS_UNIX &&
      S_ISLNK(attributes >> 16))
    return std::nullopt;
  zip_file_t* f = z->zip_fopen_index(archive, at, 0);
  if (!f) return std::nullopt;
  // The size the package states is never trusted: the entry is read as it
  // inflates, up to the bound, checking the time as it goes.
  std::string out;
  // Room for the stated size within the bound, so that a large entry is not
  // copied as it grows; the reading below still stops at the bound.
  zip_stat_t st;
  std::memset(&st, 0, sizeof st);
  if (z->zip_stat_index(archive, at, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
    out.reserve(static_cast<size_t>(std::min<zip_uint64_t>(st.size, limits_.entryBytes)) + 1);
  bool ok = true;
  for (;;) {
    const size_t have = out.size();
    // Into the room left while there is some, else a new mebibyte; no more
    // than 16 MiB between looks at the time.
    const size_t room = out.capacity() - have;
    const size_t chunk = room > 0 ? std::min(room, size_t(16) << 20) : size_t(1) << 20;
    out.resize(have + chunk);
    const zip_int64_t got = z->zip_fread(f, out.data() + have, chunk);
    if (got < 0) {
      ok = false;
      break;
    }
    out.resize(have + static_cast<size_t>(got));
    if (out.size() > limits_.entryBytes) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (std::chrono::steady_clock::now() > deadline_) {
      timedOut_ = true;
      ok = false;
      break;
    }
  }
  z->zip_fclose(f);
  if (!ok) return std::nullopt;
  // A stated size far beyond the entry leaves no large unused room behind.
  if (out.capacity() - out.size() > (size_t(1) << 20)) out.shrink_to_fit();
  return out;
}

}  // namespace platform
