// What a failed write on the data card is taken for, and how it is kept for
// the measuring run.

#include "core/repeat_report.h"
#include "support/log_capture.h"
#include "storage/card_failure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <unistd.h>

namespace korvalin {
namespace {

TEST(CardFailure, TheSystemsWordsNameTheFault)
{
    struct Case {
        int sqlite;
        int err;
        CardFault fault;
    };
    const Case cases[] = {
        {SQLITE_FULL, 0, CardFault::kFull},
        {0, ENOSPC, CardFault::kFull},
        {0, EDQUOT, CardFault::kFull},
        {SQLITE_READONLY, 0, CardFault::kReadOnly},
        {SQLITE_IOERR_WRITE, EROFS, CardFault::kReadOnly},
        {SQLITE_CANTOPEN, EACCES, CardFault::kReadOnly},
        {SQLITE_IOERR_WRITE, EIO, CardFault::kOther},
        // SQLite keeps the errno of I/O and open failures only: beside any
        // other code it may be an older call's and says nothing.
        {SQLITE_FULL, EROFS, CardFault::kFull},
        {SQLITE_CONSTRAINT, ENOSPC, CardFault::kOther},
        {0, 0, CardFault::kOther},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CardFaultOf(c.sqlite, c.err), c.fault) << c.sqlite << " " << c.err;
}

TEST(CardFailure, AGoneFolderIsAMissingCardAndTheFirstFaultIsKept)
{
    const std::filesystem::path gone =
        std::filesystem::temp_directory_path() / ("korvalin-card-gone-" + std::to_string(::getpid()));
    ResetRepeatReports();
    ClearCardFault();
    korvalin::test::LogCapture said;
    // Whatever the call said, a folder that is not there is a card that is not there.
    EXPECT_EQ(NoteCardWriteFailure(SQLITE_FULL, ENOSPC, wxString(gone.string()), "measure 3"),
              CardFault::kMissing);
    EXPECT_EQ(NoteCardWriteFailure(SQLITE_FULL, ENOSPC, wxT("/tmp"), "measure 4"), CardFault::kFull);
    const std::string err = said.Text();
    EXPECT_EQ(PendingCardFault(), CardFault::kMissing);
    EXPECT_NE(err.find("Storage: the data card is missing: measure 3"), std::string::npos) << err;
    EXPECT_NE(err.find("Storage: the data card is full: measure 4 (database or disk is full)"), std::string::npos)
        << err;
    // Said as errors, one line each.
    size_t lines = 0;
    for (const korvalin::test::LogCapture::Line& line : said.Records())
        if (line.text.rfind("Storage: ", 0) == 0) {
            ++lines;
            EXPECT_EQ(line.level, wxLOG_Error) << line.text;
            EXPECT_EQ(line.component, "storage/card_failure");
        }
    EXPECT_EQ(lines, 2u) << err;
    ClearCardFault();
    EXPECT_EQ(PendingCardFault(), CardFault::kNone);
}

} // namespace
} // namespace korvalin
