#ifndef KORVALIN_DEVICES_RANGE_H
#define KORVALIN_DEVICES_RANGE_H

// One working range of a channel: an input range of a receiver converter or a
// current range of the transmitter. It converts between 24-bit converter codes
// and physical values, knows the window of codes that count as in range, holds
// the auto-ranging state of the channel, and keeps its calibration under
// configuration keys per channel and range id. Ranges are copied by value into
// the records of a measure, so a range holds no pointers.

#include "core/utils.h"

#include <wx/string.h>

#include <cstdint>
#include <string>

namespace korvalin {

class Project;
class Task;

enum RangeState {
    kRangeNotTested = 0,
    kRangeTestedOK = 1,
    kRangeTestedAccept = 2,
    kRangeTestedOFR = 3,
    kRangeAssumedOFR = 4,
};

// What a calibration run reports back to the page that started it. Nothing is
// done without a task; the project is the one the task's values are stored in.
struct CalibrationReport {
    Task* task = nullptr;
    Project* project = nullptr;
    std::string failures;
    std::string summary;
    std::string points;
};

class Range {
public:
    Range(int channelId, std::uint8_t kind);
    virtual ~Range() = default;
    Range(const Range&) = default;
    Range& operator=(const Range&) = default;

    // Full scale in physical units.
    virtual double GetFsr() const = 0;
    virtual std::string Dump() const;
    // Code window and nominal scale from the range id.
    virtual void ResetConfig() = 0;
    // Configuration root of the range kind ("/Receiver" for converter ranges).
    virtual wxString GetConfigBasePath() const = 0;

    double ToPhysical(double x, bool raw = false) const { return scale.ToPhysical(x, raw); }
    double CodeToPhysical(int code, bool raw = false) const { return scale.ToPhysical(code, raw); }
    int PhysicalToCode(double v, bool raw = false) const { return scale.ToRaw(v, raw); }
    bool IsOutside(int code) const { return code < codeLo || code > codeHi; }
    bool Holds(double v) const;
    // Auto-ranging test of a value; may mark the range assumed out of range.
    bool Accepts(double v);

    static const char* GetStateName(int state);
    int GetState() const { return state; }
    void SetState(int s) { state = s; }

    wxString GetConfigKey(const wxString& key) const;
    void ReadCalibration();
    bool WriteCalibration() const;
    // Fits the range's scale to the reference values stored in the report's task.
    void Calibrate(CalibrationReport& report);

    std::uint8_t GetKind() const { return kind; }
    void SetKind(std::uint8_t k) { kind = k; }
    int GetChannelId() const { return channelId; }
    int GetId() const { return rangeId; }
    const Scale& GetScale() const { return scale; }
    void SetScale(const Scale& s) { scale = s; }
    std::int32_t GetCodeLo() const { return codeLo; }
    std::int32_t GetCodeHi() const { return codeHi; }

protected:
    std::uint8_t kind;
    int channelId;
    Scale scale;
    std::int32_t codeLo = 0;
    std::int32_t codeHi = 0;
    int rangeId = -1;
    std::uint8_t flag = 0;
    int state = kRangeNotTested;
};

} // namespace korvalin

#endif
