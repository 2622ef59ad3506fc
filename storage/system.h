#ifndef KORVALIN_STORAGE_SYSTEM_H
#define KORVALIN_STORAGE_SYSTEM_H

// The instrument's own database, system.db on the data card: schema version,
// users, the common tables and the default settings tables from which new
// tasks and the acquisition settings start. A System object opens it for one
// use on one thread's stack and closes it when it goes.

#include "core/config_keys.h"
#include <string>
#include <vector>

#include "storage/database.h"

namespace korvalin {

enum UserLevel {
    USER_LEVEL_DEFAULT = 1,  // user "Default"
    USER_LEVEL_SERVICE = 3,  // the service user
};

// The service user's stored password digest (32 lowercase hexadecimal
// digits) and level are provisioning values kept in the configuration; the
// defaults are the values of an unprovisioned instrument.
constexpr const char* kServicePasswordDigestKey = keys::kInstrumentServicePasswordDigest.path;
constexpr const char* kServicePasswordDigestDefault = keys::kInstrumentServicePasswordDigest.def;
constexpr const char* kServiceUserLevelKey = keys::kInstrumentServiceUserLevel.path;
constexpr int kServiceUserLevelDefault = keys::kInstrumentServiceUserLevel.def;
static_assert(kServiceUserLevelDefault == USER_LEVEL_SERVICE, "the service user keeps the service level");

class System {
public:
    // Opens system.db (path from the configuration), creating it from the
    // built-in schema when it has none. A file that SQLite finds is not a
    // database, or that fails the quick integrity check, is renamed aside
    // and made anew; a busy or locked file is never touched. Never throws:
    // after three failed attempts the database is closed.
    System();
    ~System();
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    Database& GetDB() { return m_db; }

private:
    bool CreateSchema();

    Database m_db;
};

// Runs a program (argv[0] looked up in PATH) without a shell, waits for it
// and returns what it wrote on standard output; empty when it could not be
// started. The exit status is not looked at.
std::string RunShellCommand(const std::vector<std::string>& argv);

} // namespace korvalin

#endif
