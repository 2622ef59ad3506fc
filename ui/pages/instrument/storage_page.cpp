/*
 * Gathers the three paths for BuildStorageText and puts its result into the text control. They are
 * determined anew at each UpdateInfo, so a changed card path or protocol folder shows up at the
 * next refresh.
 */
#include "ui/pages/instrument/storage_page.h"

#include "core/config_keys.h"
#include "core/str_ids.h"
#include "devices/instrument.h"
#include "storage/removable.h"
#include "ui/kit/help_dialog.h"
#include "ui/pages/instrument/instrument_help.h"
#include "ui/pages/instrument/storage_text.h"

#include <wx/artprov.h>
#include <wx/textctrl.h>

namespace korvalin {

namespace {
wxString ProtocolsDirectory()
{
    Instrument* instrument = Instrument::Find();
    // The instrument's own folder takes precedence; the configured one, with its default, serves
    // only while no instrument exists.
    return instrument ? instrument->GetXmlDirectory() : ReadConfig(keys::kInstrumentXmlDirectory, DefaultXmlDirectory());
}
} // namespace

StoragePage::StoragePage(wxWindow* category)
    : TextPage(category, kId, strid::STORAGE_LABEL, wxArtProvider::GetBitmap("zelART_MAIN_MENU_STORAGE", "wxART_OTHER_C"),
               wxArtProvider::GetBitmap("zelART_TAB_ICONS_STORAGE", "wxART_OTHER_C"))
{
    BindHelpKey(this, StorageHelpItems);
}

void StoragePage::UpdateInfo()
{
    if (m_infoText)
        m_infoText->ChangeValue(BuildStorageText(GetDataCardPath(), wxT("/"), ProtocolsDirectory()));
}

} // namespace korvalin
