#ifndef KORVALIN_TESTS_UI_DIALOG_FIXTURE_H
#define KORVALIN_TESTS_UI_DIALOG_FIXTURE_H

// The kit's dialogs on the test frame: the configuration in a folder of the
// test's own, the pictures the build drew, the keyboard seam recorded, and
// helpers that press keys where the keypad would send them (the focused row).

#include "core/config.h"
#include "core/str_mgr.h"
#include "support/gui_harness.h"
#include "ui/kit/art_mgr.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/kit_fakes.h"

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace korvalin::test {

inline const char* const kAllLanguages[] = {"eng", "fin", "fre", "ger", "por", "spa", "swe"};

    // The dialog's answer list (window id listId).
inline SettingsList* ListOf(wxWindow* dialog, int listId = 0)
{
    return dynamic_cast<SettingsList*>(dialog->FindWindow(listId));
}
inline SettingsBase* FocusedRow(wxWindow* dialog, int listId = 0)
{
    SettingsList* list = ListOf(dialog, listId);
    return list ? list->GetItem(list->GetFocusIndex()) : nullptr;
}
// A key as the keypad sends it: to the focused row, which passes on what
// it does not use; without a focused row, to the dialog.
inline void Press(wxWindow* dialog, int key, int listId = 0)
{
    SettingsBase* row = FocusedRow(dialog, listId);
    SendKey(row ? static_cast<wxWindow*>(row) : dialog, key);
}
// The ids of the list's rows, in order.
inline std::vector<int> RowIds(wxWindow* dialog, int listId = 0)
{
    std::vector<int> ids;
    if (SettingsList* list = ListOf(dialog, listId))
        for (int i = 0; i < list->GetCount(); ++i)
            ids.push_back(list->GetItem(i)->GetId());
    return ids;
}

// Every static text inside w whose text is wider than its control, and
// every window that sticks out of the 640 x 480 screen.
// What a label needs within its width: the labels wrap their lines at
// blanks, so a text is cut only when a word is wider than the label or the
// lines are taller than it.
// The same for any text in w's font, wrapped within limit pixels.
inline std::pair<int, int> NeededTextSize(wxWindow* t, const wxString& text, int limit)
{
    wxClientDC dc(t);
    dc.SetFont(t->GetFont());
    int widest = 0;
    int lines = 0;
    int lineHeight = 0;
    for (const wxString& paragraph : wxSplit(text, '\n', '\0')) {
        ++lines;
        // A line with tab stops is laid out by the toolkit in one piece, and
        // a label sized to it shows it whole: only its height counts here.
        if (paragraph.Contains(wxT("\t"))) {
            lineHeight = std::max(lineHeight, dc.GetTextExtent(paragraph).y);
            continue;
        }
        int x = 0;
        for (const wxString& word : wxSplit(paragraph, ' ', '\0')) {
            wxCoord w = 0, h = 0;
            dc.GetTextExtent(x == 0 ? word : wxT(" ") + word, &w, &h);
            lineHeight = std::max(lineHeight, int(h));
            if (x > 0 && x + w > limit) {
                ++lines;
                dc.GetTextExtent(word, &w, &h);
                x = 0;
            }
            x += w;
            widest = std::max(widest, x);
        }
    }
    return {widest, lines * lineHeight};
}

inline std::pair<int, int> NeededSize(wxStaticText* t)
{
    return NeededTextSize(t, t->GetLabel(), t->GetSize().x);
}

inline std::vector<std::string> Clipped(wxWindow* top)
{
    std::vector<std::string> out;
    const wxRect screen(0, 0, 640, 480);
    if (!screen.Contains(top->GetScreenRect()) && top->GetSize().x > 640)
        out.push_back("window wider than the screen");
    if (top->GetSize().y > 480)
        out.push_back("window taller than the screen");
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
        for (wxWindow* child : w->GetChildren()) {
            if (!child->IsShown())
                continue;
            auto* t = wxDynamicCast(child, wxStaticText);
            // A scrolled column shows what lies below when scrolled.
            const bool scrolled = wxDynamicCast(w, wxScrolledWindow) != nullptr;
            if (t && scrolled && t->GetPosition().y >= w->GetClientSize().y)
                t = nullptr;
            // ... also the rows it holds, with their texts.
            for (wxWindow* a = w; t && a && a != top->GetParent(); a = a->GetParent())
                if (wxDynamicCast(a, wxScrolledWindow) &&
                    !wxRect(a->ClientToScreen(wxPoint(0, 0)), a->GetClientSize())
                         .Intersects(wxRect(t->GetScreenPosition(), t->GetSize())))
                    t = nullptr;
            if (t) {
                const auto [width, height] = NeededSize(t);
                if (width > t->GetSize().x || height > t->GetSize().y)
                    out.push_back(t->GetLabel().utf8_string() + " (" + std::to_string(width) + "x" +
                                  std::to_string(height) + " in " + std::to_string(t->GetSize().x) + "x" +
                                  std::to_string(t->GetSize().y) + ")");
                // A text that reaches past its parent is cut there.
                const wxRect inParent(t->GetPosition(), t->GetSize());
                if (inParent.GetRight() >= w->GetClientSize().x + 1 ||
                    (!scrolled && inParent.GetBottom() >= w->GetClientSize().y + 1))
                    out.push_back(t->GetLabel().utf8_string() + " (past its parent)");
                // ... or past any window around it.
                const wxRect onScreen(t->GetScreenPosition(), t->GetSize());
                for (wxWindow* a = t->GetParent(); a && a != top->GetParent(); a = a->GetParent()) {
                    const wxRect area(a->ClientToScreen(wxPoint(0, 0)), a->GetClientSize());
                    if (!wxDynamicCast(a, wxScrolledWindow) && !area.Contains(onScreen)) {
                        out.push_back(t->GetLabel().utf8_string() + " (cut by its " +
                                      wxString(a->GetClassInfo()->GetClassName()).utf8_string() + ")");
                        break;
                    }
                }
            }
            walk(child);
        }
    };
    walk(top);
    return out;
}

// The texts and pictures a help window shows.
struct HelpShown {
    wxString text;
    std::vector<wxString> pictures;
};
inline HelpShown ReadHelp(wxDialog& d)
{
    HelpShown shown;
    auto* help = dynamic_cast<ContextualHelpDialog*>(&d);
    if (!help) {
        ADD_FAILURE() << "not a help window: " << d.GetTitle();
        return shown;
    }
    // In the order shown.
    for (wxSizerItem* item : help->GetContent()->GetSizer()->GetChildren()) {
        wxWindow* w = item->GetWindow();
        if (!w)
            continue;
        if (auto* t = wxDynamicCast(w, wxStaticText))
            shown.text += t->GetLabelText() + wxT("|");
        else if (auto* b = wxDynamicCast(w, wxStaticBitmap))
            shown.pictures.push_back(b->GetName());
    }
    shown.text.Replace(wxT("\n"), wxT(" "));
    return shown;
}

// Enter on the row with this id.
inline void Choose(wxDialog& d, int id, int listId = 0)
{
    SettingsList* list = ListOf(&d, listId);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < list->GetCount(); ++i)
        if (list->GetItem(i)->GetId() == id) {
            list->SetFocusTo(i);
            SendKey(list->GetItem(i), WXK_RETURN);
            return;
        }
    ADD_FAILURE() << "no row " << id;
}

// What opens a window of its own runs after the step, so that the script's
// next step runs inside that window.
inline void Later(std::function<void()> f)
{
    wxTheApp->CallAfter(std::move(f));
}

// Runs check on the help window that the next action opens, then closes it
// with key.
inline void InTheHelp(std::function<void(wxDialog&)> check, int key)
{
    Later([check, key] {
        wxDialog* help = ActiveModal();
        ASSERT_NE(help, nullptr);
        check(*help);
        Press(help, key);
    });
}

class DialogTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        if (IsSkipped())
            return;
        char tmpl[] = "/tmp/korvalin_dialogs_XXXXXX";
        m_dir = mkdtemp(tmpl);
        OpenConfig(wxString::FromUTF8(m_dir + "/korvalin.ini"));
        WriteConfigText("/UI/ImagesDirPath", wxT(KORVALIN_BINARY_DIR "/share/ui_images"));
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxInitAllImageHandlers();
        wxArtProvider::Push(new ZelArtProvider);
        m_pushed = true;
    }
    void TearDown() override
    {
        GuiTest::TearDown();
        SetLanguage(StringToLanguageCode(wxT("eng")));
        if (m_pushed)
            wxArtProvider::Pop();
        if (!m_dir.empty()) {
            CloseConfig();
            std::filesystem::remove_all(m_dir);
        }
    }

    std::string m_dir;
    bool m_pushed = false;
    RecordingKeyboard keyboard;
    ScopedKeyboardRunner keyboardScope{keyboard};
};

} // namespace korvalin::test

#endif
