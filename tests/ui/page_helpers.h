#ifndef KORVALIN_TESTS_UI_PAGE_HELPERS_H
#define KORVALIN_TESTS_UI_PAGE_HELPERS_H

// What the page tests share: the option menu's rows, the text of a message
// box, and a watcher that answers modal dialogs that open at a time the test does not know (after a
// background operation ends): a timer, which also ticks inside modal loops,
// runs the next step on each new modal dialog. A dialog still open when the
// watcher goes is closed with wxID_CANCEL and counted as a failure.

#include "support/gui_harness.h"
#include "ui/kit/settings_list.h"
#include "ui/opt_menu.h"

#include <gtest/gtest.h>
#include <wx/listctrl.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>

#include <functional>
#include <vector>

#include <wx/timer.h>

namespace korvalin::test {

// The command ids of an option menu's rows, in order.
inline std::vector<int> MenuRows(wxDialog& d)
{
    std::vector<int> ids;
    auto* menu = dynamic_cast<OptMenu*>(&d);
    if (!menu) {
        ADD_FAILURE() << "not an option menu: " << d.GetTitle();
        return ids;
    }
    for (int i = 0; i < menu->GetList()->GetCount(); ++i)
        ids.push_back(menu->GetList()->GetItem(i)->GetId());
    return ids;
}

// Enter on the option menu's row of command id.
inline void ChooseInMenu(wxDialog& d, int id)
{
    auto* menu = dynamic_cast<OptMenu*>(&d);
    if (!menu) {
        ADD_FAILURE() << "not an option menu: " << d.GetTitle();
        d.EndModal(wxID_CANCEL);
        return;
    }
    SettingsList* list = menu->GetList();
    for (int i = 0; i < list->GetCount(); ++i)
        if (list->GetItem(i)->GetId() == id) {
            list->SetFocusTo(i);
            SendKey(list->GetItem(i), WXK_RETURN);
            return;
        }
    ADD_FAILURE() << "no menu row " << id;
    d.EndModal(wxID_CANCEL);
}

// A key as the list control reports it after the page passed it on
// (Delete, Cancel, Left, Right).
inline void ListKey(wxListCtrl* list, int code)
{
    wxListEvent e(wxEVT_LIST_KEY_DOWN, list->GetId());
    e.SetKeyCode(code);
    e.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(e);
}

// The message of a message box, on one line.
inline wxString MessageOf(wxDialog& d)
{
    auto* text = dynamic_cast<wxStaticText*>(d.FindWindow(1));
    wxString message = text ? text->GetLabel() : wxString();
    message.Replace(wxT("\n"), wxT(" "));
    return message;
}

class ModalWatcher : public wxTimer {
public:
    using Step = std::function<void(wxDialog&)>;

    ModalWatcher& Then(Step step)
    {
        m_steps.push_back(std::move(step));
        return *this;
    }
    // A step that comes before those already given (before Start).
    ModalWatcher& First(Step step)
    {
        m_steps.insert(m_steps.begin(), std::move(step));
        return *this;
    }
    void Start() { wxTimer::Start(5); }
    bool Done() const { return m_next == m_steps.size(); }
    size_t Answered() const { return m_next; }
    ~ModalWatcher() override
    {
        Stop();
        if (wxDialog* d = ActiveModal())
            if (d->GetClientData() != Marker()) {
                ADD_FAILURE() << "a dialog was left open: " << d->GetTitle();
                d->EndModal(wxID_CANCEL);
            }
    }

    void Notify() override
    {
        wxDialog* d = ActiveModal();
        // A progress window is watched, not answered (it has no class
        // information of its own, so the C++ cast).
        if (dynamic_cast<wxGenericProgressDialog*>(d))
            return;
        // Each dialog once: the one answered may still count as modal until
        // its loop has returned.
        if (!d || d->GetClientData() == Marker())
            return;
        d->SetClientData(Marker());
        if (m_next >= m_steps.size()) {
            ADD_FAILURE() << "no step for the dialog " << d->GetTitle();
            d->EndModal(wxID_CANCEL);
            return;
        }
        m_steps[m_next++](*d);
    }

private:
    static void* Marker()
    {
        static int marker;
        return &marker;
    }
    std::vector<Step> m_steps;
    size_t m_next = 0;
};

} // namespace korvalin::test

#endif
