/*
 * Maps each output pixel's centre back through the slot's placement to a photo position and blends
 * the four photo pixels around it. make_geometry works out the values for a slot once, and
 * paint_rows only reads them, so rows can be painted in parallel. paint_picture picks a Reader for
 * the photo's format and spreads the rows over the pool, while RowPainter sends single rows
 * through the same paint_rows. Both routes share the tap functions, which keeps their pixels
 * identical.
 */
#include "export/sample.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace qb {

// One bilinear tap along an axis: the two neighbouring photo pixels and the
// weight of the second.
struct Tap {
  std::int64_t i0 = 0, i1 = 0;
  double f = 0, rest = 1;  // rest is 1 - f
};

// Sits outside the unnamed namespace because sample.h declares it for RowPainter to hold.
struct PictureGeometry {
  std::int64_t iw, ih;
  Placement p;
  // Photo size minus 1, kept both as doubles for clamping positions and as integers for limiting
  // indices.
  double max_u, max_v;
  std::int64_t last_u, last_v;
  std::vector<double> cdx, sdx;  // per column: c × dx and s × dx
  // Without rotation (s exactly 0) the s terms are signed zeros that change
  // no sum, so u depends on the column alone and v on the row alone.
  bool axis_aligned = false;
  // One ready tap per output column, filled only when axis_aligned is set.
  std::vector<Tap> columns;
};

namespace {

using Geometry = PictureGeometry;

// Clamping makes positions beyond the photo repeat its edge pixel. With 4 pixels (max 3, last 3),
// 2.25 gives i0 2, i1 3 and f 0.25, while 3.4 is cut to 3 and gives i0 = i1 = 3 with f 0, so no
// index passes the end.
inline Tap tap(double pos, double max, std::int64_t last) {
  pos = std::clamp(pos, 0.0, max);
  Tap t;
  t.i0 = static_cast<std::int64_t>(pos);  // pos is not negative: truncation is floor
  t.i1 = std::min(t.i0 + 1, last);
  t.f = pos - static_cast<double>(t.i0);
  t.rest = 1 - t.f;
  return t;
}

// Rows per job: a divisor of 64, so that progress falls on job boundaries.
constexpr std::int64_t kRowsPerJob = 16;

// Saves a division per sample. Alpha 51 gives 0.2 and 0.8, and 255 gives exactly 1 and 0.
struct AlphaTable {
  std::array<double, 256> a{}, rest{};
  AlphaTable() {
    for (int k = 0; k < 256; ++k) {
      a[k] = k / 255.0;
      rest[k] = 1.0 - a[k];
    }
  }
};
const AlphaTable kAlpha;

// Adding half the divisor rounds to nearest: 128 gives 65407 / 65535 = 0, 129 gives 65662 / 65535
// = 1 and 65535 gives 255. The largest sum, 16744192, fits in 32 bits.
std::uint8_t narrow16(std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); }

// Reads one photo pixel as 8-bit red, green, blue and alpha, whatever the
// decoder delivered: grey is repeated, missing alpha is opaque and 16-bit
// samples are scaled to 0..255. Rows are looked up through a table so that a
// photo still being decoded, held as a few recent rows, reads exactly like a
// whole one.
template <int C, bool Wide>
struct Reader {
  const std::uint8_t* const* rows;

  void get(std::size_t j, std::size_t k, std::uint8_t o[4]) const {
    const std::uint8_t* data = rows[k];
    std::size_t i = j * C;
    std::uint8_t v[C];
    if constexpr (Wide) {
      for (int n = 0; n < C; ++n) {
        std::uint16_t w;
        // The byte buffer promises no 16-bit alignment, hence the copy. Samples are taken in the
        // machine's own byte order.
        std::memcpy(&w, data + (i + n) * 2, 2);
        v[n] = narrow16(w);
      }
    } else {
      for (int n = 0; n < C; ++n) v[n] = data[i + n];
    }
    if constexpr (C <= 2) {
      o[0] = o[1] = o[2] = v[0];
      o[3] = C == 2 ? v[1] : 255;
    } else {
      o[0] = v[0], o[1] = v[1], o[2] = v[2];
      o[3] = C == 4 ? v[3] : 255;
    }
  }
};

// Exact round-half-away-from-zero for the non-negative channel sums: the
// truncation and the difference are both exact in double precision.
inline std::uint8_t to_byte(double x) {
  // Written as a negation so that NaN also gives 0.
  if (!(x > 0)) return 0;
  if (x >= 255) return 255;
  auto t = static_cast<int>(x);
  // 127.5 leaves a difference of 0.5 and becomes 128, while 127.49 stays 127. x is below 255 here,
  // so the result is at most 255.
  return static_cast<std::uint8_t>(t + (x - t >= 0.5 ? 1 : 0));
}

// Signed distance from the area's centre to the centre of row py: 4 rows give -1.5, -0.5, 0.5 and
// 1.5.
inline double row_dy(const Geometry& g, std::int64_t py) {
  return static_cast<double>(py) + 0.5 - static_cast<double>(g.ih) / 2;
}

// Photo pixel k has its centre at k + 0.5, so subtracting 0.5 turns a coordinate into an index.
// This is row_tap with the sdx term left out; the two formulas must change together.
inline Tap aligned_row_tap(const Geometry& g, double cdy) {
  return tap(g.p.cy + cdy / g.p.scale - 0.5, g.max_v, g.last_v);
}

// Painting and photo_rows both get v from here. If they differed even in rounding, a row could
// read a photo row that photo_rows did not name.
inline Tap row_tap(const Geometry& g, double cdy, std::int64_t px) {
  return tap(g.p.cy + (cdy - g.sdx[px]) / g.p.scale - 0.5, g.max_v, g.last_v);
}

template <int C, bool Wide>
inline void sample(const Reader<C, Wide>& rd, const Tap& x, const Tap& y, const double bc[3], std::uint8_t* out) {
  // The first digit picks the column neighbour and the second the row neighbour, in the order q is
  // filled. With x.f 0.25 and y.f 0.5 the weights are 0.375, 0.125, 0.375 and 0.125.
  const double w00 = x.rest * y.rest, w10 = x.f * y.rest, w01 = x.rest * y.f, w11 = x.f * y.f;
  std::uint8_t q[4][4];
  rd.get(x.i0, y.i0, q[0]);
  rd.get(x.i1, y.i0, q[1]);
  rd.get(x.i0, y.i1, q[2]);
  rd.get(x.i1, y.i1, q[3]);
  // An opaque sample flattens to itself exactly, so only mixed ones pay.
  const bool opaque = (q[0][3] & q[1][3] & q[2][3] & q[3][3]) == 255;
  for (int ch = 0; ch < 3; ++ch) {
    double f[4];
    for (int n = 0; n < 4; ++n) {
      // Flattening comes before blending, so the colour stored under a fully transparent pixel has
      // no influence. Alpha 51 with sample 100 over border 200 gives 0.2 × 100 + 0.8 × 200 = 180.
      f[n] = opaque ? static_cast<double>(q[n][ch]) : kAlpha.a[q[n][3]] * q[n][ch] + kAlpha.rest[q[n][3]] * bc[ch];
    }
    out[ch] = to_byte(w00 * f[0] + w10 * f[1] + w01 * f[2] + w11 * f[3]);
  }
}

// row_end is excluded. Calls with separate ranges write separate canvas rows, so they can run at
// the same time.
template <int C, bool Wide>
void paint_rows(Canvas& canvas, const SlotRect& rect, const Geometry& g, const Reader<C, Wide>& rd,
                Rgb border, std::int64_t row_begin, std::int64_t row_end) {
  const double bc[3] = {static_cast<double>(border.r), static_cast<double>(border.g),
                        static_cast<double>(border.b)};
  for (std::int64_t py = row_begin; py < row_end; ++py) {
    const double dy = row_dy(g, py);
    const double sdy = g.p.s * dy, cdy = g.p.c * dy;
    std::uint8_t* out = canvas.row(static_cast<std::uint32_t>(rect.top + py)) + rect.left * 3;
    if (g.axis_aligned) {
      const Tap y = aligned_row_tap(g, cdy);
      for (std::int64_t px = 0; px < g.iw; ++px, out += 3) sample(rd, g.columns[px], y, bc, out);
      continue;
    }
    for (std::int64_t px = 0; px < g.iw; ++px, out += 3) {
      // With rotation both u and v change along the row, so neither tap can be reused from pixel
      // to pixel.
      const Tap x = tap(g.p.cx + (g.cdx[px] + sdy) / g.p.scale - 0.5, g.max_u, g.last_u);
      const Tap y = row_tap(g, cdy, px);
      sample(rd, x, y, bc, out);
    }
  }
}

template <int C, bool Wide>
Result<void> paint_all(Canvas& canvas, const SlotRect& rect, const Geometry& g, const Image& photo,
                       Rgb border, WorkerPool& pool, const RowsDone& rows_done) {
  // The table points into photo.pixels, so the photo must stay unchanged until the painting ends.
  std::vector<const std::uint8_t*> rows(photo.height);
  for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = photo.pixels.data() + k * photo.row_bytes();
  const Reader<C, Wide> rd{rows.data()};
  // Rounds up so that the last job takes the remainder: 100 rows make 7 jobs, the last painting
  // rows 96 to 99, and rows_done hears only 64.
  const std::int64_t jobs = (g.ih + kRowsPerJob - 1) / kRowsPerJob;
  return pool.ordered_for(
      static_cast<std::size_t>(jobs), static_cast<std::size_t>(jobs),
      [&](std::size_t job) -> Result<void> {
        const std::int64_t begin = static_cast<std::int64_t>(job) * kRowsPerJob;
        paint_rows(canvas, rect, g, rd, border, begin, std::min(begin + kRowsPerJob, g.ih));
        return {};
      },
      [&](std::size_t job) -> Result<void> {
        // This step runs in job order, so the count means finished rows from the top, not rows
        // scattered over the area.
        const std::int64_t rows_painted = std::min((static_cast<std::int64_t>(job) + 1) * kRowsPerJob, g.ih);
        if (progress_after(rows_painted, g.ih)) return rows_done(rows_painted);
        return {};
      });
}

// Returns null when the area or the photo has no pixels, before place_photo sees a zero size.
std::shared_ptr<Geometry> make_geometry(const SlotRect& rect, const Slot& slot, std::uint32_t pw, std::uint32_t ph,
                                        bool axis_aligned_path) {
  auto out = std::make_shared<Geometry>();
  Geometry& g = *out;
  g.iw = rect.right - rect.left;
  g.ih = rect.bottom - rect.top;
  if (g.iw <= 0 || g.ih <= 0 || pw == 0 || ph == 0) return nullptr;
  g.p = place_photo(slot, pw, ph, g.iw, g.ih);
  g.max_u = static_cast<double>(pw) - 1;
  g.max_v = static_cast<double>(ph) - 1;
  g.last_u = static_cast<std::int64_t>(pw) - 1;
  g.last_v = static_cast<std::int64_t>(ph) - 1;
  g.cdx.resize(static_cast<std::size_t>(g.iw));
  g.sdx.resize(static_cast<std::size_t>(g.iw));
  const double half_w = static_cast<double>(g.iw) / 2;
  for (std::int64_t px = 0; px < g.iw; ++px) {
    const double dx = static_cast<double>(px) + 0.5 - half_w;
    g.cdx[px] = g.p.c * dx;
    g.sdx[px] = g.p.s * dx;
  }
  // Only an exact 0 qualifies: with any other s, u also depends on the row and one table of
  // columns could not serve them all.
  g.axis_aligned = g.p.s == 0 && axis_aligned_path;
  if (g.axis_aligned) {
    g.columns.resize(static_cast<std::size_t>(g.iw));
    for (std::int64_t px = 0; px < g.iw; ++px) g.columns[px] = tap(g.p.cx + g.cdx[px] / g.p.scale - 0.5, g.max_u, g.last_u);
  }
  return out;
}

}  // namespace

// With 150 rows this is true at 64 and 128; with 64 rows it is never true, because the end itself
// is not reported.
bool progress_after(std::int64_t rows_painted, std::int64_t rows) {
  return rows_painted % 64 == 0 && rows_painted < rows;
}

Result<void> paint_picture(Canvas& canvas, const SlotRect& rect, const Slot& slot, const Image& photo,
                           Rgb border, WorkerPool& pool, const RowsDone& rows_done, bool axis_aligned_path) {
  const auto geometry = make_geometry(rect, slot, photo.width, photo.height, axis_aligned_path);
  // An empty area or photo counts as success, and rows_done is not called.
  if (!geometry) return {};
  const Geometry& g = *geometry;
  const bool wide = photo.bit_depth == 16;
  // Each case fixes the channel count and sample width at compile time, so the pixel loop does not
  // test the format.
  switch (photo.color) {
    case ColorType::grey:
      return wide ? paint_all<1, true>(canvas, rect, g, photo, border, pool, rows_done)
                  : paint_all<1, false>(canvas, rect, g, photo, border, pool, rows_done);
    case ColorType::grey_alpha:
      return wide ? paint_all<2, true>(canvas, rect, g, photo, border, pool, rows_done)
                  : paint_all<2, false>(canvas, rect, g, photo, border, pool, rows_done);
    case ColorType::rgb:
      return wide ? paint_all<3, true>(canvas, rect, g, photo, border, pool, rows_done)
                  : paint_all<3, false>(canvas, rect, g, photo, border, pool, rows_done);
    case ColorType::rgba:
      return wide ? paint_all<4, true>(canvas, rect, g, photo, border, pool, rows_done)
                  : paint_all<4, false>(canvas, rect, g, photo, border, pool, rows_done);
  }
  return {};
}

RowPainter::RowPainter(const SlotRect& rect, const Slot& slot, std::uint32_t pw, std::uint32_t ph, ColorType color,
                       Rgb border)
    : geometry_(make_geometry(rect, slot, pw, ph, true)), rect_(rect), color_(color), border_(border) {}

// Check this first: photo_rows and paint use geometry_ without a null test, so they need a result
// above 0.
std::int64_t RowPainter::rows() const { return geometry_ ? geometry_->ih : 0; }

std::pair<std::int64_t, std::int64_t> RowPainter::photo_rows(std::int64_t py) const {
  const Geometry& g = *geometry_;
  const double cdy = g.p.c * row_dy(g, py);
  if (g.axis_aligned) {
    const Tap t = aligned_row_tap(g, cdy);
    return {t.i0, t.i1};
  }
  // Starts from the opposite extremes so that the first column replaces both. A rotated output row
  // crosses several photo rows, and the range must cover them all.
  std::int64_t first = g.last_v, last = 0;
  for (std::int64_t px = 0; px < g.iw; ++px) {
    const Tap t = row_tap(g, cdy, px);
    first = std::min(first, t.i0);
    last = std::max(last, t.i1);
  }
  return {first, last};
}

// The table is indexed by absolute photo row, and only entries inside the range that
// photo_rows(py) returns are read. The readers take 8-bit samples.
void RowPainter::paint(Canvas& canvas, const std::uint8_t* const* photo_rows, std::int64_t py) const {
  const Geometry& g = *geometry_;
  switch (color_) {
    case ColorType::grey: return paint_rows(canvas, rect_, g, Reader<1, false>{photo_rows}, border_, py, py + 1);
    case ColorType::grey_alpha: return paint_rows(canvas, rect_, g, Reader<2, false>{photo_rows}, border_, py, py + 1);
    case ColorType::rgb: return paint_rows(canvas, rect_, g, Reader<3, false>{photo_rows}, border_, py, py + 1);
    case ColorType::rgba: return paint_rows(canvas, rect_, g, Reader<4, false>{photo_rows}, border_, py, py + 1);
  }
}

}  // namespace qb
