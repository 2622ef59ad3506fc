#ifndef KORVALIN_RESULTS_CIMAGE_H
#define KORVALIN_RESULTS_CIMAGE_H

// An in-memory raster image of 1 to 4 bytes per pixel, stored row by row
// from row 0 (the bottom row once uploaded as an OpenGL texture). Channels 0,
// 1 and 2 are red, green and blue, channel 3 is alpha. Writes outside the
// image, or to a channel the pixels do not have, are ignored; reads outside
// leave their outputs unchanged. Rectangles are inclusive and drawn only
// when both corners lie inside.

#include <cstdint>
#include <memory>

#include "results/cbase.h"

namespace korvalin {

class CImage : public CBase {
public:
    // The OpenGL enumeration values of the formats (checked against the
    // OpenGL header where it is included).
    static constexpr unsigned kGLLuminance = 0x1909;
    static constexpr unsigned kGLLuminanceAlpha = 0x190A;
    static constexpr unsigned kGLRgb = 0x1907;
    static constexpr unsigned kGLRgba = 0x1908;

    CImage() = default;
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    // Ignored when w < 1 or h < 1; otherwise a new buffer of undefined content.
    void SetSize(int w, int h);
    // Stores n and its OpenGL format, then sizes the buffer again.
    void SetBytesPerPixel(int n);
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetBytesPerPixel() const { return m_bytesPerPixel; }
    uint8_t* GetData() const { return m_data.get(); }
    // Takes ownership of a buffer allocated with new[]; it must hold
    // width * height * bytes-per-pixel bytes.
    void SetData(uint8_t* buffer) { m_data.reset(buffer); }
    unsigned GetGLFormat() const { return m_glFormat; }
    void SetGLFormat(unsigned format) { m_glFormat = format; }
    // 1 luminance, 2 luminance-alpha, 3 RGB, 4 RGBA, otherwise RGB.
    unsigned GetFormatForBytesPerPixel() const;

    bool IsInside(int x, int y) const { return x >= 0 && x < m_width && y >= 0 && y < m_height; }
    void GetPixel(int x, int y, uint8_t* r, uint8_t* g, uint8_t* b) const;
    uint8_t GetAlpha(int x, int y) const;
    void SetChannel(int x, int y, int c, uint8_t v);
    void SetAlpha(int x, int y, uint8_t a) { SetChannel(x, y, 3, a); }
    void SetPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b);

    void DrawRect(int x1, int y1, int x2, int y2, uint8_t r, uint8_t g, uint8_t b);
    void FillRect(int x1, int y1, int x2, int y2, uint8_t r, uint8_t g, uint8_t b);
    void DrawRectAlpha(int x1, int y1, int x2, int y2, uint8_t a);
    void FillRectAlpha(int x1, int y1, int x2, int y2, uint8_t a);
    void Fill(uint8_t r, uint8_t g, uint8_t b);
    void FillAlpha(uint8_t a);
    // Black; at 4 bytes per pixel also opaque.
    void Clear();
    void Invert();
    // Alpha from a threshold on channel 0, 1 or 2 (-1: any of the three;
    // other values: red). Only for images with alpha.
    void AlphaFromThreshold(int t, int channel, uint8_t above, uint8_t below);
    void ReplaceColour(uint8_t r1, uint8_t g1, uint8_t b1, uint8_t r2, uint8_t g2, uint8_t b2);
    // The colours of src's rectangle x1..x2, y1..y2 (the part inside src) to
    // (dx, dy) of this image, clipped to it.
    void CopyRect(const CImage& src, int x1, int x2, int y1, int y2, int dx, int dy);
    // Alpha = (r + g + b) / 3, rounded down. Only for images with alpha.
    void AlphaFromGrey();

private:
    // The byte of channel c at (x, y), or null outside the image or the pixel.
    uint8_t* Byte(int x, int y, int c) const;
    template <class Fn>
    void ForEachPixel(Fn&& fn);
    template <class Fn>
    bool ForRectOutline(int x1, int y1, int x2, int y2, Fn&& fn);
    template <class Fn>
    bool ForRectArea(int x1, int y1, int x2, int y2, Fn&& fn);

    int m_width = -1;
    int m_height = -1;
    int m_bytesPerPixel = 3;
    std::unique_ptr<uint8_t[]> m_data;
    unsigned m_glFormat = kGLRgb;
};

} // namespace korvalin

#endif
