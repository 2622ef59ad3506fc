#ifndef KORVALIN_ACQUISITION_ACQUISITION_SERVICES_H
#define KORVALIN_ACQUISITION_ACQUISITION_SERVICES_H

// The links between the receiver, the multimeter and the acquisition threads,
// installed in one step at start-up (and by tests that run the same set-up):
// the receiver drives the acquisition and analyzer threads, its multimeter
// requests go to the multimeter thread, whose readings go to the analyzer,
// and every project re-analyses raw sample files with the file traverser.

namespace korvalin {

void InstallAcquisitionServices();
// Takes the links away again (shut-down, tests).
void RemoveAcquisitionServices();

} // namespace korvalin

#endif
