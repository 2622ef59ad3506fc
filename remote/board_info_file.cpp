// The board information file: the receiver ranges' calibrations and the free
// information and reference texts of the service programs, kept by the SCPI
// server as a property tree and stored as XML.

#include "remote/scpi_server.h"

#include "core/config_keys.h"
#include "devices/board_info.h"
#include "devices/channel.h"
#include "devices/phase_timing.h"
#include "devices/instrument_lock.h"
#include "devices/range.h"

#include <wx/log.h>

#include <boost/property_tree/xml_parser.hpp>
#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#define wxLOG_COMPONENT "remote/board_info_file"

namespace korvalin {

namespace pt = boost::property_tree;

namespace {

constexpr int kReceiverChannels = 14;

// Every range of every receiver channel there is; under the phase-objects lock.
template <class F>
void ForEachReceiverRange(F&& f)
{
    ScpiInstrumentCalls* calls = GetScpiInstrumentCalls();
    for (int ch = 0; ch < kReceiverChannels; ++ch) {
        Channel* channel = calls->GetReceiverChannel(ch);
        if (!channel)
            continue;
        const int n = channel->GetNumberOfRanges(false);
        for (int i = 0; i < n; ++i)
            if (Range* r = channel->GetRange(unsigned(i)))
                f(*r);
    }
}

std::string Number(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.16g", v);
    return buf;
}

// Written beside the file, flushed to the card and renamed over it: a full
// card or a power cut while writing leaves the previous file whole, not a
// cut one that would lose every calibration at the next start.
bool WriteWhole(const std::string& path, const std::string& text)
{
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    ok = ::fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    std::remove(tmp.c_str());
    return false;
}

} // namespace

std::string ScpiServerState::BoardInfoPath()
{
    return ReadConfig(keys::kInstrumentBoardInfoFileName).ToStdString();
}

std::string ScpiServerState::RangeInfoPath(const Range& range, const char* name)
{
    std::string key = range.GetConfigKey(name).ToStdString();
    for (char& c : key)
        if (c == '/')
            c = '.';
    return "channels" + key;
}

bool ScpiServerState::LoadBoardInfo()
{
    const std::string path = BoardInfoPath();
    std::printf("Read xml file:%s\n", path.c_str());
    // The tree reader takes closing tags that do not match their elements;
    // a file cut or garbled that way must be refused like any other broken one.
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        if (in.is_open())
            text = s.str();
    }
    tinyxml2::XMLDocument check;
    pt::ptree tree;
    bool ok = !text.empty() && check.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
    if (ok) {
        try {
            std::istringstream in(text);
            pt::read_xml(in, tree);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    if (!ok) {
        wxLogWarning("Fail to read file");
        return false;
    }
    // The whole file is read before anything changes; a value that does not
    // read as a number leaves that part of the scale as it is.
    POLocker lock(__FILE__, __LINE__);
    std::vector<std::pair<Range*, Scale>> updates;
    ForEachReceiverRange([&](Range& r) {
        Scale s = r.GetScale();
        if (const auto offset = tree.get_optional<double>(RangeInfoPath(r, keys::kCalibrationOffset)))
            s.offset = *offset;
        if (const auto factor = tree.get_optional<double>(RangeInfoPath(r, keys::kCalibrationFactor)))
            s.factor = *factor;
        updates.emplace_back(&r, s);
    });
    for (auto& u : updates)
        u.first->SetScale(u.second);
    m_boardInfo.swap(tree);
    return true;
}

bool ScpiServerState::SaveBoardInfo()
{
    const std::string path = BoardInfoPath();
    std::printf("Write xml file:%s\n", path.c_str());
    {
        POLocker lock(__FILE__, __LINE__);
        ForEachReceiverRange([&](Range& r) {
            m_boardInfo.put(RangeInfoPath(r, keys::kCalibrationOffset), Number(r.GetScale().offset));
            m_boardInfo.put(RangeInfoPath(r, keys::kCalibrationFactor), Number(r.GetScale().factor));
        });
    }
    bool ok = false;
    try {
        std::ostringstream xml;
        pt::write_xml(xml, m_boardInfo, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
        ok = xml.good() && WriteWhole(path, xml.str());
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        wxLogError("fail to write xml file");
        PushError({SCPI_ERR_FILE_WRITE, std::string(scpi_error_text(SCPI_ERR_FILE_WRITE)) + ";" + path});
    }
    return ok;
}

namespace {

// A tree value that reads as an integer from 0 to max, else none.
boost::optional<unsigned> TreeUnsigned(const pt::ptree& tree, const char* path, unsigned max)
{
    const auto text = tree.get_optional<std::string>(path);
    if (!text || text->empty())
        return boost::none;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text->c_str(), &end, 10);
    if (*end != '\0' || (*text)[0] == '-' || v > max)
        return boost::none;
    return unsigned(v);
}

int BoardNumberOfKey(const std::string& key)
{
    if (key == "/cpuboard")
        return 16;
    if (key == "/8chboard")
        return 17;
    if (key == "/connectionboard")
        return 18;
    return -1;
}

} // namespace

bool ScpiServerState::UpdateBoardEeprom(const std::string& key, const std::string& text)
{
    const int board = BoardNumberOfKey(key);
    if (board < 0)
        return true;
    BoardInfo info(Adc1256::kDevicePath, board);
    bool ok = info.ReadEeprom();
    if (ok) {
        info.PrintInfo();
        if (board != 16)
            return true;
        SetCpuBoardRevision(info.GetRevision());
        {
            POLocker lock(__FILE__, __LINE__);
            ScpiInstrumentCalls* calls = GetScpiInstrumentCalls();
            for (int ch = 0; ch < 3; ++ch)
                if (Channel* channel = calls->GetReceiverChannel(ch))
                    for (int i = 0; i < channel->GetNumberOfRanges(false); ++i)
                        if (Range* r = channel->GetRange(unsigned(i)))
                            info.SetRange(*r);
        }
        info.SetInfoText(text);
        // What the tree does not give stays as the board has it.
        if (const auto v = TreeUnsigned(m_boardInfo, "information.cpuboard.serialnumber", 0xFFFF))
            info.SetSerialNumber(static_cast<std::uint16_t>(*v));
        if (const auto v = TreeUnsigned(m_boardInfo, "information.cpuboard.revision", 0xFF))
            info.SetRevision(static_cast<std::uint8_t>(*v));
        if (const auto v = TreeUnsigned(m_boardInfo, "information.cpuboard.article", 0xFF))
            info.SetArticle(static_cast<std::uint8_t>(*v));
        ok = info.WriteEeprom();
    }
    if (!ok)
        PushError({SCPI_ERR_EEPROM_WRITE, std::string(scpi_error_text(SCPI_ERR_EEPROM_WRITE)) + ";" + key});
    return ok;
}

} // namespace korvalin
