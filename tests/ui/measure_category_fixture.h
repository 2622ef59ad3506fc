#ifndef KORVALIN_TESTS_UI_MEASURE_CATEGORY_FIXTURE_H
#define KORVALIN_TESTS_UI_MEASURE_CATEGORY_FIXTURE_H

// A Measure category in the probe frame holding one real page, with the
// measuring state the test sets. No instrument: a page test that needs the
// simulated one (a project, a task, a survey) uses measure_pages_fixture.h.

#include "tests/ui/frame_fixture.h"

#include "ui/category.h"
#include "ui/measuring_calls.h"

#include <wx/listctrl.h>

#include <fstream>
#include <iterator>
#include <string>

namespace korvalin::test {

// Whether a measurement runs, as the test says.
class SwitchedMeasuring : public MeasuringCalls {
public:
    bool IsRunning() override { return running; }
    void StopMeasuring() override { ++stops; }
    bool running = false;
    int stops = 0;
};

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MeasureCategoryTest : public FrameTest {
protected:
    // Puts page into a Measure category of its own and shows it.
    // The page is made on the category (NewCategory) first.
    template <class Page>
    Page* Show(Page* page)
    {
        if (!category)
            NewCategory();
        category->AddPage(page);
        Add(category);
        Start();
        return page;
    }
    CategoryWithTabs* NewCategory()
    {
        category = MakeCategory(mgr, 7023, strid::MEASURE_LABEL, "MEASURE");
        return category;
    }

    CategoryWithTabs* category = nullptr;
    SwitchedMeasuring measuring;
    ScopedMeasuringCalls measuringScope{measuring};
};

// The image of a list row.
inline int RowImage(wxListCtrl* list, long row)
{
    wxListItem item;
    item.SetId(row);
    item.SetMask(wxLIST_MASK_IMAGE);
    list->GetItem(item);
    return item.GetImage();
}

} // namespace korvalin::test

#endif
