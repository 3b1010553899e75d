#include <libheif/heif.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/codec.h"
#include "media/colour.h"
#include "media/heif_coded_size.h"
#include "media/iso_box.h"

namespace qb {

namespace {

using Bytes = std::span<const std::uint8_t>;

// libheif parses from memory, so the file is read whole; it counts against
// the decoder's bound like the pixels do.
DecodeResult<std::vector<std::uint8_t>> read_all(std::FILE* file) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[1 << 16];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, file)) {
    if (bytes.size() + n > kDecoderMemoryLimit)
      return decode_error(DecodeStage::header, "the file is larger than the decoder memory limit of 512 MiB");
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (std::ferror(file)) return decode_error(DecodeStage::header, std::strerror(errno));
  return bytes;
}

std::uint32_t be(Bytes b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

using iso::next_box;

// Whether the primary item carries a rotation or mirror property. libheif
// applies those itself; a file that has them may still record the camera's
// EXIF orientation, which then says the same again and must not be applied.
// Anything unreadable counts as no transform.
bool primary_is_transformed(Bytes file) {
  std::string_view type;
  Bytes body, meta;
  while (next_box(file, type, body))
    if (type == "meta") meta = body;
  if (meta.size() < 4) return false;
  meta = meta.subspan(4);  // version and flags
  std::uint32_t primary = 0;
  bool has_primary = false;
  std::set<std::uint32_t> transforms;  // property indices, from 1
  std::vector<Bytes> associations;
  while (next_box(meta, type, body)) {
    if (type == "pitm" && body.size() >= 6) {
      const bool wide = body[0] != 0;
      if (wide && body.size() < 8) continue;
      primary = be(body, 4, wide ? 4 : 2);
      has_primary = true;
    }
    if (type != "iprp") continue;
    Bytes properties = body;
    while (next_box(properties, type, body)) {
      if (type == "ipma") associations.push_back(body);
      if (type != "ipco") continue;
      std::uint32_t index = 0;
      Bytes children = body;
      while (next_box(children, type, body)) {
        ++index;
        if (type == "irot" || type == "imir") transforms.insert(index);
      }
    }
  }
  if (!has_primary || transforms.empty()) return false;
  for (Bytes ipma : associations) {
    if (ipma.size() < 8) continue;
    const bool wide_id = ipma[0] >= 1, wide_index = (ipma[3] & 1) != 0;
    std::uint32_t entries = be(ipma, 4, 4);
    std::size_t at = 8;
    while (entries-- > 0) {
      const std::size_t id_bytes = wide_id ? 4 : 2;
      if (at + id_bytes + 1 > ipma.size()) break;
      const std::uint32_t item = be(ipma, at, id_bytes);
      const std::uint32_t count = ipma[at + id_bytes];
      at += id_bytes + 1;
      for (std::uint32_t k = 0; k < count; ++k) {
        const std::size_t n = wide_index ? 2 : 1;
        if (at + n > ipma.size()) return false;
        const std::uint32_t index = be(ipma, at, n) & (wide_index ? 0x7fffu : 0x7fu);
        at += n;
        if (item == primary && transforms.contains(index)) return true;
      }
    }
  }
  return false;
}

// Where an item's bytes lie as its iloc entry places them: in the file
// (method 0) or in the meta box's idat (method 1); the first extent only.
struct Located {
  std::uint8_t method = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

std::optional<Located> locate_item(Bytes iloc, std::uint32_t item) {
  if (iloc.size() < 6) return std::nullopt;
  const std::uint8_t version = iloc[0];
  const std::size_t offset_size = iloc[4] >> 4, length_size = iloc[4] & 15, base_size = iloc[5] >> 4;
  const std::size_t index_size = version >= 1 ? (iloc[5] & 15) : 0;
  std::size_t at = 6;
  const std::size_t id_bytes = version < 2 ? 2 : 4;
  if (at + id_bytes > iloc.size()) return std::nullopt;
  std::uint32_t count = be(iloc, at, id_bytes);
  at += id_bytes;
  // Read as libheif 1.15 reads them, which is what counts: a field of a
  // width other than 4 or 8 bytes reads as 0 and takes no bytes.
  auto read = [&](std::size_t n, std::uint64_t& v) {
    v = 0;
    if (n != 4 && n != 8) return true;
    if (at + n > iloc.size()) return false;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | iloc[at + i];
    at += n;
    return true;
  };
  while (count-- > 0) {
    if (at + id_bytes > iloc.size()) return std::nullopt;
    const std::uint32_t id = be(iloc, at, id_bytes);
    at += id_bytes;
    Located found;
    if (version >= 1) {
      if (at + 2 > iloc.size()) return std::nullopt;
      found.method = iloc[at + 1] & 15;
      at += 2;
    }
    std::uint64_t base = 0, extents = 0;
    at += 2;  // data_reference_index
    if (!read(base_size, base) || at + 2 > iloc.size()) return std::nullopt;
    extents = be(iloc, at, 2);
    at += 2;
    for (std::uint64_t e = 0; e < extents; ++e) {
      std::uint64_t index = 0, offset = 0, length = 0;
      if (!read(index_size, index) || !read(offset_size, offset) || !read(length_size, length)) return std::nullopt;
      if (e == 0) {
        found.offset = base + offset;
        found.length = length;
      }
    }
    if (id == item && extents > 0) return found;
  }
  return std::nullopt;
}

// The canvas sizes that derived images (grids and overlays) declare in
// their own data. libheif allocates a derived image's whole canvas from it
// before decoding what it is made of, and nothing makes it agree with the
// image's ispe property, on which the bound is otherwise checked; a grid's
// tile may itself be an overlay, so every derived item counts, not only the
// primary one. A meta box's children are taken as libheif takes them: the
// first of a kind.
void meta_canvases(Bytes whole, Bytes meta, std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) {
  std::string_view type;
  Bytes body;
  if (meta.size() < 4) return;
  meta = meta.subspan(4);
  Bytes iinf, iloc, idat;
  bool seen_iinf = false, seen_iloc = false, seen_idat = false;
  while (next_box(meta, type, body)) {
    if (type == "iinf" && !seen_iinf) iinf = body, seen_iinf = true;
    if (type == "iloc" && !seen_iloc) iloc = body, seen_iloc = true;
    if (type == "idat" && !seen_idat) idat = body, seen_idat = true;
  }
  if (iinf.size() < (iinf.size() >= 1 && iinf[0] == 0 ? 6u : 8u)) return;
  // libheif reads an idat item from the file at the idat's start without
  // keeping to the idat's own size, so the bytes run on to the file's end.
  const Bytes after_idat = idat.empty() ? Bytes{} : whole.subspan(static_cast<std::size_t>(idat.data() - whole.data()));
  Bytes entries = iinf.subspan(iinf[0] == 0 ? 6 : 8);
  while (next_box(entries, type, body)) {
    if (type != "infe" || body.size() < 4 || body[0] < 2) continue;
    const std::size_t id_bytes = body[0] == 2 ? 2 : 4;
    if (body.size() < 4 + id_bytes + 2 + 4) continue;
    const std::uint32_t id = be(body, 4, id_bytes);
    const std::string_view item_type(reinterpret_cast<const char*>(body.data() + 4 + id_bytes + 2), 4);
    // Where the output size lies: after version, flags and the rows and
    // columns of a grid, or after the four 16-bit fill values of an overlay.
    std::size_t at = 0;
    if (item_type == "grid") at = 4;
    else if (item_type == "iovl") at = 10;
    else continue;
    const auto where = locate_item(iloc, id);
    if (!where) continue;
    Bytes from = where->method == 1 ? after_idat : where->method == 0 ? whole : Bytes{};
    if (where->offset > from.size()) continue;
    Bytes data = from.subspan(static_cast<std::size_t>(where->offset));
    // A length of 0 runs to the end of where the item lies.
    if (where->length != 0 && where->length < data.size()) data = data.first(static_cast<std::size_t>(where->length));
    const bool wide = data.size() >= 2 && (data[1] & 1) != 0;
    const std::size_t n = wide ? 4 : 2;
    if (data.size() < at + 2 * n) continue;
    out.emplace_back(be(data, at, n), be(data, at + n, n));
  }
}

// libheif takes the last top-level meta box; every one is looked at, so
// that no reading of which one counts can let a canvas through.
std::vector<std::pair<std::uint32_t, std::uint32_t>> derived_canvases(Bytes file) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  const Bytes whole = file;
  std::string_view type;
  Bytes body;
  while (next_box(file, type, body))
    if (type == "meta") meta_canvases(whole, body, out);
  return out;
}

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
struct NclxFree {
  void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};

std::string error_text(const heif_error& e) {
  std::string text = e.message ? e.message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "cannot read the HEIF file" : text;
}

// The EXIF orientation of the image's first EXIF block. HEIF puts four
// bytes before the block: the offset of its TIFF header from there.
int exif_orientation_of(heif_image_handle* handle) {
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return 1;
  const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
  if (size < 4 || size > (std::size_t{64} << 20)) return 1;
  std::vector<std::uint8_t> exif(size);
  if (heif_image_handle_get_metadata(handle, id, exif.data()).code != heif_error_Ok) return 1;
  const std::uint64_t skip = 4 + std::uint64_t{be(exif, 0, 4)};
  if (skip >= size) return 1;
  return exif_orientation(Bytes(exif).subspan(static_cast<std::size_t>(skip)));
}

// A converter for coded colours; an ICC profile goes into `icc`, for decode
// to use as it uses every format's.
std::unique_ptr<ColourConverter> colour_of(heif_image_handle* handle, ColorType color, std::uint8_t depth,
                                           std::vector<std::uint8_t>& icc) {
  switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
      const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
      if (size == 0 || size > (std::size_t{64} << 20)) return nullptr;
      icc.resize(size);
      if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) icc.clear();
      return nullptr;
    }
    case heif_color_profile_type_nclx: {
      heif_color_profile_nclx* raw = nullptr;
      // Some failures still hand back a profile, which is freed all the same.
      const heif_error e = heif_image_handle_get_nclx_color_profile(handle, &raw);
      std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
      if (e.code != heif_error_Ok || !nclx) return nullptr;
      return converter_from_coded(
          CodedColour{static_cast<std::uint16_t>(nclx->color_primaries),
                      static_cast<std::uint16_t>(nclx->transfer_characteristics)},
          color, depth);
    }
    default: return nullptr;
  }
}

}  // namespace

DecodeResult<Decoded> decode_heif(std::FILE* file, const DecodeRequest&) {
  auto bytes = read_all(file);
  if (!bytes) return std::unexpected(bytes.error());

  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context) return decode_error(DecodeStage::header, "out of memory");
  // Sides beyond what the bound could ever hold are refused while parsing,
  // before libheif allocates for them.
  heif_context_set_maximum_image_size_limit(context.get(), 1 << 16);
  heif_error e = heif_context_read_from_memory_without_copy(context.get(), bytes->data(), bytes->size(), nullptr);
  if (e.code != heif_error_Ok) return decode_error(DecodeStage::header, error_text(e));
  heif_image_handle* raw_handle = nullptr;
  e = heif_context_get_primary_image_handle(context.get(), &raw_handle);
  if (e.code != heif_error_Ok) return decode_error(DecodeStage::header, error_text(e));
  std::unique_ptr<heif_image_handle, HandleFree> handle(raw_handle);

  Decoded out;
  const int width = heif_image_handle_get_width(handle.get());
  const int height = heif_image_handle_get_height(handle.get());
  if (width <= 0 || height <= 0) return decode_error(DecodeStage::header, "image has no pixels");
  out.stored_width = static_cast<std::uint32_t>(width);
  out.stored_height = static_cast<std::uint32_t>(height);

  out.orientation = primary_is_transformed(*bytes) ? 1 : exif_orientation_of(handle.get());

  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
  const bool wide = bits > 8;
  out.image.color = alpha ? ColorType::rgba : ColorType::rgb;
  out.image.bit_depth = wide ? 16 : 8;
  // Beside the file: libheif's decoded planes (at most three colour planes
  // and alpha at full resolution), its interleaved picture, and the copy
  // handed back.
  const std::size_t sample = wide ? 2 : 1;
  const std::size_t per_pixel = (alpha ? 4 : 3) * sample + 2 * out.image.bytes_per_pixel();
  if (auto over = check_pixel_budget(out.stored_width, out.stored_height, out.image.bytes_per_pixel()))
    return std::unexpected(*over);
  // The handle's size is after the file's rotation and crop; a canvas's is
  // before them, so only what it costs is compared.
  for (const auto& [w, h] : derived_canvases(*bytes)) {
    if (auto over = check_pixel_budget(w, h, out.image.bytes_per_pixel())) return std::unexpected(*over);
    if (bytes->size() + std::uint64_t{w} * h * per_pixel > kDecoderMemoryLimit)
      return decode_error(DecodeStage::pixels, "the file and its pixels need more than the decoder memory limit of 512 MiB");
  }
  if (bytes->size() + std::size_t{out.stored_width} * out.stored_height * per_pixel > kDecoderMemoryLimit)
    return decode_error(DecodeStage::pixels, "the file and its pixels need more than the decoder memory limit of 512 MiB");
  for (const auto& [w, h] : heif_coded_sizes(*bytes)) {
    const std::uint64_t room = (kDecoderMemoryLimit - bytes->size()) / per_pixel;
    if (w == 0 || h == 0 || w > room || h > room / w)
      return decode_error(DecodeStage::pixels, "a coded picture of " + std::to_string(w) + " x " + std::to_string(h) +
                                                   " pixels needs more than the decoder memory limit of 512 MiB");
  }

  const bool little = std::endian::native == std::endian::little;
  const heif_chroma chroma =
      !wide ? (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB)
            : alpha ? (little ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBBAA_BE)
                    : (little ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RRGGBB_BE);
  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  if (!options) return decode_error(DecodeStage::pixels, "out of memory");
  heif_image* raw_image = nullptr;
  e = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, chroma, options.get());
  if (e.code != heif_error_Ok) return decode_error(DecodeStage::pixels, error_text(e));
  std::unique_ptr<heif_image, ImageFree> image(raw_image);
  if (heif_image_get_primary_width(image.get()) != width || heif_image_get_primary_height(image.get()) != height)
    return decode_error(DecodeStage::pixels, "the decoded image has another size than its header gives");
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!plane || stride < 0 || static_cast<std::size_t>(stride) < out.image.bytes_per_pixel() * out.stored_width)
    return decode_error(DecodeStage::pixels, "the decoded image has no pixels");

  out.image.width = out.stored_width;
  out.image.height = out.stored_height;
  out.image.pixels.resize(out.image.row_bytes() * out.image.height);
  const std::size_t row_bytes = out.image.row_bytes();
  // Deep samples keep their own bit count (10 or 12) and are stretched to 16.
  const int depth = wide ? heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) : 8;
  const std::uint32_t top = depth > 0 && depth < 16 ? (1u << depth) - 1 : 65535;
  for (std::uint32_t y = 0; y < out.image.height; ++y) {
    const std::uint8_t* from = plane + std::size_t{y} * static_cast<std::size_t>(stride);
    std::uint8_t* to = out.image.pixels.data() + y * row_bytes;
    if (!wide) {
      std::memcpy(to, from, row_bytes);
      continue;
    }
    for (std::size_t i = 0; i < row_bytes; i += 2) {
      std::uint16_t v;
      std::memcpy(&v, from + i, 2);
      v = static_cast<std::uint16_t>((std::min<std::uint32_t>(v, top) * 65535u + top / 2) / top);
      std::memcpy(to + i, &v, 2);
    }
  }
  image.reset();

  if (auto converter = colour_of(handle.get(), out.image.color, out.image.bit_depth, out.icc))
    converter->convert(out.image);
  return out;
}

}  // namespace qb
