/*
 * Decodes a still WebP image from a stream into 8-bit RGB or RGBA. The whole file is read into
 * memory first, then its header is checked, its orientation and ICC profile are taken from the
 * container, and the pixels are decoded straight into the image's own buffer. Size limits are
 * checked before that buffer is allocated.
 */
#include <webp/decode.h>
#include <webp/demux.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "media/codec.h"

namespace qb {

namespace {

const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "decoding suspended";
    case VP8_STATUS_USER_ABORT: return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data, the file is truncated";
  }
  return "unknown error";
}

// WebP decodes from memory only, so the file is read whole; it counts
// against the decoder's bound like the pixels do.
DecodeResult<std::vector<std::uint8_t>> read_all(std::FILE* file) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[1 << 16];
  // fread returns 0 both at the end of the file and on an error, so ferror has to tell them apart
  // after the loop.
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, file)) {
    // Checked before the chunk is added, so the vector never holds more than the limit.
    if (bytes.size() + n > kDecoderMemoryLimit)
      return decode_error(DecodeStage::header, "the file is larger than " QB_DECODER_LIMIT_TEXT);
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (std::ferror(file)) return decode_error(DecodeStage::header, std::strerror(errno));
  return bytes;
}

// The orientation, and the ICC profile into `icc`.
int orientation_of(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& icc) {
  // The demuxer and its chunks point into `bytes` rather than copying it, so the profile is copied
  // out before the demuxer is deleted.
  WebPData data{bytes.data(), bytes.size()};
  // The partial demuxer also reads a truncated file's leading chunks, so a
  // cut-off file fails later as a decoding error rather than here.
  WebPDemuxer* demux = WebPDemuxPartial(&data, nullptr);
  // Data that cannot be demuxed counts as upright (1) and leaves `icc` as it was.
  if (!demux) return 1;
  int orientation = 1;
  WebPChunkIterator chunk;
  if ((WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG) && WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
    orientation = exif_orientation(std::span(chunk.chunk.bytes, chunk.chunk.size));
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  if ((WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) && WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
    icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  WebPDemuxDelete(demux);
  return orientation;
}

}  // namespace

DecodeResult<Decoded> decode_webp(std::FILE* file, const DecodeRequest&) {
  auto bytes = read_all(file);
  if (!bytes) return std::unexpected(bytes.error());

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return decode_error(DecodeStage::header, "incompatible decoder version");
  // Reads only the header, which gives the size, alpha and animation flags needed before any pixel
  // is decoded.
  VP8StatusCode status = WebPGetFeatures(bytes->data(), bytes->size(), &config.input);
  if (status != VP8_STATUS_OK) return decode_error(DecodeStage::header, status_text(status));
  if (config.input.has_animation) return decode_error(DecodeStage::header, "animated WebP images are not supported");

  Decoded out;
  out.stored_width = static_cast<std::uint32_t>(config.input.width);
  out.stored_height = static_cast<std::uint32_t>(config.input.height);
  // Has to come before the memory check below, which counts the profile's size.
  out.orientation = orientation_of(*bytes, out.icc);

  out.image.color = config.input.has_alpha ? ColorType::rgba : ColorType::rgb;
  out.image.bit_depth = 8;
  if (auto over = check_pixel_budget(out.stored_width, out.stored_height, out.image.bytes_per_pixel()))
    return std::unexpected(*over);
  // The file's bytes, the profile and the pixels are all held at once during decoding, so their
  // sum is held to the limit, not just the pixels.
  if (bytes->size() + out.icc.size() + std::size_t{out.stored_width} * out.stored_height * out.image.bytes_per_pixel() >
      kDecoderMemoryLimit) {
    return decode_error(DecodeStage::pixels, "the file and its pixels need more than " QB_DECODER_LIMIT_TEXT);
  }
  out.image.width = out.stored_width;
  out.image.height = out.stored_height;
  out.image.pixels.resize(out.image.row_bytes() * out.image.height);

  // The colour space must agree with the image's colour type chosen above, since both decide
  // whether a pixel takes 3 or 4 bytes.
  config.output.colorspace = config.input.has_alpha ? MODE_RGBA : MODE_RGB;
  // Makes the decoder write into the image's pixels instead of allocating a buffer; the vector
  // must not be resized until WebPDecode returns.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.image.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(out.image.row_bytes());
  config.output.u.RGBA.size = out.image.pixels.size();
  status = WebPDecode(bytes->data(), bytes->size(), &config);
  // Leaves external memory alone, so the pixels stay valid and owned by `out`.
  WebPFreeDecBuffer(&config.output);
  // A decoding failure discards the whole image, even if some rows were already written.
  if (status != VP8_STATUS_OK) return decode_error(DecodeStage::pixels, status_text(status));
  return out;
}

}  // namespace qb
