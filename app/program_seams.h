#ifndef KORVALIN_APP_PROGRAM_SEAMS_H
#define KORVALIN_APP_PROGRAM_SEAMS_H

// The one place the program installs the services through which the lower
// libraries call the higher ones: a table of installers, each naming the
// seams it fills. Start-up runs them in order, shut-down takes them away in
// reverse once the workers have stopped.

#include <vector>

namespace korvalin {

struct SeamCheck {
    const char* name;
    bool (*isSet)();
};

struct SeamInstaller {
    const char* name;
    void (*install)();
    void (*remove)();
    std::vector<SeamCheck> seams; // what install fills and remove empties
};

const std::vector<SeamInstaller>& ProgramSeamInstallers();
void InstallProgramSeams();
void RemoveProgramSeams();

} // namespace korvalin

#endif
