#include "core/points.h"

#include <charconv>
#include <cstdlib>
#include <vector>

namespace korvalin {

namespace {

// std::to_chars with a precision prints as printf's "%.6g" does in the C
// locale, so the decimal point never follows the user's locale.
void AppendG(std::string& out, double v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    out.append(buf, r.ptr);
}

// Pieces between ";": an empty piece between two separators counts, a
// trailing separator adds none.
std::vector<std::string> SplitPieces(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t sep = text.find(';', start);
        if (sep == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, sep - start));
        start = sep + 1;
    }
    return pieces;
}

std::string Trimmed(const std::string& s)
{
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// The whole piece (blanks around it aside, a leading "+" allowed) must be the
// number; parsing is locale-independent.
template <class Num>
bool ParsePiece(const std::string& piece, Num* out)
{
    std::string t = Trimmed(piece);
    if (!t.empty() && t[0] == '+') {
        t.erase(0, 1);
        if (!t.empty() && t[0] == '-')
            return false;
    }
    if (t.empty())
        return false;
    Num v{};
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size())
        return false;
    *out = v;
    return true;
}

template <class Num>
bool ReadThree(const std::string& text, double* x, double* y, double* z)
{
    const std::vector<std::string> pieces = SplitPieces(text);
    double* targets[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        if (size_t(i) >= pieces.size())
            return false;
        Num v{};
        if (!ParsePiece(pieces[size_t(i)], &v))
            return false;
        *targets[i] = double(v);
    }
    return true;
}

} // namespace

template <class T>
std::string Point3D<T>::ToString() const
{
    if (remote)
        return "R";
    std::string s;
    AppendG(s, double(x));
    s += ';';
    AppendG(s, double(y));
    s += ';';
    AppendG(s, double(z));
    return s;
}

template class Point3D<double>;

bool WorldPoint::FromString(const std::string& text)
{
    return ReadThree<double>(text, &x, &y, &z);
}

bool GridPoint::FromString(const std::string& text)
{
    return ReadThree<long long>(text, &x, &y, &z);
}

} // namespace korvalin
