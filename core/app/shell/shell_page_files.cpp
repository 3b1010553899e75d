/*
 * Finds a page file by exact path in the embedded table and unpacks its Brotli bytes into a string
 * of the size the table records.
 */
#include "app/shell/shell_page_files.h"

#include <brotli/decode.h>

namespace qb {

const PageFile* find_page_file(std::string_view path) {
  for (std::size_t i = 0; i < kPageFileCount; ++i) {
    if (path == kPageFiles[i].path) return &kPageFiles[i];
  }
  return nullptr;
}

std::optional<std::string> page_file_contents(const PageFile& file) {
  std::string out(file.raw_size, '\0');
  std::size_t decoded = out.size();
  auto* dest = reinterpret_cast<std::uint8_t*>(out.data());
  // A stream that decodes cleanly but to fewer bytes than raw_size counts as damaged too.
  if (BrotliDecoderDecompress(file.size, file.data, &decoded, dest) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != file.raw_size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace qb
