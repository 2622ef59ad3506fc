#include "core/log_setup.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <string>
#include <vector>

using namespace korvalin;

namespace {

// Collects what passes the log's level and masks.
class Collect : public wxLog {
public:
    std::vector<std::string> lines;

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override {
        lines.push_back(msg.ToStdString());
    }
};

std::vector<std::string> Shown(const LogOptions& options)
{
    Collect sink;
    wxLog* old = wxLog::SetActiveTarget(&sink);
    const wxLogLevel oldLevel = wxLog::GetLogLevel();
    ApplyLogOptions(options);
    wxLogMessage("start-up");
    wxLogDebug("debug");
    wxLogTrace("Acq", "acq trace");
    wxLogTrace("Other", "other trace");
    wxLog::FlushActive();
    wxLog::SetActiveTarget(old);
    ApplyLogOptions({});
    wxLog::SetLogLevel(oldLevel);
    return sink.lines;
}

} // namespace

TEST(LogSetup, DebugAndTraceLinesOnlyWhenAsked)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Shown({}), (V{"start-up"}));
    EXPECT_EQ(Shown({true, {}}), (V{"start-up", "debug"}));
    EXPECT_EQ(Shown({false, {"Acq"}}), (V{"start-up", "debug", "(Acq) acq trace"}));
}

TEST(LogSetup, TraceMaskListsSplitOnCommasSemicolonsAndSpaces)
{
    EXPECT_EQ(ParseTraceMasks("Acq,UIMessageServer; Rs485Bus  ,"),
              (std::vector<std::string>{"Acq", "UIMessageServer", "Rs485Bus"}));
    EXPECT_TRUE(ParseTraceMasks(" ,; ").empty());
}
