/*
 * Turns a text description of a simulated field into a layout of earth, signal effects and
 * electrodes, and builds the earth model from it. Loading checks the file and passes its text on;
 * parsing cuts it into lines and gives each key to the current section's function, with a Parser
 * that knows the line number for error messages. The first error throws, so a caller gets a whole
 * layout or none. Lines take effect in file order, which matters for the default contact
 * resistance, for electrodes without contact and for repeated keys.
 */
#include "sim/sim_field.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvalin::sim {

namespace {

// Longer input is refused, never cut short.
constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr std::size_t kMaxLineBytes = 4096;

// A carriage return counts as a blank, because getline removes only the line feed of a CR LF line
// end. A string of blanks gives an empty one.
std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Changes ASCII letters only, whatever the locale, so keys compare the same everywhere.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::vector<std::string> Words(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Value checks for one line of the text. Each failure throws through Fail, so whatever a method
// returns has passed its check.
class Parser {
public:
    explicit Parser(int line) : m_line(line) {}

    [[noreturn]] void Fail(const std::string& what) const { throw SimFieldError(m_line, what); }

    // The word must be used up completely, so "12abc" fails. strtod also reads "inf" and "nan",
    // which isfinite refuses.
    double Number(const std::string& w) const
    {
        if (w.empty())
            Fail("a number is missing");
        // strtod sets errno on a range error but does not clear it on success, so an old ERANGE
        // would fail a good number.
        errno = 0;
        char* end = nullptr;
        const double v = std::strtod(w.c_str(), &end);
        if (end != w.c_str() + w.size() || errno == ERANGE || !std::isfinite(v))
            Fail("not a number: \"" + w + "\"");
        return v;
    }
    double Positive(const std::string& w) const
    {
        const double v = Number(w);
        if (!(v > 0))
            Fail("must be positive: \"" + w + "\"");
        return v;
    }
    double NonNegative(const std::string& w) const
    {
        const double v = Number(w);
        if (v < 0)
            Fail("must not be negative: \"" + w + "\"");
        return v;
    }
    // Reads a double first, so "3.0" and "1e2" pass and "2.5" does not. The range is checked
    // before the cast, which is undefined for a value that int cannot hold.
    int Integer(const std::string& w, int lo, int hi) const
    {
        const double v = Number(w);
        if (v != std::floor(v) || v < lo || v > hi)
            Fail("\"" + w + "\" is not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
        return static_cast<int>(v);
    }
    std::vector<double> Numbers(const std::string& value, std::size_t min, std::size_t max) const
    {
        std::vector<double> out;
        for (const auto& w : Words(value))
            out.push_back(Number(w));
        if (out.size() < min || out.size() > max)
            Fail("expected " + (min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max)) +
                 " numbers, found " + std::to_string(out.size()));
        return out;
    }
    // z is the depth and grows downwards; 0 lies on the surface.
    earth::EarthPoint Point(double x, double y, double z) const
    {
        if (z < 0)
            Fail("an electrode above the surface (depth " + std::to_string(z) + ")");
        return {x, y, z};
    }

    // "Board 3", "External 1-128", "Terminal C1": kind and address range.
    void Address(const std::string& text, int& kind, int& first, int& last) const
    {
        // A range is written without blanks: "External 1 - 128" makes four words and is refused.
        const auto w = Words(text);
        if (w.size() != 2)
            Fail("expected an electrode address such as \"Board 3\", found \"" + text + "\"");
        const std::string k = Lower(w[0]);
        if (k == "terminal") {
            static const char* kNames[] = {"c1", "c2", "p1", "p2"};
            for (int t = 0; t < 4; ++t)
                if (Lower(w[1]) == kNames[t]) {
                    kind = kSimTerminalKind;
                    // Terminals are numbered 1 to 4 in the order of kNames, so P1 is 3. They take
                    // no range.
                    first = last = t + 1;
                    return;
                }
            Fail("unknown terminal \"" + w[1] + "\" (C1, C2, P1 or P2)");
        }
        int max = 0;
        if (k == "board") {
            kind = SimElectrodeRef::kBoard;
            max = SimFieldLayout::kBoardElectrodes;
        } else if (k == "external") {
            kind = SimElectrodeRef::kExternal;
            max = SimFieldLayout::kMaxExternal;
        } else {
            Fail("unknown electrode kind \"" + w[0] + "\" (Board, External or Terminal)");
        }
        // A leading minus is taken for the dash: "-5" leaves an empty first number, which fails as
        // missing.
        const auto dash = w[1].find('-');
        if (dash == std::string::npos) {
            first = last = Integer(w[1], 1, max);
        } else {
            first = Integer(w[1].substr(0, dash), 1, max);
            last = Integer(w[1].substr(dash + 1), 1, max);
            if (last < first)
                Fail("an address range that runs backwards: \"" + w[1] + "\"");
        }
    }

private:
    int m_line;
};

// "100/5, 20/10, 500" gives 100 ohm m for 5 m, 20 ohm m for 10 m and 500 ohm m beneath. Only the
// last layer may go without a thickness, because each of the others needs a lower boundary.
std::vector<earth::Layer> ParseLayers(const Parser& p, const std::string& value)
{
    std::vector<earth::Layer> layers;
    std::string item;
    std::istringstream in(value);
    while (std::getline(in, item, ',')) {
        item = Trim(item);
        const auto slash = item.find('/');
        earth::Layer l;
        // Without a slash the position is npos and substr takes the whole item. An empty item
        // between two commas fails as a missing number.
        l.resistivityOhmM = p.Positive(Trim(item.substr(0, slash)));
        if (slash != std::string::npos)
            l.thicknessM = p.Positive(Trim(item.substr(slash + 1)));
        layers.push_back(l);
        if (layers.size() > static_cast<std::size_t>(earth::LayeredEarth::kMaxLayers))
            p.Fail("more than " + std::to_string(earth::LayeredEarth::kMaxLayers) + " layers");
    }
    if (layers.empty())
        p.Fail("no layers given");
    for (std::size_t i = 0; i + 1 < layers.size(); ++i)
        if (!(layers[i].thicknessM > 0))
            p.Fail("layer " + std::to_string(i + 1) + " needs a thickness (resistivity/thickness)");
    return layers;
}

// Stores each value whatever the model is, since the keys may come in any order. Whether they fit
// together is checked after the last line.
void ParseEarth(const Parser& p, const std::string& key, const std::string& value, SimEarthSpec& e)
{
    if (key == "model") {
        const std::string m = Lower(value);
        if (m == "halfspace")
            e.model = SimEarthSpec::Model::HalfSpace;
        else if (m == "layered")
            e.model = SimEarthSpec::Model::Layered;
        else if (m == "sphere")
            e.model = SimEarthSpec::Model::Sphere;
        else
            p.Fail("unknown earth model \"" + value + "\" (halfspace, layered or sphere)");
    } else if (key == "resistivity") {
        e.resistivity = p.Positive(value);
    } else if (key == "layers") {
        e.layers = ParseLayers(p, value);
    } else if (key == "spherecentre" || key == "spherecenter") {
        const auto v = p.Numbers(value, 3, 3);
        e.sphereCentre = p.Point(v[0], v[1], v[2]);
    } else if (key == "sphereradius") {
        e.sphereRadius = p.Positive(value);
    } else if (key == "sphereresistivity") {
        e.sphereResistivity = p.Positive(value);
    } else {
        p.Fail("unknown key \"" + key + "\" in [Earth]");
    }
}

// The size of an effect also sets its switch, so a zero turns the effect off and a later line can
// cancel an earlier one. "IpTau" and "IpC" only shape the polarization; the chargeability switches
// it on.
void ParseSignal(const Parser& p, const std::string& key, const std::string& value, earth::ChannelEffects& fx)
{
    if (key == "sp") {
        fx.spVolt = p.Number(value);
        fx.spOn = fx.spVolt != 0;
    } else if (key == "drift") {
        fx.driftVoltPerSec = p.Number(value);
        fx.linearDriftOn = fx.driftVoltPerSec != 0;
    } else if (key == "expdrift") {
        // Volts first, then the time constant in seconds. The constant must be positive even when
        // the volts are 0.
        const auto v = p.Numbers(value, 2, 2);
        fx.expDriftVolt = v[0];
        if (!(v[1] > 0))
            p.Fail("the drift's time constant must be positive");
        fx.expDriftTauSec = v[1];
        fx.expDriftOn = v[0] != 0;
    } else if (key == "chargeability") {
        const double m = p.Number(value);
        if (m < 0 || m >= 1)
            p.Fail("chargeability must be from 0 to below 1");
        fx.ip.chargeability = m;
        fx.ipOn = m > 0;
    } else if (key == "iptau") {
        fx.ip.tauSec = p.Positive(value);
    } else if (key == "ipc") {
        const double c = p.Positive(value);
        if (c > 1)
            p.Fail("the Cole-Cole exponent must be above 0 and at most 1");
        fx.ip.c = c;
    } else if (key == "hum") {
        const double v = p.NonNegative(value);
        // Assigns the list anew, so a repeated key replaces the hum instead of adding a component.
        fx.hum = {earth::HumComponent{1, v, 0.0}};
        fx.humOn = v > 0;
    } else if (key == "mainshz") {
        const double f = p.Number(value);
        if (f != 50 && f != 60)
            p.Fail("mains frequency must be 50 or 60");
        fx.mainsHz = f;
    } else if (key == "noise") {
        fx.noiseRmsVolt = p.NonNegative(value);
        fx.noiseOn = fx.noiseRmsVolt > 0;
    } else if (key == "seed") {
        // The upper limit fits in an int, which is what Integer returns.
        fx.seed = static_cast<std::uint64_t>(p.Integer(value, 0, 2000000000));
    } else {
        p.Fail("unknown key \"" + key + "\" in [Signal]");
    }
}

// A key other than "Contact" and "NoContact" is itself an electrode address; rawKey keeps its
// spelling for error messages. "Contact" holds for the rows after it, so it can change between
// groups, and a row's own resistance goes before it. Rows for an address already placed replace
// the electrode.
void ParseElectrodes(const Parser& p, const std::string& rawKey, const std::string& key, const std::string& value,
                     double& defaultContact, SimFieldLayout& f)
{
    if (key == "contact") {
        defaultContact = p.Positive(value);
        return;
    }
    if (key == "nocontact") {
        std::string item;
        std::istringstream in(value);
        while (std::getline(in, item, ',')) {
            int kind = 0, first = 0, last = 0;
            p.Address(Trim(item), kind, first, last);
            for (int a = first; a <= last; ++a) {
                // The electrode must already be placed, so "NoContact" comes after its row. A
                // later row for the same address replaces the electrode and the mark with it.
                earth::Electrode* e = f.Find({kind, a});
                if (!e)
                    p.Fail("no electrode stands at \"" + Trim(item) + "\"");
                e->contact = false;
            }
        }
        return;
    }
    int kind = 0, first = 0, last = 0;
    p.Address(rawKey, kind, first, last);
    earth::Electrode el;
    el.contactOhm = defaultContact;
    // "remote 500" sets 500 ohm and plain "remote" keeps the default. No position is assigned, and
    // a range needs no step here.
    if (Lower(Trim(value)).rfind("remote", 0) == 0) {
        const auto w = Words(value);
        if (w.size() > 2)
            p.Fail("\"remote\" takes at most a contact resistance");
        if (w.size() == 2)
            el.contactOhm = p.Positive(w[1]);
        for (int a = first; a <= last; ++a)
            f.electrodes[{kind, a}] = el;
        return;
    }
    const auto slash = value.find('/');
    // A slash selects the stepped form even for a single address. A range without one is refused,
    // as it would put all its electrodes on one spot.
    if (first != last || slash != std::string::npos) {
        if (slash == std::string::npos)
            p.Fail("a range of electrodes needs \"x y z / dx dy dz\"");
        const auto v0 = p.Numbers(value.substr(0, slash), 3, 3);
        // An optional fourth number after the slash is the contact resistance of the whole range.
        const auto tail = p.Numbers(value.substr(slash + 1), 3, 4);
        if (tail.size() == 4) {
            if (!(tail[3] > 0))
                p.Fail("contact resistance must be positive");
            el.contactOhm = tail[3];
        }
        for (int a = first; a <= last; ++a) {
            // Counts steps from the first address: "External 5-8 = 10 0 0 / 2 0 0" puts address 7,
            // with k = 2, at x = 14. Each position is computed from the start, so rounding does
            // not add up, and each depth is checked.
            const double k = a - first;
            el.position = p.Point(v0[0] + k * tail[0], v0[1] + k * tail[1], v0[2] + k * tail[2]);
            f.electrodes[{kind, a}] = el;
        }
        return;
    }
    const auto v = p.Numbers(value, 3, 4);
    el.position = p.Point(v[0], v[1], v[2]);
    if (v.size() == 4) {
        if (!(v[3] > 0))
            p.Fail("contact resistance must be positive");
        el.contactOhm = v[3];
    }
    f.electrodes[{kind, first}] = el;
}

} // namespace

int SimTerminalOnLine(int line)
{
    if (line == 0)
        return kTerminalC1;
    if (line == 1)
        return kTerminalC2;
    if (line >= 2 && line < 10)
        return line % 2 == 0 ? kTerminalP1 : kTerminalP2;
    return 0;
}

// Repeats the parser's checks, because a spec can also be filled in without a file; there is no
// line to name, so it throws invalid_argument.
std::unique_ptr<earth::EarthModel> SimEarthSpec::Build() const
{
    switch (model) {
    case Model::Layered:
        if (layers.empty())
            throw std::invalid_argument("a layered earth needs its layers");
        return std::make_unique<earth::LayeredEarth>(layers);
    case Model::Sphere:
        // The top of the sphere lies at centre depth minus radius. A centre at 5 with radius 5
        // just touches the surface and is accepted.
        if (sphereCentre.z < sphereRadius)
            throw std::invalid_argument("the sphere must lie wholly below the surface");
        return std::make_unique<earth::SphereInHalfSpace>(resistivity, sphereCentre, sphereRadius, sphereResistivity);
    case Model::HalfSpace:
        // The half-space is built after the switch, so every path returns a model.
        break;
    }
    return std::make_unique<earth::HalfSpace>(resistivity);
}

// Null means that no electrode is placed at the address. The pointer leads into this layout and
// must not outlive it.
const earth::Electrode* SimFieldLayout::Find(const SimElectrodeRef& ref) const
{
    const auto it = electrodes.find(ref);
    return it == electrodes.end() ? nullptr : &it->second;
}

earth::Electrode* SimFieldLayout::Find(const SimElectrodeRef& ref)
{
    const auto it = electrodes.find(ref);
    return it == electrodes.end() ? nullptr : &it->second;
}

SimFieldError::SimFieldError(int line, const std::string& what)
    : std::runtime_error(line > 0 ? "field layout line " + std::to_string(line) + ": " + what : "field layout: " + what),
      m_line(line)
{
}

// Lays the electrodes along x at a spacing of 1, address 1 at 0 and External 128 at 127. Board and
// external electrodes with the same address share a position.
SimFieldLayout DefaultSimFieldLayout()
{
    SimFieldLayout f;
    earth::Electrode e;
    // Good contacts, as a crew makes them on moist ground: below the
    // default electrode test's 1 kohm limit even against the rest of the
    // spread in parallel.
    e.contactOhm = 300;
    for (int a = 1; a <= SimFieldLayout::kBoardElectrodes; ++a) {
        e.position = earth::EarthPoint{double(a - 1), 0, 0};
        f.electrodes[{SimElectrodeRef::kBoard, a}] = e;
    }
    for (int a = 1; a <= 128; ++a) {
        e.position = earth::EarthPoint{double(a - 1), 0, 0};
        f.electrodes[{SimElectrodeRef::kExternal, a}] = e;
    }
    return f;
}

SimFieldLayout ParseSimFieldLayout(const std::string& text)
{
    if (text.size() > kMaxFileBytes)
        throw SimFieldError(0, "file larger than " + std::to_string(kMaxFileBytes) + " bytes");
    SimFieldLayout f;
    // Holds for rows that come before any "Contact" line.
    double defaultContact = 1000.0;
    std::string section;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const Parser p(number);
        if (line.size() > kMaxLineBytes)
            p.Fail("line longer than " + std::to_string(kMaxLineBytes) + " characters");
        // Runs before the comment is cut off, so comments are checked too. The cast keeps bytes
        // from 0x80 up, as in UTF-8 text, from counting as negative where char is signed.
        for (char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') || c == 0x7F)
                p.Fail("a control character");
        // The marks count anywhere in a line, so no value can contain them.
        const auto comment = line.find_first_of(";#");
        line = Trim(comment == std::string::npos ? line : line.substr(0, comment));
        if (line.empty())
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                p.Fail("a section name without its closing ']'");
            // A lone "[" has already failed the test for "]", so the line has at least two
            // characters and the length cannot wrap below zero.
            section = Lower(Trim(line.substr(1, line.size() - 2)));
            if (section != "earth" && section != "signal" && section != "electrodes")
                p.Fail("unknown section [" + line.substr(1, line.size() - 2) + "]");
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            p.Fail("expected key = value");
        const std::string rawKey = Trim(line.substr(0, eq));
        const std::string key = Lower(rawKey);
        const std::string value = Trim(line.substr(eq + 1));
        if (value.empty())
            p.Fail("\"" + rawKey + "\" has no value");
        // A section stays current until the next header, and the same one may be opened again.
        if (section == "earth")
            ParseEarth(p, key, value, f.earth);
        else if (section == "signal")
            ParseSignal(p, key, value, f.effects);
        else if (section == "electrodes")
            ParseElectrodes(p, rawKey, key, value, defaultContact, f);
        else
            p.Fail("\"" + rawKey + "\" before any section");
    }
    // Checked only now, because the model and the values it needs may come in either order.
    if (f.earth.model == SimEarthSpec::Model::Layered && f.earth.layers.empty())
        throw SimFieldError(0, "a layered earth needs \"Layers\"");
    if (f.earth.model == SimEarthSpec::Model::Sphere && f.earth.sphereCentre.z < f.earth.sphereRadius)
        throw SimFieldError(0, "the sphere must lie wholly below the surface");
    return f;
}

SimFieldLayout LoadSimFieldLayout(const std::string& path)
{
    // A folder opens as a stream that reads nothing: it would be a field
    // without electrodes, and every electrode would fail its contact test.
    std::error_code ec;
    // This overload does not throw. A path that cannot be examined counts as no folder and fails
    // at opening instead.
    if (std::filesystem::is_directory(path, ec))
        throw SimFieldError(0, "\"" + path + "\" is a folder, not a field layout file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw SimFieldError(0, "cannot open \"" + path + "\"");
    std::string text;
    char buf[65536];
    // The last block is usually short: read then reports failure although gcount is positive, and
    // the second test keeps those bytes.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        // Tested after each block, so even an endless source stops within 64 KiB of the limit.
        if (text.size() > kMaxFileBytes)
            throw SimFieldError(0, "\"" + path + "\" is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    }
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        throw SimFieldError(0, "\"" + path + "\" is empty");
    SimFieldLayout f = ParseSimFieldLayout(text);
    // Parsing alone accepts a layout without electrodes; a file has to place at least one.
    if (f.electrodes.empty())
        throw SimFieldError(0, "\"" + path + "\" places no electrode (no [Electrodes] rows)");
    return f;
}

} // namespace korvalin::sim
