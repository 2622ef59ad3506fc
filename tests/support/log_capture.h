#ifndef KORVALIN_TESTS_SUPPORT_LOG_CAPTURE_H
#define KORVALIN_TESTS_SUPPORT_LOG_CAPTURE_H

// What the program said, read back by a test: for the scope of the capture
// every thread's log lines (debug and trace levels included, and the trace
// masks asked for) come here instead of the terminal, each with its level
// and component. Worker threads that attached to the log are seen at once;
// lines the library queued for the main thread are taken in when they are
// read.

#include "core/log_setup.h"

#include <wx/log.h>
#include <wx/thread.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace korvalin::test {

class LogCapture : public wxLog {
public:
    struct Line {
        wxLogLevel level;
        std::string component;
        std::string text;
    };

    explicit LogCapture(std::vector<std::string> traceMasks = {"Acq"}) : m_masks(std::move(traceMasks)) {
        for (auto& m : m_masks)
            wxLog::AddTraceMask(m);
        m_prevLevel = wxLog::GetLogLevel();
        wxLog::SetLogLevel(wxLOG_Max);
        // A suite that keeps its output quiet by switching the log off would
        // leave the capture empty and a "never said" check true for nothing.
        m_prevEnabled = wxLog::EnableLogging(true);
        m_prev = SetLogTarget(this);
    }
    ~LogCapture() override {
        TakeQueued();
        SetLogTarget(m_prev);
        wxLog::EnableLogging(m_prevEnabled);
        wxLog::SetLogLevel(m_prevLevel);
        for (auto& m : m_masks)
            wxLog::RemoveTraceMask(m);
    }

    // The texts, in the order they were logged.
    std::vector<std::string> Lines() const {
        TakeQueued();
        std::lock_guard<std::mutex> l(m_mutex);
        std::vector<std::string> out;
        for (const Line& line : m_lines)
            out.push_back(line.text);
        return out;
    }
    std::vector<Line> Records() const {
        TakeQueued();
        std::lock_guard<std::mutex> l(m_mutex);
        return m_lines;
    }
    // All texts, one line each, as the terminal would show them.
    std::string Text() const {
        std::string out;
        for (const std::string& line : Lines())
            out += line + "\n";
        return out;
    }
    // The errors and warnings alone, in order: what the program complained of.
    std::vector<std::string> Complaints() const {
        std::vector<std::string> out;
        for (const Line& line : Records())
            if (line.level <= wxLOG_Warning)
                out.push_back(line.text);
        return out;
    }
    // The same, one a line.
    std::string ComplaintsText() const {
        std::string out;
        for (const std::string& line : Complaints())
            out += line + "\n";
        return out;
    }
    bool Contains(const std::string& text) const {
        return Count(text) > 0;
    }
    // How many lines hold text.
    std::size_t Count(const std::string& text) const {
        const std::vector<std::string> lines = Lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& s) {
            return s.find(text) != std::string::npos;
        }));
    }
    void Clear() {
        TakeQueued();
        std::lock_guard<std::mutex> l(m_mutex);
        m_lines.clear();
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override {
        std::string text = msg.utf8_string();
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        std::lock_guard<std::mutex> l(m_mutex);
        m_lines.push_back(Line{level, info.component ? info.component : "", std::move(text)});
    }

private:
    // Lines of threads that never attached wait in the library's queue for
    // the main thread.
    static void TakeQueued() {
        if (wxThread::IsMain())
            wxLog::FlushActive();
    }

    std::vector<std::string> m_masks;
    wxLog* m_prev = nullptr;
    wxLogLevel m_prevLevel = wxLOG_Max;
    bool m_prevEnabled = true;
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

} // namespace korvalin::test

#endif
