#ifndef KORVALIN_RESULTS_CFILEIMAGE_H
#define KORVALIN_RESULTS_CFILEIMAGE_H

// An image read from a file; this base reads nothing. The file formats
// derive from it and override read.

#include <string>

#include "results/cimage.h"

namespace korvalin {

class CFileImage : public CImage {
public:
    CFileImage() = default;
    explicit CFileImage(const char* fileName) : m_fileName(fileName ? fileName : "") {}
    virtual bool read() { return true; }
    void SetFileName(const char* fileName) { m_fileName = fileName ? fileName : ""; }
    const std::string& GetFileName() const { return m_fileName; }

private:
    std::string m_fileName;
};

} // namespace korvalin

#endif
