#ifndef KORVALIN_UI_KIT_ART_MGR_H
#define KORVALIN_UI_KIT_ART_MGR_H

// The window's pictures: PNG files below the images folder that
// "/UI/ImagesDirPath" names, found by art id (ui/kit/art_ids.h). Start-up
// pushes one provider onto the library's provider stack, which owns it.

#include "ui/kit/art_ids.h"

#include <wx/artprov.h>

class ZelArtProvider : public wxArtProvider {
public:
    // Reads "/UI/ImagesDirPath"; a folder that does not exist is a fatal error
    // (the program cannot show a page without its pictures).
    ZelArtProvider();
    ~ZelArtProvider() override;

protected:
    // The picture of id at the size stored in its file, whatever client and
    // size are asked for; the null bitmap for an id that is not ours, so that
    // the library asks the next provider. A file that is missing or does not
    // load gives an empty picture and one line on standard error.
    wxBitmap CreateBitmap(const wxArtID& id, const wxArtClient& client, const wxSize& size) override;

private:
    // As configured, always ending with the path separator.
    wxString m_imageDirPath;
};

#endif
