#include "export/print_color.h"

#include <lcms2.h>

#include <mutex>
#include <string>

namespace qb {

namespace {

// LittleCMS reports failures through a process-wide handler; the text of
// the latest one on this thread becomes the message.
thread_local std::string t_lcms_error;

void on_lcms_error(cmsContext, cmsUInt32Number, const char* text) { t_lcms_error = text ? text : ""; }

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler(on_lcms_error); });
}

}  // namespace

Result<CmykTransform> CmykTransform::create() {
  install_error_handler();
  t_lcms_error.clear();
  auto failure = [] {
    return fail("Cannot prepare print colours: " +
                (t_lcms_error.empty() ? std::string("unknown error") : t_lcms_error));
  };
  const auto print = print_profile_bytes();
  cmsHPROFILE cmyk = cmsOpenProfileFromMem(print.data(), static_cast<cmsUInt32Number>(print.size()));
  if (!cmyk) return failure();
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  if (!srgb) {
    cmsCloseProfile(cmyk);
    return failure();
  }
  // No cache: the transform keeps no state between calls, so the workers of
  // one export can share it.
  cmsHTRANSFORM transform =
      cmsCreateTransform(srgb, TYPE_RGB_8, cmyk, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC,
                         cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
  cmsCloseProfile(srgb);
  cmsCloseProfile(cmyk);
  if (!transform) return failure();
  CmykTransform out;
  out.transform_ = std::shared_ptr<void>(transform, [](void* t) { cmsDeleteTransform(t); });
  return out;
}

void CmykTransform::convert(const std::uint8_t* rgb, std::uint8_t* cmyk, std::size_t pixels) const {
  cmsDoTransform(transform_.get(), rgb, cmyk, static_cast<cmsUInt32Number>(pixels));
}

}  // namespace qb
