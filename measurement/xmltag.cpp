/*
 * Turns XML elements into calls on an object that fills itself from them. LoadFromXMLFile parses
 * the file and gives each child of the root to LoadFromXMLElement, which looks up that element's
 * own children in g_xmlTags and passes them to the two virtual handlers, whose defaults ignore
 * what they get. Nothing here descends further, so a handler that receives a sub-item must walk it
 * itself. The xml helpers turn raw element text into strings and numbers and substitute an empty
 * or zero result instead of failing.
 */
#include "measurement/xmltag.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <tinyxml2.h>
#include <wx/log.h>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "measurement/xmltag"

namespace korvalin {

// Ids are not row numbers: Cable is row 1 but has id 3. Row 0 must stay first, because the element
// walk uses it for own text and starts its name search at row 1.
const XMLTag g_xmlTags[] = {
    {XML_TAG_TEXT, "", nullptr},
    {XML_TAG_CABLE, "Cable", "Cable"},
    {XML_TAG_ELECTRODE, "Electrode", "Electrode"},
    {XML_TAG_NAME, "Name", nullptr},
    {XML_TAG_ID, "Id", nullptr},
    {XML_TAG_X, "X", nullptr},
    {XML_TAG_Y, "Y", nullptr},
    {XML_TAG_Z, "Z", nullptr},
    {XML_TAG_USAGE, "Usage", nullptr},
    {XML_TAG_SWITCH_ID, "SwitchId", nullptr},
    {XML_TAG_SWITCH_ADDRESS, "SwitchAddress", nullptr},
    {XML_TAG_POLE_MODE, "PoleMode", nullptr},
    {XML_TAG_ROLLALONG, "Rollalong", nullptr},
    {XML_TAG_CREATE_STATION, "CreateStation", nullptr},
    {XML_TAG_DESCRIPTION, "Description", nullptr},
    {XML_TAG_ARRAYCODE, "Arraycode", nullptr},
    {16, "Sequence", "ProtocolItem"},
    {17, "Measure", "ProtocolItem"},
    {18, "Tx", "ProtocolItem"},
    {19, "Rx", "ProtocolItem"},
    {20, "A", "ElectrodeRefItem"},
    {21, "B", "ElectrodeRefItem"},
    {22, "M", "ElectrodeRefItem"},
    {23, "N", "ElectrodeRefITem"},
    {24, "Prio", nullptr},
    {25, "Channel", "ProtocolItem"},
    {26, "Note", nullptr},
    {27, "Focus", "ProtocolItem"},
    {38, "SurveyType", nullptr},
    {39, "Dimensions", nullptr},
    {40, "UI", nullptr},
    {41, "Direction", nullptr},
    {42, "TimeLaps", nullptr},
    {43, "TowedArray", nullptr},
    {44, "Version", nullptr},
};
const size_t g_xmlTagCount = sizeof(g_xmlTags) / sizeof(g_xmlTags[0]);

const XMLTag* FindXMLTag(const char* name, const XMLTag* table, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(table[i].name, name) == 0)
            return &table[i];
    }
    wxLogWarning("Invalid element: %s", name);
    return nullptr;
}

namespace xml {

std::string ElementText(const tinyxml2::XMLElement* element)
{
    if (!element)
        return std::string();
    const tinyxml2::XMLNode* first = element->FirstChild();
    // Only the first child counts, so text that follows a nested element or an XML comment reads
    // as empty.
    if (!first || !first->ToText())
        return std::string();
    const char* v = first->Value();
    return v ? std::string(v) : std::string();
}

bool ChildText(const tinyxml2::XMLElement* element, const char* name, std::string* text)
{
    const tinyxml2::XMLElement* child = element ? element->FirstChildElement(name) : nullptr;
    // A missing child leaves *text as it was, while a child that is present but empty sets it to
    // "" and returns true.
    if (!child)
        return false;
    *text = ElementText(child);
    return true;
}

wxString ToWide(const std::string& text)
{
    if (text.empty())
        return wxString();
    wxString s = wxString::FromUTF8(text.data(), text.size());
    // The input is not empty here, so an empty result means that the UTF-8 conversion failed.
    if (s.empty())
        s = wxString(text.data(), wxConvISO8859_1, text.size());
    return s;
}

namespace {

const char* SkipBlanks(const char* p, const char* end)
{
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v'))
        ++p;
    return p;
}

} // namespace

double LeadingNumber(const std::string& text)
{
    const char* p = SkipBlanks(text.data(), text.data() + text.size());
    const char* end = text.data() + text.size();
    // from_chars accepts a leading minus but no plus, so "+2.5" would otherwise read as 0.
    if (p < end && *p == '+')
        ++p;
    double v = 0;
    auto r = std::from_chars(p, end, v);
    // "inf", "nan" and overflowing texts are no position.
    if (r.ec != std::errc() || !std::isfinite(v))
        return 0;
    return v;
}

long LeadingInteger(const std::string& text)
{
    const char* end = text.data() + text.size();
    const char* p = SkipBlanks(text.data(), end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    long v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        const int d = *p - '0';
        // Tests before multiplying, since signed overflow is undefined. With a 32-bit long,
        // 214748364 followed by 7 still fits as 2147483647; followed by 8 the limit drops to
        // 214748363 and the result saturates.
        if (v > (LONG_MAX - d) / 10)
            return negative ? LONG_MIN : LONG_MAX;
        v = v * 10 + d;
    }
    return negative ? -v : v;
}

} // namespace xml

void XMLLoadable::HandleXMLValue(const XMLTag&, const std::string&) {}

void XMLLoadable::HandleXMLSubItem(const XMLTag&, const tinyxml2::XMLElement&) {}

void XMLLoadable::Dump()
{
    const wxClassInfo* info = GetClassInfo();
    if (info && info->GetClassName())
        std::printf("XML %s\n", static_cast<const char*>(wxString(info->GetClassName()).mb_str(wxConvUTF8)));
    else
        std::printf("XML (unknown)\n");
}

bool XMLLoadable::LoadFromXMLFile(const wxFileName& file)
{
    const wxString path = file.GetFullPath();
    wxLogDebug(wxT("Load from XML file %s"), path);
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(static_cast<const char*>(path.fn_str())) != tinyxml2::XML_SUCCESS) {
        wxLogError("%s", wxString::FromUTF8(doc.ErrorStr()));
        return false;
    }
    const tinyxml2::XMLElement* root = doc.FirstChildElement();
    // A document holding just a declaration or comments parses without error but has no root.
    if (!root) {
        wxLogError("%s has no root element", path);
        return false;
    }
    // The elements belong to the local doc and die with it on return, so handlers must copy what
    // they keep. Clear is not called here, so values add to what the object already holds.
    for (const tinyxml2::XMLElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement())
        LoadFromXMLElement(*c);
    return true;
}

void XMLLoadable::LoadFromXMLElement(const tinyxml2::XMLElement& element)
{
    HandleXMLValue(g_xmlTags[0], xml::ElementText(&element));
    for (const tinyxml2::XMLElement* c = element.FirstChildElement(); c; c = c->NextSiblingElement()) {
        const XMLTag* tag = FindXMLTag(c->Name(), g_xmlTags + 1, g_xmlTagCount - 1);
        if (!tag)
            continue;
        // Rollalong and CreateStation have no class name in the table but are still handed over as
        // elements, because ElementText would lose their children.
        if (tag->className || tag->id == XML_TAG_ROLLALONG || tag->id == XML_TAG_CREATE_STATION)
            HandleXMLSubItem(*tag, *c);
        else
            HandleXMLValue(*tag, xml::ElementText(c));
    }
}

} // namespace korvalin
