#ifndef KORVALIN_FUZZ_FUZZ_SETUP_H
#define KORVALIN_FUZZ_FUZZ_SETUP_H

// Start-up shared by the file-format targets: the target's own output is
// closed (the loaders report every odd element), a dictionary of the
// format's words is handed to libFuzzer, and seed files go into the corpus
// folders named on the command line.

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

namespace korvalin::fuzz {

inline void WriteText(const std::string& path, const std::string& text)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

// The input as the file the loader reads; false when it cannot be written.
inline bool WriteInput(const std::string& path, const unsigned char* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
}

// Rewrites argc/argv for libFuzzer; returns the scratch file path the target
// writes each input to ("/tmp/korvalin-fuzz-<name>-<pid>.xml").
template <size_t W, size_t S>
std::string SetUpFileTarget(int* argc, char*** argv, const char* name, const char* const (&words)[W],
                            const char* const (&seeds)[S])
{
    wxInitialize();
    wxLog::EnableLogging(false);
    static std::vector<char*> args(*argv, *argv + *argc);
    static char closeFds[] = "-close_fd_mask=3";
    args.push_back(closeFds);
    const std::string stem = std::string("/tmp/korvalin-fuzz-") + name + "-" + std::to_string(getpid());
    std::string dict;
    for (const char* word : words)
        dict += std::string("\"") + word + "\"\n";
    WriteText(stem + ".dict", dict);
    static std::string dictArg;
    dictArg = "-dict=" + stem + ".dict";
    args.push_back(dictArg.data());
    for (int i = 1; i < *argc; ++i) {
        if ((*argv)[i][0] == '-')
            continue;
        for (size_t k = 0; k < S; ++k)
            WriteText(std::string((*argv)[i]) + "/seed-" + name + "-" + std::to_string(k), seeds[k]);
    }
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
    return stem + ".xml";
}

} // namespace korvalin::fuzz

#endif
