#include <libexif/exif-data.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/codec.h"

namespace qb {

int exif_orientation(std::span<const std::uint8_t> exif) {
  static constexpr std::uint8_t kPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
  // PNG eXIf chunks and many WebP EXIF chunks hold the bare TIFF structure;
  // the parser wants the prefix that a JPEG APP1 segment carries.
  std::vector<std::uint8_t> prefixed;
  if (exif.size() < sizeof kPrefix || std::memcmp(exif.data(), kPrefix, sizeof kPrefix) != 0) {
    prefixed.assign(std::begin(kPrefix), std::end(kPrefix));
    prefixed.insert(prefixed.end(), exif.begin(), exif.end());
    exif = prefixed;
  }
  if (exif.size() > 0xffffffffu) return 1;

  std::unique_ptr<ExifData, decltype(&exif_data_unref)> data(exif_data_new(), &exif_data_unref);
  if (!data) return 1;
  // Only the orientation is wanted: skip maker notes and keep the tags as found.
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_set_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_load_data(data.get(), exif.data(), static_cast<unsigned int>(exif.size()));

  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2) return 1;
  int value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
  return value >= 1 && value <= 8 ? value : 1;
}

}  // namespace qb
