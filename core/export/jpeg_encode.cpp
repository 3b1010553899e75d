#include "export/jpeg_encode.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <string>
#include <vector>

namespace qb {

namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

// libjpeg reports errors through a callback that must not return; it jumps
// back to the encoder with the message kept here.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  std::string message;
};

// Hands libjpeg's output buffer to the sink whenever it fills.
struct Destination {
  jpeg_destination_mgr base;
  const ByteSink* sink;
  std::vector<std::uint8_t> buffer;
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (err->message.empty()) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    err->message = text;
  }
  std::longjmp(err->jump, 1);
}

void on_warning(j_common_ptr, int) {}

void init_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->base.next_output_byte = dest->buffer.data();
  dest->base.free_in_buffer = dest->buffer.size();
}

// Passes bytes to the sink; on failure keeps the sink's text for the error
// path. No object with a destructor may be alive where longjmp is called.
bool deliver(j_compress_ptr cinfo, std::span<const std::uint8_t> bytes) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  auto r = (*dest->sink)(bytes);
  if (r) return true;
  reinterpret_cast<ErrorManager*>(cinfo->err)->message = r.error();
  return false;
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  if (!deliver(cinfo, dest->buffer)) std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
  dest->base.next_output_byte = dest->buffer.data();
  dest->base.free_in_buffer = dest->buffer.size();
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  const std::size_t used = dest->buffer.size() - dest->base.free_in_buffer;
  if (!deliver(cinfo, std::span<const std::uint8_t>(dest->buffer.data(), used))) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
  }
}

// Kept apart from encode_jpeg so that no object with a destructor lives in the
// frame that longjmp leaves.
bool compress(jpeg_compress_struct& cinfo, ErrorManager& err, Destination& dest, const Canvas& canvas,
              std::uint16_t dpi) {
  if (setjmp(err.jump)) return false;
  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest.base;
  cinfo.image_width = canvas.width;
  cinfo.image_height = canvas.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.optimize_coding = FALSE;
  cinfo.write_JFIF_header = TRUE;
  cinfo.density_unit = 1;  // dots per inch
  cinfo.X_density = dpi;
  cinfo.Y_density = dpi;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(canvas.row(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

Result<void> encode_jpeg(const Canvas& canvas, std::uint16_t dpi, const ByteSink& sink) {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.emit_message = on_warning;

  Destination dest{};
  dest.sink = &sink;
  dest.buffer.resize(kBufferBytes);
  dest.base.init_destination = init_destination;
  dest.base.empty_output_buffer = empty_output_buffer;
  dest.base.term_destination = term_destination;

  const bool ok = compress(cinfo, err, dest, canvas, dpi);
  jpeg_destroy_compress(&cinfo);
  if (!ok) return fail("Cannot write JPEG: " + err.message);
  return {};
}

}  // namespace qb
