#include "export/puzzle_check.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "common/cancel.h"
#include "common/pool.h"
#include "document/validate.h"
#include "export/checks.h"
#include "export/render.h"

namespace qb {

namespace {

// All measures are taken in CIELAB (D65) on the check's half-resolution plane:
// one sample per 2 × 2 rendered pixels, about 0.67 mm, averaged in linear
// light so that sensor noise and the sampler's pixel-level ripple do not read
// as texture. Differences are ΔE (CIE76) units, about one just-noticeable step.
//
// The thresholds were set by looking at the pieces, one by one at the
// puzzle's size, of real photographs shipped by Debian, each as a 500-piece
// puzzle 36 cm tall: the 2560 × 1600 photo wallpapers of
// plasma-workspace-wallpapers (OneStandsOut: a moss field; ColdRipple: a
// pier in fog with two thin masts; DarkestHour: a lake at night; Kite: a
// kite in blue sky with clouds; FallenLeaf: a leaf before bokeh; summer_1am:
// an evening sky over a lake; EveningGlow: boats under a sunset; Autumn,
// BytheWater, Path) and the sample photos of python3-skimage (astronaut,
// rocket, coffee, chelsea, brick, grass, gravel); and on the drawn pictures
// of the tests.

// A piece is flat when no small window of it holds a sharp feature and,
// after removing its own smooth trend (a quadratic in position per channel:
// gradients, vignetting, the roundness of bokeh), what remains is faint, or
// is soft: gentle steps between neighbouring samples whose strongest window
// is no sharper than the piece's average (out-of-focus blobs, a blurred
// background). All are taken relative to the piece's brightness: a person's
// eye adapts to a dark scene, so a dark lattice counts as texture, not as
// black; below kPrintBlack a print shows no more detail.
constexpr double kFlatResidual = 2.2;  // ΔE RMS after the fit, at mid grey
constexpr double kFlatFeature = 6.0;   // ΔE RMS gradient in the strongest 3 × 3 window, at mid grey
constexpr double kSoftEnergy = 3.5;    // ΔE RMS gradient over the piece, at mid grey
constexpr double kSoftPeak = 2.3;      // strongest window against the piece's RMS gradient
// brightness scale = (max(L*, kPrintBlack) + kDarkOffset) / (50 + kDarkOffset):
// at L* 15 and below a piece needs half the contrast it needs at mid grey,
// at L* 90 1.6 times it.
constexpr double kDarkOffset = 20;
constexpr double kPrintBlack = 15;
constexpr int kFeatureWindow = 3;

// A flat piece is easy after all when its colour appears nowhere else in
// the puzzle: a blown highlight, a red door. Two means closer than this are
// one colour to a person sorting pieces.
constexpr double kSameColour = 5.0;

// A textured piece whose plain ground (at least kGroundShare of its 3 × 3
// windows quieter than kGroundFeature) carries a strong mark (the strongest
// window past kMarkFeature) shows shapes a person reads: letters on a sign,
// an eye in a face, the rim of a cup. Such a piece is placed by its shapes
// and never looks like another. Dense textures (foliage, moss, gravel) have
// almost no quiet window; plain ones (a brick wall, soft fur) no strong mark.
// All at mid grey, scaled with the piece's brightness as above.
constexpr double kGroundFeature = 3.0;
constexpr double kGroundShare = 0.25;
constexpr double kMarkFeature = 30.0;

// Two other textured pieces look alike when their position-free descriptors
// are close in every respect at once (the normalised distance below 1):
// mean colour within kTwinColour ΔE; texture strength (gradient energy at
// one and two samples' spacing, residual lightness and chroma after the fit,
// the strongest feature) within a ratio of e^kTwinStrength (about 28 %),
// compared as log(kStrengthFloor + value) so that faint textures are not
// told apart by noise; direction of texture (structure tensor, −1 to 1 per
// component) within kTwinDirection. Pieces of one moss field, grass bed, gravel bed or brick
// wall find twins; a face, a sign, the folds of a sleeve, the fur around a
// cat's eyes mostly do not.
constexpr double kTwinColour = 6.0;
constexpr double kTwinStrength = 0.25;
constexpr double kStrengthFloor = 2.0;
constexpr double kTwinDirection = 0.25;
// A piece with this many others of about its colour, energy and direction
// (in the index's neighbouring cells, below) is lost among them even when
// none matches it in every respect: a field of grass cut into thousands of
// pieces. The search for a twin stops there, which keeps it linear in the
// piece count.
constexpr std::uint32_t kCrowd = 1024;

constexpr std::uint32_t kMinPieceSamples = 4;
// How many pieces are searched for twins between two looks at whether the
// caller has gone (the measuring looks after each row of pieces).
constexpr std::uint32_t kPiecesPerProbe = 256;
// A caller is asked at most this often, so that a quick check repeats the
// rendering's last progress only once, when it ends.
constexpr std::chrono::milliseconds kProgressRepeat{150};

struct LabPlanes {
  std::uint32_t width = 0, height = 0;
  std::vector<float> l, a, b;
};

float linear(std::uint8_t v) {
  const double c = v / 255.0;
  return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

double lab_f(double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; }

LabPlanes half_lab(const Canvas& canvas, WorkerPool& pool) {
  static const std::array<float, 256> to_linear = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = linear(static_cast<std::uint8_t>(i));
    return t;
  }();
  LabPlanes p;
  p.width = std::max<std::uint32_t>(canvas.width / 2, 1);
  p.height = std::max<std::uint32_t>(canvas.height / 2, 1);
  const std::size_t n = std::size_t{p.width} * p.height;
  p.l.resize(n), p.a.resize(n), p.b.resize(n);
  const auto convert_row = [&](std::uint32_t y) {
    const std::uint8_t* rows[2] = {canvas.row(std::min(y * 2, canvas.height - 1)),
                                   canvas.row(std::min(y * 2 + 1, canvas.height - 1))};
    for (std::uint32_t x = 0; x < p.width; ++x) {
      float r = 0, g = 0, b = 0;
      for (const std::uint8_t* row : rows) {
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
          const std::uint8_t* px = row + std::size_t{std::min(x * 2 + dx, canvas.width - 1)} * 3;
          r += to_linear[px[0]], g += to_linear[px[1]], b += to_linear[px[2]];
        }
      }
      r /= 4, g /= 4, b /= 4;
      const double fx = lab_f((0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047);
      const double fy = lab_f(0.2126 * r + 0.7152 * g + 0.0722 * b);
      const double fz = lab_f((0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883);
      const std::size_t i = std::size_t{y} * p.width + x;
      p.l[i] = static_cast<float>(116 * fy - 16);
      p.a[i] = static_cast<float>(500 * (fx - fy));
      p.b[i] = static_cast<float>(200 * (fy - fz));
    }
  };
  constexpr std::uint32_t kBand = 32;
  const std::size_t bands = (p.height + kBand - 1) / kBand;
  (void)pool.ordered_for(
      bands, bands,
      [&](std::size_t band) -> Result<void> {
        const auto begin = static_cast<std::uint32_t>(band * kBand);
        for (std::uint32_t y = begin; y < std::min(begin + kBand, p.height); ++y) convert_row(y);
        return {};
      },
      [](std::size_t) -> Result<void> { return {}; });
  return p;
}

// Squared ΔE to the right and lower neighbours, summed over 3 × 3 windows
// by a summed-area table: the local gradient energy anywhere in O(1).
struct GradientEnergy {
  std::uint32_t width = 0;
  std::vector<double> sums;  // (width + 1) × (height + 1)

  double window(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) const {
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return sums[std::size_t{y} * (width + 1) + x]; };
    return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
  }
};

double step2(const LabPlanes& p, std::size_t i, std::size_t j) {
  const double dl = p.l[j] - p.l[i], da = p.a[j] - p.a[i], db = p.b[j] - p.b[i];
  return dl * dl + da * da + db * db;
}

GradientEnergy gradient_energy(const LabPlanes& p) {
  GradientEnergy e;
  e.width = p.width;
  e.sums.assign(std::size_t{p.width + 1} * (p.height + 1), 0);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    double row_sum = 0;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::size_t i = std::size_t{y} * p.width + x;
      double g = 0;
      if (x + 1 < p.width) g += step2(p, i, i + 1);
      if (y + 1 < p.height) g += step2(p, i, i + p.width);
      row_sum += g;
      e.sums[std::size_t{y + 1} * (p.width + 1) + x + 1] = e.sums[std::size_t{y} * (p.width + 1) + x + 1] + row_sum;
    }
  }
  return e;
}

// Solves the symmetric positive system m x = v in place (Gaussian
// elimination with partial pivoting); a singular direction gets 0.
template <std::size_t N>
std::array<double, N> solve(std::array<std::array<double, N>, N> m, std::array<double, N> v) {
  for (std::size_t c = 0; c < N; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < N; ++r) {
      if (std::abs(m[r][c]) > std::abs(m[pivot][c])) pivot = r;
    }
    std::swap(m[c], m[pivot]), std::swap(v[c], v[pivot]);
    if (std::abs(m[c][c]) < 1e-9) continue;
    for (std::size_t r = c + 1; r < N; ++r) {
      const double f = m[r][c] / m[c][c];
      for (std::size_t k = c; k < N; ++k) m[r][k] -= f * m[c][k];
      v[r] -= f * v[c];
    }
  }
  std::array<double, N> x{};
  for (std::size_t c = N; c-- > 0;) {
    if (std::abs(m[c][c]) < 1e-9) continue;
    double s = v[c];
    for (std::size_t k = c + 1; k < N; ++k) s -= m[c][k] * x[k];
    x[c] = s / m[c][c];
  }
  return x;
}

struct PieceStats {
  double mean[3] = {0, 0, 0};   // L*, a*, b*
  double residual[3] = {0, 0, 0};  // RMS per channel after the quadratic fit
  double feature = 0;           // RMS ΔE gradient of the strongest window
  double energy = 0;            // RMS ΔE gradient over the piece
  double coarse = 0;            // the same at twice the sample spacing
  double direction[2] = {0, 0};  // structure tensor: (xx − yy) / (xx + yy), 2 xy / (xx + yy)
  std::array<double, 5> strength{};  // log(kStrengthFloor + ·) of energy, coarse, residual L*, residual chroma, feature
  bool flat = false;
  bool marked = false;  // a strong mark on a plain ground
};

constexpr int kTerms = 6;  // 1, u, v, u², uv, v²

PieceStats piece_stats(const LabPlanes& p, const GradientEnergy& energy, std::uint32_t x0, std::uint32_t x1,
                       std::uint32_t y0, std::uint32_t y1) {
  PieceStats s;
  x1 = std::max(x1, x0 + 1), y1 = std::max(y1, y0 + 1);
  const double cx = (x0 + x1 - 1) / 2.0, cy = (y0 + y1 - 1) / 2.0;
  const double hx = std::max((x1 - x0) / 2.0, 1.0), hy = std::max((y1 - y0) / 2.0, 1.0);
  std::array<std::array<double, kTerms>, kTerms> xtx{};
  std::array<std::array<double, kTerms>, 3> xtc{};
  double squares[3] = {0, 0, 0};
  double jxx = 0, jyy = 0, jxy = 0, coarse = 0;
  std::size_t coarse_n = 0;
  const std::vector<float>* planes[3] = {&p.l, &p.a, &p.b};
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::size_t row = std::size_t{y} * p.width;
    const double v = (y - cy) / hy;
    for (std::uint32_t x = x0; x < x1; ++x) {
      const double u = (x - cx) / hx;
      const std::array<double, kTerms> t{1, u, v, u * u, u * v, v * v};
      for (int i = 0; i < kTerms; ++i) {
        for (int k = i; k < kTerms; ++k) xtx[i][k] += t[i] * t[k];
      }
      for (int c = 0; c < 3; ++c) {
        const double value = (*planes[c])[row + x];
        squares[c] += value * value;
        for (int i = 0; i < kTerms; ++i) xtc[c][i] += t[i] * value;
      }
      // Direction from the lightness gradient inside the piece.
      if (x + 1 < x1 && y + 1 < y1) {
        const double gx = p.l[row + x + 1] - p.l[row + x], gy = p.l[row + p.width + x] - p.l[row + x];
        jxx += gx * gx, jyy += gy * gy, jxy += gx * gy;
      }
      if (x + 2 < x1 && y + 2 < y1 && ((x - x0) | (y - y0)) % 2 == 0) {
        coarse += step2(p, row + x, row + x + 2) + step2(p, row + x, row + 2 * p.width + x), ++coarse_n;
      }
    }
  }
  for (int i = 0; i < kTerms; ++i) {
    for (int k = 0; k < i; ++k) xtx[i][k] = xtx[k][i];
  }
  const double n = double(x1 - x0) * double(y1 - y0);
  for (int c = 0; c < 3; ++c) {
    const auto beta = solve<kTerms>(xtx, xtc[c]);
    double fitted = 0;
    for (int i = 0; i < kTerms; ++i) fitted += beta[i] * xtc[c][i];
    s.mean[c] = xtc[c][0] / n;
    s.residual[c] = std::sqrt(std::max(squares[c] - fitted, 0.0) / n);
  }
  const double scale = (std::max(s.mean[0], kPrintBlack) + kDarkOffset) / (50 + kDarkOffset);
  const std::uint32_t w = kFeatureWindow;
  double ground = 0;
  if (x1 - x0 >= w && y1 - y0 >= w) {
    const double quiet = kGroundFeature * kGroundFeature * scale * scale * w * w;
    std::uint32_t quiet_n = 0, windows = 0;
    for (std::uint32_t y = y0; y + w <= y1; ++y) {
      for (std::uint32_t x = x0; x + w <= x1; ++x) {
        const double e = energy.window(x, y, x + w, y + w);
        s.feature = std::max(s.feature, e);
        quiet_n += e < quiet, ++windows;
      }
    }
    s.feature = std::sqrt(s.feature / (w * w));
    ground = double(quiet_n) / windows;
  }
  s.energy = std::sqrt(energy.window(x0, y0, x1, y1) / n);
  s.coarse = coarse_n ? std::sqrt(coarse / coarse_n) / 2 : 0;
  const double j = jxx + jyy;
  if (j > 0) s.direction[0] = (jxx - jyy) / j, s.direction[1] = 2 * jxy / j;
  const double residual = std::sqrt(s.residual[0] * s.residual[0] + s.residual[1] * s.residual[1] +
                                    s.residual[2] * s.residual[2]);
  s.flat = s.feature < kFlatFeature * scale && (residual < kFlatResidual * scale || (s.energy < kSoftEnergy * scale && s.feature < kSoftPeak * s.energy));
  s.marked = ground >= kGroundShare && s.feature >= kMarkFeature * scale;
  const double strengths[5] = {s.energy, s.coarse, s.residual[0], std::hypot(s.residual[1], s.residual[2]), s.feature};
  for (int k = 0; k < 5; ++k) s.strength[k] = std::log(kStrengthFloor + strengths[k]);
  return s;
}

double colour_distance2(const PieceStats& a, const PieceStats& b) {
  double d = 0;
  for (int c = 0; c < 3; ++c) d += (a.mean[c] - b.mean[c]) * (a.mean[c] - b.mean[c]);
  return d;
}

// Zero for equal pieces, 1 at the edge of looking alike.
double twin_distance2(const PieceStats& a, const PieceStats& b) {
  double d = colour_distance2(a, b) / (kTwinColour * kTwinColour);
  for (std::size_t k = 0; k < a.strength.size(); ++k) {
    const double dd = (a.strength[k] - b.strength[k]) / kTwinStrength;
    d += dd * dd;
  }
  for (int c = 0; c < 2; ++c) {
    const double dd = (a.direction[c] - b.direction[c]) / kTwinDirection;
    d += dd * dd;
  }
  return d;
}

// Pieces by the cell of their mean colour (and, for textured pieces, of
// their texture energy and direction), cells as wide as the distance
// searched for: any piece within that distance lies in a neighbouring cell,
// so a search looks only at pieces alike in all of these, not at the whole
// puzzle. Two pieces of one cell may still differ in the strengths the cells
// leave out, but those follow the energy closely in real pictures.
class PieceIndex {
 public:
  enum class Kind { colour, texture };
  explicit PieceIndex(Kind kind) : dims_(kind == Kind::colour ? 3 : 6) {}

  void add(const PieceStats& s, std::uint32_t index) { cells_[key(coords(s))].push_back(index); }

  // Calls `visit` with each piece in the neighbouring cells until it answers true.
  template <typename Visit>
  bool any_near(const PieceStats& s, Visit&& visit) const {
    const auto c = coords(s);
    int total = 1;
    for (int d = 0; d < dims_; ++d) total *= 3;
    for (int k = 0; k < total; ++k) {
      Coords n = c;
      for (int d = 0, rest = k; d < dims_; ++d, rest /= 3) n[d] += rest % 3 - 1;
      const auto it = cells_.find(key(n));
      if (it == cells_.end()) continue;
      for (std::uint32_t i : it->second) {
        if (visit(i)) return true;
      }
    }
    return false;
  }

 private:
  using Coords = std::array<std::int64_t, 6>;
  Coords coords(const PieceStats& s) const {
    const auto cell = [](double v, double width) { return std::int64_t(std::floor(v / width)); };
    if (dims_ == 3) return {cell(s.mean[0], kSameColour), cell(s.mean[1], kSameColour), cell(s.mean[2], kSameColour)};
    return {cell(s.mean[0], kTwinColour),        cell(s.mean[1], kTwinColour),
            cell(s.mean[2], kTwinColour),        cell(s.strength[0], kTwinStrength),
            cell(s.direction[0], kTwinDirection), cell(s.direction[1], kTwinDirection)};
  }
  // Cells that share a key only add candidates; each is still measured.
  static std::uint64_t key(const Coords& c) {
    std::uint64_t k = 0;
    for (std::int64_t v : c) k = k * 1000003u + static_cast<std::uint64_t>(v + 4096);
    return k;
  }

  int dims_;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;
};

std::uint32_t split(std::uint32_t i, std::uint32_t parts, std::uint32_t length) {
  return static_cast<std::uint32_t>(std::uint64_t{i} * length / parts);
}

}  // namespace

Result<PieceGrid> piece_grid(const Layout& layout) {
  if (layout.pieces == 0 || !(layout.width_cm > 0) || !(layout.height_cm > 0)) {
    return fail("Choose a puzzle size with a piece count to check its pieces");
  }
  PieceGrid grid;
  const double columns = std::round(std::sqrt(layout.pieces * layout.width_cm / layout.height_cm));
  grid.columns = static_cast<std::uint32_t>(std::clamp(columns, 1.0, double(layout.pieces)));
  grid.rows = static_cast<std::uint32_t>(std::max(std::round(double(layout.pieces) / grid.columns), 1.0));
  return grid;
}

Result<PuzzleCheck> measure_pieces(const Canvas& canvas, PieceGrid grid, const MeasureProbe& still_wanted) {
  WorkerPool pool(0);
  if (still_wanted) {
    if (auto r = still_wanted(); !r) return fail(r.error());
  }
  const LabPlanes planes = half_lab(canvas, pool);
  const GradientEnergy energy = gradient_energy(planes);
  const std::uint32_t count = grid.columns * grid.rows;
  std::vector<PieceStats> stats(count);
  // Rows of pieces side by side; between rows, the caller is asked.
  auto measured = pool.ordered_for(
      grid.rows, std::size_t{pool.workers()} * 2 + 1,
      [&](std::size_t row) -> Result<void> {
        const auto r = static_cast<std::uint32_t>(row);
        for (std::uint32_t c = 0; c < grid.columns; ++c) {
          stats[std::size_t{r} * grid.columns + c] =
              piece_stats(planes, energy, split(c, grid.columns, planes.width), split(c + 1, grid.columns, planes.width),
                          split(r, grid.rows, planes.height), split(r + 1, grid.rows, planes.height));
        }
        return {};
      },
      [&](std::size_t) -> Result<void> { return still_wanted ? still_wanted() : Result<void>{}; });
  if (!measured) return fail(measured.error());
  PuzzleCheck check;
  check.grid = grid;
  PieceIndex colours(PieceIndex::Kind::colour), textures(PieceIndex::Kind::texture);
  for (std::uint32_t i = 0; i < count; ++i) {
    colours.add(stats[i], i);
    if (!stats[i].flat && !stats[i].marked) textures.add(stats[i], i);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i % kPiecesPerProbe == 0 && still_wanted) {
      if (auto r = still_wanted(); !r) return fail(r.error());
    }
    const PieceStats& s = stats[i];
    if (s.flat) {
      // Flat pieces are counted once, as flat, when their colour is shared.
      const bool shared = colours.any_near(s, [&](std::uint32_t k) {
        ++check.comparisons;
        return k != i && colour_distance2(s, stats[k]) < kSameColour * kSameColour;
      });
      if (shared) check.flat.push_back(i);
      continue;
    }
    if (s.marked) continue;
    std::uint32_t crowd = 0;
    const bool twin = textures.any_near(s, [&](std::uint32_t k) {
      if (k == i) return false;
      ++check.comparisons;
      return twin_distance2(s, stats[k]) < 1 || ++crowd >= kCrowd;
    });
    if (twin) check.look_alike.push_back(i);
  }
  check.flat_share = count ? double(check.flat.size()) / count : 0;
  check.look_alike_share = count ? double(check.look_alike.size()) / count : 0;
  return check;
}

Result<PuzzleCheck> puzzle_check(std::string_view project_path, const Project& project, std::string_view layout_id,
                                 const ExportProgressSink& progress) {
  if (auto valid = validate(project); !valid) return fail(valid.error());
  const auto layout = std::find_if(project.layouts.begin(), project.layouts.end(),
                                   [&](const Layout& l) { return l.id == layout_id; });
  if (layout == project.layouts.end()) return fail("Layout not found");
  if (std::none_of(layout->slots.begin(), layout->slots.end(), [](const Slot& s) { return s.asset_id.has_value(); })) {
    return fail("This layout has no photos to check");
  }
  auto grid = piece_grid(*layout);
  if (!grid) return fail(grid.error());
  auto size = dimensions(*layout, kPuzzleCheckDpi);
  if (!size) return fail(size.error());
  // A piece needs a few samples across to be measured at all; a document
  // asking for more pieces than that would only buy a very long wait.
  if (size->first / 2 / grid->columns < kMinPieceSamples || size->second / 2 / grid->rows < kMinPieceSamples) {
    return fail("The pieces are too small to check at this puzzle size");
  }
  auto canvas = allocate_canvas(size->first, size->second);
  if (!canvas) return fail(canvas.error());
  WorkerPool pool(0);
  const Rgb border = parse_border_color(layout->border_color);
  fill_canvas(*canvas, border, pool);
  ExportProgress last{ExportProgress::Phase::rendering, 0, 0};
  const ExportProgressSink noted = [&](const ExportProgress& p) {
    last = p;
    return progress(p);
  };
  if (auto r = render_layout(*canvas, *layout, project, project_path, kPuzzleCheckDpi, border, pool, noted); !r) {
    return fail(r.error());
  }
  // Measuring sends the finished rendering's progress again every so often:
  // a caller that has gone (a closed window, a stopped command) fails it.
  // The last one, whatever the time, makes sure a caller gone while the
  // pieces were measured gets no result.
  auto sent = std::chrono::steady_clock::now();
  auto check = measure_pieces(*canvas, *grid, [&]() -> Result<void> {
    if (cancel_requested()) return fail(cancelled_text());
    const auto now = std::chrono::steady_clock::now();
    if (now - sent < kProgressRepeat) return {};
    sent = now;
    return report_progress(progress, last);
  });
  if (!check) return check;
  if (auto r = report_progress(progress, last); !r) return fail(r.error());
  return check;
}

}  // namespace qb
