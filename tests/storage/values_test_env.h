#ifndef KORVALIN_TESTS_STORAGE_VALUES_TEST_ENV_H
#define KORVALIN_TESTS_STORAGE_VALUES_TEST_ENV_H

// A task with a spread of electrodes on a line, a station and a protocol of
// datapoints, with a data manager that records what it is told.

#include "support/fake_values.h"
#include "task_test_env.h"

namespace korvalin::test {

class ValuesTest : public TaskStorageTest {
protected:
    void SetUp() override
    {
        TaskStorageTest::SetUp();
        // The base fixture restores the originals at its TearDown.
        g_taskObjectFactorySeam.Set(&m_values);
        g_dataMgrSeam.Set(&m_updates);
        for (int id = 0; id < 8; ++id)
            m_values.layout[id] = GridPoint(id, 0, 0);
        Task t;
        t.SetName(wxT("Line"));
        m_taskId = m_project->InsertTask(t, true);
        m_task = std::make_unique<Task>(m_project.get(), m_taskId);
        m_spread = static_cast<FakeRoleSpread*>(m_task->GetSpread());
        m_instrument.currentSpread = m_spread;
        MoveToStation(0);
        m_protocol = static_cast<FakeDatapointProtocol*>(m_task->GetProtocol());
    }

    void MoveToStation(double x)
    {
        const int id = m_project->InsertStation(m_taskId, -1, GridPoint(x, 0, 0));
        m_task->UpdateStation(id);
    }

    // A, B current dipole and M, N potential dipole on channel ch.
    static std::vector<Dipole> Quad(int a, int b, int m, int n, int ch = 1)
    {
        return {MakeDipole(a, USAGE_A, b, USAGE_B), MakeDipole(m, USAGE_M, n, USAGE_N, ch)};
    }

    std::string Db() const { return DbPath("p1"); }

    FakeValuesFactory m_values;
    FakeUpdatingDataMgr m_updates;
    int m_taskId = -1;
    std::unique_ptr<Task> m_task;
    FakeRoleSpread* m_spread = nullptr;
    FakeDatapointProtocol* m_protocol = nullptr;
};

} // namespace korvalin::test

#endif
