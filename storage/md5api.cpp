/*
 * Computes MD5 over a message given in pieces, and wraps that for whole texts as hexadecimal
 * digits. Md5Init comes first, Md5Append takes the pieces in order, and Md5Finish closes the
 * message; the state then needs Md5Init before it can take another. Between calls the state
 * carries the chaining words, the bit count and the bytes of an unfinished block, whose number is
 * derived from the bit count.
 */
#include "storage/md5api.h"

#include <cstdio>
#include <cstring>

namespace korvalin {

namespace {

// n is 4 to 23 here, so neither shift reaches 32, which would be undefined.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Sine-derived constants T[i] = floor(abs(sin(i + 1)) * 2^32).
const uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

} // namespace

void Md5Init(Md5State* st)
{
    st->count[0] = st->count[1] = 0;
    st->state[0] = 0x67452301;
    st->state[1] = 0xefcdab89;
    st->state[2] = 0x98badcfe;
    st->state[3] = 0x10325476;
    std::memset(st->buffer, 0, sizeof st->buffer);
}

void Md5ProcessBlock(Md5State* st, const uint8_t block[64])
{
    uint32_t x[16];
    // Words are built byte by byte, low byte first, so the digest does not depend on the machine's
    // byte order or on the block's alignment.
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
               uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;

    uint32_t a = st->state[0], b = st->state[1], c = st->state[2], d = st->state[3];
    // Each round visits the 16 words in its own order: i = 17 is round 1, k = (5 * 17 + 1) % 16 =
    // 6, shift 9.
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
        case 0: f = F(b, c, d); k = i; break;
        case 1: f = G(b, c, d); k = (5 * i + 1) % 16; break;
        case 2: f = H(b, c, d); k = (3 * i + 5) % 16; break;
        default: f = I(b, c, d); k = (7 * i) % 16; break;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + x[k] + kT[i], kShift[round][i % 4]);
        a = t;
    }
    st->state[0] += a;
    st->state[1] += b;
    st->state[2] += c;
    st->state[3] += d;
}

void Md5Append(Md5State* st, const uint8_t* data, int count)
{
    if (count <= 0)
        return;
    size_t left = size_t(count);
    // Taken before the count moves on, since it says where the buffered bytes end.
    size_t offset = (st->count[0] >> 3) & 63;
    const uint32_t bits = uint32_t(left) << 3;

    st->count[1] += uint32_t(left >> 29);
    // The shift by 3 drops the top three bits of left, which the high word has just received. A
    // sum smaller than its addend has wrapped and carries one more.
    st->count[0] += bits;
    if (st->count[0] < bits)
        ++st->count[1];

    if (offset) {
        // With 60 bytes buffered and 10 arriving, 4 complete the block and 6 go on to the code
        // below.
        const size_t copy = offset + left > 64 ? 64 - offset : left;
        std::memcpy(st->buffer + offset, data, copy);
        if (offset + copy < 64)
            return;
        data += copy;
        left -= copy;
        Md5ProcessBlock(st, st->buffer);
    }
    for (; left >= 64; data += 64, left -= 64)
        Md5ProcessBlock(st, data);
    if (left)
        std::memcpy(st->buffer, data, left);
}

void Md5Finish(Md5State* st, uint8_t digest[16])
{
    static const uint8_t kPad[64] = {0x80};
    uint8_t length[8];
    // Saved before padding, because the appends below also advance the count.
    for (int i = 0; i < 8; ++i)
        length[i] = uint8_t(st->count[i >> 2] >> ((i & 3) << 3));

    // 3 bytes used give 53 of padding, 55 give 1, and 56 give a full 64, so at least the 0x80 byte
    // is added.
    const uint32_t used = (st->count[0] >> 3) & 63;
    // Pad to 56 bytes modulo 64, then the bit length.
    Md5Append(st, kPad, int(((55 - used) & 63) + 1));
    Md5Append(st, length, 8);
    for (int i = 0; i < 16; ++i)
        digest[i] = uint8_t(st->state[i >> 2] >> ((i & 3) << 3));
}

wxString GetMD5Digest(const wxString& text)
{
    const wxCharBuffer bytes = text.mb_str(wxConvLibc);
    const char* data = bytes.data();
    const size_t len = data ? std::strlen(data) : 0;

    Md5State st;
    Md5Init(&st);
    Md5Append(&st, reinterpret_cast<const uint8_t*>(data ? data : ""), int(len));
    uint8_t digest[16];
    Md5Finish(&st, digest);

    // Each snprintf writes two digits and a NUL that the next one overwrites; the last NUL lands
    // in hex[32].
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return wxString::FromAscii(hex);
}

bool HasSameMD5Digest(const wxString& text, const wxString& digest)
{
    const wxString own = GetMD5Digest(text);
    return own.length() == digest.length() && own == digest;
}

} // namespace korvalin
