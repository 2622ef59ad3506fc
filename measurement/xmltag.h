#ifndef KORVALIN_MEASUREMENT_XMLTAG_H
#define KORVALIN_MEASUREMENT_XMLTAG_H

// Objects filled from XML elements. XMLLoadable walks an element's direct
// children, looks each child's name up in a fixed tag table and hands it to
// the derived class either as a text value or as a sub-item that the class
// walks itself. The spread file and the older protocol elements share the
// table below; other readers pass their own table to FindXMLTag.
//
// The thin TinyXML-2 helpers here are the only place that knows how element
// text is taken out of the parser.

#include <string>

#include <wx/filename.h>
#include <wx/object.h>
#include <wx/string.h>

namespace tinyxml2 {
class XMLElement;
}

namespace korvalin {

struct XMLTag {
    int id;
    const char* name;
    const char* className;  // null: the element is a value, not an item
};

// Tag ids of the spread and protocol elements.
enum XMLTagId {
    XML_TAG_TEXT = 1,
    XML_TAG_CABLE = 3,
    XML_TAG_ELECTRODE = 4,
    XML_TAG_NAME = 6,
    XML_TAG_ID = 7,
    XML_TAG_X = 8,
    XML_TAG_Y = 9,
    XML_TAG_Z = 10,
    XML_TAG_USAGE = 11,
    XML_TAG_SWITCH_ID = 12,
    XML_TAG_SWITCH_ADDRESS = 13,
    XML_TAG_DESCRIPTION = 14,
    XML_TAG_ARRAYCODE = 15,
    XML_TAG_POLE_MODE = 30,
    XML_TAG_ROLLALONG = 31,
    XML_TAG_CREATE_STATION = 32,
};

// Row 0 stands for an element's own text; rows 1.. are looked up by name.
extern const XMLTag g_xmlTags[];
extern const size_t g_xmlTagCount;

// The first of count records whose name equals name exactly. None: writes
// "Invalid element: " and the name to standard error and returns null.
const XMLTag* FindXMLTag(const char* name, const XMLTag* table, size_t count);

namespace xml {

// The element's own text (its first child when that is a text node), empty
// when it has none.
std::string ElementText(const tinyxml2::XMLElement* element);
// Text of the first child element of that name; false when there is none.
bool ChildText(const tinyxml2::XMLElement* element, const char* name, std::string* text);
// File bytes as wide text: UTF-8 when they are valid UTF-8, else Latin-1
// (older files written on the instrument's own editor).
wxString ToWide(const std::string& text);
// The leading decimal number of text (blanks before it allowed), 0 when it
// has none; the C locale's decimal point whatever the process locale.
double LeadingNumber(const std::string& text);
// The leading base-10 integer of text, 0 when it has none; saturates.
long LeadingInteger(const std::string& text);

} // namespace xml

class XMLLoadable : public wxObject {
public:
    XMLLoadable() = default;
    ~XMLLoadable() override = default;

    // Forgets what was loaded.
    virtual void Clear() {}
    // One text value for the tag record tag.
    virtual void HandleXMLValue(const XMLTag& tag, const std::string& text);
    // One child element that forms an item of its own.
    virtual void HandleXMLSubItem(const XMLTag& tag, const tinyxml2::XMLElement& element);
    // "XML <class name>" on standard output.
    virtual void Dump();

    // Parses the file and walks every child element of its root element.
    // False when the file cannot be read or parsed (reported on standard output).
    bool LoadFromXMLFile(const wxFileName& file);
    // The element walk: own text to HandleXMLValue(row 0), then each direct
    // child by the tag table.
    void LoadFromXMLElement(const tinyxml2::XMLElement& element);
};

} // namespace korvalin

#endif
