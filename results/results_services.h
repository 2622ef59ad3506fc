#ifndef KORVALIN_RESULTS_RESULTS_SERVICES_H
#define KORVALIN_RESULTS_RESULTS_SERVICES_H

// The results' answers to the storage, installed at start-up (and by tests
// that run the same set-up): the program's one data manager receives the
// datapoints, values and positions the task storage writes.

namespace korvalin {

void InstallResultsServices();
void RemoveResultsServices();

} // namespace korvalin

#endif
