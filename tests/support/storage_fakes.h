#ifndef KORVALIN_TESTS_SUPPORT_STORAGE_FAKES_H
#define KORVALIN_TESTS_SUPPORT_STORAGE_FAKES_H

// Stand-ins for the measure manager and the user interface that the storage
// calls upward: they record what they were asked and answer from a script.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/upcalls.h"

namespace korvalin::test {

class FakeMeasureManager : public MeasureManagerCalls {
public:
    void MakeProjectActive() override { ++projectActivations; }
    void MakeTaskActive(int id) override { tasks.push_back(id); }
    void MakeStationActive(int id) override { stations.push_back(id); }

    int projectActivations = 0;
    std::vector<int> tasks;
    std::vector<int> stations;
};

// Answers dialogs in the order scripted. When the script runs out the test
// fails and the answer leads the card check to its end (No, Cancel, then Yes
// to the shutdown question), so a wrong path cannot loop for ever.
class FakeUserInterface : public UserInterfaceCalls {
public:
    struct Shown {
        std::string message;
        std::string caption;
        long style;
        int width;
    };

    void Answer(std::initializer_list<int> answers) { m_answers.insert(m_answers.end(), answers); }

    int ShowDialog(wxWindow*, const wxString& message, const wxString& caption, long style, int width) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        shown.push_back(Shown{message.ToStdString(), caption.ToStdString(), style, width});
        if (m_answers.empty()) {
            ADD_FAILURE() << "unscripted dialog: " << message.ToStdString();
            if (style == DIALOG_YES_NO_QUESTION)
                return DIALOG_ID_YES;
            if (style & wxCANCEL)
                return DIALOG_ID_CANCEL;
            return (style & wxYES_NO) ? DIALOG_ID_NO : DIALOG_ID_OK;
        }
        const int a = m_answers.front();
        m_answers.pop_front();
        return a;
    }

    void PulseProgress(const wxString& text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pulses.push_back(text.ToStdString());
    }

    std::vector<std::string> Messages() const
    {
        std::vector<std::string> m;
        for (const Shown& s : shown)
            m.push_back(s.message);
        return m;
    }
    size_t AnswersLeft() const { return m_answers.size(); }

    std::vector<Shown> shown;
    std::vector<std::string> pulses;

private:
    std::mutex m_mutex;
    std::deque<int> m_answers;
};

} // namespace korvalin::test

#endif
