#ifndef KORVALIN_STORAGE_MD5API_H
#define KORVALIN_STORAGE_MD5API_H

// MD5 message digest (RFC 1321) and the lowercase hexadecimal form in which
// user passwords are stored in the system database.

#include <cstdint>

#include <wx/string.h>

namespace korvalin {

struct Md5State {
    uint32_t count[2];   // message length in bits, low word first
    uint32_t state[4];   // A, B, C, D
    uint8_t buffer[64];  // partial block
};

void Md5Init(Md5State* st);
// count <= 0 does nothing.
void Md5Append(Md5State* st, const uint8_t* data, int count);
void Md5Finish(Md5State* st, uint8_t digest[16]);
void Md5ProcessBlock(Md5State* st, const uint8_t block[64]);

// 32 lowercase hex digits of the digest of text, converted with the locale's
// multibyte conversion (a text that does not convert counts as empty) and
// taken up to its first NUL. The text itself is never logged.
wxString GetMD5Digest(const wxString& text);
// Whether GetMD5Digest(text) equals digest exactly (case counts).
bool HasSameMD5Digest(const wxString& text, const wxString& digest);

} // namespace korvalin

#endif
