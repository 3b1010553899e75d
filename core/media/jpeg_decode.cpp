#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "common/cancel.h"
#include "media/codec.h"
#include "media/colour.h"

namespace qb {

namespace {

// libjpeg reports errors by calling error_exit, which by default ends the
// process; this jumps back into the decode call instead, per decompressor,
// so concurrent decodes never share state.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Each scan of a progressive file refines the whole picture again, so the
// time a decode takes grows with their number; a file can hold thousands.
// Encoders write about ten (libjpeg's progressive script: 10 in colour, 6 in
// grey; optimising encoders a dozen or so, other editors 3 to 5); 64 leaves
// room for any of them.
constexpr int kMaxScans = 64;

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// A truncated or corrupt stream is only a warning to libjpeg, which then pads
// the picture with grey; a photo imported that way would be silently damaged.
void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
      on_error(cinfo);
    default:
      break;
  }
}

// libjpeg calls the progress monitor at least once per row of blocks while
// it reads a scan, so a file with too many scans stops at the first row of
// the first scan past the limit.
// It is also where a cancelled call stops decoding: the rows of a
// progressive photo come out of memory, with no read to refuse.
void on_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (cancel_requested()) {
    std::snprintf(err->message, sizeof err->message, "%s", cancelled_text().c_str());
    std::longjmp(err->jump, 1);
  }
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxScans) return;
  std::snprintf(err->message, sizeof err->message, "the JPEG has more than %d scans, the most a photo may have",
                kMaxScans);
  std::longjmp(err->jump, 1);
}

int orientation_from_markers(j_decompress_ptr cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
      return exif_orientation(std::span(m->data, m->data_length));
  }
  return 1;
}

// An ICC profile is split over APP2 markers of at most 65,519 bytes, each
// "ICC_PROFILE\0", its sequence number (from 1) and the count. A set with a
// gap, a repeat or disagreeing counts is no profile at all.
std::vector<std::uint8_t> icc_from_markers(j_decompress_ptr cinfo) {
  constexpr std::size_t kHead = 14;
  std::vector<jpeg_saved_marker_ptr> parts;
  unsigned count = 0;
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 2 || m->data_length < kHead || std::memcmp(m->data, "ICC_PROFILE\0", 12) != 0)
      continue;
    const unsigned seq = m->data[12], total = m->data[13];
    if (total == 0 || seq == 0 || seq > total || (count != 0 && total != count)) return {};
    count = total;
    if (parts.empty()) parts.resize(total, nullptr);
    if (parts[seq - 1]) return {};
    parts[seq - 1] = m;
  }
  std::vector<std::uint8_t> icc;
  for (jpeg_saved_marker_ptr m : parts) {
    if (!m) return {};
    icc.insert(icc.end(), m->data + kHead, m->data + m->data_length);
  }
  return icc;
}

// The smallest DCT scale (n/8) that keeps the longer side at or above the wish.
unsigned scale_for(const jpeg_decompress_struct& cinfo, std::uint32_t min_long_side) {
  if (min_long_side == 0) return 8;
  const std::uint64_t longer = std::max(cinfo.image_width, cinfo.image_height);
  for (unsigned n = 1; n < 8; ++n)
    if ((longer * n + 7) / 8 >= min_long_side) return n;
  return 8;
}

// Adobe writes CMYK inverted (0 is full ink); plain CMYK is the other way up.
void cmyk_row_to_rgb(const JSAMPLE* cmyk, std::uint8_t* rgb, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    rgb[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    rgb[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    rgb[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
}

struct State {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
  DecodeStage stage = DecodeStage::header;
  bool cmyk = false;
  std::unique_ptr<ColourConverter> ink;
  // For streaming, which converts each row as it comes.
  std::unique_ptr<ColourConverter> colour;
};

// Everything between setjmp and the last libjpeg call lives in `state` or in
// the caller's frame, so the long jump skips no destructor.
bool run(State& s, std::FILE* file, const DecodeRequest& request, Decoded& out,
         std::vector<std::uint8_t>& cmyk_row, std::optional<DecodeError>& budget) {
  j_decompress_ptr cinfo = &s.cinfo;
  if (setjmp(s.err.jump)) return false;

  jpeg_create_decompress(cinfo);
  // Creating the decompressor clears every field but the error manager.
  cinfo->progress = &s.progress;
  jpeg_stdio_src(cinfo, file);
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xffff);
  jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xffff);
  jpeg_read_header(cinfo, TRUE);
  out.icc = icc_from_markers(cinfo);

  s.stage = DecodeStage::orientation;
  out.orientation = orientation_from_markers(cinfo);
  out.stored_width = cinfo->image_width;
  out.stored_height = cinfo->image_height;

  s.stage = DecodeStage::pixels;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo->out_color_space = JCS_GRAYSCALE;
      out.image.color = ColorType::grey;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo->out_color_space = JCS_CMYK;
      out.image.color = ColorType::rgb;
      s.cmyk = true;
      break;
    default:
      cinfo->out_color_space = JCS_RGB;
      out.image.color = ColorType::rgb;
      break;
  }
  const std::size_t channels = out.image.channels();
  // A reduced decode still reads every coefficient of the full picture, so
  // it takes the full size's bound too: a few hundred bytes can declare
  // gigapixels whose decode at an eighth of the size takes minutes. What
  // the full decode refuses could never have been imported anyway.
  budget = check_pixel_budget(cinfo->image_width, cinfo->image_height, channels);
  if (budget) return false;
  cinfo->scale_num = scale_for(*cinfo, request.min_long_side);
  cinfo->scale_denom = 8;
  jpeg_calc_output_dimensions(cinfo);

  budget = check_pixel_budget(cinfo->output_width, cinfo->output_height, channels);
  if (budget) return false;
  const std::size_t pixel_bytes = std::size_t{cinfo->output_width} * cinfo->output_height * channels;
  // The decoder's own buffers (whole-image coefficients for progressive
  // files) share the bound with the pixels.
  cinfo->mem->max_memory_to_use = static_cast<long>(kDecoderMemoryLimit - pixel_bytes);

  out.image.width = cinfo->output_width;
  out.image.height = cinfo->output_height;
  out.image.bit_depth = 8;
  out.image.pixels.resize(pixel_bytes);
  if (s.cmyk) cmyk_row.resize(std::size_t{cinfo->output_width} * 4);

  jpeg_start_decompress(cinfo);
  const bool inverted = cinfo->saw_Adobe_marker;
  // Ink has no colour of its own: only a CMYK profile says which. Without
  // one the inks are taken as ideal.
  if (s.cmyk) s.ink = cmyk_converter(out.icc, inverted);
  const std::size_t row_bytes = out.image.row_bytes();
  while (cinfo->output_scanline < cinfo->output_height) {
    std::uint8_t* row = out.image.pixels.data() + std::size_t{cinfo->output_scanline} * row_bytes;
    if (s.cmyk) {
      JSAMPROW target = cmyk_row.data();
      jpeg_read_scanlines(cinfo, &target, 1);
      if (s.ink)
        s.ink->convert(cmyk_row.data(), row, cinfo->output_width);
      else
        cmyk_row_to_rgb(cmyk_row.data(), row, cinfo->output_width, inverted);
    } else {
      JSAMPROW rows[16];
      JDIMENSION n = std::min<JDIMENSION>(16, cinfo->output_height - cinfo->output_scanline);
      for (JDIMENSION i = 0; i < n; ++i) rows[i] = row + i * row_bytes;
      jpeg_read_scanlines(cinfo, rows, n);
    }
  }
  // Whatever follows the last scan line is not needed, so the stream is not
  // read to its end.
  return true;
}

void use_decode_errors(State& s) {
  s.cinfo.err = jpeg_std_error(&s.err.base);
  s.err.base.error_exit = on_error;
  s.err.base.emit_message = on_message;
  s.progress.progress_monitor = on_progress;
}

JpegStreamEnd run_stream(State& s, std::FILE* file, JpegRowSink& sink, int* orientation,
                         std::vector<std::uint8_t>* icc) {
  j_decompress_ptr cinfo = &s.cinfo;
  if (setjmp(s.err.jump)) return JpegStreamEnd::failed;

  jpeg_create_decompress(cinfo);
  // Creating the decompressor clears every field but the error manager.
  cinfo->progress = &s.progress;
  jpeg_stdio_src(cinfo, file);
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xffff);
  jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xffff);
  jpeg_read_header(cinfo, TRUE);
  const int found = orientation_from_markers(cinfo);
  if (found != 1 && !orientation) return JpegStreamEnd::declined;
  if (orientation) *orientation = found;
  // More than one scan keeps the whole picture's coefficients in memory.
  if (cinfo->progressive_mode || jpeg_has_multiple_scans(cinfo)) return JpegStreamEnd::declined;
  ColorType color = ColorType::rgb;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo->out_color_space = JCS_GRAYSCALE;
      color = ColorType::grey;
      break;
    case JCS_CMYK:
    case JCS_YCCK: return JpegStreamEnd::declined;
    default: cinfo->out_color_space = JCS_RGB; break;
  }
  cinfo->scale_num = 8;
  cinfo->scale_denom = 8;
  jpeg_calc_output_dimensions(cinfo);
  if (check_pixel_budget(cinfo->output_width, cinfo->output_height, channel_count(color)))
    return JpegStreamEnd::declined;
  s.colour = converter_from_icc(icc_from_markers(cinfo), color, 8);
  if (s.colour && icc && color == ColorType::rgb) {
    *icc = icc_from_markers(cinfo);
    s.colour.reset();
  }
  if (!sink.accept(cinfo->output_width, cinfo->output_height, color)) return JpegStreamEnd::declined;

  jpeg_start_decompress(cinfo);
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION y = cinfo->output_scanline;
    JSAMPROW target = sink.row(y);
    jpeg_read_scanlines(cinfo, &target, 1);
    if (s.colour) s.colour->convert(target, target, cinfo->output_width);
    if (!sink.ready(y)) return JpegStreamEnd::declined;
  }
  return JpegStreamEnd::done;
}

}  // namespace

JpegStreamEnd stream_jpeg(std::FILE* file, JpegRowSink& sink, int* orientation, std::vector<std::uint8_t>* icc) {
  State s{};
  use_decode_errors(s);
  if (icc) icc->clear();
  const JpegStreamEnd end = run_stream(s, file, sink, orientation, icc);
  jpeg_destroy_decompress(&s.cinfo);
  return end;
}

DecodeResult<Decoded> decode_jpeg(std::FILE* file, const DecodeRequest& request) {
  State s{};
  use_decode_errors(s);
  Decoded out;
  std::vector<std::uint8_t> cmyk_row;
  std::optional<DecodeError> budget;
  bool ok = run(s, file, request, out, cmyk_row, budget);
  jpeg_destroy_decompress(&s.cinfo);
  if (budget) return std::unexpected(*budget);
  if (!ok) return decode_error(s.stage, s.err.message);
  return out;
}

}  // namespace qb
