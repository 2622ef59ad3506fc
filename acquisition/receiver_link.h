#ifndef KORVALIN_ACQUISITION_RECEIVER_LINK_H
#define KORVALIN_ACQUISITION_RECEIVER_LINK_H

// Lets the receiver drive the acquisition and analyzer threads: installs the
// receiver's AcquisitionControl over Acq and Analyzer (start-up, after the
// threads are connected). Uninstall with InstallReceiverLink(false).

namespace korvalin {

void InstallReceiverLink(bool on = true);

} // namespace korvalin

#endif
