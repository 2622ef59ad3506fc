// Replays the seed corpus of one fuzz target through its entry point, as an
// ordinary program built with the project's own compiler: the targets keep
// compiling, and every seed runs through the checks each target makes.
//   korvalin_fuzz_replay <target> <corpus folder or file>...
// The target's own built-in seeds (written by its initialiser into a scratch
// folder, as libFuzzer would have them) are replayed as well.

#include "replay_targets.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> FilesIn(const std::string& path)
{
    std::vector<std::string> out;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return out;
    if (S_ISREG(st.st_mode)) {
        out.push_back(path);
        return out;
    }
    if (DIR* d = ::opendir(path.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string p = path + "/" + e->d_name;
            if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                out.push_back(p);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool ReadAll(const std::string& path, std::vector<uint8_t>& data)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    data.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <target> <corpus>...\n", argv[0]);
        return 2;
    }
    const korvalin::fuzz::ReplayTarget* target = nullptr;
    for (size_t i = 0; i < korvalin::fuzz::kReplayTargetCount; ++i)
        if (std::strcmp(korvalin::fuzz::kReplayTargets[i].name, argv[1]) == 0)
            target = &korvalin::fuzz::kReplayTargets[i];
    if (!target) {
        std::fprintf(stderr, "no fuzz target %s\n", argv[1]);
        return 2;
    }

    char scratch[] = "/tmp/korvalin-replay-XXXXXX";
    if (!::mkdtemp(scratch)) {
        std::perror("mkdtemp");
        return 2;
    }
    if (target->init) {
        std::vector<char*> args = {argv[0], scratch, nullptr};
        int n = 2;
        char** a = args.data();
        target->init(&n, &a);
    }

    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        auto more = FilesIn(argv[i]);
        if (more.empty())
            std::fprintf(stderr, "warning: no inputs in %s\n", argv[i]);
        files.insert(files.end(), more.begin(), more.end());
    }
    const auto builtIn = FilesIn(scratch);
    files.insert(files.end(), builtIn.begin(), builtIn.end());

    std::vector<uint8_t> data;
    size_t replayed = 0;
    for (const auto& f : files) {
        if (!ReadAll(f, data)) {
            std::fprintf(stderr, "cannot read %s\n", f.c_str());
            return 1;
        }
        target->one(data.data(), data.size());
        ++replayed;
    }
    for (const auto& f : builtIn)
        ::unlink(f.c_str());
    ::rmdir(scratch);
    std::fprintf(stderr, "%s: %zu inputs replayed\n", target->name, replayed); // some targets close stdout
    return replayed > 0 ? 0 : 1;
}
