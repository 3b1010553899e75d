#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

// One file of the page as the build embeds it: Brotli-compressed bytes and
// the size they decompress to.
struct PageFile {
  const char* path;  // relative to the page root, e.g. "index.html"
  const char* mime;
  const unsigned char* data;
  std::size_t size;
  std::size_t raw_size;
};

// The table generated at build time from the page build.
extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

const PageFile* find_page_file(std::string_view path);

// The file's bytes, decompressed; nothing when they are damaged.
std::optional<std::string> page_file_contents(const PageFile& file);

}  // namespace qb
