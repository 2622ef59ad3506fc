/*
 * Draws content shifted to its position, restoring the caller's matrix afterwards.
 */
#include "results/cdrawable.h"

#include <GL/gl.h>

namespace korvalin {

void CDrawable::Draw()
{
    glPushMatrix();
    glTranslated(m_x, m_y, 0);
    PreDraw();
    DoDraw();
    PostDraw();
    glPopMatrix();
}

} // namespace korvalin
