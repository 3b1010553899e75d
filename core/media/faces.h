#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "media/image.h"

namespace qb {

// A rectangle in fractions of the photo's upright width (x, w) and height
// (y, h), so that it holds for the photo at any size it is drawn at.
struct PhotoBox {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

struct FaceFinding {
  std::vector<PhotoBox> faces;
  // The part of the picture that draws the eye most, for photos without faces.
  PhotoBox salient;
};

// Faces looked for with the frontal and both profile cascades that OpenCV's
// data ships (its LBP ones), on the image reduced to at most 90,000 pixels;
// frontal faces under 24 pixels across there (about a twelfth of a 4:3
// photo's shorter side) and profiles under 30 are not looked for.
// Defined apart from the core (faces/detect.cpp): a program links it, or
// links faces/load.cpp to load it when first asked.
Result<FaceFinding> find_faces(const Image& image);

// The compact JSON the page gets: {"faces":[[x,y,w,h],...],"salient":[x,y,w,h]},
// each number in fractions with four decimals.
std::string faces_json(const FaceFinding& finding);

// The faces of one photo of a project, found on its cached preview (made
// first when there is none) and kept beside it in the preview folder under
// the preview's name, so a changed photo gets new ones as its preview does.
// Answers faces_json.
Result<std::string> photo_faces(std::string_view project_path, std::string_view relative, std::uint32_t width,
                                std::uint32_t height);

}  // namespace qb
