// The face finder as a module the command-line tool loads (faces/load.cpp):
// this pointer is the only symbol it shows.

#include "media/faces.h"

using QbFaceFinder = qb::Result<qb::FaceFinding> (*)(const qb::Image&);

extern "C" [[gnu::visibility("default")]] const QbFaceFinder qb_face_finder = &qb::find_faces;
