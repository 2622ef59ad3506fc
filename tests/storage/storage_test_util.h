/*
 * Gives the storage tests a temporary folder, whole-file reading and writing, and an SQLite
 * connection that bypasses the code under test. A folder, file or statement that cannot be
 * created, read or run raises an exception, which gtest reports as a failure of the running test.
 */
#ifndef KORVALIN_TESTS_STORAGE_TEST_UTIL_H
#define KORVALIN_TESTS_STORAGE_TEST_UTIL_H

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvalin::test {

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the scope.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X in place, so it needs a writable buffer, and the string then
        // holds the real path.
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvalin-storage-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
    }
    ~TempDir()
    {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would delete the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Joins the texts and creates nothing. The name may contain a subfolder, as in
    // "card/system.db".
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string ReadTextFile(const std::string& path)
{
    // Binary mode keeps the bytes unchanged, so database files can be compared or altered too.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Direct SQLite access for preparing and inspecting files, independent of
// the wrapper under test.
class RawDb {
public:
    explicit RawDb(const std::string& path)
    {
        // A missing file is created empty, but its folder must exist.
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
    }
    ~RawDb() { sqlite3_close(m_db); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs several statements separated by semicolons in order and stops at the first that fails.
    void Exec(const std::string& sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error("sql failed: " + msg);
        }
    }

    // Every row of a query, each column as text ("<null>" for NULL).
    std::vector<std::vector<std::string>> Rows(const std::string& sql)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(m_db));
        std::vector<std::vector<std::string>> rows;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // SQLite owns this text and may free it at the next step, so it is copied into the
                // row.
                const unsigned char* t = sqlite3_column_text(st, c);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(st);
        return rows;
    }

    std::string Scalar(const std::string& sql)
    {
        auto rows = Rows(sql);
        return rows.empty() || rows[0].empty() ? std::string("<none>") : rows[0][0];
    }

private:
    sqlite3* m_db = nullptr;
};

} // namespace korvalin::test

#endif
