#ifndef KORVALIN_DEVICES_CHANNEL_H
#define KORVALIN_DEVICES_CHANNEL_H

// One measuring input or output with the ranges it can work in: the common
// base of the receiver's converter channels and of the transmitter. It
// remembers the range in use for the current phase and the one chosen for the
// next, runs the per-channel part of auto-ranging (the receiver drives it phase
// by phase, the analyzer feeds it the peak codes of each auto-range phase), and
// keeps a short history of per-phase records for the pages. Used from the
// measuring and analyzer threads under the phase-objects lock; no lock inside.

#include "acqbase/phase.h"
#include "acqbase/phase_info.h"
#include "devices/adc1256_range.h"
#include "devices/measure_views.h"
#include "hw/device.h"

#include <wx/string.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace korvalin {

class ChannelSetup; // one dipole of a measure, owned by the measurement subsystem

struct ChannelSlot {
    int index = -1;
    const ChannelSetup* setup = nullptr;
    std::uint8_t swapped = 0;
    std::uint8_t flag = 0;
};

struct ChannelRangeRecord {
    Adc1256Range range{0, -1, Scale()};
    int datapointId = -1;
};

// What a phase record keeps of a channel's range, and the range rebuilt
// from it (its code window from the id, its scale as recorded).
PhaseRangeRecord ToPhaseRange(const ChannelRangeRecord& r);
ChannelRangeRecord FromPhaseRange(const PhaseRangeRecord& r);

// One phase as the channel saw it.
struct ChannelHistoryRecord {
    int markId = -1;
    int phaseType = 0;
    int rangeId = -1;
    std::int32_t minCode = 0;
    std::int32_t maxCode = 0;
    double value = 0.0;
};

// Ranges in insertion order; an owning list deletes its ranges.
class RangeList {
public:
    explicit RangeList(bool owns) : m_owns(owns) {}
    ~RangeList() { Clear(); }
    RangeList(const RangeList&) = delete;
    RangeList& operator=(const RangeList&) = delete;
    void Append(Range* r) { m_items.push_back(r); }
    void Clear();
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    Range* operator[](size_t i) const { return m_items[i]; }
    Range* back() const { return m_items.empty() ? nullptr : m_items.back(); }
    std::vector<Range*>::const_iterator begin() const { return m_items.begin(); }
    std::vector<Range*>::const_iterator end() const { return m_items.end(); }

private:
    bool m_owns;
    std::vector<Range*> m_items;
};

enum RangeMode { kRangeModeOpen = 0, kRangeModeSettled = 1, kRangeModeLocked = 2 };

// Record filled by FillInfo: the channel and its range for the info pages,
// and, from the transmitter, one value of the result records.
struct ChannelInfo {
    int channel = -1;
    int rangeId = -1;
    int index = 0;
    int dataType = 0;
    double value = 0.0;
    double sdev = 0.0;
    int adValue = 0;
    int adRange = 0;
    int status = 0;
};

class Channel : public Device, public Phase {
public:
    Channel(int channelNo, const wchar_t* name, int historyLimit);
    ~Channel() override;

    virtual bool IsOutput() const { return false; }
    virtual Range* GetCurrentRange() const { return m_pRange; }
    virtual int GetDefaultRangeId() const { return -1; }
    virtual int GetStartRangeId() const { return GetDefaultRangeId(); }
    virtual int GetIdleRangeId() const { return GetDefaultRangeId(); }
    // Fills info for a data type and index; true when it wrote a value.
    virtual bool FillInfo(int dataType, int index, ChannelInfo& info) const;
    virtual wxString GetChannelText() const;
    virtual void SetRangeId(int id, bool lock, bool clearOnMiss);
    virtual bool ApplyRange(int phaseId);

    // flags: 4 joins the active list, 2 makes it the preferred range. The
    // channel owns every range added.
    void AddRange(Range* pRange, int flags);
    int GetNumberOfRanges(bool active) const;
    Range* GetRange(unsigned index) const;
    Range* FindRange(int id) const;
    Range* FindRangeFor(double value) const;
    int GetRangeId() const { return selectedRangeId; }
    int GetDatapointId() const;
    void SetChannelSlot(const ChannelSlot& s) { slot = s; }
    const ChannelSlot& GetChannelSlot() const { return slot; }
    void SetRangeMode(int mode, bool force);
    int GetRangeMode() const { return rangeMode; }
    void SetNextRange(Range* r, bool lock, bool applyNow);
    Range* GetNextRange() const { return nextRange; }
    void MarkMaxValue(int markId, int phaseType, int code1, int code2);
    void StartAutoRange(int markId);
    void RestartAutoRange(int markId);
    bool IsAutoRanging() const;
    bool IsRangeChangePending() const;
    ChannelRangeRecord MakeRangeRecord() const;
    void CalibrateRanges(CalibrationReport& report);
    void GetHistory(std::list<ChannelHistoryRecord>& out) const { out = history; }
    void AddHistory(const ChannelHistoryRecord& r);
    void ClearHistory() { history.clear(); }
    static void PrintRangeId(int id);

    int GetChannelNo() const { return channelNo; }
    bool IsInUse() const { return inUse; }
    void SetInUse(bool on) { inUse = on; }
    int GetPreferredRangeId() const { return preferredRangeId; }
    int GetPhaseId() const { return phaseId; }
    const RangeList& ActiveRanges() const { return activeRanges; }
    const RangeList& AllRanges() const { return allRanges; }

protected:
    int channelNo;
    RangeList activeRanges{false};
    RangeList allRanges{true};
    Range* m_pRange = nullptr;
    Range* nextRange = nullptr;
    ChannelSlot slot;
    std::int32_t minCode = 0x7FFFFFFF;
    std::int32_t maxCode = INT32_MIN;
    int rangeMode = kRangeModeOpen;
    int selectedRangeId = -1;
    int phaseId = -1;
    int preferredRangeId = -1;
    bool inUse = false;
    std::list<ChannelHistoryRecord> history;
    int historyLimit;
};

class InputChannel : public Channel {
public:
    using Channel::Channel;
};

class OutputChannel : public Channel {
public:
    using Channel::Channel;
    bool IsOutput() const override { return true; }
};

} // namespace korvalin

#endif
