/*
 * Gives the tests temporary folders, whole-file reading and writing, a way to run a program and
 * collect its output, and a switch to a locale with a decimal comma. The locale switch builds on
 * the rest: when no suitable locale is installed, it runs the system's locale compiler into a
 * temporary folder and points the C library there. That folder and the changed environment last
 * for the rest of the process, while the numeric locale itself is put back when the object goes.
 */
#include "test_utils_helpers.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvalin::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "korvalin-core-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // On failure the path stays empty, and the destructor then removes nothing.
    if (::mkdtemp(buf.data()))
        m_path = buf.data();
}

TempDir::~TempDir()
{
    if (!m_path.empty()) {
        std::error_code ec;
        // A test may have taken rights away from the folder; without them its content could not be
        // deleted. Both calls take an error code, so the destructor does not throw.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
}

void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only standard output is captured; standard error goes wherever the test's own goes.
int RunProgram(const std::vector<std::string>& argv, std::string* output)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The child keeps just the duplicate on its standard output. A leftover read end would keep it
    // from noticing a reader that has gone.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    // Drained before waiting, because a child blocked on a full pipe would never exit.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    if (output)
        *output = out;
    if (!WIFEXITED(status))
        return -1;
    // posix_spawnp reports a missing program as exit status 127 of the child.
    return WEXITSTATUS(status);
}

namespace {

// The locale has to be set before its separator can be read, so one without a comma is undone by
// going back to "C".
bool SetCommaLocale(const char* name)
{
    if (!std::setlocale(LC_NUMERIC, name))
        return false;
    if (std::strcmp(std::localeconv()->decimal_point, ",") == 0)
        return true;
    std::setlocale(LC_NUMERIC, "C");
    return false;
}

// A de_DE locale compiled from the system's sources into a temporary folder
// (LOCPATH) when none is installed; kept for the rest of the process.
const char* GeneratedLocaleName()
{
    // Static, so the compiled locale outlives the object that asked for it, and a failed attempt
    // is not repeated.
    static std::unique_ptr<TempDir> dir;
    static bool tried = false;
    static const char kName[] = "de_DE.UTF-8";
    if (!tried) {
        tried = true;
        if (std::filesystem::exists("/usr/share/i18n/locales/de_DE")) {
            dir = std::make_unique<TempDir>();
            std::string out;
            RunProgram({ "localedef", "-c", "-i", "de_DE", "-f", "UTF-8", dir->File(kName) }, &out);
            // Success is judged by the file that matters, not by the exit status of the compiler.
            if (std::filesystem::exists(dir->File(kName) + "/LC_NUMERIC"))
                ::setenv("LOCPATH", dir->Path().c_str(), 1);
            else
                dir.reset();
        }
    }
    return dir ? kName : nullptr;
}

}  // namespace

CommaNumericLocale::CommaNumericLocale()
{
    // Copied into a string at once, since later setlocale calls may overwrite the returned text.
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    m_saved = current ? current : "C";
    for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "sv_SE.UTF-8", "fi_FI.UTF-8" }) {
        if (SetCommaLocale(name)) {
            m_active = true;
            return;
        }
    }
    // Tried last because it is slow and changes LOCPATH for the whole process.
    if (const char* generated = GeneratedLocaleName())
        m_active = SetCommaLocale(generated);
}

CommaNumericLocale::~CommaNumericLocale()
{
    std::setlocale(LC_NUMERIC, m_saved.c_str());
}

}  // namespace korvalin::test
