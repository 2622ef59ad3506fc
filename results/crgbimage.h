#ifndef KORVALIN_RESULTS_CRGBIMAGE_H
#define KORVALIN_RESULTS_CRGBIMAGE_H

// Reader of SGI RGB image files (verbatim or run-length encoded, one or two
// bytes per value), the format of the pseudosection view's font image. The
// file's first row, the bottom row of the picture, becomes image row 0.
// Files come from the data card or the configuration, so every size, offset
// and row length is checked against the file before it is used.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "results/cfileimage.h"

namespace korvalin {

class CRgbImage : public CFileImage {
public:
    // The largest pixel buffer a file may ask for (2048 x 2048 RGBA, a font
    // of 128-pixel cells); the header's sizes alone could ask for 16 GiB.
    static constexpr size_t kMaxImageBytes = size_t(16) << 20;

    CRgbImage() = default;
    explicit CRgbImage(const char* fileName) : CFileImage(fileName) {}

    bool read() override;
    // The same from an open stream positioned anywhere (it seeks to 0).
    bool ReadStream(std::FILE* file);
    // One byte per pixel more than the file has channels; reading leaves it.
    void SetAlphaChannel(bool on) { m_alphaChannel = on; }

    static int ReadByte(std::FILE* file);
    // Big-endian; -1 at the end of the file.
    static long ReadShort(std::FILE* file);
    static long long ReadLong(std::FILE* file);
    // Decodes one encoded row of bytesPerValue-wide words into out (at most
    // outValues values, each reduced to its most significant byte). Returns
    // the number of values written, or -1 when a packet runs past the row
    // or past outValues.
    static long ExpandRow(const uint8_t* row, size_t rowBytes, int bytesPerValue, uint8_t* out, size_t outValues);
    // Big-endian 32-bit words to host order, in place.
    static void ConvertLongs(uint32_t* words, size_t count);

private:
    bool ReadVerbatim(std::FILE* file, int xsize, int ysize, int zsize, int bytesPerValue);
    bool ReadEncoded(std::FILE* file, long long fileSize, int xsize, int ysize, int zsize, int bytesPerValue);

    bool m_alphaChannel = false;
};

} // namespace korvalin

#endif
