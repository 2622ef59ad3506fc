#ifndef KORVALIN_RESULTS_CTEXTUREFONT_H
#define KORVALIN_RESULTS_CTEXTUREFONT_H

// A texture font: one RGB image of 16 x 16 glyph cells (cell k holds the
// byte k + 32, counted left to right and from the top of the picture) made
// into two textures, the image and its colour-inverted copy, and 256 display
// lists, one per cell. Each glyph is an opaque cell quad; the next glyph
// follows 0.78 cell widths further right. Every call that touches OpenGL
// needs the canvas's context current.

#include <string>

#include "results/cdrawable.h"
#include "results/crgbimage.h"

namespace korvalin {

class CTextureFont : public CDrawable {
public:
    static constexpr double kAdvance = 0.78;

    CTextureFont() = default;
    ~CTextureFont() override;
    CTextureFont(const CTextureFont&) = delete;
    CTextureFont& operator=(const CTextureFont&) = delete;

    // Holds the image and makes its inverted RGB copy.
    void SetImage(CRgbImage* image);
    // Uploads both images (again); only a sized image of exactly three bytes
    // per pixel is uploaded, other images leave the textures empty.
    void CreateTextures();
    void BuildLists();

    void SetText(const std::string& text) { m_text = text; }
    const std::string& GetText() const { return m_text; }
    void SetSize(double x, double y)
    {
        m_sizeX = x;
        m_sizeY = y;
    }
    double GetSizeX() const { return m_sizeX; }
    double GetSizeY() const { return m_sizeY; }
    void SetInverted(bool inverted) { m_inverted = inverted; }
    bool IsInverted() const { return m_inverted; }
    // The width labels are laid out with: bytes x size in x.
    double GetTextWidth() const { return double(m_text.size()) * m_sizeX; }

    bool TexturesCreated() const { return m_texturesCreated; }
    bool ListsBuilt() const { return m_listsBuilt; }
    unsigned GetTexture() const { return m_texture; }
    unsigned GetInvertedTexture() const { return m_invertedTexture; }
    unsigned GetFirstList() const { return m_firstList; }
    CRgbImage* GetImage() const { return m_image.Get(); }
    CImage* GetInvertedImage() const { return m_invertedImage.Get(); }

    // The glyph cell a text byte draws. Bytes outside 32..127 have no list
    // of their own and draw the blank cell of the space.
    static int CellOf(unsigned char byte) { return byte >= 32 && byte <= 127 ? byte - 32 : 0; }
    // The list offsets (from the list base) that drawing the text calls.
    std::string ListBytes() const;

    void DoDraw() override;

private:
    void DeleteTextures();

    bool m_texturesCreated = false;
    bool m_listsBuilt = false;
    bool m_inverted = false;
    unsigned m_texture = 0;
    unsigned m_invertedTexture = 0;
    unsigned m_firstList = 0;
    CPointer<CRgbImage> m_image;
    CPointer<CImage> m_invertedImage;
    std::string m_text = "Hello!";
    double m_sizeX = 1;
    double m_sizeY = 1;
};

} // namespace korvalin

#endif
