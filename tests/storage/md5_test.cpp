/*
 * Checks MD5 through both of its interfaces, the one-call digest of a string and the init, append,
 * finish sequence, against published digests and the md5sum program. Feeding the same bytes in
 * pieces of different sizes exposes a digest that depends on how the input was cut. The md5sum
 * program must be runnable here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process.h"
#include "storage/md5api.h"
#include "storage_test_util.h"

namespace korvalin {
namespace {

// High half of each byte first, in lower case, to match md5sum's text exactly.
std::string Hex(const uint8_t d[16])
{
    static const char* k = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        s += k[d[i] >> 4];
        s += k[d[i] & 15];
    }
    return s;
}

std::string DigestBytes(const std::string& bytes, size_t chunk)
{
    Md5State st;
    Md5Init(&st);
    // chunk must be above zero or the loop would not advance. With 65 bytes and chunk 64 the
    // pieces are 64 and 1; empty input appends nothing.
    for (size_t i = 0; i < bytes.size(); i += chunk)
        Md5Append(&st, reinterpret_cast<const uint8_t*>(bytes.data()) + i,
                  int(std::min(chunk, bytes.size() - i)));
    uint8_t d[16];
    Md5Finish(&st, d);
    return Hex(d);
}

// md5sum of a file, run from an argument vector.
std::string Md5sum(const std::string& path)
{
    const ProcessResult r = RunProgram({"md5sum", path});
    if (!r.Ok())
        return "md5sum failed";
    // md5sum prints the digest's 32 digits before the file name. The failure text above is
    // shorter, so the caller's length check catches it.
    return r.output.substr(0, 32);
}

TEST(Md5, Rfc1321Suite)
{
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetMD5Digest(wxString::FromUTF8(c.text)), wxString::FromAscii(c.digest)) << c.text;
        EXPECT_EQ(DigestBytes(c.text, 1), c.digest) << c.text;
    }
}

TEST(Md5, PaddingBoundariesMatchMd5sum)
{
    test::TempDir dir;
    // Padding adds one byte and an 8-byte length: 55 + 1 + 8 fills one 64-byte block, while 56
    // spills into a second. 119 and 120 repeat this one block later.
    for (size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        std::string bytes;
        for (size_t i = 0; i < len; ++i)
            bytes += char('a' + (i * 7) % 26);
        const std::string file = dir.File("m" + std::to_string(len));
        test::WriteTextFile(file, bytes);
        const std::string expected = Md5sum(file);
        ASSERT_EQ(expected.size(), 32u) << expected;
        // Whole, then in pieces that straddle the 64-byte blocks differently.
        for (size_t chunk : {len, size_t(1), size_t(7), size_t(63), size_t(64)})
            EXPECT_EQ(DigestBytes(bytes, chunk), expected) << "length " << len << " chunk " << chunk;
        EXPECT_EQ(GetMD5Digest(wxString::FromAscii(bytes.c_str())), wxString::FromAscii(expected.c_str()));
    }
}

TEST(Md5, AppendOfNothingChangesNothing)
{
    Md5State a, b;
    Md5Init(&a);
    Md5Init(&b);
    const uint8_t x = 'x';
    // Zero and negative lengths must leave the state as Md5Init made it.
    Md5Append(&a, &x, 0);
    Md5Append(&a, &x, -5);
    uint8_t da[16], db[16];
    Md5Finish(&a, da);
    Md5Finish(&b, db);
    EXPECT_EQ(Hex(da), Hex(db));
}

TEST(Md5, CompareIsExact)
{
    const wxString digest = GetMD5Digest(wxT("abc"));
    EXPECT_TRUE(HasSameMD5Digest(wxT("abc"), digest));
    // The comparison is by exact text, so case and a trailing space count.
    EXPECT_FALSE(HasSameMD5Digest(wxT("abc"), digest.Upper()));
    EXPECT_FALSE(HasSameMD5Digest(wxT("abc"), digest + wxT(" ")));
    EXPECT_FALSE(HasSameMD5Digest(wxT("abd"), digest));
    EXPECT_FALSE(HasSameMD5Digest(wxT("abc"), wxString()));
}

} // namespace
} // namespace korvalin
