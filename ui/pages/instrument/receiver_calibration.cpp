/*
 * Runs a receiver calibration in steps that share state through the object: Run snapshots ranges
 * and channels, fits, and keeps the report and project folder; then either Save or Discard
 * finishes the job. Save uses the kept report and folder, Discard the kept snapshot, so both
 * depend on a preceding Run. Each step takes its own locks and looks the receiver up again, since
 * no device pointer is kept between steps.
 */
#include "ui/pages/instrument/receiver_calibration.h"

#include "core/config.h"
#include "devices/channel.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/k7_receiver.h"
#include "devices/phase_objects.h"
#include "devices/receiver.h"
#include "storage/project.h"

#include <wx/log.h>

#include <cstdio>

namespace korvalin {

namespace {

constexpr int kConverterChannels = 14;

// A converter channel that exists and answered at start-up.
Channel* PresentChannel(Receiver& rx, int n)
{
    Channel* ch = rx.GetChannel(n);
    if (!ch)
        return nullptr;
    // Presence can only be asked of a K7Receiver; for other receivers an existing channel is
    // enough.
    if (auto* k7 = dynamic_cast<K7Receiver*>(&rx))
        return k7->IsPresent(n) ? ch : nullptr;
    return ch;
}

Receiver* FindReceiverLocked()
{
    PhaseObjects* po = PhaseObjects::Find();
    return po ? po->FindReceiver() : nullptr;
}

Range* FindInAllRanges(Channel& ch, int rangeId)
{
    for (Range* r : ch.AllRanges())
        if (r->GetId() == rangeId)
            return r;
    return nullptr;
}

} // namespace

wxString CalibrationReportPath(const wxString& projectDir, const wxDateTime& when)
{
    // Only the time's colons are replaced: the project folder is named as it is.
    wxString stamp = when.FormatISODate() + wxT("_") + when.FormatISOTime();
    // A time of 14:07:09 becomes 14_07_09. The folder is joined without adding a separator, so
    // projectDir has to end with one.
    stamp.Replace(wxT(":"), wxT("_"));
    return projectDir + wxT("calibration_") + stamp + wxT(".txt");
}

// Must run before the fit, which works on the same ranges; afterwards the earlier scales could no
// longer be read.
void ReceiverCalibration::Snapshot(Receiver& rx)
{
    m_ranges.clear();
    m_channels.clear();
    for (int n = 0; n < kConverterChannels; ++n) {
        Channel* ch = rx.GetChannel(n);
        if (!ch)
            continue;
        for (Range* r : ch->AllRanges())
            m_ranges.push_back({n, r->GetId(), r->GetScale()});
        const Range* current = ch->GetCurrentRange();
        // The range in use and the selected range id are recorded separately, with -1 when no
        // range is in use.
        m_channels.push_back({n, current ? current->GetId() : -1, ch->GetRangeId(), ch->GetRangeMode()});
    }
}

ReceiverCalibration::Outcome ReceiverCalibration::Run()
{
    // Results of an earlier run are dropped before the task check, so a run that ends with kNoTask
    // leaves no old snapshot for Discard to apply.
    m_report = CalibrationReport();
    m_projectDir.clear();
    m_ranges.clear();
    m_channels.clear();
    InstrumentLocker instrument(__FILE__, __LINE__);
    Instrument* in = Instrument::Find();
    Task* task = in ? in->GetTask() : nullptr;
    if (!task)
        return kNoTask;
    Project* project = in->GetProject();
    m_report.task = task;
    m_report.project = project;
    {
        POLocker po(__FILE__, __LINE__);
        if (Receiver* rx = FindReceiverLocked()) {
            Snapshot(*rx);
            rx->CalibrateRanges(m_report);
        }
    }
    if (project)
        m_projectDir = project->GetDirectoryPath();
    // The task and project may change once the lock is gone.
    m_report.task = nullptr;
    // CalibrateRanges needed both pointers, but the report outlives the instrument lock, so only
    // its texts stay usable.
    m_report.project = nullptr;
    return kCalibrated;
}

wxString ReceiverCalibration::ShownText() const
{
    return wxString::FromUTF8(m_report.failures + m_report.summary);
}

ReceiverCalibration::SaveResult ReceiverCalibration::Save(const wxDateTime& when)
{
    SaveResult result;
    result.reportPath = CalibrationReportPath(m_projectDir, when);
    if (FILE* f = std::fopen(result.reportPath.utf8_str().data(), "wb")) {
        // The second write is skipped when the first one falls short.
        const bool wrote = std::fwrite(m_report.summary.data(), 1, m_report.summary.size(), f) ==
                               m_report.summary.size() &&
                           std::fwrite(m_report.points.data(), 1, m_report.points.size(), f) == m_report.points.size();
        // fclose stands first so that the file is closed even after a failed write. Its result
        // counts too, because buffered data may only reach the disk on closing.
        result.reportWritten = (std::fclose(f) == 0) && wrote;
    }
    if (!result.reportWritten)
        wxLogDebug("**** Calibration: Failed to create file %s", result.reportPath);

    result.rangesWritten = true;
    for (int n = 0; n < kConverterChannels; ++n) {
        // The lock is taken anew for each channel and released in between, so the receiver must be
        // found again every time.
        POLocker po(__FILE__, __LINE__);
        Receiver* rx = FindReceiverLocked();
        Channel* ch = rx ? PresentChannel(*rx, n) : nullptr;
        if (!ch)
            continue;
        // A failed range clears the flag but does not stop the loop; the remaining ranges are
        // still written.
        for (Range* r : ch->AllRanges())
            if (!r->WriteCalibration())
                result.rangesWritten = false;
    }
    ConfigLock lock;
    result.flushed = lock.IsOk() && FlushConfig(lock);
    return result;
}

void ReceiverCalibration::Discard()
{
    POLocker po(__FILE__, __LINE__);
    Receiver* rx = FindReceiverLocked();
    if (!rx)
        return;
    for (const RangeState& s : m_ranges) {
        Channel* ch = rx->GetChannel(s.channel);
        if (Range* r = ch ? FindInAllRanges(*ch, s.rangeId) : nullptr)
            r->SetScale(s.scale);
    }
    for (const ChannelState& s : m_channels) {
        Channel* ch = rx->GetChannel(s.channel);
        if (!ch)
            continue;
        const Range* current = ch->GetCurrentRange();
        const int currentId = current ? current->GetId() : -1;
        // The range is set only if one was in use and it differs now: with 2 recorded and 3
        // current, 2 is set again. With -1 recorded, only the mode is restored.
        if (s.currentRangeId != -1 && currentId != s.currentRangeId)
            ch->SetRangeId(s.currentRangeId, s.mode == kRangeModeLocked, true);
        ch->SetRangeMode(s.mode, true);
    }
}

} // namespace korvalin
