#include "measurement/xml_protocol.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tinyxml2.h>
#include <wx/log.h>

#include "core/message.h"
#include "core/ui_msg_server.h"
#include "devices/instrument_lock.h"
#include "measurement/active_task.h"
#include "measurement/channel_assignment.h"
#include "measurement/measuremgr.h"
#include "measurement/spread.h"
#include "measurement/xmltag.h"
#include "storage/task.h"

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "measurement/xml_protocol"

namespace korvalin {

namespace {

enum ProtocolTag {
    TAG_NAME = 6,
    TAG_X = 8,
    TAG_Y = 9,
    TAG_Z = 10,
    TAG_ARRAYCODE = 15,
    TAG_MEASURE = 17,
    TAG_TX = 18,
    TAG_RX = 19,
    TAG_PRIO = 24,
    TAG_CHANNEL = 25,
    TAG_NOTE = 26,
    TAG_RANGE_ID = 29,
    TAG_EXTRA_SETUP = 33,
    TAG_GEOMETRIC = 34,
    TAG_USER_SELECT = 36,
    TAG_SURVEY_TYPE = 38,
};

constexpr int Saturate(long v)
{
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string Trimmed(const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

// Text that is wholly a base-10 integer in int range (blanks around it allowed).
bool WholeInteger(const std::string& text, int* value)
{
    const std::string t = Trimmed(text);
    if (t.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (errno != 0 || end != t.c_str() + t.size() || v > INT_MAX || v < INT_MIN)
        return false;
    *value = int(v);
    return true;
}

// The C library's integer reading with automatic base; 0 without digits.
int CInteger(const std::string& text)
{
    return Saturate(std::strtol(text.c_str(), nullptr, 0));
}

// Reads up to n base-10 integers one after the other, as a scan with "%d"
// does: it stops at the first text that is not one. The number read.
int ScanIntegers(const char*& p, int* out, int n)
{
    int read = 0;
    while (read < n) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p)
            break;
        out[read++] = Saturate(v);
        p = end;
    }
    return read;
}

std::string Lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

double ChildNumber(const tinyxml2::XMLElement& element, const char* name, double fallback)
{
    std::string text;
    return xml::ChildText(&element, name, &text) ? xml::LeadingNumber(text) : fallback;
}

// Two electrode numbers; a missing or non-integer token gives -1, and a
// non-integer first token makes both -1.
void ReadElectrodePair(const std::string& text, int* first, int* second)
{
    *first = *second = -1;
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < text.size() && tokens.size() < 2) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        size_t j = i;
        while (j < text.size() && !IsBlank(text[j]))
            ++j;
        if (j > i)
            tokens.push_back(text.substr(i, j - i));
        i = j;
    }
    if (tokens.empty() || !WholeInteger(tokens[0], first)) {
        *first = -1;
        return;
    }
    if (tokens.size() > 1 && !WholeInteger(tokens[1], second))
        *second = -1;
}

} // namespace

// Codes and names of the protocol file's elements, in the order they are
// looked up.
const XMLTag g_protocolTags[] = {
    {3, "Cable", nullptr},          {4, "Electrode", nullptr},     {5, "Protocol", nullptr},
    {6, "Name", nullptr},           {7, "Id", nullptr},            {8, "X", nullptr},
    {9, "Y", nullptr},              {10, "Z", nullptr},            {11, "Usage", nullptr},
    {12, "SwitchId", nullptr},      {13, "SwitchAddress", nullptr}, {33, "ExtraSetup", nullptr},
    {34, "Geometric", nullptr},     {35, "Move", nullptr},         {36, "UserSelect", nullptr},
    {37, "Select", nullptr},        {14, "Description", nullptr},  {15, "Arraycode", nullptr},
    {28, "SpreadFile", nullptr},    {16, "Sequence", nullptr},     {17, "Measure", nullptr},
    {18, "Tx", nullptr},            {19, "Rx", nullptr},           {20, "A", nullptr},
    {21, "B", nullptr},             {22, "M", nullptr},            {23, "N", nullptr},
    {24, "Prio", nullptr},          {25, "Channel", nullptr},      {26, "Note", nullptr},
    {27, "Focus", nullptr},         {29, "RangeId", nullptr},      {38, "SurveyType", nullptr},
    {39, "Dimensions", nullptr},    {40, "UI", nullptr},           {41, "Direction", nullptr},
    {42, "TimeLaps", nullptr},      {43, "TowedArray", nullptr},   {44, "Version", nullptr},
    // A user protocol move's remote flag, read with its move.
    {45, "Remote", nullptr},
};
const size_t g_protocolTagCount = sizeof(g_protocolTags) / sizeof(g_protocolTags[0]);

void SurveyType::Dump() const
{
    wxLogDebug(wxT("Survey Type: %s"), type);
    wxLogDebug(wxT("Towed: %s"), towed);
    wxLogDebug(wxT("Direction: %s"), wxString::FromUTF8(direction.ToString()));
}

XMLProtocol::XMLProtocol(const wxString& fileName) : m_fileName(fileName) {}

XMLProtocol::~XMLProtocol()
{
    DeleteDatapoints();
}

void XMLProtocol::DeleteDatapoints()
{
    for (auto& entry : m_datapoints)
        delete entry.second;
    m_datapoints.clear();
}

// --- Reading the file ----------------------------------------------------------

bool XMLProtocol::Init()
{
    // The datapoints link to set-ups of the measures about to go.
    DeleteDatapoints();
    m_measures.clear();
    m_pending.Clear();
    m_current = -1;
    const wxString path = m_fileName.GetFullPath();
    wxLogDebug(wxT("Load protocol file %s"), path);
    const std::string narrow(path.fn_str());
    tinyxml2::XMLDocument doc;
    std::string error;
    if (doc.LoadFile(narrow.c_str()) != tinyxml2::XML_SUCCESS)
        error = doc.ErrorStr() ? doc.ErrorStr() : "cannot read the file";
    else if (const tinyxml2::XMLElement* root = doc.FirstChildElement("Protocol"))
        ParsXMLNode(*root);
    else
        error = "no Protocol element";
    m_surveyType.Dump();
    if (!error.empty()) {
        wxLogError("XML Protocol file exception: %s %s", path, wxString::FromUTF8(error));
        wxLogError(wxT("Protocol file %s could not be read: %s"), path, wxString::FromUTF8(error));
    }
    m_loaded = error.empty();
    return true;
}

void XMLProtocol::ParsXMLNode(const tinyxml2::XMLElement& element)
{
    const char* name = element.Name() ? element.Name() : "";
    const XMLTag* tag = FindXMLTag(name, g_protocolTags, g_protocolTagCount);
    if (!tag) {
        wxLogDebug(wxT("**** Not handled xml tag %s"), wxString::FromUTF8(name));
        return;
    }
    HandleElement(tag->id, element);
    for (const tinyxml2::XMLElement* child = element.FirstChildElement(); child;
         child = child->NextSiblingElement())
        ParsXMLNode(*child);
    if (tag->id == TAG_MEASURE)
        CloseMeasure();
}

void XMLProtocol::CloseMeasure()
{
    m_measures.push_back(std::make_unique<Measure>(std::move(m_pending)));
    m_pending.Clear();
}

void XMLProtocol::HandleElement(int code, const tinyxml2::XMLElement& element)
{
    const std::string text = xml::ElementText(&element);
    switch (code) {
    case TAG_ARRAYCODE: {
        wxLogDebug(wxT("ArrayCode=%s"), xml::ToWide(text));
        int value;
        if (WholeInteger(text, &value))
            m_arrayCode = value;
        return;
    }
    case TAG_TX:
    case TAG_RX: {
        int first, second;
        ReadElectrodePair(text, &first, &second);
        m_pending.setups.push_back(MakeChannelSetup(first, second, code == TAG_TX, CHANNEL_AUTOMATIC));
        return;
    }
    case TAG_EXTRA_SETUP:
        m_pending.SetExtraSetup(ReadExtraSetup(element));
        return;
    case TAG_USER_SELECT:
        SetUserSelection(ReadUserSelect(element));
        return;
    case TAG_SURVEY_TYPE:
        // Read wherever it stands, not only after a dipole.
        ReadSurveyType(element);
        return;
    default:
        break;
    }
    if (m_pending.setups.empty())
        return;
    ChannelSetup& last = m_pending.setups.back();
    switch (code) {
    case TAG_NAME:
    case TAG_NOTE:
        last.dipole.name = xml::ToWide(text);
        break;
    case TAG_PRIO:
        last.priority = CInteger(text);
        break;
    case TAG_CHANNEL: {
        const std::string lowered = Lowered(text);
        int n;
        if (WholeInteger(lowered, &n)) {
            // Files count channels from 1.
            if (n >= 1)
                last.dipole.channel = n - 1;
        } else if (lowered.find("remaining") != std::string::npos) {
            last.dipole.channel = CHANNEL_REMAINING;
        } else if (lowered.find("all") != std::string::npos) {
            last.dipole.channel = CHANNEL_ALL;
        }
        break;
    }
    case TAG_RANGE_ID:
        last.dipole.rangeId = CInteger(text);
        last.dipole.rangeIdSet = true;
        break;
    case TAG_GEOMETRIC: {
        const char* p = text.c_str();
        int mode = 0;
        double factor = 0.0;
        if (ScanIntegers(p, &mode, 1) == 1)
            factor = xml::LeadingNumber(p);
        last.dipole.mode = mode;
        last.dipole.modeValue = factor;
        wxLogDebug(wxT("Set geometric mode %d factor %f"), mode, factor);
        break;
    }
    default:  // X, Y, Z and the rest: nothing to keep
        break;
    }
}

std::unique_ptr<ExtraSetup> XMLProtocol::ReadExtraSetup(const tinyxml2::XMLElement& element)
{
    auto extra = std::make_unique<ExtraSetup>();
    auto each = [&element](const char* name, auto&& f) {
        for (const tinyxml2::XMLElement* c = element.FirstChildElement(name); c; c = c->NextSiblingElement(name))
            f(*c);
    };
    each("Extern", [&](const tinyxml2::XMLElement& c) { extra->externTexts.push_back(xml::ElementText(&c)); });
    each("ExpectedValue", [&](const tinyxml2::XMLElement& c) {
        extra->data.expectedValue = xml::LeadingNumber(xml::ElementText(&c));
    });
    each("SwitchDevice", [&](const tinyxml2::XMLElement& c) {
        const std::string text = xml::ElementText(&c);
        int v[5] = {0, 0, 0, 0, 1};
        const char* p = text.c_str();
        ScanIntegers(p, v, 5);
        extra->switchDevices.emplace_back(v[0], v[2], v[3], RELAY_BOARD_ADDRESS, v[1], v[4] != 0);
    });
    each("ConnectionDevice", [&](const tinyxml2::XMLElement& c) {
        const std::string text = xml::ElementText(&c);
        if (text.find("ref") != std::string::npos)
            extra->data.connectionFlags |= CONNECTION_REF;
        if (text.find("1.25") != std::string::npos)
            extra->data.connectionFlags |= CONNECTION_125;
        else if (text.find("4.096") != std::string::npos)
            extra->data.connectionFlags |= CONNECTION_4096;
    });
    each("ChannelDevice", [&](const tinyxml2::XMLElement& c) {
        std::string text;
        const int id = xml::ChildText(&c, "Id", &text) ? CInteger(text) : -1;
        const int range = xml::ChildText(&c, "RangeId", &text) ? CInteger(text) : -1;
        if (id == 12) {
            extra->data.rangeId12 = range;
            extra->data.hasRangeId12 = true;
        } else if (id == 13) {
            extra->data.rangeId13 = range;
            extra->data.hasRangeId13 = true;
        }
    });
    return extra;
}

std::unique_ptr<UserSelection> XMLProtocol::ReadUserSelect(const tinyxml2::XMLElement& element)
{
    auto selection = std::make_unique<UserSelection>();
    for (const tinyxml2::XMLElement* c = element.FirstChildElement("Select"); c; c = c->NextSiblingElement("Select"))
        selection->AddEntry(ReadSelect(*c));
    return selection;
}

std::unique_ptr<UserSelectEntry> XMLProtocol::ReadSelect(const tinyxml2::XMLElement& element)
{
    auto entry = std::make_unique<UserSelectEntry>();
    entry->name = xml::ToWide(xml::ElementText(&element));
    for (const tinyxml2::XMLElement* c = element.FirstChildElement("Move"); c; c = c->NextSiblingElement("Move"))
        entry->actions.push_back(ReadMove(*c));
    return entry;
}

std::unique_ptr<MoveElectrodeAction> XMLProtocol::ReadMove(const tinyxml2::XMLElement& element)
{
    const std::string text = xml::ElementText(&element);
    const char* p = text.c_str();
    int id = -1;
    if (ScanIntegers(p, &id, 1) != 1)
        id = -1;
    // A remote electrode says so in a Remote child ("1"); files without one
    // place every electrode where X, Y and Z say.
    const bool remote = ChildNumber(element, "Remote", 0.0) != 0.0;
    const WorldPoint to(ChildNumber(element, "X", 0.0), ChildNumber(element, "Y", 0.0),
                        ChildNumber(element, "Z", 0.0), remote);
    return std::make_unique<MoveElectrodeAction>(id, to);
}

void XMLProtocol::ReadSurveyType(const tinyxml2::XMLElement& element)
{
    m_surveyType.type = xml::ToWide(xml::ElementText(&element));
    for (const tinyxml2::XMLElement* c = element.FirstChildElement("TowedArray"); c;
         c = c->NextSiblingElement("TowedArray")) {
        const std::string text = xml::ElementText(c);
        std::printf("TowedArray:%s\n", text.c_str());
        m_surveyType.towed += xml::ToWide(text);
    }
    m_surveyType.direction.x = ChildNumber(element, "X", m_surveyType.direction.x);
    m_surveyType.direction.y = ChildNumber(element, "Y", m_surveyType.direction.y);
    m_surveyType.direction.z = ChildNumber(element, "Z", m_surveyType.direction.z);
}

IProtocol* MeasurementTaskObjects::CreateProtocol(const wxString& fileName)
{
    return new XMLProtocol(fileName);
}

// --- The walk ------------------------------------------------------------------

int XMLProtocol::CountMeasurable(Task* task) const
{
    int count = 0;
    for (const auto& entry : m_datapoints)
        if (entry.second && entry.second->IsMeasurable(task))
            ++count;
    return count;
}

void XMLProtocol::Restart()
{
    wxLogDebug(wxT("-----------------------------------"));
    wxLogDebug(wxT("Protocol restart!"));
    wxLogDebug(wxT("-----------------------------------"));
    m_restartPending = true;
}

bool XMLProtocol::SyncronizeWithCurrentTask(Task* task)
{
    if (task) {
        RebuildDatapoints(*task);
        task->Build_ABMN(this);
        UpdateDatapointCount(*task, false);
    }
    m_restartPending = true;
    wxLogDebug(wxT("-----------------------------------"));
    wxLogDebug(wxT("Protocol start!"));
    wxLogDebug(wxT("-----------------------------------"));
    return true;
}

int XMLProtocol::UpdateElectrodeAndDatapointStatus(Task* task)
{
    if (task)
        if (auto* spread = dynamic_cast<Spread*>(task->GetSpread()))
            spread->ResetCounters();
    int rx = 0;
    for (auto& m : m_measures)
        rx += m->AddElectrodeUsage(task);
    m_rxDipoleCount.store(rx);
    m_remainingDatapoints.store(CountMeasurable(task));
    wxLogDebug(wxT("UpdateElectrodeAndDatapointStatus: DP:%d RX dipoles;%d"), m_remainingDatapoints.load(), rx);
    UIMessageServer::PostMessage(new Message(MSG_ELECTRODE_STATUS));
    return m_remainingDatapoints.load();
}

void XMLProtocol::UpdateDatapointCount(Task& task, bool reset)
{
    if (reset)
        ResetDatapoints(&task);
    const int total = UpdateElectrodeAndDatapointStatus(&task);
    m_totalDatapoints.store(total);
    MeasureMgr::SetProgressTotal(total);
    m_remainingDatapoints.store(total);
}

void XMLProtocol::ResetDatapoints(Task* task)
{
    for (auto& entry : m_datapoints)
        if (entry.second)
            entry.second->MarkElectrodesUsed(task);
}

void XMLProtocol::RebuildDatapoints(Task& task)
{
    for (auto& m : m_measures)
        for (ChannelSetup& s : m->setups)
            s.datapoint = nullptr;
    DeleteDatapoints();
    for (auto& m : m_measures)
        Measure::GetAllDatapoints(*m, m_datapoints, &task);
}

bool XMLProtocol::GetNextChannelAssignments(ChannelAssignment& ca)
{
    if (!InstrumentLocker::HeldByThisThread())
        wxLogDebug(wxT("XMLProtocol::GetNextChannelAssignments called without the instrument lock"));
    Task* task = GetActiveTask();
    const long count = long(m_measures.size());
    if (m_restartPending) {
        ca.ClearStatistics();
        m_restartPending = false;
        if (task)
            UpdateDatapointCount(*task, false);
        m_current = 0;
    } else {
        if (Measure* previous = ca.GetMeasure())
            previous->ReleaseCurrentElectrodes(task);
        m_remainingDatapoints.store(CountMeasurable(task));
        // After the end of the list, or before the first call, the walk
        // starts at the first measure.
        m_current = (m_current < 0 || m_current >= count) ? 0 : m_current + 1;
    }
    MeasureMgr::SetProgressRemaining(GetRemainingDatapoints());
    ca.Reset();
    ca.SetAcqSettings(m_acqSettings);
    ca.SetMode(ASSIGNMENT_PROTOCOL);
    for (; m_current < count; ++m_current) {
        Measure* m = m_measures[size_t(m_current)].get();
        if (m->HasUndoneDipoles(task)) {
            ca.SetMeasure(m);
            return true;
        }
    }
    wxLogTrace(wxT("Protocol"), wxT("GetNextChannelAssignments: No more data points available"));
    return false;
}

void XMLProtocol::Dump(Task* task)
{
    std::printf("XML Protocol:%s Measures=%zu\n", static_cast<const char*>(m_fileName.GetFullPath().utf8_str()),
                m_measures.size());
    std::printf("------------Spread:\n");
    if (task)
        if (ISpread* spread = task->GetSpread())
            spread->Dump();
    std::printf("------------Measures:%zu\n", m_measures.size());
    DumpMeasures(m_measures, task);
    std::printf("------------Datapoints:\n");
    for (const auto& entry : m_datapoints)
        if (entry.second)
            entry.second->GetDescription(task);
    std::printf("------------\n------------\n");
}

} // namespace korvalin
