#ifndef KORVALIN_ACQUISITION_BASE_BACKGROUND_REMOVAL_H
#define KORVALIN_ACQUISITION_BASE_BACKGROUND_REMOVAL_H

// Background (drift) removal of the full-duty IP mode: block readings of each
// channel, tagged with the transmitter polarity, are fitted per channel with a
// straight line or, where the line misses, an exponential with an offset; the
// fitted background over each Signal's interval then becomes that Signal's
// compensation. Raw converter counts throughout; times are sample indices of
// the measure. One object per phase analyzer, used by its thread only.

#include "acqbase/signal.h"

#include <functional>
#include <vector>

namespace korvalin {

class BackgroundRemoval {
public:
    static constexpr int kChannels = kSignalChannels;
    // Selector of LinearRegression that asks for the line through all readings.
    static constexpr int kAllReadingsLine = -101;

    struct Reading {
        double t;
        double value;
        int polarity;
    };

    struct Channel {
        std::vector<Reading> readings;
        int numberOfSamples = 0;
        double sum_x = 0.0;
        double minValue = 0.0, maxValue = 0.0;
        double tFirst = 1.0, tLast = 1.0;
        double minSpacing = 1.0;
        std::vector<int> runStarts;
        int runCount = 0;
        double t0 = 1.0;
        double timeScale = 1.0;
        std::vector<double> times;
        double sum_t = 0.0, sum_t2 = 0.0, sum_tx = 0.0;
        double meanValue = 0.0;
        double meanPos = 0.0, meanZero = 0.0, meanNeg = 0.0;
        std::vector<double> runMeans;
        double threshold = 1e-6;
        double limit = 0.0;
        double tauStart = 1.0, tauEnd = 1.0;
        int fitCount = 0;
        double slopeAll = 0.0, interceptAll = 0.0;
        double slopePol = 0.0, interceptPol = 0.0;
        double valueSign = 1.0, valueOffset = 0.0;
        double margin = 0.0;
        std::vector<double> values;
        std::vector<double> runOffsets;
        double sum_log = 0.0, sum_tlog = 0.0;
        double A = 0.0, B = 0.0, C = 0.0;
        double residual = 0.0;
        double p = 0.0;
        double nA = 0.0, nB = 0.0, nC = 0.0;
        double bestA = 0.0, bestB = 0.0, bestC = 0.0;
        double bestResidual = -1.0;
        int iterations = 0;
        int model = -1;
        double channelResidual = 0.0;
    };

    BackgroundRemoval();

    // The owner's progress notification, called once per channel while
    // fitting and once per Signal and channel while compensating.
    void SetSignalSequencer(std::function<void()> f) { m_signalSequencer = std::move(f); }

    void ResetAll();
    void AddReading(int channel, double value, int blockLength, int polarity);
    void AddReading_internal(int channel, double t, double value, int polarity);
    void Process(int tStart, int tEnd, double sampleRateHz);
    void EstimateCompensationLevel(const SumSignal& sum, SignalStatistics levels[kChannels]);
    void ApplyCompensation(SumSignal& sum, const SignalStatistics levels[kChannels]);
    double EvaluateBackground(int channel, double t1, double t2) const;
    double EvaluateBackgroundChecked(int channel, int t1, int t2) const;
    void ResetChannel(int channel, bool keepResults);
    int ProcessChannel(int channel, int selector, bool lineOnly, double tStart, double tEnd, double sampleRateHz);

    // Fitting steps, in the order ProcessChannel uses them.
    void FinalizeReading(int channel);
    double LinearRegression(int channel, int selector);
    void NormalizeForExponential(int channel);
    void CalculateInitialValuesForNewton_step1(int channel);
    void CalculateInitialExponential(int channel);
    void RefineExponentialOffset(int channel, int selector);
    void EvaluateExponentialFit(int channel, int selector);
    double MeanModelOverPolarity(int channel, int selector) const;
    void StartNewton(int channel, int selector);
    int ExponentialNewtonRaphson_iterations(int channel, int& counter, bool finalOnly, int selector);
    int ExponentialNewtonRaphson(int channel, int selector);

    // Time constant in seconds of a channel's exponential model.
    double TimeConstantSec(int channel, double sampleRateHz) const;

    int currentSample = 0;
    double pMin = 0.0, pMax = 0.0, pStart = 0.0;
    double lowest95 = 0.0, highest95 = 0.0;
    Channel channels[kChannels];

private:
    bool IsSelected(const Channel& c, int run, int selector) const;
    template <class F>
    void ForSelected(const Channel& c, int selector, F f) const;
    double Transformed(const Channel& c, size_t i) const { return c.valueSign * c.readings[i].value + c.valueOffset; }
    void StepCorrectedSums(int channel);
    void CapAmplitude(const Channel& c, double& a, double b) const;
    double PolarityMatchedOffset(int channel, int selector, double a, double b, double cOffset) const;
    void SignalSequencer() const
    {
        if (m_signalSequencer)
            m_signalSequencer();
    }

    std::function<void()> m_signalSequencer;
};

} // namespace korvalin

#endif
