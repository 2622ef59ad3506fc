#ifndef KORVALIN_ACQUISITION_RAW_FILE_WRITER_H
#define KORVALIN_ACQUISITION_RAW_FILE_WRITER_H

// The analyzer's raw sample files: every buffer analysed while raw saving is
// on is appended, unchanged, to the file of the current stretch (the data
// between the start of a measure, or a resumption after a pause, and the next
// pause, end or failure). One worker thread writes while the analyzer thread
// analyses the same buffers; the jobs of a run of buffers run in order, and
// the analyzer waits for them before the buffers go back to the acquisition.
// Closing a stretch waits for them first, so the worker and the analyzer
// never use the file at the same time.
//
// Files: <project>/RawData/<group>/TTTT-MMMMMM-NNN.raw, NNN the phase id at
// the stretch's start. A later stretch of the same measure never reuses a
// number: it takes the next free one, so no stretch empties another's file
// and the numbers stay in stream order.

#include <wx/string.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace korvalin {

class AcqSettings;
class Project;
struct RawData;

class RawFileWriter {
public:
    RawFileWriter();
    ~RawFileWriter(); // closes the file, stops the worker and joins it
    RawFileWriter(const RawFileWriter&) = delete;
    RawFileWriter& operator=(const RawFileWriter&) = delete;

    // The command-line switch "r" / "raw": raw files for every measure.
    static void SetSaveRawFiles(bool on);
    static bool GetSaveRawFiles();
    // Raw saving is on for a measure with the switch or its full-waveform setting.
    static bool IsRawSavingOn(const AcqSettings& settings);

    // A new measure: file numbering starts again.
    void NewMeasure(int taskId, int measureId);
    // Steps before the analysis of a buffer: names the stretch's file when
    // the stretch has none yet (under the instrument lock, in the project's
    // raw-data folder) and posts the write job behind those in flight. The
    // buffer stays untouched until EndBuffer.
    void BeginBuffer(Project* project, int phaseId, const RawData& buf);
    // After the analysis: waits until every posted job has finished.
    void EndBuffer();
    // Ends the stretch: waits for the jobs in flight, closes its file.
    void Close();

    bool IsOpen() const { return m_file != nullptr; }
    // The stretch has its file's name (BeginBuffer then needs no project).
    bool HasStretch() const { return m_named; }
    const wxString& GetFileName() const { return m_fileName; }
    // Failed opens and short or failed writes since the measure began. Each
    // is also noted as a fault of the data card (storage/card_failure.h).
    int GetFailureCount() const;

    // The phase list of a measure beside its raw files (mode "w"); write gets
    // the open file. False (reported on standard error) when it cannot be created.
    static bool WritePhaseListFile(Project* project, int taskId, int measureId,
                                   const std::function<void(std::FILE*)>& write);

private:
    struct Impl;
    void WriteJob(const wxString& name, const std::uint8_t* data, std::size_t length);
    void ReportFailure(const wxString& text, const wxString& fileName, int sysErrno);

    std::unique_ptr<Impl> m_impl;
    std::FILE* m_file = nullptr;
    wxString m_fileName;
    int m_taskId = -1;
    int m_measureId = -1;
    int m_lastNumber = -1; // highest file number this measure has used
    bool m_named = false;  // the stretch has its file's name (analyzer's side)
};

} // namespace korvalin

#endif
