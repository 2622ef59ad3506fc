/*
 * TextPage offers UpdateInfo as the point where derived pages supply their text, while ImagePage
 * takes its content as a constructor argument and DummyPage only fixes that argument.
 */
#ifndef KORVALIN_UI_TEXT_PAGE_H
#define KORVALIN_UI_TEXT_PAGE_H

// Simple pages: a read-only monospaced text rebuilt periodically while the
// page is shown, one image, and the under-construction stand-in.

#include "ui/zel_page.h"

#include <wx/timer.h>

class wxTextCtrl;

namespace korvalin {

class TextboxCatchMoveMenuKeysHandler;

class TextPage : public ZelPage {
public:
    // Ties the handler to this timer, so other timers on the same page do not rebuild the text.
    static constexpr int kTimerId = 8292;
    static constexpr int kDefaultPeriodMs = 1000;

    TextPage(wxWindow* category, int windowId, int titleStringId, const wxBitmap& menuIcon,
             const wxBitmap& tabIcon);
    ~TextPage() override;

    wxWindow* CreatePageWindow() override;
    void OnEnter() override;
    void OnExit() override;
    // Runs on entry and on each tick, on the main thread, so an override should be quick.
    virtual void UpdateInfo();

    int GetRefreshPeriodMs() const { return m_refreshPeriodMs; }
    wxTextCtrl* GetInfoText() const { return m_infoText; }
    const wxTimer& GetRefreshTimer() const { return m_refreshTimer; }

protected:
    // Null until CreatePageWindow has run; the page owns it as its child window.
    wxTextCtrl* m_infoText = nullptr;

private:
    wxTimer m_refreshTimer;
    int m_refreshPeriodMs = kDefaultPeriodMs;
    // Owned here: the destructor takes it off the text control and deletes it.
    TextboxCatchMoveMenuKeysHandler* m_keys = nullptr;
};

class ImagePage : public ZelPage {
public:
    ImagePage(wxWindow* category, int windowId, int titleStringId, const wxBitmap& menuIcon,
              const wxBitmap& tabIcon, bool flag, const wxBitmap& image);

    wxWindow* CreatePageWindow() override;

private:
    wxBitmap m_image;
};

class DummyPage : public ImagePage {
public:
    DummyPage(wxWindow* category, int windowId, int titleStringId, const wxBitmap& menuIcon,
              const wxBitmap& tabIcon, bool flag);
};

} // namespace korvalin

#endif
