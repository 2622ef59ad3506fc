/*
 * Writes raw buffers to disk on a worker thread that runs an io_context. BeginBuffer picks the
 * file name for a new stretch, registers the job with writeSync and posts it; WriteJob opens the
 * file on first need and appends. EndBuffer and Close wait on writeSync, which is what lets the
 * calling thread reuse the buffer or touch m_file without a lock of its own. Failures from either
 * thread meet in ReportFailure, whose counter and log flag are atomic.
 */
#include "acquisition/raw_file_writer.h"

#include "acqbase/acqsettings.h"
#include "core/log_setup.h"
#include "core/raw_data.h"
#include "core/sync.h"
#include "devices/instrument_lock.h"
#include "storage/card_failure.h"
#include "storage/log.h"
#include "storage/project.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <cerrno>
#include <exception>
#include <string>
#include <thread>

#define wxLOG_COMPONENT "acquisition/raw_file_writer"

namespace korvalin {

namespace {
std::atomic<bool> s_saveRawFiles{false};
constexpr int kLogSourceReceiver = 9;
constexpr unsigned kWriteWaitMs = 100000;

// The project folder that holds a raw-data file.
wxString ProjectFolderOf(const wxString& file)
{
    // "/card/P1/RawData/3/a.raw" gives "/card/P1"; a path without that part gives the file's own
    // folder.
    const size_t at = file.rfind(wxT("/RawData/"));
    return at == wxString::npos ? wxFileName(file).GetPath() : file.Left(at);
}
} // namespace

struct RawFileWriter::Impl {
    boost::asio::io_context io;
    // Keeps run() from returning while no job is queued; without it the worker could end before
    // the first buffer.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::thread worker;
    Sync writeSync;
    std::atomic<int> failures{0};
    std::atomic<bool> loggedThisStretch{false};
};

RawFileWriter::RawFileWriter() : m_impl(std::make_unique<Impl>())
{
    m_impl->worker = std::thread([this] {
        AttachThreadToLog();
        m_impl->io.run();
    });
}

RawFileWriter::~RawFileWriter()
{
    // The jobs must finish before io.stop(), which would leave queued ones unrun, and the worker
    // must be joined before its std::thread is destroyed.
    m_impl->writeSync.WaitUntilAllAreReady();
    Close();
    m_impl->guard.reset();
    m_impl->io.stop();
    if (m_impl->worker.joinable())
        m_impl->worker.join();
}

void RawFileWriter::SetSaveRawFiles(bool on) { s_saveRawFiles = on; }
bool RawFileWriter::GetSaveRawFiles() { return s_saveRawFiles; }
bool RawFileWriter::IsRawSavingOn(const AcqSettings& s) { return s_saveRawFiles || s.Fullwaveform; }

int RawFileWriter::GetFailureCount() const { return m_impl->failures; }

void RawFileWriter::NewMeasure(int taskId, int measureId)
{
    // Closing comes before the reset below, so a failed close of the old file is not counted
    // against the new measure.
    Close();
    m_taskId = taskId;
    m_measureId = measureId;
    m_lastNumber = -1;
    m_impl->failures = 0;
}

void RawFileWriter::BeginBuffer(Project* project, int phaseId, const RawData& buf)
{
    if (!m_named) {
        m_named = true;
        int n = phaseId < 0 ? 0 : phaseId;
        // With 3 as the last number, phase 2 becomes 4 while phase 7 stays 7; a negative phase
        // starts from 0.
        if (n <= m_lastNumber)
            n = m_lastNumber + 1;
        m_lastNumber = n;
        InstrumentLocker lock(__FILE__, __LINE__);
        m_fileName = project ? project->GetRawFileName(m_taskId, m_measureId, n).GetFullPath() : wxString();
        m_impl->loggedThisStretch = false;
    }
    // Registered before posting, so a wait that follows cannot miss the job and IAmReady cannot
    // come first.
    m_impl->writeSync.NeedSync(kWriteWaitMs);
    const wxString name = m_fileName;
    const std::uint8_t* data = buf.data;
    const std::size_t length = buf.count & ~3u;
    boost::asio::post(m_impl->io, [this, name, data, length] {
        WriteJob(name, data, length);
        // Relies on WriteJob catching what the write throws: an exception that got out would skip
        // this call and leave the waiters without it.
        m_impl->writeSync.IAmReady();
    });
}

void RawFileWriter::EndBuffer() { m_impl->writeSync.WaitUntilAllAreReady(); }

void RawFileWriter::Close()
{
    m_impl->writeSync.WaitUntilAllAreReady();
    m_named = false;
    if (m_file) {
        errno = 0;
        // fclose writes out what is still buffered, so it can fail after every fwrite succeeded.
        // The stream is gone either way, hence the pointer is cleared in both cases.
        if (std::fclose(m_file) != 0)
            ReportFailure("Write raw file error: close failed " + m_fileName + "\n", m_fileName, errno);
        m_file = nullptr;
    }
}

void RawFileWriter::ReportFailure(const wxString& text, const wxString& fileName, int sysErrno)
{
    // One line per kind of fault however many buffers meet it; the fault
    // stops the measuring run at the end of the measure.
    NoteCardWriteFailure(0, sysErrno, ProjectFolderOf(fileName), wxString(text).Trim().utf8_str());
    ++m_impl->failures;
    // The stream goes on and every buffer tries again; the log gets one entry per stretch.
    if (!m_impl->loggedThisStretch.exchange(true))
        Log::Add(kLogSourceReceiver, wxString(), wxString(text).Trim(), fileName);
}

void RawFileWriter::WriteJob(const wxString& name, const std::uint8_t* data, std::size_t length)
{
    try {
        // After a failed open m_file stays null, so the next buffer tries again and the file then
        // starts with that buffer. An empty name, as without a project, is reported as a failed
        // open.
        if (!m_file) {
            errno = 0;
            if (!name.empty())
                m_file = std::fopen(name.utf8_str(), "wb");
            if (!m_file)
                ReportFailure("****Analyzer: Failed to create file " + name + "\n", name, errno);
        }
        if (!m_file)
            return;
        errno = 0;
        const std::size_t written = std::fwrite(data, 1, length, m_file);
        if (written != length)
            ReportFailure(wxString::Format("Write raw file error: result wrong %zu expected %zu \n", written, length),
                          name, errno);
    } catch (const std::exception& e) {
        ReportFailure(wxString("Write raw file error:") + e.what() + "\n", name, 0);
    } catch (...) {
        ReportFailure("Write raw file error: Unknown error\n", name, 0);
    }
}

bool RawFileWriter::WritePhaseListFile(Project* project, int taskId, int measureId,
                                       const std::function<void(std::FILE*)>& write)
{
    wxString name;
    {
        // Held just while the name is made, not during the file access below.
        InstrumentLocker lock(__FILE__, __LINE__);
        if (project)
            name = project->GetTextFileName(taskId, measureId).GetFullPath();
    }
    errno = 0;
    std::FILE* f = name.empty() ? nullptr : std::fopen(name.utf8_str(), "w");
    if (!f) {
        NoteCardWriteFailure(0, errno, ProjectFolderOf(name),
                             ("**** PhaseAnalyzer: Failed to create file " + std::string(name.utf8_str())).c_str());
        return false;
    }
    write(f);
    errno = 0;
    // The error flag is read before fclose ends the stream; fclose stands first in the test below
    // so that the file is closed even when writing failed.
    const bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed) {
        NoteCardWriteFailure(0, errno, ProjectFolderOf(name),
                             ("**** PhaseAnalyzer: Failed to write file " + std::string(name.utf8_str())).c_str());
        return false;
    }
    return true;
}

} // namespace korvalin
