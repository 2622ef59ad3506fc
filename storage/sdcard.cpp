/*
 * Finds the state of the SD card by searching the output of system tools for its device name, and
 * leads the user through repair, formatting or replacement. CheckAndValidate looks at the card
 * afresh on every pass, lets the finding correct the planned step, then carries out that one step.
 * It ends with a card mounted read-write or with a shutdown result. Since success is judged by the
 * next look, the commands in between report nothing.
 */
#include "storage/sdcard.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include <wx/string.h>

#include "core/clock.h"
#include "storage/log_slot.h"
#include "storage/project.h"
#include "storage/system.h"
#include "storage/upcalls.h"

namespace korvalin {

namespace {

std::string Output(const std::vector<std::string>& argv)
{
    return RunShellCommand(argv);
}

void Run(const std::vector<std::string>& argv)
{
    // The tools' exit statuses tell nothing the next look at the card does not.
    RunShellCommand(argv);
}

void Say(const char* text)
{
    std::printf("%s\n", text);
    // Flushed at once, so the line is out before a tool that may run for long.
    std::fflush(stdout);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

bool SDCard::NamesDevice(const std::string& text)
{
    const std::string name = kDeviceName;
    for (size_t pos = text.find(name); pos != std::string::npos; pos = text.find(name, pos + 1)) {
        // A digit after the name means another partition: if the name were sdx1, sdx12 would be
        // passed over and the search would go on behind it.
        const size_t end = pos + name.size();
        if (end >= text.size() || !IsDigit(text[end]))
            return true;
    }
    return false;
}

bool SDCard::IsMounted()
{
    // df lists mounted file systems, so the name appears there only while the card is mounted.
    return NamesDevice(Output({"df"}));
}

bool SDCard::InDev()
{
    return NamesDevice(Output({"ls", DevicePath()}));
}

int SDCard::GetAccessMode()
{
    std::istringstream lines(Output({"mount"}));
    std::string line;
    while (std::getline(lines, line)) {
        if (!NamesDevice(line))
            continue;
        // The first line with the device decides. Options such as (rw,relatime) match; the comma
        // is part of the pattern, so a bare (rw) counts as no access.
        if (line.find("(ro,") != std::string::npos)
            return SD_ACCESS_READ_ONLY;
        if (line.find("(rw,") != std::string::npos)
            return SD_ACCESS_READ_WRITE;
        return SD_ACCESS_NONE;
    }
    return SD_ACCESS_NONE;
}

void SDCard::Unmount()
{
    Run({"umount", DevicePath()});
}

void SDCard::Mount()
{
    // With only the device given, mount takes the mount point from the system's fstab.
    Run({"mount", DevicePath()});
}

void SDCard::Check()
{
    // Repairing a mounted file system can damage it. CheckAndValidate has unmounted already; this
    // covers a direct call.
    if (IsMounted())
        Unmount();
    Run({"fsck.fat", "-A", "-v", "-l", "-a", "-t", DevicePath()});
}

void SDCard::Format()
{
    Run({"mkfs.fat", DevicePath()});
}

// op is the next step. A card mounted read-only goes from 0 (ask) to 1 (check) and 2; if it is
// still not writable, 2 becomes 3 (ask to format), then 4 (format) and 5 (ask for a new card),
// which returns to 0. A refusal leads to 6, the shutdown question, and 8 asks for a missing card.
int SDCard::CheckAndValidate(wxWindow* parent)
{
    Say("SDCard::CheckAndValidate(): enter");
    UserInterfaceCalls* ui = GetUserInterfaceCalls();
    const wxString caption = wxT("Error");
    int op = 0;
    wxString prefix;
    for (bool firstPass = true;; firstPass = false) {
        std::printf("Op: %d\n", op);
        if (IsMounted()) {
            Say("SDCard::CheckAndValidate(): IsMounted");
            if (GetAccessMode() == SD_ACCESS_READ_WRITE) {
                Say("SDCard::CheckAndValidate(): read-write access");
                // The second value tells the caller that the card became usable only during this
                // call; step 0 may have released the projects by then.
                return firstPass ? SD_CHECK_READ_WRITE : SD_CHECK_READ_WRITE_NOW;
            }
            Say("SDCard::CheckAndValidate(): access mode: ro/none");
            if (op == 2) {
                prefix = wxT("SD Card error check failed. ");
                op = 3;
            }
        } else if (InDev()) {
            Say("SDCard::CheckAndValidate(): InDev()");
            // Steps 4 to 7 are kept: otherwise a No to formatting, which sets 6, would bring the
            // same question back.
            if (op < 4 || op > 7) {
                prefix = wxT("Unable to mount SD Card. ");
                op = 3;
            }
        } else {
            Say("SDCard::CheckAndValidate(): missing");
            // Keeps the shutdown question and its answer from being replaced by the request for a
            // card.
            if (op != 6 && op != 7)
                op = 8;
        }
        std::printf("before switch: Op: %d\n", op);
        std::fflush(stdout);

        // Without a user interface, a card that is not read-write ends here on the first pass,
        // before anything was checked or formatted.
        if (!ui && op != 7) {
            Say("SDCard::CheckAndValidate(): no user interface to ask");
            return SD_CHECK_SHUTDOWN;
        }
        switch (op) {
        case 0: {
            // Nothing may hold the card's files open while it is checked.
            if (Project* active = Project::OpenActive(nullptr, false)) {
                active->CloseDB();
                delete active;
            }
            Project::ReleaseAll();
            Log::SetProject(nullptr);
            const int answer = ui->ShowDialog(
                parent, wxT("SD card is corrupted. Need to make error check. Data can be lost during process. Continue?"),
                caption, DIALOG_YES_NO_ERROR);
            op = answer == DIALOG_ID_NO ? 6 : 1;
            break;
        }
        case 1:
            Say("SDCard::CheckAndValidate(): do_fsck");
            Unmount();
            Check();
            Mount();
            op = 2;
            break;
        case 2:
            break;
        case 3: {
            const int answer = ui->ShowDialog(parent, prefix + wxT("Need to format disk. All Data will be lost. Continue?"),
                                              caption, DIALOG_YES_NO_ERROR);
            op = answer == DIALOG_ID_NO ? 6 : 4;
            break;
        }
        case 4:
            Say("SDCard::CheckAndValidate(): do_format");
            Unmount();
            Format();
            Mount();
            op = 5;
            break;
        case 5:
            ui->ShowDialog(parent, wxT("Unable to mount SD card. Insert new card and press OK"), caption,
                           DIALOG_OK_ERROR);
            op = 0;
            break;
        case 6: {
            const int answer = ui->ShowDialog(parent, wxT("Do you want to shutdown and replace SD card?"), caption,
                                              DIALOG_YES_NO_QUESTION);
            op = answer == DIALOG_ID_YES ? 7 : 0;
            break;
        }
        case 7:
            return SD_CHECK_SHUTDOWN;
        case 8: {
            const int answer = ui->ShowDialog(parent, wxT("SD card is missing. Insert card and continue"), caption,
                                              DIALOG_OK_CANCEL_ERROR, 300);
            std::printf("zeldialog(): %d\n", answer);
            std::fflush(stdout);
            if (answer == DIALOG_ID_OK) {
                GetClock().SleepFor(std::chrono::seconds(2));
                op = 0;
            } else {
                op = 6;
            }
            break;
        }
        }
    }
}

} // namespace korvalin
