/*
 * Checks the exception records of the measurement code: they print themselves to the error log
 * when constructed and add at most one row to the operator's log through a replaceable sink. The
 * logged flag is what prevents a second row, and it has to survive copying and rethrowing. The
 * fixture swaps in a sink that collects rows in a global list. Tests that use LogCapture create it
 * before the exception, or the printed line would be missed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "core/exception.h"

using namespace korvalin;

namespace {

struct SinkRow {
    int sourceType;
    std::string text;
};

std::vector<SinkRow> g_rows;

void RecordRow(int sourceType, const wxString& text)
{
    g_rows.push_back({sourceType, text.ToStdString()});
}

// Set returns the sink that was in place, which TearDown puts back. The rows are global and
// outlive a test, so they are cleared first.
class ExceptionLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_rows.clear();
        m_prev = g_exceptionLogSinkSeam.Set(&RecordRow);
    }
    void TearDown() override { g_exceptionLogSinkSeam.Set(m_prev); }

private:
    ExceptionLogSink m_prev = nullptr;
};

} // namespace

TEST(Exception, AnnouncesItselfWhenMadeWithTheCodeInHex)
{
    korvalin::test::LogCapture err;
    Exception e(kSourceTransmitter, 0, 0x103, wxT("Emergency stop"));
    // The code is padded to four hex digits, so 0x103 prints as 0x0103.
    EXPECT_EQ(err.Text(), "***Exception*** Emergency stop 0x0103\n");
    EXPECT_EQ(e.sourceType, 10);
    EXPECT_EQ(e.value, 0);
    EXPECT_EQ(e.code, 0x103);
    EXPECT_FALSE(e.logged);
}

// The operator reads the text (log rows, boxes): words, never a source path;
// where it was thrown goes to standard error, by the file's own name.
TEST(Exception, SoftwareExceptionShowsWordsAndPrintsFileAndLineOnly)
{
    korvalin::test::LogCapture err;
    SoftwareException e("/home/ci/build/measurement/sequencer.cpp", 1559, 1, "Unexpected phase state");
    EXPECT_EQ(e.text, wxT("Program error: the measure was interrupted."));
    EXPECT_EQ(e.text.Find(wxT("sequencer")), wxNOT_FOUND);
    EXPECT_EQ(err.Text(), "***Exception*** Program error: the measure was interrupted. 0x0000\n"
                          "***Software Exception*** FILE:sequencer.cpp LINE:1559 Unexpected phase state\n");
    EXPECT_EQ(e.sourceType, kSourceInstrument);
    EXPECT_EQ(e.value, 0);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.line, 1559);
    // The record keeps the full path; only the printed line is cut to the file name.
    EXPECT_STREQ(e.file, "/home/ci/build/measurement/sequencer.cpp");
    EXPECT_EQ(e.flag, 1);
}

TEST(Exception, PrintsOnceWhenMadeNotWhenCopiedOrCaught)
{
    korvalin::test::LogCapture err;
    try {
        // Catching by value copies the record into a plain Exception. The copy must keep the
        // fields but print nothing, so one line is expected in total.
        throw NegativeResistivity(kSourceReceiver, 3, 7, wxT("neg"));
    } catch (Exception e) { // by value, as the measuring thread catches
        EXPECT_EQ(e.sourceType, kSourceReceiver);
        EXPECT_EQ(e.value, 3);
        EXPECT_EQ(e.code, 7);
        EXPECT_EQ(e.text, wxT("neg"));
    }
    EXPECT_EQ(err.Text(), "***Exception*** neg 0x0007\n");
}

TEST_F(ExceptionLog, AddToLogWritesOneRowHoweverOftenItIsCalled)
{
    korvalin::test::LogCapture err;
    MaximumNumberOfRetries e(kSourceError, 0, 0, wxT("Too many AcqError"));
    e.AddToLog();
    e.AddToLog();
    ASSERT_EQ(g_rows.size(), 1u);
    EXPECT_EQ(g_rows[0].sourceType, kSourceError);
    EXPECT_EQ(g_rows[0].text, "Too many AcqError");
    EXPECT_TRUE(e.logged);
}

TEST_F(ExceptionLog, ARethrownRecordThatWasLoggedIsNotLoggedAgain)
{
    korvalin::test::LogCapture err;
    try {
        try {
            throw AcqError(kSourceReceiver, 0, 0, wxT("acq"));
        } catch (AcqError& inner) {
            // Caught by reference, so the flag is set on the exception object itself, and the bare
            // throw passes on that same object.
            inner.AddToLog();
            throw;
        }
    } catch (Exception copy) { // the copy carries the flag
        copy.AddToLog();
    }
    try {
        try {
            throw LowMonitoredCurrent(kSourceReceiver, 0, 0, wxT("low"));
        } catch (Exception caught) {
            // Here the flag is set only on the local copy. Throwing caught makes a new record from
            // it, flag included; a bare throw would send on the original, still unmarked, and a
            // second row would follow.
            caught.AddToLog();
            throw caught; // a new record from the logged copy
        }
    } catch (Exception& again) {
        again.AddToLog();
    }
    ASSERT_EQ(g_rows.size(), 2u);
    EXPECT_EQ(g_rows[0].text, "acq");
    EXPECT_EQ(g_rows[1].text, "low");
}

TEST(Exception, WithoutALogTheRecordIsStillMarkedLogged)
{
    korvalin::test::LogCapture err;
    // With no sink there is nowhere to write a row, but AddToLog must neither fail nor leave the
    // flag unset.
    ExceptionLogSink prev = g_exceptionLogSinkSeam.Set(nullptr);
    ExtenderMissingException e(1, 2);
    e.AddToLog();
    EXPECT_TRUE(e.logged);
    g_exceptionLogSinkSeam.Set(prev);
}
