#ifndef KORVALIN_RESULTS_CDRAWABLE_H
#define KORVALIN_RESULTS_CDRAWABLE_H

// A drawing-kit object at a position of the OpenGL scene. Draw translates to
// the position and runs PreDraw, DoDraw and PostDraw; subclasses draw their
// content in DoDraw. Needs a current OpenGL context.

#include "results/cbase.h"

namespace korvalin {

class CDrawable : public CBase {
public:
    void SetPosition(double x, double y)
    {
        m_x = x;
        m_y = y;
    }
    double GetX() const { return m_x; }
    double GetY() const { return m_y; }

    virtual void Draw();
    virtual void PreDraw() {}
    virtual void DoDraw() {}
    virtual void PostDraw() {}

private:
    double m_x = 0;
    double m_y = 0;
};

} // namespace korvalin

#endif
