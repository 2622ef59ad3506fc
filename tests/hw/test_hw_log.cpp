/*
 * Checks where a hardware log row ends up: on standard output while Log has no project, in the
 * project database once it has one, or in an installed sink, which then gets the row alone. The
 * fixture creates a fresh database on disk, and the tests read its Log table back through a raw
 * connection of their own.
 */
#include <gtest/gtest.h>

#include "core/capture_fd.h"
#include "hw/hw_log.h"
#include "storage/log.h"
#include "storage/project.h"
#include "storage/storage_test_util.h"

using namespace korvalin;
using namespace korvalin::test;

namespace {

class HwLogRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_project.SetFolder(wxString::FromUTF8(m_dir.Path()));
        ASSERT_TRUE(m_project.CreateNewDB());
        m_project.CloseDB();
    }
    // The project is shared by the whole program; left set, it would send the next test's rows to
    // a database instead of standard output.
    void TearDown() override { Log::SetProject(nullptr); }

    std::vector<std::vector<std::string>> LogRows()
    {
        RawDb db(m_dir.File("project.db"));
        return db.Rows("SELECT SourceTypeID, SourceID, WhatEnglish, What, EventClass FROM Log ORDER BY ID;");
    }

    TempDir m_dir;
    Project m_project;
};

} // namespace

TEST_F(HwLogRows, RowsGoToTheMeasuringLogOnceItHasAProject)
{
    {
        CaptureFd out(1);
        AddHwLogRow(1, "", "Start LAN Client");
        EXPECT_EQ(out.Text(), "LOG 1 [] Start LAN Client\n");
    }
    Log::SetProject(new Project(m_project));
    {
        CaptureFd out(1);
        AddHwLogRow(12, "wlan0", "Start Wifi Access Point");
        EXPECT_EQ(out.Text(), "");
    }
    // A single row also shows that the message printed before the project was set is not stored
    // later.
    EXPECT_EQ(LogRows(), (std::vector<std::vector<std::string>>{
                             {"12", "wlan0", "Start Wifi Access Point", "Start Wifi Access Point", "1"}}));
}

TEST_F(HwLogRows, AnInstalledSinkTakesTheRowsInstead)
{
    Log::SetProject(new Project(m_project));
    std::vector<std::string> seen;
    const HwLogSink sink = [&](int type, const std::string& id, const std::string& text) {
        seen.push_back(std::to_string(type) + "|" + id + "|" + text);
    };
    // Set returns the sink that was there before. It goes back before the local sink and the
    // vector it captures are destroyed.
    const HwLogSink* prev = g_hwLogSinkSeam.Set(&sink);
    AddHwLogRow(1, "", "Network not handled");
    g_hwLogSinkSeam.Set(prev);
    EXPECT_EQ(seen, (std::vector<std::string>{"1||Network not handled"}));
    EXPECT_TRUE(LogRows().empty());
}
