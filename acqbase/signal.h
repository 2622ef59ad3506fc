#ifndef KORVALIN_ACQUISITION_BASE_SIGNAL_H
#define KORVALIN_ACQUISITION_BASE_SIGNAL_H

// Stacking records of the phase analysis. A Signal holds, for one phase or one
// IP window, one accumulator per receiver channel that sums whole powerline
// periods of raw converter counts; a SumSignal collects Signals by pointer and
// combines one channel of them by a stacking pattern that follows the
// transmitter's polarity sequence. Everything is in raw counts; each record
// belongs to one thread and takes no locks.

#include "acqbase/interpolation.h"

#include <wx/string.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <list>
#include <memory>
#include <vector>

namespace korvalin {

constexpr int kSignalChannels = 14;
// Saturation limits of the phase signals: 95 % of the 24-bit full scale.
constexpr int kSignalLowLimit = -7969177;
constexpr int kSignalHighLimit = 7969176;

// One channel of one Signal. Period sums are 64-bit: a near-full-scale
// channel at the highest converter rates sums up to 600 samples of 2^23 per
// 50 Hz period, beyond any 32-bit total.
class ChannelAccumulator {
public:
    // The extremes before a second period has completed.
    static constexpr int64_t kNoMin = std::numeric_limits<int64_t>::max();
    static constexpr int64_t kNoMax = std::numeric_limits<int64_t>::min();

    ChannelAccumulator() = default;
    explicit ChannelAccumulator(int samplesPerPeriod_) : samplesPerPeriod(samplesPerPeriod_), countdown(samplesPerPeriod_) {}

    void Reset();

    // One raw sample; the first period of a Signal is kept out of the
    // extremes, it may still hold the settling of a switch.
    void Add(int32_t v, int32_t lowLimit, int32_t highLimit)
    {
        if (v < lowLimit || v > highLimit)
            outOfRange = 1;
        partialSum += v;
        if (--countdown == 0)
            ClosePeriod();
    }

    void AddPeriod(int64_t periodSum)
    {
        sum += periodSum;
        periods += 1;
    }

    int64_t GetScaledN() const { return static_cast<int64_t>(periods) * samplesPerPeriod; }
    double GetMean() const;
    double GetCompensatedMean() const;
    void SetCompensation(double value)
    {
        compensation = value;
        compensated = true;
    }
    bool HasExtremes() const { return minPeriodSum <= maxPeriodSum; }

    // Adds (or subtracts) the other's periods into this one; per-polarity
    // totals of the transmitter monitor are built this way.
    void Merge(const ChannelAccumulator& other, bool add);

    void Dump() const;
    wxString ToString() const;

    int64_t sum = 0;
    double compensation = 0.0;
    int32_t periods = 0;
    int64_t minPeriodSum = kNoMin;
    int64_t maxPeriodSum = kNoMax;
    uint8_t outOfRange = 0;
    int64_t partialSum = 0;
    int32_t samplesPerPeriod = 1;
    int32_t countdown = 1;
    int64_t lastPeriodSum = 0;
    bool compensated = false;

private:
    void ClosePeriod();
};

struct SignalStatistics {
    RunningStats stats;
    int groups = 0;
};

// One phase or one IP window of a measure: a plain record, copied as it is
// into arrays and the background store.
class Signal {
public:
    Signal() = default;
    Signal(int dataType_, int id_, int lowLimit_, int highLimit_, int polarityFrom_, int polarityTo_)
        : id(id_), dataType(dataType_), lowLimit(lowLimit_), highLimit(highLimit_), polarityFrom(polarityFrom_),
          polarityTo(polarityTo_)
    {
    }

    void ResetChannels(int samplesPerPeriod);
    void AddSample(int channel, int32_t v) { channels[channel].Add(v, lowLimit, highLimit); }
    // Values of these kinds still carry the range's calibration offset.
    bool IsOffsetFree() const;
    SignalStatistics GetStatistics(int channel) const;
    int GetWindowId() const { return windowId; }
    double Centre() const { return startSample + sampleCount * 0.5; }

    void Dump() const;
    wxString ToString() const;

    int id = 0;
    int windowId = 0;
    int dataType = 0;
    int phaseType = 0;
    int startSample = 0;
    int sampleCount = 0;
    int lowLimit = 0;
    int highLimit = 0;
    int m_polarity = 0;
    double duration = 0.0;
    int polarityFrom = 0;
    int polarityTo = 0;
    ChannelAccumulator channels[kSignalChannels];
};

// Whether values of this data type carry no calibration offset.
bool IsOffsetFreeDataType(int dataType);

// Signals that together make one result, in the order they were added. It does
// not own them; DeleteSignals is the one operation that deletes them.
class SumSignal {
public:
    SumSignal() = default;
    explicit SumSignal(int dataType_, int windowId_ = 0) : dataType(dataType_), windowId(windowId_) {}

    void AddSignal(Signal* pSignal, int pol);
    SignalStatistics GetStatistics(int channel, int pattern, double reference) const;
    int GetN(int channel) const;
    double GetAverageMean(int channel) const;
    bool IsOutOfRange(int channel) const;
    void GetSampleRange(int& first, int& last) const;
    bool IsOffsetFree() const { return IsOffsetFreeDataType(dataType); }
    int GetWindowId() const { return windowId; }
    void Clear() { signals.clear(); }
    void DeleteSignals();
    size_t GetCount() const { return signals.size(); }

    void Dump() const;
    wxString ToString() const;

    std::vector<Signal*> signals;
    int dataType = 0;
    int windowId = 0;
};

// Owning arrays: adding copies the record, copying the array copies every
// record, removing deletes it.
template <class T, class Names>
class OwningArray {
public:
    OwningArray() = default;
    OwningArray(const OwningArray& o) { *this = o; }
    OwningArray& operator=(const OwningArray& o)
    {
        if (this != &o) {
            m_items.clear();
            for (const auto& p : o.m_items)
                m_items.push_back(std::make_unique<T>(*p));
        }
        return *this;
    }

    void Add(const T& item) { m_items.push_back(std::make_unique<T>(item)); }
    size_t GetCount() const { return m_items.size(); }
    T& Item(size_t i) { return *m_items[i]; }
    const T& Item(size_t i) const { return *m_items[i]; }
    T& operator[](size_t i) { return *m_items[i]; }
    const T& operator[](size_t i) const { return *m_items[i]; }
    void RemoveAt(size_t index);
    void Clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<T>> m_items;
};

struct SignalArrayNames {
    static const char* BadIndex() { return "bad index in SignalArray::RemoveAt()"; }
};
struct SumSignalArrayNames {
    static const char* BadIndex() { return "bad index in SumSignalArray::RemoveAt()"; }
};
void ReportBadIndex(const char* text);

template <class T, class Names>
void OwningArray<T, Names>::RemoveAt(size_t index)
{
    if (index >= m_items.size()) {
        ReportBadIndex(Names::BadIndex());
        return;
    }
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
}

using SignalArray = OwningArray<Signal, SignalArrayNames>;
using SumSignalArray = OwningArray<SumSignal, SumSignalArrayNames>;

// A list of pointers that may own what it points to; an owned node is
// disposed of when it is removed or the list is cleared.
template <class T, void (*Dispose)(T*)>
class PointerList {
public:
    using iterator = typename std::list<T*>::iterator;
    using const_iterator = typename std::list<T*>::const_iterator;

    PointerList() = default;
    PointerList(const PointerList&) = delete;
    PointerList& operator=(const PointerList&) = delete;
    ~PointerList() { Clear(); }

    void DeleteContents(bool owns) { m_owns = owns; }
    bool GetDeleteContents() const { return m_owns; }
    void Append(T* p) { m_items.push_back(p); }
    iterator Erase(iterator it)
    {
        if (m_owns)
            Dispose(*it);
        return m_items.erase(it);
    }
    void Clear()
    {
        if (m_owns)
            for (T* p : m_items)
                Dispose(p);
        m_items.clear();
    }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }

private:
    std::list<T*> m_items;
    bool m_owns = false;
};

void DisposeSignal(Signal* p);
// The SumSignal is emptied first: its Signals belong to someone else.
void DisposeSumSignal(SumSignal* p);

using SignalList = PointerList<Signal, &DisposeSignal>;
using SumSignalList = PointerList<SumSignal, &DisposeSumSignal>;

// Copies of the background (SPIP) Signals of a measure, oldest first.
class BackgroundSignals {
public:
    void Add(const Signal& s) { m_signals.push_back(s); }
    void Clear() { m_signals.clear(); }
    size_t GetCount() const { return m_signals.size(); }
    const Signal& operator[](size_t i) const { return m_signals[i]; }
    std::deque<Signal>::const_iterator begin() const { return m_signals.begin(); }
    std::deque<Signal>::const_iterator end() const { return m_signals.end(); }

private:
    std::deque<Signal> m_signals;
};

// Stores into every Signal of the target, per channel, minus the background
// interpolated at the Signal's centre between the background Signals. False,
// and nothing changed, with fewer than two background Signals.
bool CompensateDrift(const BackgroundSignals& background, SumSignal& target);

} // namespace korvalin

#endif
