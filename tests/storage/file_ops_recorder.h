/*
 * Counts SQLite's file operations by wrapping each file the default layer opens. Open places a
 * File record in front of the underlying file's own memory and hands SQLite the s_methods table;
 * its entries forward through Real, apart from the mapped-read pair, and reads, writes and syncs
 * are noted by path on the way. The callbacks are static and find the object through s_self, so
 * one recorder can exist at a time. A test clears the counts, lets SQLite work, then asks for sums
 * by path ending.
 */
#ifndef KORVALIN_TESTS_STORAGE_FILE_OPS_RECORDER_H
#define KORVALIN_TESTS_STORAGE_FILE_OPS_RECORDER_H

// A file-system layer over SQLite's default one, installed as the default
// for the life of the object: it counts the reads of each file and the
// writes and syncs of each, and can run a hook before every write (to kill
// the process at a chosen write of a commit). Connections opened through it
// must be closed before it goes.

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace korvalin::test {

class FileOpsRecorder {
public:
    // One per call, whatever the number of bytes.
    struct Counts {
        long reads = 0, writes = 0, syncs = 0;
    };

    FileOpsRecorder()
    {
        s_self = this;
        // Looked up before registering; afterwards the default would be this layer and calls would
        // forward to themselves.
        m_base = sqlite3_vfs_find(nullptr);
        m_vfs = *m_base;
        m_vfs.zName = "korvalin-file-ops-recorder";
        m_vfs.pNext = nullptr;
        // SQLite allocates this many bytes per open file: the File record, then the room the
        // underlying layer needs.
        m_vfs.szOsFile = int(sizeof(File)) + m_base->szOsFile;
        m_vfs.xOpen = &FileOpsRecorder::Open;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~FileOpsRecorder()
    {
        sqlite3_vfs_unregister(&m_vfs);
        // Names the default explicitly instead of leaving it to the order of SQLite's list.
        sqlite3_vfs_register(m_base, 1);
        s_self = nullptr;
    }
    // SQLite holds the address of m_vfs, and a copy's destructor would clear s_self under the
    // original.
    FileOpsRecorder(const FileOpsRecorder&) = delete;
    FileOpsRecorder& operator=(const FileOpsRecorder&) = delete;

    // What was done to the file whose path ends with tail.
    Counts Of(const std::string& tail)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // Several paths may match and are added up; no match gives zeros. The tail "project.db"
        // leaves out "project.db-wal", so a file and its log can be counted apart.
        Counts sum;
        for (const auto& [path, c] : m_counts)
            if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0) {
                sum.reads += c.reads;
                sum.writes += c.writes;
                sum.syncs += c.syncs;
            }
        return sum;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_counts.clear();
    }

    // Runs before each write, with the file's path.
    std::function<void(const std::string&)> beforeWrite;

private:
    // base must stay first: SQLite passes a pointer to it, which the callbacks cast back to File.
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        char path[512];
    };

    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
    // The member pointer picks the counter to raise. A path seen for the first time starts from
    // zero.
    static void Note(sqlite3_file* f, long Counts::*what)
    {
        if (!s_self)
            return;
        std::lock_guard<std::mutex> lk(s_self->m_lock);
        ++(s_self->m_counts[reinterpret_cast<File*>(f)->path].*what);
    }

    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* f = reinterpret_cast<File*>(file);
        // The first byte after this record, inside the room reserved through szOsFile.
        f->real = reinterpret_cast<sqlite3_file*>(f + 1);
        std::memset(f->path, 0, sizeof f->path);
        if (name)
            std::strncpy(f->path, name, sizeof f->path - 1);
        const int rc = s_self->m_base->xOpen(s_self->m_base, name, f->real, flags, outFlags);
        // SQLite closes a file after a failed open if its method table is set, so the table is set
        // just when the underlying file has one to forward to.
        f->base.pMethods = f->real->pMethods ? &s_methods : nullptr;
        return rc;
    }
    static int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
    static int Read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at)
    {
        Note(f, &Counts::reads);
        return Real(f)->pMethods->xRead(Real(f), buf, n, at);
    }
    static int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at)
    {
        // The hook runs before the write is counted or done: a process killed at the third write
        // leaves two in the file. m_lock is not held here, so a hook may call Of or Clear.
        if (s_self && s_self->beforeWrite)
            s_self->beforeWrite(reinterpret_cast<File*>(f)->path);
        Note(f, &Counts::writes);
        return Real(f)->pMethods->xWrite(Real(f), buf, n, at);
    }
    static int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); }
    static int Sync(sqlite3_file* f, int flags)
    {
        Note(f, &Counts::syncs);
        return Real(f)->pMethods->xSync(Real(f), flags);
    }
    static int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
    static int Lock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
    static int Unlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
    static int CheckReservedLock(sqlite3_file* f, int* out)
    {
        return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
    }
    static int FileControl(sqlite3_file* f, int op, void* arg)
    {
        return Real(f)->pMethods->xFileControl(Real(f), op, arg);
    }
    static int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
    static int DeviceCharacteristics(sqlite3_file* f)
    {
        return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
    }
    static int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out)
    {
        return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
    }
    static int ShmLock(sqlite3_file* f, int offset, int n, int flags)
    {
        return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
    }
    static void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
    static int ShmUnmap(sqlite3_file* f, int deleteFlag) { return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag); }
    // No memory-mapped reads: every page read is seen.
    static int Fetch(sqlite3_file*, sqlite3_int64, int, void** out)
    {
        *out = nullptr;
        // Success with a null pointer means no mapping is available, and SQLite falls back to
        // Read.
        return SQLITE_OK;
    }
    static int Unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

    static inline FileOpsRecorder* s_self = nullptr;
    // The entries are positional and must follow SQLite's struct. Version 3 tells SQLite that the
    // shared-memory and fetch entries are present.
    static inline const sqlite3_io_methods s_methods = {
        3,         &Close,   &Read,           &Write,       &Truncate, &Sync,         &FileSize,
        &Lock,     &Unlock,  &CheckReservedLock, &FileControl, &SectorSize, &DeviceCharacteristics,
        &ShmMap,   &ShmLock, &ShmBarrier,     &ShmUnmap,    &Fetch,    &Unfetch};
    sqlite3_vfs* m_base = nullptr;
    sqlite3_vfs m_vfs{};
    // Guards m_counts, as connections on different threads may do file work at once.
    std::mutex m_lock;
    std::map<std::string, Counts> m_counts;
};

} // namespace korvalin::test

#endif
