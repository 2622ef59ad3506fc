#ifndef KORVALIN_CORE_BUILD_INFO_H
#define KORVALIN_CORE_BUILD_INFO_H

// Texts fixed when the program is configured for building; start-up prints
// them and the instrument reports the version.

namespace korvalin {

// The build machine's date command output at configure time.
const char* GetBuildDate();
// Release version, for example "2.13.2".
const char* GetVersionString();
// Build number; empty unless the build sets one.
const char* GetBuildNumber();

}  // namespace korvalin

#endif
