/*
 * Draws text by calling one precompiled OpenGL list per byte, each list painting a textured quad
 * and moving the origin on for the next. The calls build on each other: SetImage, then
 * CreateTextures, then BuildLists, and until the lists exist DoDraw draws nothing. The lists hold
 * texture coordinates but no texture binding, so the same lists serve the normal and the inverted
 * look, and DoDraw chooses by binding one of the two textures. A new image shows only after
 * CreateTextures has run again.
 */
#include "results/ctexturefont.h"

#include <GL/gl.h>
#include <wx/log.h>

namespace korvalin {

namespace {

constexpr double kCell = 0.0625;  // 1 / 16 of the texture

bool Uploadable(const CImage* image)
{
    return image && image->GetData() && image->GetWidth() > 0 && image->GetHeight() > 0 &&
           image->GetBytesPerPixel() == 3;
}

void Upload(unsigned texture, const CImage* image)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    if (Uploadable(image)) {
        // Rows of width x 3 bytes are packed: no padding to 4 bytes.
        GLint alignment = 4;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, image->GetWidth(), image->GetHeight(), 0, GL_RGB, GL_UNSIGNED_BYTE,
                     image->GetData());
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    }
    // The default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete and not be applied.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

} // namespace

CTextureFont::~CTextureFont()
{
    if (m_listsBuilt)
        glDeleteLists(m_firstList, 256);
    DeleteTextures();
}

void CTextureFont::SetImage(CRgbImage* image)
{
    m_image = image;
    m_invertedImage = nullptr;
    if (!image)
        return;
    if (image->GetBytesPerPixel() != 3)
        wxLogDebug("CTextureFont: the font image has %d channels, not 3; no glyphs", image->GetBytesPerPixel());
    auto* inverted = new CImage;
    m_invertedImage = inverted;
    inverted->SetBytesPerPixel(3);
    inverted->SetSize(image->GetWidth(), image->GetHeight());
    inverted->CopyRect(*image, 0, image->GetWidth(), 0, image->GetHeight(), 0, 0);
    inverted->Invert();
}

void CTextureFont::DeleteTextures()
{
    if (!m_texturesCreated)
        return;
    const GLuint names[2] = {m_texture, m_invertedTexture};
    glDeleteTextures(2, names);
    m_texturesCreated = false;
}

void CTextureFont::CreateTextures()
{
    if (!m_image)
        return;
    // The old names must go first, because the members holding them are overwritten below.
    DeleteTextures();
    GLuint names[2] = {0, 0};
    glGenTextures(2, names);
    m_texture = names[0];
    m_invertedTexture = names[1];
    const bool channels = Uploadable(m_image.Get());
    Upload(m_texture, channels ? m_image.Get() : nullptr);
    Upload(m_invertedTexture, channels ? m_invertedImage.Get() : nullptr);
    m_texturesCreated = true;
}

void CTextureFont::BuildLists()
{
    if (!m_image || !m_texturesCreated)
        return;
    if (m_listsBuilt)
        glDeleteLists(m_firstList, 256);
    m_firstList = glGenLists(256);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    for (int k = 0; k < 256; ++k) {
        // Cell 33, the letter A, lies in column 1 of row 2: u = 0.0625, v = 1 - 2 * 0.0625 = 0.875
        // and w = 0.8125. The rows count down from v = 1 because image row 0 is the bottom of the
        // picture.
        const double u = (k % 16) * kCell;
        const double v = 1 - (k / 16) * kCell;
        const double w = v - kCell;
        glNewList(m_firstList + k, GL_COMPILE);
        glBegin(GL_QUADS);
        glColor3d(1, 1, 1);
        glTexCoord2d(u, w);
        glVertex2d(0, 0);
        glTexCoord2d(u + kCell, w);
        glVertex2d(1, 0);
        glTexCoord2d(u + kCell, v);
        glVertex2d(1, 1);
        glTexCoord2d(u, v);
        glVertex2d(0, 1);
        glEnd();
        glTranslated(kAdvance, 0, 0);
        glEndList();
    }
    m_listsBuilt = true;
}

std::string CTextureFont::ListBytes() const
{
    std::string bytes(m_text.size(), ' ');
    for (size_t i = 0; i < m_text.size(); ++i)
        bytes[i] = char(CellOf(static_cast<unsigned char>(m_text[i])) + 32);
    return bytes;
}

void CTextureFont::DoDraw()
{
    if (!m_listsBuilt)
        return;
    glPushMatrix();
    glScaled(m_sizeX, m_sizeY, 0);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_inverted ? m_invertedTexture : m_texture);
    // ListBytes gives 32 to 127, which fit the signed GL_BYTE; taking 32 off the base makes byte
    // 65 call list m_firstList + 33.
    glListBase(m_firstList - 32);
    const std::string bytes = ListBytes();
    glCallLists(GLsizei(bytes.size()), GL_BYTE, bytes.data());
    glDisable(GL_TEXTURE_2D);
    glPopMatrix();
}

} // namespace korvalin
