#ifndef KORVALIN_TESTS_RESULTS_EXPORT_READERS_H
#define KORVALIN_TESTS_RESULTS_EXPORT_READERS_H

// Readers of the exported formats written from the formats' public
// descriptions, independent of the writers: they accept what a reading
// program accepts and report the first thing it would refuse.

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace korvalin::test {

// Splits at CR LF; a line ending in a bare LF (or a missing final line end)
// is an error.
inline bool SplitCrLf(const std::string& text, std::vector<std::string>& lines, std::string& error)
{
    lines.clear();
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            error = "last line has no line end";
            return false;
        }
        if (lf == start || text[lf - 1] != '\r') {
            error = "line " + std::to_string(lines.size() + 1) + " ends without CR LF";
            return false;
        }
        lines.push_back(text.substr(start, lf - 1 - start));
        start = lf + 1;
    }
    return true;
}

inline std::vector<std::string> Words(const std::string& line, const char* separators = " \t")
{
    std::vector<std::string> out;
    size_t i = 0;
    while (true) {
        i = line.find_first_not_of(separators, i);
        if (i == std::string::npos)
            break;
        const size_t j = line.find_first_of(separators, i);
        out.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos)
            break;
        i = j;
    }
    return out;
}

inline bool ParseNumber(const std::string& word, double& out)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    out = std::strtod(word.c_str(), &end);
    return end && *end == '\0';
}

// --- Res2DInv general array ---------------------------------------------------
// Title, unit spacing, array type 11, sub-array type, the measurement-type
// header, its flag, the number of data points, the x-location type, the IP
// flag; with a non-zero IP flag the chargeability block (name, unit, window
// count with delay and widths); then exactly that many data lines of
// "electrode count, x and z of each electrode, value [, one IP value per
// window]", then the closing zeros.
struct Res2DInvElectrode {
    double x, z;
};
struct Res2DInvDatum {
    std::vector<Res2DInvElectrode> electrodes;
    double value = 0;
    std::vector<double> ip;
};
struct Res2DInvFile {
    std::string title;
    double spacing = 0;
    int subArray = 0;
    int ipFlag = 0;
    int windows = 0;
    std::vector<double> timing;  // delay, widths, on and off time
    std::vector<Res2DInvDatum> data;
};

inline bool ReadRes2DInv(const std::string& text, Res2DInvFile& f, std::string& error)
{
    std::vector<std::string> lines;
    if (!SplitCrLf(text, lines, error))
        return false;
    size_t i = 0;
    auto next = [&](std::string& line) {
        if (i >= lines.size()) {
            error = "file ends early";
            return false;
        }
        line = lines[i++];
        return true;
    };
    auto number = [&](double& v) {
        std::string line;
        if (!next(line))
            return false;
        const auto w = Words(line);
        if (w.size() != 1 || !ParseNumber(w[0], v)) {
            error = "line " + std::to_string(i) + " is not one number: " + line;
            return false;
        }
        return true;
    };
    double v = 0;
    std::string line;
    if (!next(f.title) || !number(f.spacing) || !number(v))
        return false;
    if (v != 11) {
        error = "not a general array";
        return false;
    }
    if (!number(v))
        return false;
    f.subArray = int(v);
    if (f.subArray < 0 || f.subArray > 15) {
        error = "sub-array type out of range";
        return false;
    }
    if (!next(line) || line.rfind("Type of measurement", 0) != 0) {
        error = "measurement-type header missing";
        return false;
    }
    if (!number(v) || (v != 0 && v != 1))
        return error.empty() ? (error = "measurement type not 0 or 1", false) : false;
    double count = 0, xloc = 0, ip = 0;
    if (!number(count) || !number(xloc) || !number(ip))
        return false;
    f.ipFlag = int(ip);
    if (f.ipFlag != 0) {
        std::string name, unit, t;
        if (!next(name) || !next(unit) || !next(t))
            return false;
        if (name != "Chargeability" || unit != "mV/V") {
            error = "IP flag set but no chargeability block";
            return false;
        }
        const auto w = Words(t);
        double n = 0;
        if (w.empty() || !ParseNumber(w[0], n)) {
            error = "bad window line";
            return false;
        }
        f.windows = int(n);
        for (size_t k = 1; k < w.size(); ++k) {
            double x;
            if (!ParseNumber(w[k], x)) {
                error = "bad window line";
                return false;
            }
            f.timing.push_back(x);
        }
        if (int(f.timing.size()) < f.windows + 1) {
            error = "window line lacks widths";
            return false;
        }
    }
    for (int d = 0; d < int(count); ++d) {
        if (!next(line))
            return false;
        const auto w = Words(line);
        std::vector<double> n;
        for (const auto& word : w) {
            double x;
            if (!ParseNumber(word, x)) {
                error = "data line " + std::to_string(d + 1) + " has a non-number";
                return false;
            }
            n.push_back(x);
        }
        if (n.empty() || n[0] < 1 || n[0] > 4) {
            error = "bad electrode count on data line " + std::to_string(d + 1);
            return false;
        }
        const size_t k = size_t(n[0]);
        const size_t expected = 1 + 2 * k + 1 + size_t(f.ipFlag ? f.windows : 0);
        if (n.size() != expected) {
            error = "data line " + std::to_string(d + 1) + " has " + std::to_string(n.size()) + " numbers, not " +
                    std::to_string(expected);
            return false;
        }
        Res2DInvDatum datum;
        for (size_t e = 0; e < k; ++e)
            datum.electrodes.push_back({n[1 + 2 * e], n[2 + 2 * e]});
        datum.value = n[1 + 2 * k];
        datum.ip.assign(n.begin() + long(2 + 2 * k), n.end());
        f.data.push_back(datum);
    }
    // The file ends with zero lines only.
    for (; i < lines.size(); ++i)
        if (lines[i] != "0") {
            error = "unexpected line after the data: " + lines[i];
            return false;
        }
    return true;
}

// --- USF ------------------------------------------------------------------------
// Global variables ("//NAME: value") up to "//END", comments ("!"), the
// sounding's variables ("/NAME: value") up to "/END", then the data
// description line (names separated by blanks, tabs or commas) and the data
// lines (numbers separated by commas and white space, DUMMY for a missing
// value) up to "/END".
struct UsfFile {
    std::map<std::string, std::string> globals;
    std::map<std::string, std::string> locals;
    std::vector<std::string> comments;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;  // the DUMMY text kept as it stands
};

inline std::vector<std::string> UsfFields(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, ',')) {
        const auto w = Words(field);
        out.push_back(w.size() == 1 ? w[0] : (w.empty() ? std::string() : field));
    }
    return out;
}

inline bool ReadUsf(const std::string& text, UsfFile& f, std::string& error)
{
    std::vector<std::string> lines;
    if (!SplitCrLf(text, lines, error))
        return false;
    int stage = 0;  // 0 globals, 1 sounding variables, 2 description line, 3 data, 4 done
    auto variable = [&](const std::string& line, size_t slashes, std::map<std::string, std::string>& into) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ')
            value.erase(0, 1);
        into[line.substr(slashes, colon - slashes)] = value;
        return true;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty())
            continue;
        if (line[0] == '!') {
            if (stage == 3) {
                error = "comment inside the data table at line " + std::to_string(i + 1);
                return false;
            }
            f.comments.push_back(line);
            continue;
        }
        switch (stage) {
        case 0:
            if (line == "//END") {
                stage = 1;
            } else if (line.rfind("//", 0) != 0 || !variable(line, 2, f.globals)) {
                error = "bad global variable: " + line;
                return false;
            }
            break;
        case 1:
            if (line == "/END") {
                stage = 2;
            } else if (line[0] != '/' || !variable(line, 1, f.locals)) {
                error = "bad sounding variable: " + line;
                return false;
            }
            break;
        case 2:
            // Column names are separated by white space or commas.
            f.columns = Words(line, " \t,");
            for (const auto& c : f.columns)
                if (c.empty() || c.find_first_of(" \t") != std::string::npos) {
                    error = "bad data description line: " + line;
                    return false;
                }
            stage = 3;
            break;
        case 3: {
            if (line == "/END") {
                stage = 4;
                break;
            }
            const auto fields = UsfFields(line);
            if (fields.size() != f.columns.size()) {
                error = "data line " + std::to_string(f.rows.size() + 1) + " has " + std::to_string(fields.size()) +
                        " fields for " + std::to_string(f.columns.size()) + " columns";
                return false;
            }
            const std::string dummy = f.globals.count("DUMMY") ? f.globals["DUMMY"] : std::string();
            for (const auto& field : fields) {
                double x;
                if (field != dummy && !ParseNumber(field, x)) {
                    error = "not a number: " + field;
                    return false;
                }
            }
            f.rows.push_back(fields);
            break;
        }
        default:
            error = "text after the end of the sounding: " + line;
            return false;
        }
    }
    if (stage != 4) {
        error = "sounding not ended";
        return false;
    }
    return true;
}

// --- LAS 1.2 ---------------------------------------------------------------------
// Sections "~V", "~W", "~C" and "~A" in this order ("~A" last); comment lines
// begin with "#"; header lines are "MNEM.UNIT value : description" with the
// unit directly after the dot and no blank inside it; ~V holds VERS 1.2 and
// WRAP NO; ~W holds STRT, STOP, STEP and NULL; ~A holds one depth per line,
// as many numbers as ~C has curves, the first the depth.
// In a 1.2 file the well section's other lines are written the other way
// round: before the colon the words that name the entry ("LOG DATE"), after
// it the entry itself; WellInfo reads them so.
struct LasHeaderLine {
    std::string mnemonic, unit, value, description;
};
struct LasFile {
    std::map<std::string, LasHeaderLine> version, well;
    std::vector<LasHeaderLine> curves;
    std::vector<std::vector<double>> data;

    // The information of a well-section line by the 1.2 rule: the value for
    // the four numeric lines, the text after the colon for all others, with
    // its blanks trimmed.
    std::string WellInfo(const std::string& mnemonic) const
    {
        const auto it = well.find(mnemonic);
        if (it == well.end())
            return std::string();
        for (const char* m : {"STRT", "STOP", "STEP", "NULL"})
            if (mnemonic == m)
                return it->second.value;
        std::string text;
        for (const auto& w : Words(it->second.description))
            text += (text.empty() ? "" : " ") + w;
        return text;
    }
};

inline bool ParseLasLine(const std::string& line, LasHeaderLine& h, std::string& error)
{
    const size_t dot = line.find('.');
    const size_t colon = line.rfind(':');
    if (dot == std::string::npos || colon == std::string::npos || colon < dot) {
        error = "bad header line: " + line;
        return false;
    }
    const auto m = Words(line.substr(0, dot));
    if (m.size() != 1) {
        error = "bad mnemonic: " + line;
        return false;
    }
    h.mnemonic = m[0];
    const size_t unitEnd = line.find(' ', dot);
    const size_t valueStart = unitEnd == std::string::npos || unitEnd > colon ? colon : unitEnd;
    h.unit = line.substr(dot + 1, valueStart - dot - 1);
    const auto v = Words(line.substr(valueStart, colon - valueStart));
    h.value.clear();
    for (size_t i = 0; i < v.size(); ++i)
        h.value += (i ? " " : "") + v[i];
    h.description = line.substr(colon + 1);
    return true;
}

inline bool ReadLas(const std::string& text, LasFile& f, std::string& error)
{
    std::vector<std::string> lines;
    if (!SplitCrLf(text, lines, error))
        return false;
    const std::string order = "VWCA";
    size_t section = std::string::npos;
    for (const std::string& line : lines) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '~') {
            const size_t next = section == std::string::npos ? 0 : section + 1;
            if (line.size() < 2 || next >= order.size() || line[1] != order[next]) {
                error = "section out of order: " + line;
                return false;
            }
            section = next;
            continue;
        }
        if (section == std::string::npos) {
            error = "text before the first section: " + line;
            return false;
        }
        if (order[section] == 'A') {
            std::vector<double> row;
            for (const auto& w : Words(line)) {
                double x;
                if (!ParseNumber(w, x)) {
                    error = "not a number in the data: " + w;
                    return false;
                }
                row.push_back(x);
            }
            if (row.size() != f.curves.size()) {
                error = "data line with " + std::to_string(row.size()) + " numbers for " +
                        std::to_string(f.curves.size()) + " curves";
                return false;
            }
            f.data.push_back(row);
            continue;
        }
        LasHeaderLine h;
        if (!ParseLasLine(line, h, error))
            return false;
        if (order[section] == 'V')
            f.version[h.mnemonic] = h;
        else if (order[section] == 'W')
            f.well[h.mnemonic] = h;
        else
            f.curves.push_back(h);
    }
    if (section != 3) {
        error = "sections missing";
        return false;
    }
    if (f.version["VERS"].value != "1.20" || f.version["WRAP"].value != "NO") {
        error = "not an unwrapped LAS 1.2 file";
        return false;
    }
    for (const char* m : {"STRT", "STOP", "STEP", "NULL"})
        if (!f.well.count(m)) {
            error = std::string("well section lacks ") + m;
            return false;
        }
    double strt, stop, step;
    if (!ParseNumber(f.well["STRT"].value, strt) || !ParseNumber(f.well["STOP"].value, stop) ||
        !ParseNumber(f.well["STEP"].value, step)) {
        error = "STRT, STOP or STEP is not a number";
        return false;
    }
    if (f.curves.empty() || f.curves[0].mnemonic != "DEPT") {
        error = "first curve is not the depth";
        return false;
    }
    // A non-zero step promises every row one step after the previous.
    for (size_t i = 1; i < f.data.size(); ++i) {
        const double d = f.data[i][0] - f.data[i - 1][0];
        if (d == 0 || (step != 0 && std::abs(d - step) > 0.006)) {
            error = "depth " + std::to_string(f.data[i][0]) + " breaks the step";
            return false;
        }
    }
    return true;
}

} // namespace korvalin::test

#endif
