#ifndef KORVALIN_TESTS_CORE_TEST_UTILS_HELPERS_H
#define KORVALIN_TESTS_CORE_TEST_UTILS_HELPERS_H

// Helpers of the core suite: temporary folders, running a program from an
// argument vector, and switching the C library's numbers to a comma locale.

#include <string>
#include <vector>

namespace korvalin::test {

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);

// Runs argv[0] (searched in PATH) without a shell; collects its standard
// output. Returns the exit status, or -1 when the program could not be run.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// Switches LC_NUMERIC to a locale whose decimal separator is a comma for the
// lifetime of the object: an installed one, or one generated once per process
// from the system's locale sources. Active() is false when none can be had.
class CommaNumericLocale {
public:
    CommaNumericLocale();
    ~CommaNumericLocale();
    bool Active() const { return m_active; }

private:
    std::string m_saved;
    bool m_active = false;
};

}  // namespace korvalin::test

#endif
