#ifndef KORVALIN_STORAGE_RAW_FILE_COLLECTOR_H
#define KORVALIN_STORAGE_RAW_FILE_COLLECTOR_H

// The re-analysis of a project's stored raw sample files belongs to the
// acquisition, above the storage: the acquisition installs a factory, each
// project makes its own collector from it when it first walks its folder.

#include "core/scoped_install.h"

#include <wx/string.h>

#include <functional>
#include <memory>

namespace korvalin {

class Project;

class RawFileCollector {
public:
    virtual ~RawFileCollector() = default;
    // Every file and folder of the walk, as full paths.
    virtual void OnFile(const wxString& path) = 0;
    virtual void OnDir(const wxString& path) = 0;
    // Analyses what was collected again and stores the values for re-analysis.
    virtual void Recalculate(Project* project) = 0;
};

using RawFileCollectorFactory = std::function<std::unique_ptr<RawFileCollector>()>;
// Installed by the acquisition (not owned); null: none.
inline Seam<const RawFileCollectorFactory> g_rawFileCollectorFactorySeam;

} // namespace korvalin

#endif
