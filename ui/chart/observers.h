#ifndef KORVALIN_UI_CHART_OBSERVERS_H
#define KORVALIN_UI_CHART_OBSERVERS_H

// The observers of a plot or chart: not owned, each told once, and free to
// leave the list while they are told.

#include <algorithm>
#include <vector>

namespace korvalin::chart {

template <class Observer>
class ObserverList {
public:
    void Add(Observer* observer)
    {
        if (observer && std::find(m_list.begin(), m_list.end(), observer) == m_list.end())
            m_list.push_back(observer);
    }
    void Remove(Observer* observer) { m_list.erase(std::remove(m_list.begin(), m_list.end(), observer), m_list.end()); }

    template <class Tell>
    void Notify(Tell tell)
    {
        const std::vector<Observer*> observers = m_list;
        for (Observer* o : observers)
            if (std::find(m_list.begin(), m_list.end(), o) != m_list.end())
                tell(o);
    }

private:
    std::vector<Observer*> m_list;
};

} // namespace korvalin::chart

#endif
