#include "core/log_setup.h"

#include <wx/log.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace korvalin {

std::vector<std::string> ParseTraceMasks(const std::string& list)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : list + ",") {
        if (c == ',' || c == ';' || c == ' ' || c == '\t') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    return out;
}

void ApplyLogOptions(const LogOptions& options)
{
    wxLog::ClearTraceMasks();
    for (const std::string& mask : options.traceMasks)
        wxLog::AddTraceMask(wxString::FromUTF8(mask.c_str()));
    if (!options.traceMasks.empty())
        wxLog::SetLogLevel(wxLOG_Trace);
    else if (options.verbose)
        wxLog::SetLogLevel(wxLOG_Debug);
    else
        wxLog::SetLogLevel(wxLOG_Info);
}

namespace {

class TerminalSink : public wxLog {
public:
    explicit TerminalSink(std::FILE* out) : m_out(out) {}

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override
    {
        wxString line = level >= wxLOG_Debug ? m_format.Format(level, msg, info) : msg;
        // A line logged with the newline the hand-written print had is one line.
        if (!line.empty() && line.Last() == '\n')
            line.RemoveLast();
        const wxScopedCharBuffer text = line.utf8_str();
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fwrite(text.data(), 1, text.length(), m_out);
        std::fputc('\n', m_out);
        std::fflush(m_out);
    }

private:
    std::FILE* m_out;
    wxLogFormatter m_format;
    std::mutex m_mutex;
};

std::atomic<wxLog*> g_target{nullptr};

// Passes each line on to the target in force at the moment it is logged, on
// the logging thread. One stands as the library's active target (the main
// thread's lines, and the queued lines of threads that never attached); the
// library deletes that one when it shuts down, so attached threads have one
// of their own that lives past every thread.
class ToTarget : public wxLog {
protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override
    {
        if (wxLog* target = g_target.load(std::memory_order_acquire))
            target->LogRecord(level, msg, info);
    }
};

ToTarget& ThreadForwarder()
{
    static ToTarget* forwarder = new ToTarget;
    return *forwarder;
}

} // namespace

wxLog* TerminalLog()
{
    static TerminalSink* sink = new TerminalSink(stderr); // never destroyed: threads may log during exit
    return sink;
}

wxLog* NewTerminalLog(std::FILE* out)
{
    return new TerminalSink(out);
}

wxLog* SetLogTarget(wxLog* target)
{
    // Ours stands as the library's target from here on, so that none of the
    // library's own choosing (a dialog for every error in the window) is made.
    // (Not DontCreateOnDemand: it also clears the trace masks.)
    wxLog* previous = g_target.exchange(target, std::memory_order_acq_rel);
    // The library drops and deletes its active target when it has started up
    // (and again when it shuts down), so the proxy is made anew whenever the
    // one in force is not ours.
    // Asked by taking it away: asking for the active target makes one of the
    // library's own when there is none.
    wxLog* current = wxLog::SetActiveTarget(nullptr);
    wxLog::SetActiveTarget(dynamic_cast<ToTarget*>(current) ? current : new ToTarget);
    // Whatever else stood there is not ours to delete (a test's own target).
    return previous;
}

wxLog* GetLogTarget()
{
    return g_target.load(std::memory_order_acquire);
}

void AttachThreadToLog()
{
    if (wxThread::IsMain())
        return;
    wxLog::SetThreadActiveTarget(&ThreadForwarder());
}

std::string ErrnoText(int err)
{
    char buf[256];
    // The GNU form: returns the text, in buf or a static string.
    return std::string(::strerror_r(err, buf, sizeof buf));
}

} // namespace korvalin
