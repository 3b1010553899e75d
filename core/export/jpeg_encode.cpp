#include "export/jpeg_encode.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <new>
#include <string>
#include <vector>

#include "media/colour.h"

namespace qb {

namespace {

constexpr std::size_t kBufferBytes = std::size_t{64} << 10;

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
// Nor may an exception pass through libjpeg's frames.
bool deliver(j_compress_ptr cinfo, std::span<const std::uint8_t> bytes) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  std::string error;
  try {
    auto r = (*dest->sink)(bytes);
    if (r) return true;
    error = r.error();
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  reinterpret_cast<ErrorManager*>(cinfo->err)->message = std::move(error);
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

// Kept apart from encode_rows so that no object with a destructor lives in the
// frame that longjmp leaves.
bool compress(jpeg_compress_struct& cinfo, ErrorManager& err, Destination& dest, const Canvas& canvas,
              std::uint32_t row_begin, std::uint32_t row_end, std::uint16_t dpi) {
  if (setjmp(err.jump)) return false;
  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest.base;
  cinfo.image_width = canvas.width;
  cinfo.image_height = row_end - row_begin;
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
  // Only the first strip's header is kept when strips are joined.
  if (row_begin == 0) {
    const auto icc = srgb_icc_profile();
    jpeg_write_icc_profile(&cinfo, icc.data(), static_cast<unsigned>(icc.size()));
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(canvas.row(row_begin + cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

// Rows [row_begin, row_end) of the canvas as a complete JPEG of their own.
Result<void> encode_rows(const Canvas& canvas, std::uint32_t row_begin, std::uint32_t row_end, std::uint16_t dpi,
                         const ByteSink& sink) {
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

  const bool ok = compress(cinfo, err, dest, canvas, row_begin, row_end, dpi);
  jpeg_destroy_compress(&cinfo);
  if (!ok) return fail(err.message);
  return {};
}

// Where a strip's frame header (SOF0) and scan header (SOS) sit and where
// its entropy-coded data starts; strips come from our own encoder, so their
// marker layout is known to be well formed.
struct StripLayout {
  std::size_t sof = 0;
  std::size_t sos = 0;
  std::size_t data = 0;
};

StripLayout layout_of(const std::vector<std::uint8_t>& jpeg) {
  StripLayout out;
  std::size_t pos = 2;  // after SOI
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xff) {
    const std::uint8_t marker = jpeg[pos + 1];
    const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
    if (marker == 0xc0) out.sof = pos;
    if (marker == 0xda) {
      out.sos = pos;
      out.data = pos + 2 + length;
      break;
    }
    pos += 2 + length;
  }
  return out;
}

struct StripPlan {
  std::uint32_t mcus_per_row, mcu_rows, strip_rows;
  std::size_t strips;
};

// Horizontal strips are compressed in parallel, each as an image of its own,
// and joined as the restart intervals of one image: at a restart marker the
// encoder pads to a byte and resets its DC predictions exactly as a fresh
// encoder starts, so each strip's entropy-coded data stands unchanged.
StripPlan plan_strips(const Canvas& canvas, const JpegOptions& options) {
  StripPlan p;
  p.mcus_per_row = (canvas.width + 7) / 8;
  // The restart interval is counted in MCUs in 16 bits.
  const std::uint32_t max_mcu_rows = std::max<std::uint32_t>(1, 65535 / p.mcus_per_row);
  p.mcu_rows = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(options.strip_bytes / (canvas.row_bytes() * 8)),
                                         1, max_mcu_rows);
  p.strip_rows = p.mcu_rows * 8;
  p.strips = (canvas.height + p.strip_rows - 1) / p.strip_rows;
  return p;
}

}  // namespace

UnitSource jpeg_units(const Canvas& canvas, std::uint16_t dpi, const JpegOptions& options) {
  const StripPlan plan = plan_strips(canvas, options);
  UnitSource source;
  source.count = plan.strips;
  auto end_of = [&canvas, plan](std::size_t i) {
    return static_cast<std::uint32_t>(std::min<std::size_t>((i + 1) * plan.strip_rows, canvas.height));
  };
  source.end_row = end_of;
  source.raw_bytes = [&canvas, plan](std::size_t) { return canvas.row_bytes() * plan.strip_rows; };
  source.compress = [&canvas, plan, dpi, end_of](std::size_t i) -> Result<EncodedUnit> {
    EncodedUnit unit;
    auto r = encode_rows(canvas, static_cast<std::uint32_t>(i * plan.strip_rows), end_of(i), dpi,
                         [&](std::span<const std::uint8_t> b) -> Result<void> {
                           unit.bytes.insert(unit.bytes.end(), b.begin(), b.end());
                           return {};
                         });
    if (!r) return fail(r.error());
    unit.bytes.shrink_to_fit();  // results wait in memory until their turn to be written
    return unit;
  };
  return source;
}

Result<void> encode_jpeg(const Canvas& canvas, std::uint16_t dpi, const ByteSink& sink, WorkerPool& pool,
                         const JpegOptions& options, Precoder* ahead) {
  const StripPlan plan = plan_strips(canvas, options);
  const UnitSource own = ahead ? UnitSource{} : jpeg_units(canvas, dpi, options);
  const UnitSource& source = ahead ? ahead->source() : own;
  BufferedSink out(sink);
  auto write = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
    if (auto r = out.write(bytes); !r) return fail("Cannot write JPEG: " + r.error());
    return {};
  };
  auto join = [&](std::size_t i, EncodedUnit& unit) -> Result<void> {
    const std::vector<std::uint8_t>& strip = unit.bytes;
    if (plan.strips == 1) return write(strip);
    const StripLayout at = layout_of(strip);
    const std::span<const std::uint8_t> bytes(strip);
    if (i == 0) {
      // The first strip's header serves the whole image: its height, and
      // the restart interval in MCUs just before the scan.
      std::vector<std::uint8_t> header(strip.begin(), strip.begin() + static_cast<std::ptrdiff_t>(at.sos));
      header[at.sof + 5] = static_cast<std::uint8_t>(canvas.height >> 8);
      header[at.sof + 6] = static_cast<std::uint8_t>(canvas.height);
      const std::uint32_t interval = plan.mcu_rows * plan.mcus_per_row;
      header.insert(header.end(), {0xff, 0xdd, 0x00, 0x04, static_cast<std::uint8_t>(interval >> 8),
                                   static_cast<std::uint8_t>(interval)});
      if (auto r = write(header); !r) return r;
      if (auto r = write(bytes.subspan(at.sos, at.data - at.sos)); !r) return r;
    }
    // Entropy-coded data without the strip's end-of-image marker.
    if (auto r = write(bytes.subspan(at.data, strip.size() - 2 - at.data)); !r) return r;
    const std::uint8_t marker[2] = {0xff, static_cast<std::uint8_t>(i + 1 == plan.strips ? 0xd9 : 0xd0 + i % 8)};
    return write(marker);
  };
  if (auto r = encode_units(source, pool, ahead, join, "Cannot write JPEG: "); !r) return r;
  if (auto r = out.flush(); !r) return fail("Cannot write JPEG: " + r.error());
  return {};
}

}  // namespace qb
