/*
 * Turns a task's list of electrode positions into an XML protocol file and puts that file in place
 * of an older one. A caller first checks that the name can serve as a file name, then builds the
 * whole text in memory, and then hands path and text to the replacing step. The functions share no
 * state apart from errno, and none of them takes a lock. All text from outside passes through one
 * UTF-8 conversion that can refuse it, and names and file names are escaped on their way into the
 * XML.
 */
#include "ui/pages/measure/user_protocol_file.h"

#include "core/log_setup.h"
#include "measurement/userselect.h"

#include <tinyxml2.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace korvalin {

namespace {

// False for a text that an XML file cannot hold: a lone surrogate, a code
// point past Unicode, a control character other than tab and line breaks.
bool ToUtf8(const wxString& text, std::string* out)
{
    // Cleared first, so a refused text leaves out empty and not holding the previous piece.
    out->clear();
    // Empty text has to succeed here, because a conversion of zero length counts as a failure
    // further down.
    if (text.empty())
        return true;
    for (wxUniChar c : text) {
        const wxUint32 v = c.GetValue();
        if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF || v == 0xFFFE || v == 0xFFFF ||
            (v < 0x20 && v != '\t' && v != '\n' && v != '\r'))
            return false;
    }
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (utf8.length() == 0)
        return false;
    out->assign(utf8.data(), utf8.length());
    return true;
}

void AppendEscaped(const std::string& text, std::string& out)
{
    // With two blanks the result is "&#32; ": one character reference is enough to make the parser
    // keep the text, and the second blank stays as it is.
    const bool allBlanks = !text.empty() && text.find_first_not_of(' ') == std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (allBlanks && i == 0) {
            // A text of blanks only would read back empty.
            out += "&#32;";
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
}

void AppendElement(const char* tag, const std::string& text, std::string& out)
{
    if (text.empty()) {
        out += std::string("<") + tag + "/>";
        return;
    }
    out += std::string("<") + tag + ">";
    AppendEscaped(text, out);
    out += std::string("</") + tag + ">";
}

// 16 significant digits, trailing zeros dropped, never a locale's decimal comma.
std::string Number(double v)
{
    // 64 characters hold the sign, 16 digits, point and exponent of any double, so the result code
    // needs no check. With 16 digits the sum 0.1 + 0.2 comes out as "0.3"; a 17th digit would show
    // the rounding error.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 16);
    return std::string(buffer, r.ptr);
}

// Parses the whole file and looks at the name of its root element. A file that is absent or is not
// well-formed XML counts as no spread, so it does not block the name.
bool IsSpreadFile(const std::string& path)
{
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS)
        return false;
    const tinyxml2::XMLElement* root = doc.RootElement();
    return root && std::strcmp(root->Name(), "Spread") == 0;
}

// Reads errno, so it must run straight after the failed call, before close or unlink can change
// the value.
std::string FailureText(const std::string& path, const char* what)
{
    return path + ": " + what + ": " + ErrnoText(errno);
}

} // namespace

ProtocolNameCheck CheckUserProtocolName(const wxString& name, const std::string& dir)
{
    if (name.empty() || name == wxT(".") || name == wxT(".."))
        return ProtocolNameCheck::NotPlain;
    // A slash would let the name point into another folder.
    for (wxUniChar c : name)
        if (c == '/' || c.GetValue() < 0x20 || c.GetValue() == 0x7f)
            return ProtocolNameCheck::NotPlain;
    std::string utf8;
    // Must come before the path is built: UserProtocolPath ignores a failed conversion and would
    // return the path of a file called just ".xml".
    if (!ToUtf8(name, &utf8))
        return ProtocolNameCheck::NotPlain;
    // Overwriting a spread would break every task laid out on it.
    if (IsSpreadFile(UserProtocolPath(name, dir)))
        return ProtocolNameCheck::SpreadFile;
    return ProtocolNameCheck::Ok;
}

std::string UserProtocolPath(const wxString& name, const std::string& dir)
{
    std::string utf8;
    ToUtf8(name, &utf8);
    std::string path = dir;
    // An empty dir gives a path relative to the working directory, without a leading slash.
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + utf8 + ".xml";
}

bool BuildUserProtocolText(const wxString& name, int arrayCode, const wxString& spreadFile,
                           const UserSelection& selection, std::string* out)
{
    // Collected in a local string and moved to out only at the end, which is how an early return
    // leaves out untouched.
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Protocol>";
    std::string piece;
    if (!ToUtf8(name, &piece))
        return false;
    AppendElement("Name", piece, text);
    AppendElement("Arraycode", std::to_string(arrayCode), text);
    if (!ToUtf8(spreadFile, &piece))
        return false;
    AppendElement("SpreadFile", piece, text);
    if (selection.IsEmpty()) {
        text += "<UserSelect/>";
    } else {
        text += "<UserSelect>";
        for (size_t i = 0; i < selection.GetCount(); ++i) {
            const UserSelectEntry* entry = selection.GetEntry(i);
            if (!ToUtf8(entry->name, &piece))
                return false;
            if (piece.empty() && entry->actions.empty()) {
                text += "<Select/>";
                continue;
            }
            text += "<Select>";
            // The entry's name is the text of Select itself, followed by its Move elements, so an
            // entry reads like <Select>name<Move>1<X>-1.5</X></Move></Select>.
            AppendEscaped(piece, text);
            for (const auto& action : entry->actions) {
                // Actions of another kind have no form in this file and are left out.
                const auto* move = dynamic_cast<const MoveElectrodeAction*>(action.get());
                if (!move)
                    continue;
                text += "<Move>" + std::to_string(move->electrode);
                AppendElement("X", Number(move->position.x), text);
                // Y, Z and the remote flag only where they carry something,
                // so that files of positions along a line stay as they were.
                if (move->position.y != 0)
                    AppendElement("Y", Number(move->position.y), text);
                if (move->position.z != 0)
                    AppendElement("Z", Number(move->position.z), text);
                if (move->position.remote)
                    AppendElement("Remote", "1", text);
                text += "</Move>";
            }
            text += "</Select>";
        }
        text += "</UserSelect>";
    }
    text += "<Sequence><Measure><Tx>1 2</Tx><Rx>3 4</Rx></Measure></Sequence></Protocol>";
    *out = std::move(text);
    return true;
}

bool ReplaceFileContents(const std::string& path, const std::string& text, std::string* error)
{
    // The same folder means the same file system, which rename needs to swap the files in one
    // step.
    const std::string temporary = path + ".new";
    // O_TRUNC empties a leftover from an earlier run that was cut short.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = FailureText(temporary, "cannot open file");
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the loop goes on from done until all bytes are
        // out; a call interrupted by a signal is simply repeated.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = FailureText(temporary, "cannot write file");
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += size_t(n);
    }
    // The data must reach the disk before the rename; otherwise a power cut could leave the final
    // name on an incomplete file.
    if (::fsync(fd) != 0) {
        *error = FailureText(temporary, "cannot write file");
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    // Some file systems report a write error only on close. The descriptor is not closed again
    // after a failure, since its number may already belong to another file.
    if (::close(fd) != 0) {
        *error = FailureText(temporary, "cannot close file");
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = FailureText(path, "cannot replace file");
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace korvalin
