#ifndef KORVALIN_TESTS_SUPPORT_LOG_CAPTURE_H
#define KORVALIN_TESTS_SUPPORT_LOG_CAPTURE_H

// Collects the windowing library's log messages (debug and trace levels
// included) for the scope of a test.

#include <wx/log.h>

#include <mutex>
#include <string>
#include <vector>

namespace korvalin::test {

class LogCapture : public wxLog {
public:
    explicit LogCapture(std::vector<std::string> traceMasks = {"Acq"}) : m_masks(std::move(traceMasks)) {
        for (auto& m : m_masks)
            wxLog::AddTraceMask(m);
        m_prevLevel = wxLog::GetLogLevel();
        wxLog::SetLogLevel(wxLOG_Max);
        m_prev = wxLog::SetActiveTarget(this);
    }
    ~LogCapture() override {
        wxLog::SetActiveTarget(m_prev);
        wxLog::SetLogLevel(m_prevLevel);
        for (auto& m : m_masks)
            wxLog::RemoveTraceMask(m);
    }

    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_lines;
    }
    bool Contains(const std::string& text) const {
        std::lock_guard<std::mutex> l(m_mutex);
        for (auto& s : m_lines)
            if (s.find(text) != std::string::npos)
                return true;
        return false;
    }
    void Clear() {
        std::lock_guard<std::mutex> l(m_mutex);
        m_lines.clear();
    }

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override {
        std::lock_guard<std::mutex> l(m_mutex);
        m_lines.push_back(msg.ToStdString());
    }

private:
    std::vector<std::string> m_masks;
    wxLog* m_prev = nullptr;
    wxLogLevel m_prevLevel = wxLOG_Max;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace korvalin::test

#endif
