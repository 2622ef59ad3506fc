/*
 * Paints the canvas through its attached context, or fills the damaged area black while there is
 * none. A paint makes the context current, sets the viewport and asks the context to draw. The
 * context builds its font on the first draw, because textures and lists need a current OpenGL
 * context, and hands it to the diagram if one is set. Key presses are offered to the parent window
 * before the canvas lets them go on.
 */
#include "results/pseudo_canvas.h"

#include <GL/gl.h>
#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/region.h>

#include <cstdio>

#include "core/config.h"
#include "core/config_keys.h"

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "results/pseudo_canvas"

namespace korvalin {

namespace {

unsigned ReadGLError()
{
    return glGetError();
}

} // namespace

void CheckGLError(int line, unsigned (*getError)())
{
    if (!getError)
        getError = ReadGLError;
    unsigned previous = GL_NO_ERROR;
    for (;;) {
        const unsigned error = getError();
        if (error == GL_NO_ERROR)
            return;
        // Errors 1280 then 1281 are both logged, but 1280 twice in a row ends the loop, which
        // could otherwise spin for ever where no context is current.
        if (error == previous) {
            wxLogDebug("OpenGL error state couldn't be reset.");
            return;
        }
        wxLogError("%s:%d OpenGL error %u", "pseudo_canvas", line, error);
        previous = error;
    }
}

wxBEGIN_EVENT_TABLE(PseudoCanvas, wxGLCanvas)
    EVT_PAINT(PseudoCanvas::OnPaint)
    EVT_KEY_DOWN(PseudoCanvas::OnKeyDown)
wxEND_EVENT_TABLE()

PseudoCanvas::PseudoCanvas(wxWindow* parent, wxWindowID id)
    : wxGLCanvas(parent, id, nullptr, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE, wxT("GLCanvas"))
{
    CheckGLError(__LINE__);
}

void PseudoCanvas::OnPaint(wxPaintEvent&)
{
    // A paint handler must create this even when OpenGL does the drawing; on some platforms the
    // area otherwise stays invalid and paint events keep coming.
    wxPaintDC dc(this);
    if (m_context) {
        const wxSize size = GetClientSize();
        m_context->SetCurrent(*this);
        glViewport(0, 0, size.x, size.y);
        m_context->DrawDiagram(size.x, size.y);
        SwapBuffers();
        return;
    }
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxBLACK_BRUSH);
    for (wxRegionIterator it(GetUpdateRegion()); it; ++it)
        dc.DrawRectangle(it.GetRect());
    dc.SetPen(wxNullPen);
    dc.SetBrush(wxNullBrush);
}

void PseudoCanvas::OnKeyDown(wxKeyEvent& event)
{
    wxWindow* parent = GetParent();
    if (parent) {
        // The copy carries the parent as its event object, so the original stays unchanged for the
        // Skip below.
        wxKeyEvent copy(event);
        copy.SetEventObject(parent);
        if (parent->GetEventHandler()->ProcessEvent(copy))
            return;
    }
    event.Skip();
}

PseudoGLContext::PseudoGLContext(PseudoCanvas* canvas) : wxGLContext(canvas), m_canvas(canvas) {}

PseudoGLContext::~PseudoGLContext()
{
    m_font = nullptr;
    m_diagram = nullptr;
}

void PseudoGLContext::setDiagram(CPseudoDiagram* diagram)
{
    wxASSERT_MSG(diagram, "diagram");
    wxLogDebug("PseudoGLContext::setDiagram %s", diagram ? "not null" : "NULL");
    m_diagram = diagram;
}

void PseudoGLContext::CheckTextureFont()
{
    if (m_font)
        return;
    wxString path;
    {
        // The lock covers just the read; the file is loaded after it is released.
        ConfigLock lock;
        path = ReadConfig(lock, keys::kUIPseudoFontFilePath);
    }
    if (!wxFileName::FileExists(path))
        wxLogStatus("Font file not found! %s", path);
    CPointer<CRgbImage> image(new CRgbImage(path.fn_str()));
    if (!image->read())
        wxLogDebug("fontImage->read fail");
    m_font = new CTextureFont;
    m_font->SetImage(image.Get());
    m_font->CreateTextures();
    m_font->BuildLists();
    if (m_diagram) {
        m_diagram->setFont(m_font.Get());
        m_diagram->SetBlackForeground(true);
    }
    CheckGLError(__LINE__);
}

void PseudoGLContext::DrawDiagram(int width, int height)
{
    SetCurrent(*m_canvas);
    CheckTextureFont();
    CheckGLError(__LINE__);
    wxLogDebug("DrawDiagram size=%dx%d", width, height);
    // This only stores the colour; the glClear below applies it, so with no diagram the canvas
    // comes out plain white.
    glClearColor(1, 1, 1, 0);
    CheckGLError(__LINE__);
    if (m_diagram) {
        m_diagram->doView(width, height);
        CheckGLError(__LINE__);
    }
    glClear(GL_COLOR_BUFFER_BIT);
    if (m_diagram) {
        m_diagram->Draw();
        CheckGLError(__LINE__);
    }
}

} // namespace korvalin
