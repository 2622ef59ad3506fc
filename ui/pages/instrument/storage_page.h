#ifndef KORVALIN_UI_PAGES_INSTRUMENT_STORAGE_PAGE_H
#define KORVALIN_UI_PAGES_INSTRUMENT_STORAGE_PAGE_H

// The Storage page: free and total space of the data card and the system
// storage, and the folder of the protocol and spread files, refreshed while
// it is shown.

#include "ui/text_page.h"

namespace korvalin {

class StoragePage : public TextPage {
public:
    static constexpr int kId = 7058;

    explicit StoragePage(wxWindow* category);

    void UpdateInfo() override;
};

} // namespace korvalin

#endif
