/*
 * Decodes a big-endian image file into the pixel buffer of the base class. read() opens the named
 * file and hands it to ReadStream, which takes the file's length, checks the header, sizes and
 * blackens the buffer, and picks a decoder by the storage byte. ReadVerbatim walks the samples in
 * file order, while ReadEncoded loads both row tables first, then seeks to each row and unpacks it
 * through ExpandRow. Both store through SetChannel, so the buffer must have its size before they
 * run; a decoder that fails leaves the image resized and partly filled.
 */
#include "results/crgbimage.h"

#include <wx/log.h>

#include <cstring>
#include <memory>

namespace korvalin {

namespace {

// Read high byte first, so the file begins with 0x01 0xDA: 1 * 256 + 218 = 474.
constexpr long kMagic = 474;
constexpr long kHeaderBytes = 512;

// unique_ptr calls its deleter for a non-null pointer only, so a failed fopen never reaches
// fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

int CRgbImage::ReadByte(std::FILE* file)
{
    return std::fgetc(file);
}

long CRgbImage::ReadShort(std::FILE* file)
{
    const int hi = std::fgetc(file);
    const int lo = std::fgetc(file);
    if (hi == EOF || lo == EOF)
        return -1;
    return (long(hi) << 8) | long(lo);
}

long long CRgbImage::ReadLong(std::FILE* file)
{
    long long v = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = std::fgetc(file);
        if (c == EOF)
            return -1;
        // Bytes 00 00 02 00 give 512. The result is wider than 32 bits, so 0xFFFFFFFF stays
        // positive and cannot be mistaken for the -1 of a failed read.
        v = (v << 8) | (unsigned)c;
    }
    return v;
}

void CRgbImage::ConvertLongs(uint32_t* words, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const auto* b = reinterpret_cast<const uint8_t*>(&words[i]);
        words[i] = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
    }
}

// A set high bit in the control byte means count values follow; a clear one means the next value
// repeats count times. With one-byte values, 83 0A 0B 0C 02 FF 00 expands to 0A 0B 0C FF FF and
// returns 5.
long CRgbImage::ExpandRow(const uint8_t* row, size_t rowBytes, int bytesPerValue, uint8_t* out, size_t outValues)
{
    const size_t w = bytesPerValue == 1 ? 1 : 2;
    size_t pos = 0;
    size_t written = 0;
    // A row that ends without its count-0 packet ends with its bytes.
    while (pos + w <= rowBytes) {
        // The control word's low 7 bits count; in 16-bit files it is a
        // 16-bit word like the values.
        const unsigned control = row[pos + w - 1];
        pos += w;
        const size_t count = control & 0x7f;
        if (count == 0)
            break;
        const bool literal = (control & 0x80) != 0;
        const size_t need = literal ? count * w : w;
        if (pos + need > rowBytes)
            return -1;
        for (size_t i = 0; i < count; ++i) {
            // The most significant byte of a 16-bit value is its intensity.
            const uint8_t v = row[pos + (literal ? i * w : 0)];
            // Values past outValues are counted but not stored, so out is never overrun.
            if (written < outValues)
                out[written] = v;
            ++written;
        }
        pos += need;
    }
    return long(written);
}

bool CRgbImage::read()
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(GetFileName().c_str(), "rb"));
    if (!file) {
        wxLogDebug("CRgbImage fopen fail");
        return false;
    }
    return ReadStream(file.get());
}

bool CRgbImage::ReadStream(std::FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return false;
    const long long fileSize = std::ftell(file);
    if (fileSize < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return false;

    const long magic = ReadShort(file);
    if (magic != kMagic) {
        wxLogDebug("CRgbImage wrong magic number %d", int(magic));
        return false;
    }
    const int storage = ReadByte(file);
    const int bpc = ReadByte(file);
    ReadShort(file);  // dimension
    const long xsize = ReadShort(file);
    const long ysize = ReadShort(file);
    const long zsize = ReadShort(file);
    if (storage == EOF || bpc == EOF || zsize < 0 || fileSize < kHeaderBytes) {
        wxLogDebug("CRgbImage short header");
        return false;
    }
    const int bytesPerValue = bpc == 1 ? 1 : 2;
    const int bytesPerPixel = int(zsize) + (m_alphaChannel ? 1 : 0);
    // A size equal to the limit passes: 2048 x 2048 x 4 is exactly 16 MiB. The alpha byte counts
    // too, so an RGB file read with alpha needs four bytes per pixel.
    if (xsize < 1 || ysize < 1 || zsize < 1 || zsize > 4 ||
        size_t(xsize) * size_t(ysize) * size_t(bytesPerPixel) > kMaxImageBytes) {
        wxLogDebug("CRgbImage unusable size %ldx%ldx%ld", xsize, ysize, zsize);
        return false;
    }

    SetBytesPerPixel(bytesPerPixel);
    SetSize(int(xsize), int(ysize));
    // Whatever a short file does not reach stays black, not old heap bytes.
    std::memset(GetData(), 0, size_t(xsize) * size_t(ysize) * size_t(bytesPerPixel));

    if (std::fseek(file, kHeaderBytes, SEEK_SET) != 0)
        return false;
    if (storage == 0)
        return ReadVerbatim(file, int(xsize), int(ysize), int(zsize), bytesPerValue);
    return ReadEncoded(file, fileSize, int(xsize), int(ysize), int(zsize), bytesPerValue);
}

bool CRgbImage::ReadVerbatim(std::FILE* file, int xsize, int ysize, int zsize, int bytesPerValue)
{
    for (int z = 0; z < zsize; ++z)
        for (int y = 0; y < ysize; ++y)
            for (int x = 0; x < xsize; ++x) {
                // 16-bit values keep their most significant byte.
                const long v = bytesPerValue == 1 ? ReadByte(file) : ReadShort(file) >> 8;
                // At the end of the file ReadShort gives -1, which shifted right by 8 is still -1,
                // so one test serves both widths.
                if (v < 0) {
                    wxLogDebug("CRgbImage file ends early");
                    return false;
                }
                SetChannel(x, y, z, uint8_t(v));
            }
    return true;
}

bool CRgbImage::ReadEncoded(std::FILE* file, long long fileSize, int xsize, int ysize, int zsize, int bytesPerValue)
{
    const size_t rows = size_t(ysize) * size_t(zsize);
    // Two tables of 4-byte entries take 8 bytes per row; testing this first keeps the vectors
    // below in proportion to the file.
    if (kHeaderBytes + 8 * (long long)rows > fileSize) {
        wxLogDebug("CRgbImage row tables beyond the end of the file");
        return false;
    }
    std::vector<long long> offsets(rows), lengths(rows);
    for (auto& o : offsets)
        o = ReadLong(file);
    for (auto& l : lengths)
        l = ReadLong(file);

    std::vector<uint8_t> packed;
    std::vector<uint8_t> values(static_cast<size_t>(xsize));
    for (int y = 0; y < ysize; ++y)
        for (int z = 0; z < zsize; ++z) {
            // The tables list all rows of channel 0, then those of channel 1, and so on: with
            // ysize 64, row 3 of channel 2 is entry 131.
            const size_t i = size_t(y) + size_t(z) * size_t(ysize);
            const long long offset = offsets[i];
            const long long length = lengths[i];
            // Both are below 2^32 and held in 64 bits, so the sum cannot overflow. An entry that
            // could not be read is -1 and is refused here.
            if (offset < 0 || length < 0 || offset + length > fileSize) {
                wxLogDebug("CRgbImage row %d/%d outside the file", y, z);
                return false;
            }
            packed.resize(size_t(length));
            if (std::fseek(file, long(offset), SEEK_SET) != 0 ||
                std::fread(packed.data(), 1, packed.size(), file) != packed.size())
                return false;
            const long n = ExpandRow(packed.data(), packed.size(), bytesPerValue, values.data(), values.size());
            if (n < xsize) {
                wxLogDebug("CRgbImage row %d/%d does not expand to %d values", y, z, xsize);
                return false;
            }
            for (int x = 0; x < xsize; ++x)
                SetChannel(x, y, z, values[size_t(x)]);
        }
    return true;
}

} // namespace korvalin
