#ifndef KORVALIN_TESTS_UI_KIT_FIXTURE_H
#define KORVALIN_TESTS_UI_KIT_FIXTURE_H

// A page stand-in holding one settings list, with the keyboard seam recorded.

#include "support/gui_harness.h"
#include "ui/kit_fakes.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"

#include <vector>

namespace korvalin::test {

inline const wxColour kYellow(252, 232, 82);
inline const wxColour kGrey(211, 211, 211);

class RowsTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        if (IsSkipped())
            return;
        page = new KeyRecorder(Frame());
        page->SetFont(Frame()->GetFont());
        page->SetSize(0, 0, 640, 480);
    }

    // A list of rows on the page (row height 32), laid out.
    SettingsList* MakeList(const std::vector<SettingsBase*>& rows, int focus, int settingWidth = 120,
                           int rowSpacing = 0, int width = 640, int margins = 10)
    {
        list = new SettingsList(page, 1, 32, settingWidth, margins, margins, rowSpacing);
        list->SetSize(0, 0, width, 400);
        list->SetItems(rows, focus);
        list->Layout();
        Settle();
        return list;
    }

    // Moves the keyboard focus to the list's row at index and waits until the
    // row has seen it.
    bool FocusRow(int index)
    {
        list->SetFocusTo(index);
        return Until([&] { return list->GetItem(index)->GetBackgroundColour() == kYellow; });
    }

    RecordingKeyboard keyboard;
    ScopedKeyboardRunner keyboardScope{keyboard};
    KeyRecorder* page = nullptr;
    SettingsList* list = nullptr;
};

} // namespace korvalin::test

#endif
