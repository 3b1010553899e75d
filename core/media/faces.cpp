#include "media/faces.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "media/decode.h"
#include "media/preview.h"
#include "storage/digest.h"
#include "storage/fs.h"
#include "storage/paths.h"
#include "storage/staging.h"

#ifndef QB_CASCADE_DIR
#define QB_CASCADE_DIR "/usr/share/opencv4"
#endif

namespace qb {

namespace {

// Three scans of 90,000 pixels fit the time an import may spend per photo;
// fewer pixels lose faces that matter for framing (measured on photographs
// of people) before they save much.
constexpr double kDetectPixels = 90'000;
constexpr int kMinFace = 24;
constexpr int kMinProfile = 30;

struct Cascades {
  cv::CascadeClassifier frontal;
  cv::CascadeClassifier profile;
};

// One set per thread: a classifier keeps scratch state while it scans.
Result<Cascades*> cascades() {
  thread_local std::unique_ptr<Cascades> mine;
  if (mine) return mine.get();
  auto made = std::make_unique<Cascades>();
  const std::string dir = QB_CASCADE_DIR;
  const std::string frontal = dir + "/lbpcascades/lbpcascade_frontalface.xml";
  const std::string profile = dir + "/lbpcascades/lbpcascade_profileface.xml";
  try {
    if (!made->frontal.load(frontal)) return fail("Cannot load face detector: " + frontal);
    if (!made->profile.load(profile)) return fail("Cannot load face detector: " + profile);
  } catch (const cv::Exception& e) {
    return fail("Cannot load face detector: " + std::string(e.what()));
  }
  mine = std::move(made);
  return mine.get();
}

cv::Mat grey_of(const Image& image) {
  const int w = static_cast<int>(image.width);
  const int h = static_cast<int>(image.height);
  cv::Mat grey(h, w, CV_8UC1);
  const std::size_t channels = image.channels();
  const bool wide = image.bit_depth == 16;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * image.row_bytes();
    auto* out = grey.ptr<std::uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      auto sample = [&](std::size_t c) -> int {
        const std::size_t at = (static_cast<std::size_t>(x) * channels + c) * (wide ? 2 : 1);
        if (!wide) return row[at];
        std::uint16_t v;
        std::memcpy(&v, row + at, 2);
        return v >> 8;
      };
      if (channels >= 3)
        out[x] = static_cast<std::uint8_t>((299 * sample(0) + 587 * sample(1) + 114 * sample(2) + 500) / 1000);
      else
        out[x] = static_cast<std::uint8_t>(sample(0));
    }
  }
  return grey;
}

double overlap(const cv::Rect& a, const cv::Rect& b) {
  const double inter = (a & b).area();
  return inter / std::min(a.area(), b.area());
}

// A face seen by two cascades, or twice, counts once: the larger box stays.
std::vector<cv::Rect> merged(std::vector<cv::Rect> boxes) {
  std::sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
  std::vector<cv::Rect> kept;
  for (const auto& b : boxes)
    if (std::none_of(kept.begin(), kept.end(), [&](const cv::Rect& k) { return overlap(k, b) > 0.4; }))
      kept.push_back(b);
  return kept;
}

// Spectral residual saliency (Hou and Zhang): what a picture has beyond the
// smooth log spectrum of natural images stands out to the eye. The box is the
// third-by-third window that holds most of it.
PhotoBox salient_box(const cv::Mat& grey) {
  constexpr int kSide = 64;
  cv::Mat small;
  cv::resize(grey, small, cv::Size(kSide, kSide), 0, 0, cv::INTER_AREA);
  cv::Mat planes[] = {cv::Mat_<float>(small), cv::Mat::zeros(kSide, kSide, CV_32F)};
  cv::Mat spectrum;
  cv::merge(planes, 2, spectrum);
  cv::dft(spectrum, spectrum);
  cv::split(spectrum, planes);
  cv::Mat magnitude, phase;
  cv::cartToPolar(planes[0], planes[1], magnitude, phase);
  cv::Mat log_mag;
  cv::log(magnitude + 1e-6f, log_mag);
  cv::Mat smooth;
  cv::blur(log_mag, smooth, cv::Size(3, 3));
  cv::Mat residual;
  cv::exp(log_mag - smooth, residual);
  cv::polarToCart(residual, phase, planes[0], planes[1]);
  cv::merge(planes, 2, spectrum);
  cv::idft(spectrum, spectrum, cv::DFT_SCALE);
  cv::split(spectrum, planes);
  cv::Mat map;
  cv::magnitude(planes[0], planes[1], map);
  map = map.mul(map);
  cv::GaussianBlur(map, map, cv::Size(9, 9), 2.5);

  cv::Mat sums;
  cv::integral(map, sums, CV_64F);
  constexpr int kWindow = kSide / 3;
  int best_x = (kSide - kWindow) / 2, best_y = (kSide - kWindow) / 2;
  double best = -1;
  for (int y = 0; y + kWindow <= kSide; ++y)
    for (int x = 0; x + kWindow <= kSide; ++x) {
      const double s = sums.at<double>(y + kWindow, x + kWindow) - sums.at<double>(y, x + kWindow) -
                       sums.at<double>(y + kWindow, x) + sums.at<double>(y, x);
      if (s > best) best = s, best_x = x, best_y = y;
    }
  return {double(best_x) / kSide, double(best_y) / kSide, double(kWindow) / kSide, double(kWindow) / kSide};
}

void append_fraction(std::string& out, double v) {
  std::array<char, 32> buf{};
  v = std::clamp(v, 0.0, 1.0);
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 4);
  out.append(buf.data(), ec == std::errc{} ? end : buf.data());
}

void append_box(std::string& out, const PhotoBox& b) {
  out += '[';
  append_fraction(out, b.x);
  out += ',';
  append_fraction(out, b.y);
  out += ',';
  append_fraction(out, b.w);
  out += ',';
  append_fraction(out, b.h);
  out += ']';
}

// A kept answer is used only when it has exactly the shape faces_json gives;
// anything else is found again.
bool well_formed(std::span<const std::uint8_t> bytes) {
  const auto doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!doc.is_object() || doc.size() != 2 || !doc.contains("faces") || !doc.contains("salient")) return false;
  auto box_ok = [](const nlohmann::json& b) {
    if (!b.is_array() || b.size() != 4) return false;
    return std::all_of(b.begin(), b.end(), [](const nlohmann::json& v) {
      return v.is_number() && v.get<double>() >= 0 && v.get<double>() <= 1;
    });
  };
  const auto& faces = doc["faces"];
  return faces.is_array() && std::all_of(faces.begin(), faces.end(), box_ok) && box_ok(doc["salient"]);
}

std::string faces_file_name(const std::string& preview) {
  return preview.substr(0, preview.size() - std::string_view(".png").size()) + ".faces.json";
}

}  // namespace

Result<FaceFinding> find_faces(const Image& image) {
  if (image.width == 0 || image.height == 0) return fail("Cannot find faces in an empty image");
  auto set = cascades();
  if (!set) return std::unexpected(set.error());
  try {
    cv::Mat grey = grey_of(image);
    const double area = double(image.width) * image.height;
    const double k = std::min(1.0, std::sqrt(kDetectPixels / area));
    cv::Mat scan;
    if (k < 1)
      cv::resize(grey, scan, cv::Size(std::max(1, int(std::lround(image.width * k))),
                                      std::max(1, int(std::lround(image.height * k)))),
                 0, 0, cv::INTER_AREA);
    else
      scan = grey;
    cv::equalizeHist(scan, scan);

    std::vector<cv::Rect> all, found;
    const cv::Size min_face(kMinFace, kMinFace);
    // Frontal faces are the ones that matter most: finer steps find them down
    // to the smallest size looked for; profiles, seen less often and from
    // somewhat larger sizes, take coarser ones.
    (*set)->frontal.detectMultiScale(scan, found, 1.1, 4, 0, min_face);
    all.insert(all.end(), found.begin(), found.end());
    const cv::Size min_profile(kMinProfile, kMinProfile);
    (*set)->profile.detectMultiScale(scan, found, 1.25, 4, 0, min_profile);
    all.insert(all.end(), found.begin(), found.end());
    // The profile cascade knows faces turned one way; the mirror finds the other.
    cv::Mat mirror;
    cv::flip(scan, mirror, 1);
    (*set)->profile.detectMultiScale(mirror, found, 1.25, 4, 0, min_profile);
    for (auto& r : found) r.x = scan.cols - r.x - r.width;
    all.insert(all.end(), found.begin(), found.end());

    FaceFinding finding;
    for (const auto& r : merged(std::move(all)))
      finding.faces.push_back({double(r.x) / scan.cols, double(r.y) / scan.rows, double(r.width) / scan.cols,
                               double(r.height) / scan.rows});
    std::sort(finding.faces.begin(), finding.faces.end(),
              [](const PhotoBox& a, const PhotoBox& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    finding.salient = salient_box(scan);
    return finding;
  } catch (const cv::Exception& e) {
    return fail("Cannot find faces: " + std::string(e.what()));
  }
}

std::string faces_json(const FaceFinding& finding) {
  std::string out = "{\"faces\":[";
  for (std::size_t i = 0; i < finding.faces.size(); ++i) {
    if (i) out += ',';
    append_box(out, finding.faces[i]);
  }
  out += "],\"salient\":";
  append_box(out, finding.salient);
  return out + "}";
}

Result<std::string> photo_faces(std::string_view project_path, std::string_view relative, std::uint32_t width,
                                std::uint32_t height) {
  MediaFolder folder(project_path);
  auto media = folder.open(relative);
  if (!media) return std::unexpected(media.error());
  auto name = preview_name(relative, media->info, width, height);
  if (!name) return std::unexpected(name.error());
  auto dir = folder.previews(true);
  if (!dir) return std::unexpected(dir.error());
  if (!*dir) return fail("Missing preview folder");
  const OpenFolder& previews = **dir;
  const std::string kept_name = faces_file_name(*name);

  auto kept = read_preview(previews, kept_name);
  if (!kept) return std::unexpected(kept.error());
  if (*kept && well_formed(**kept)) return std::string((*kept)->begin(), (*kept)->end());

  // Faces are found on the preview the page shows, made now if need be.
  auto cached = read_preview(previews, *name);
  if (!cached) return std::unexpected(cached.error());
  if (!*cached) {
    auto made = preview_file(project_path, relative, width, height, false, kPreviewBox);
    if (!made) return std::unexpected(made.error());
  }
  fs::UniqueFd fd(fs::open_read_at(previews.fd.get(), *name));
  if (fd.get() < 0) return fail("Cannot read preview " + (previews.path / *name).string() + ": " + fs::error_text(fd.get()));
  auto preview = decode(fd.get(), previews.path / *name);
  if (!preview) return std::unexpected(preview.error());
  auto finding = find_faces(*preview);
  if (!finding) return std::unexpected(finding.error());
  std::string text = faces_json(*finding);

  auto staging = StagingFile::create_at(previews.fd.get(), previews.path);
  if (!staging) return fail("Cannot stage faces: " + staging.error());
  if (auto w = staging->write_all(std::as_bytes(std::span(text))); !w) return fail("Cannot write faces: " + w.error());
  if (auto s = staging->sync(); !s) return fail("Cannot write faces: " + s.error());
  // A malformed kept file is replaced; two calls finding the same faces at
  // once write the same text, so whichever lands is right.
  if (auto p = staging->publish_replace(previews.path / kept_name); !p) return fail("Cannot save faces: " + p.error());
  return text;
}

}  // namespace qb
