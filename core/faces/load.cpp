// The command-line tool's face finder: faces/detect.cpp built as a module that
// sits beside the program and is loaded on the first call that needs it. The
// tool runs mostly from scripts and terminals, where every start counts, and
// the detector's libraries (OpenCV and the twenty it pulls in) were most of
// the time its start spent in the loader, before it could answer a signal.

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "common/utf8.h"
#include "media/faces.h"

#ifndef QB_FACES_MODULE
#define QB_FACES_MODULE "quiltbox-faces.so"
#endif

namespace qb {
namespace {

using Finder = Result<FaceFinding> (*)(const Image&);

std::string program_folder() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return ".";
  path.resize(static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

Result<Finder> load_finder() {
  const std::string module = program_folder() + "/" QB_FACES_MODULE;
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail("Cannot load face detector: " + utf8_lossy(::dlerror()));
  const auto* entry = static_cast<const Finder*>(::dlsym(handle, "qb_face_finder"));
  if (!entry || !*entry) return fail("Cannot load face detector: " + utf8_lossy(module) + " has no face finder");
  return *entry;
}

}  // namespace

Result<FaceFinding> find_faces(const Image& image) {
  // Loaded once; a module that failed to load stays failed for the run.
  static const Result<Finder> finder = load_finder();
  if (!finder) return std::unexpected(finder.error());
  return (*finder)(image);
}

}  // namespace qb
