#ifndef KORVALIN_TESTS_HW_HW_ENV_H
#define KORVALIN_TESTS_HW_HW_ENV_H

// The hardware suite runs against a configuration file of its own in a
// temporary folder (opened once for the whole executable), never the user's.

#include <string>

namespace korvalin::test {

// The folder that holds the suite's configuration file.
const std::string& HwTestDir();

} // namespace korvalin::test

#endif
