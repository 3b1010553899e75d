#include <libheif/heif.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/codec.h"
#include "media/colour.h"
#include "media/heif_coded_size.h"
#include "media/heif_items.h"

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

// Whether the primary item carries a rotation or mirror property. libheif
// applies those itself; a file that has them may still record the camera's
// EXIF orientation, which then says the same again and must not be applied.
// Anything unreadable counts as no transform.
bool primary_is_transformed(const std::vector<heif::Meta>& metas) {
  if (metas.empty() || !metas.back().primary) return false;
  const heif::Meta& meta = metas.back();  // the one libheif takes in a file that decodes
  const auto item = meta.items.find(*meta.primary);
  if (item == meta.items.end()) return false;
  return heif::property(meta, item->second, "irot") || heif::property(meta, item->second, "imir");
}

// The canvas sizes that derived images (grids and overlays) declare in
// their own data. libheif allocates a derived image's whole canvas from it
// before decoding what it is made of, and nothing makes it agree with the
// image's ispe property, on which the bound is otherwise checked; a grid's
// tile may itself be an overlay, so every derived item of every meta box
// counts, not only the primary one.
std::vector<std::pair<std::uint32_t, std::uint32_t>> derived_canvases(Bytes file, const std::vector<heif::Meta>& metas) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const heif::Meta& meta : metas) {
    for (const auto& [id, item] : meta.items) {
      // Where the output size lies: after version, flags and the rows and
      // columns of a grid, or after the four 16-bit fill values of an overlay.
      std::size_t at = 0;
      if (item.type == "grid") at = 4;
      else if (item.type == "iovl") at = 10;
      else continue;
      const auto data = heif::item_data(file, meta, item);
      if (!data) continue;
      const bool wide = data->size() >= 2 && ((*data)[1] & 1) != 0;
      const std::size_t n = wide ? 4 : 2;
      if (data->size() < at + 2 * n) continue;
      out.emplace_back(be(*data, at, n), be(*data, at + n, n));
    }
  }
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

  const std::vector<heif::Meta> metas = heif::read_metas(*bytes);
  for (const heif::Meta& meta : metas)
    if (heif::refers_to_missing_image(meta))
      return decode_error(DecodeStage::header, "a derived image is made of an image the file does not have");
  out.orientation = primary_is_transformed(metas) ? 1 : exif_orientation_of(handle.get());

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
  for (const auto& [w, h] : derived_canvases(*bytes, metas)) {
    if (auto over = check_pixel_budget(w, h, out.image.bytes_per_pixel())) return std::unexpected(*over);
    if (bytes->size() + std::uint64_t{w} * h * per_pixel > kDecoderMemoryLimit)
      return decode_error(DecodeStage::pixels, "the file and its pixels need more than the decoder memory limit of 512 MiB");
  }
  if (bytes->size() + std::size_t{out.stored_width} * out.stored_height * per_pixel > kDecoderMemoryLimit)
    return decode_error(DecodeStage::pixels, "the file and its pixels need more than the decoder memory limit of 512 MiB");
  for (const auto& [w, h, block] : heif_coded_sizes(*bytes)) {
    const std::uint64_t room = (kDecoderMemoryLimit - bytes->size()) / per_pixel;
    const std::uint64_t padded_w = w > room ? w : (w + block - 1) / block * block;
    const std::uint64_t padded_h = h > room ? h : (h + block - 1) / block * block;
    if (w == 0 || h == 0 || padded_w > room || padded_h > room / padded_w)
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
