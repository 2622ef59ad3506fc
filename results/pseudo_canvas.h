#ifndef KORVALIN_RESULTS_PSEUDO_CANVAS_H
#define KORVALIN_RESULTS_PSEUDO_CANVAS_H

// The window side of the pseudosection view: an OpenGL canvas that paints
// through a context holding the diagram and the texture font. Every paint
// clears to white, sets the diagram's projection for the canvas's size and
// draws it; the OpenGL error state is drained and reported after each step.
// Everything runs on the user-interface thread.

#include <wx/glcanvas.h>

#include "results/cbase.h"
#include "results/cpseudodiagram.h"
#include "results/ctexturefont.h"

namespace korvalin {

class PseudoGLContext;

class PseudoCanvas : public wxGLCanvas {
public:
    PseudoCanvas(wxWindow* parent, wxWindowID id);
    // The canvas does not own the context.
    void SetContext(PseudoGLContext* context) { m_context = context; }
    PseudoGLContext* GetContext() const { return m_context; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnKeyDown(wxKeyEvent& event);

    PseudoGLContext* m_context = nullptr;

    wxDECLARE_EVENT_TABLE();
};

class PseudoGLContext : public wxGLContext {
public:
    explicit PseudoGLContext(PseudoCanvas* canvas);
    ~PseudoGLContext() override;

    void setDiagram(CPseudoDiagram* diagram);
    CPseudoDiagram* GetDiagram() const { return m_diagram.Get(); }
    CTextureFont* GetFont() const { return m_font.Get(); }
    void CheckTextureFont();
    void DrawDiagram(int width, int height);

private:
    CPointer<CPseudoDiagram> m_diagram;
    CPointer<CTextureFont> m_font;
    PseudoCanvas* m_canvas;
};

// Reads the OpenGL error state until it is clear, printing each error with
// the source line; an error that reads back unchanged is reported once more
// as stuck and ends the loop. getError is glGetError unless a test passes
// its own.
void CheckGLError(int line, unsigned (*getError)() = nullptr);

} // namespace korvalin

#endif
