// The project's part in the re-analysis of its raw sample files: walking the
// folder and handing over to the collector the acquisition installs.

#include "storage/project.h"
#include "storage/raw_file_collector.h"

#include <wx/dir.h>
#include <wx/log.h>

#include <mutex>

namespace korvalin {

namespace {

// Passes each file and folder on to the collector. Both methods return wxDIR_CONTINUE, so the walk
// enters each subfolder. The collector is held by reference and must outlive the walk.
class Walker : public wxDirTraverser {
public:
    explicit Walker(RawFileCollector& c) : m_c(c) {}
    wxDirTraverseResult OnFile(const wxString& name) override
    {
        m_c.OnFile(name);
        return wxDIR_CONTINUE;
    }
    wxDirTraverseResult OnDir(const wxString& name) override
    {
        m_c.OnDir(name);
        return wxDIR_CONTINUE;
    }

private:
    RawFileCollector& m_c;
};

} // namespace

// The collector is made on first use and kept by the project. Without an installed factory the
// result is null, and the next call tries again.
RawFileCollector* Project::GetRawFileCollector()
{
    if (!m_rawFiles) {
        const RawFileCollectorFactory* f = g_rawFileCollectorFactorySeam.Get();
        if (f && *f)
            m_rawFiles = (*f)();
    }
    return m_rawFiles.get();
}

bool Project::CollectRawFiles()
{
    RawFileCollector* c = GetRawFileCollector();
    if (!c) {
        wxLogDebug("CollectRawFiles: no raw-file collector installed");
        return false;
    }
    const wxString path = m_folder.GetPath();
    if (!wxDir::Exists(path))
        return false;
    wxDir dir(path);
    if (!dir.IsOpened())
        return false;
    Walker walker(*c);
    // The empty file pattern matches any name.
    dir.Traverse(walker, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
    return true;
}

bool Project::Recalculate()
{
    RawFileCollector* c = GetRawFileCollector();
    if (!c)
        return false;
    // True means only that a collector was there to be asked; its outcome is not reported.
    c->Recalculate(this);
    return true;
}

} // namespace korvalin
