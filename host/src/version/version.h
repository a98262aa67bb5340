#pragma once

namespace kinora {

// The program's version, linked into each executable on its own, so one build
// can also produce the next version of the program for the update tests.
extern const char* const kProductVersion;

}  // namespace kinora
