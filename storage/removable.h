#ifndef KORVALIN_STORAGE_REMOVABLE_H
#define KORVALIN_STORAGE_REMOVABLE_H

// Removable storage: USB memory mounted in the media folder under names
// beginning with "sd", found in the kernel's mount table, and whether the
// internal data card is mounted. Copying projects to USB memory and deleting
// project folders are Project operations (storage/project.h).

#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>

#include "core/config_keys.h"

namespace korvalin {

// Mount point of the internal data card (/Instrument/DataCardPath).
wxString GetDataCardPath();
// True when path lies in the data card's folder and that folder does not
// exist: on the instrument the path would then be on internal storage, not on
// the card, so nothing is made there.
bool IsOnMissingDataCard(const wxString& path);
// After a write at path failed: when path is on the data card and the card
// refuses writes there (read-only medium or folder), says "data card is
// read-only" with the path, once per path, on standard error. Returns whether
// the card refused.
bool NoteDataCardReadOnly(const wxString& path);
// EnsureDirExists (with the writable check), except that a folder on a
// missing data card is not made: that is said once per folder on standard
// error and gives false. A folder the card will not write is said read-only.
bool EnsureStorageDirExists(const wxString& dir);
wxString GetMountsFilePath();
wxString GetMediaDirPath();

// Appends to list every USB mount point named in the mount table, in the
// order of the table (a point mounted twice counts twice), and returns the
// size of the list then. An unreadable table adds nothing.
int FindRemovableMediaList(std::vector<std::string>& list);
// How many USB mount points the mount table names; 0: no USB memory.
int FindRemovableMedia();
// True when the mount table has the data card's mount point exactly.
bool IsDataCardMounted();
// True when path is a USB mount point of the mount table or lies below one.
bool IsOnRemovableMedium(const wxString& path);

// The same on a mount table's text (mediaDir: the media folder).
// Every match of mediaDir + "/sd" followed by letters, digits or underscores
// anywhere in the text, left to right.
void FindUsbMountPointsInText(const std::string& text, const std::string& mediaDir, std::vector<std::string>& list);
// The mount-point field of every line, with the table's octal escapes
// (\040 for a space, ...) decoded.
std::vector<std::string> ParseMountPoints(const std::string& text);
// Whether mountPoint is, as a whole, a USB mount point below mediaDir.
bool IsUsbMountPoint(const std::string& mountPoint, const std::string& mediaDir);

// Told how a background copy of a project goes, on the copying thread.
class CopyObserver {
public:
    virtual ~CopyObserver() = default;
    // Bytes copied so far of the total.
    virtual void OnCopyProgress(uint64_t copied, uint64_t total) = 0;
    // The last call: ok when every file arrived; otherwise error says what failed.
    virtual void OnCopyEnded(bool ok, const wxString& error) = 0;
};

// Copies the folder source (recursively) to destination, creating folders
// and replacing files of the same name; symbolic links are not followed.
// Every file is on the medium (synced) before it counts. False at the first
// failure, with error telling what failed; what was copied stays.
bool CopyFolderTree(const std::string& source, const std::string& destination, CopyObserver* observer,
                    std::string* error);

// CopyFolderTree into a sibling of destination, then the sibling takes the
// place of an existing destination (which is removed); a failure at any step
// leaves the destination as it was and removes the partial copy.
bool ReplaceFolderTree(const std::string& source, const std::string& destination, CopyObserver* observer,
                       std::string* error);

} // namespace korvalin

#endif
