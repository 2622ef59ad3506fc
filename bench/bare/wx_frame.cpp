// The start-up benchmark's baseline: a bare wx program that opens one
// 640x480 frame and waits to be ended (SIGTERM).

#include <wx/app.h>
#include <wx/frame.h>

#include <csignal>

class BareApp : public wxApp {
public:
    bool OnInit() override
    {
        SetSignalHandler(SIGTERM, [](int) { wxTheApp->ExitMainLoop(); });
        auto* frame = new wxFrame(nullptr, wxID_ANY, wxT("bare"), wxPoint(0, 0), wxSize(640, 480));
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(BareApp);
