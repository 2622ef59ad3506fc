/*
 * Keeps pixels in one row-by-row byte buffer, and its drawing, filling and recolouring operations
 * reach them through a single checked address function. SetSize or SetData has to supply the
 * buffer first; until then that function yields null and reads and writes have no effect. Shapes
 * and whole-image passes share small walkers that call a lambda per pixel, and the lambda writes
 * colour or alpha through the per-channel setters. Clipping and missing channels are therefore
 * handled in one place.
 */
#include "results/cimage.h"

#include <GL/gl.h>

#include <algorithm>

namespace korvalin {

static_assert(CImage::kGLLuminance == GL_LUMINANCE && CImage::kGLLuminanceAlpha == GL_LUMINANCE_ALPHA &&
                  CImage::kGLRgb == GL_RGB && CImage::kGLRgba == GL_RGBA,
              "OpenGL format values");

// A rejected size keeps the old buffer and dimensions. An accepted one discards the old pixels,
// even when the size is unchanged.
void CImage::SetSize(int w, int h)
{
    if (w < 1 || h < 1)
        return;
    m_width = w;
    m_height = h;
    // The factors are widened before multiplying, since an int product could overflow: 40000 x
    // 40000 x 4 is 6.4e9. A negative pixel size counts as 0 bytes.
    const size_t bytes = size_t(w) * size_t(h) * size_t(std::max(m_bytesPerPixel, 0));
    m_data.reset(new uint8_t[bytes]);
}

// Before the first SetSize the dimensions are -1, so only the pixel size and format are stored and
// no buffer is made.
void CImage::SetBytesPerPixel(int n)
{
    m_bytesPerPixel = n;
    m_glFormat = GetFormatForBytesPerPixel();
    SetSize(m_width, m_height);
}

unsigned CImage::GetFormatForBytesPerPixel() const
{
    switch (m_bytesPerPixel) {
    case 1:
        return kGLLuminance;
    case 2:
        return kGLLuminanceAlpha;
    case 4:
        return kGLRgba;
    default:
        return kGLRgb;
    }
}

// Every access goes through here: a channel the pixels do not have would lie
// in the next pixel, or past the buffer at the last one.
uint8_t* CImage::Byte(int x, int y, int c) const
{
    if (!m_data || !IsInside(x, y) || c < 0 || c >= m_bytesPerPixel)
        return nullptr;
    // With 3 bytes per pixel and width 10, channel 1 of (2, 1) lies at (2 + 1 * 10) * 3 + 1 = 37.
    return m_data.get() + (size_t(x) + size_t(y) * size_t(m_width)) * size_t(m_bytesPerPixel) + size_t(c);
}

// Channels the pixel lacks leave their outputs untouched, so callers here preset them to 0.
void CImage::GetPixel(int x, int y, uint8_t* r, uint8_t* g, uint8_t* b) const
{
    uint8_t* out[3] = {r, g, b};
    for (int c = 0; c < 3; ++c)
        if (const uint8_t* p = Byte(x, y, c))
            *out[c] = *p;
}

uint8_t CImage::GetAlpha(int x, int y) const
{
    const uint8_t* p = Byte(x, y, 3);
    return p ? *p : 0;
}

void CImage::SetChannel(int x, int y, int c, uint8_t v)
{
    if (uint8_t* p = Byte(x, y, c))
        *p = v;
}

void CImage::SetPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b)
{
    SetChannel(x, y, 0, r);
    SetChannel(x, y, 1, g);
    SetChannel(x, y, 2, b);
}

template <class Fn>
void CImage::ForEachPixel(Fn&& fn)
{
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
            fn(x, y);
}

// Corners are expected in ascending order. The four corner pixels are visited twice, so fn must
// give the same result when repeated.
template <class Fn>
bool CImage::ForRectOutline(int x1, int y1, int x2, int y2, Fn&& fn)
{
    if (!IsInside(x1, y1) || !IsInside(x2, y2))
        return false;
    for (int x = x1; x <= x2; ++x) {
        fn(x, y1);
        fn(x, y2);
    }
    for (int y = y1; y <= y2; ++y) {
        fn(x1, y);
        fn(x2, y);
    }
    return true;
}

template <class Fn>
bool CImage::ForRectArea(int x1, int y1, int x2, int y2, Fn&& fn)
{
    if (!IsInside(x1, y1) || !IsInside(x2, y2))
        return false;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            fn(x, y);
    return true;
}

void CImage::DrawRect(int x1, int y1, int x2, int y2, uint8_t r, uint8_t g, uint8_t b)
{
    ForRectOutline(x1, y1, x2, y2, [&](int x, int y) { SetPixel(x, y, r, g, b); });
}

void CImage::FillRect(int x1, int y1, int x2, int y2, uint8_t r, uint8_t g, uint8_t b)
{
    ForRectArea(x1, y1, x2, y2, [&](int x, int y) { SetPixel(x, y, r, g, b); });
}

void CImage::DrawRectAlpha(int x1, int y1, int x2, int y2, uint8_t a)
{
    ForRectOutline(x1, y1, x2, y2, [&](int x, int y) { SetAlpha(x, y, a); });
}

void CImage::FillRectAlpha(int x1, int y1, int x2, int y2, uint8_t a)
{
    ForRectArea(x1, y1, x2, y2, [&](int x, int y) { SetAlpha(x, y, a); });
}

void CImage::Fill(uint8_t r, uint8_t g, uint8_t b)
{
    ForEachPixel([&](int x, int y) { SetPixel(x, y, r, g, b); });
}

void CImage::FillAlpha(uint8_t a)
{
    ForEachPixel([&](int x, int y) { SetAlpha(x, y, a); });
}

void CImage::Clear()
{
    Fill(0, 0, 0);
    if (m_bytesPerPixel == 4)
        FillAlpha(255);
}

void CImage::Invert()
{
    ForEachPixel([&](int x, int y) {
        for (int c = 0; c < 3; ++c)
            if (uint8_t* p = Byte(x, y, c))
                *p = uint8_t(255 - *p);
    });
}

void CImage::AlphaFromThreshold(int t, int channel, uint8_t above, uint8_t below)
{
    if (m_bytesPerPixel <= 3)
        return;
    ForEachPixel([&](int x, int y) {
        uint8_t rgb[3] = {0, 0, 0};
        GetPixel(x, y, &rgb[0], &rgb[1], &rgb[2]);
        // A value equal to t counts as above. With t = 100 and channel -1, the pixel (120, 90,
        // 200) is below because of its green.
        bool isBelow;
        if (channel == -1)
            isBelow = rgb[0] < t || rgb[1] < t || rgb[2] < t;
        else if (channel == 1 || channel == 2)
            isBelow = rgb[channel] < t;
        else
            isBelow = rgb[0] < t;
        SetAlpha(x, y, isBelow ? below : above);
    });
}

void CImage::ReplaceColour(uint8_t r1, uint8_t g1, uint8_t b1, uint8_t r2, uint8_t g2, uint8_t b2)
{
    const uint8_t from[3] = {r1, g1, b1};
    ForEachPixel([&](int x, int y) {
        for (int c = 0; c < 3; ++c) {
            const uint8_t* p = Byte(x, y, c);
            // Leaves the lambda for this pixel only. Channels the image lacks are not compared.
            if (p && *p != from[c])
                return;
        }
        SetPixel(x, y, r2, g2, b2);
    });
}

// The argument order is x1, x2, y1, y2, unlike the rectangle methods. Alpha is not copied.
void CImage::CopyRect(const CImage& src, int x1, int x2, int y1, int y2, int dx, int dy)
{
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) {
            if (!src.IsInside(x, y))
                continue;
            uint8_t r = 0, g = 0, b = 0;
            src.GetPixel(x, y, &r, &g, &b);
            // SetPixel drops targets outside this image, which does the clipping.
            SetPixel(dx + x - x1, dy + y - y1, r, g, b);
        }
}

void CImage::AlphaFromGrey()
{
    if (m_bytesPerPixel < 4)
        return;
    ForEachPixel([&](int x, int y) {
        uint8_t r = 0, g = 0, b = 0;
        GetPixel(x, y, &r, &g, &b);
        SetAlpha(x, y, uint8_t((int(r) + int(g) + int(b)) / 3));
    });
}

} // namespace korvalin
