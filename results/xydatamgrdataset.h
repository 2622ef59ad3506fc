#ifndef KORVALIN_RESULTS_XYDATAMGRDATASET_H
#define KORVALIN_RESULTS_XYDATAMGRDATASET_H

// A chart dataset fed from a data manager's records. The manager owns it;
// its series change only when UpdateDataSeries rebuilds them (on the
// user-interface thread, without the manager's lock held).

#include "results/dataset.h"

namespace korvalin {

class DataMgr;

// Value limits of one kind of value.
struct ValueRange {
    // Reset values: the largest double and the smallest positive normal one,
    // so that the first value taken sets both.
    static constexpr double kResetMin = 1.7976931348623157e308;
    static constexpr double kResetMax = 2.2250738585072014e-308;

    void Reset()
    {
        minimum = kResetMin;
        maximum = kResetMax;
    }
    void Take(double v)
    {
        if (v < minimum)
            minimum = v;
        if (v > maximum)
            maximum = v;
    }

    double minimum = kResetMin;
    double maximum = kResetMax;
};

class XYDataMgrDataset : public chart::XYDataset {
public:
    explicit XYDataMgrDataset(DataMgr* owner) : m_owner(owner) {}

    virtual void UpdateDataSeries() = 0;
    // Empties the dataset without a change notice.
    virtual void clear() {}

protected:
    DataMgr* m_owner;
};

// 10 to the power floor(log10 x) and ceil(log10 x); 0.1 stands in for x <= 0.
double LowerDecade(double x);
double UpperDecade(double x);

} // namespace korvalin

#endif
