// The faces of a picture, found with OpenCV. Linked into the desktop program
// and the tests; the command-line tool loads it as a module on first use
// (faces/load.cpp), so that its start maps none of OpenCV's libraries.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/faces.h"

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

}  // namespace qb
