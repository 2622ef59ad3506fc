/*
 * Builds small RGB image files byte by byte, has CRgbImage read them and compares the decoded
 * pixels with values worked out from the same bytes. Header and Encoded lay out a file, the
 * fixture writes it to a temporary directory and reads it back, and Channel picks single values
 * out of the interleaved result. Malformed files are made by changing one part of a good file, and
 * sample pictures on disk are compared with raw dumps of their pixels. The last test covers
 * CTextureFont without textures: text width, glyph bytes and the inverted copy of its image.
 */
#include <gtest/gtest.h>
#include <wx/log.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "results/crgbimage.h"
#include "results/ctexturefont.h"
#include "storage/storage_test_util.h"
#include "support/log_capture.h"

using namespace korvalin;

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the high byte first, the order the file format uses whatever the host's own order is: 474
// becomes 0x01, 0xDA. The caller must have sized b to hold at + 2 bytes.
void Put16(Bytes& b, size_t at, unsigned v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

void Put32(Bytes& b, size_t at, unsigned long v)
{
    // The shift falls from 24 to 0, so the most significant byte lands at the lowest address.
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// A 512-byte header written field by field.
Bytes Header(int storage, int bpc, unsigned x, unsigned y, unsigned z, unsigned magic = 474)
{
    Bytes b(512, 0);
    Put16(b, 0, magic);
    b[2] = uint8_t(storage);
    b[3] = uint8_t(bpc);
    Put16(b, 4, 3);
    Put16(b, 6, x);
    Put16(b, 8, y);
    Put16(b, 10, z);
    return b;
}

// Run-length file: header, offset and length tables, then the rows in table order.
Bytes Encoded(unsigned x, unsigned y, unsigned z, const std::vector<Bytes>& rows, int bpc = 1)
{
    Bytes b = Header(1, bpc, x, y, z);
    const size_t n = rows.size();
    // Two tables of four-byte entries follow the header, one entry per row in each, so the first
    // row starts at 512 + 8 * n. With one row that is byte 520.
    b.resize(512 + 8 * n);
    size_t offset = b.size();
    for (size_t i = 0; i < n; ++i) {
        // Offsets count from the start of the file, not from the end of the tables. Two rows of 6
        // bytes start at 528 and 534.
        Put32(b, 512 + 4 * i, offset);
        Put32(b, 512 + 4 * (n + i), rows[i].size());
        offset += rows[i].size();
    }
    for (const Bytes& r : rows)
        b.insert(b.end(), r.begin(), r.end());
    return b;
}

class RgbFileTest : public ::testing::Test {
protected:
    std::string Write(const Bytes& bytes, const std::string& name = "image.rgb")
    {
        const std::string path = m_dir.File(name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path goes to a reader.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    // Reuses the default file name, so a second call in the same test overwrites the first file.
    // The result is that of read(), and the image can still be inspected after a failure.
    bool Read(const Bytes& bytes, CRgbImage& image)
    {
        image.SetFileName(Write(bytes).c_str());
        return image.read();
    }

    test::TempDir m_dir;
};

// Values of one pixel lie side by side, while the file stores whole planes. In a 2 x 2 image of 3
// channels, (1, 1) channel 2 is byte (1 + 1 * 2) * 3 + 2 = 11, the last one. There is no range
// check, so the image must hold data and the coordinates must lie inside it.
uint8_t Channel(const CImage& image, int x, int y, int c)
{
    return image.GetData()[(size_t(x) + size_t(y) * size_t(image.GetWidth())) * size_t(image.GetBytesPerPixel()) + size_t(c)];
}

TEST_F(RgbFileTest, WrongMagicAndMissingFileAreRefused)
{
    test::LogCapture log(std::vector<std::string>{});
    Bytes png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    // Padded past the 512 header bytes, so that the magic number is the reason for the refusal and
    // not a short file.
    png.resize(600, 0);
    CRgbImage image;
    EXPECT_FALSE(Read(png, image));
    EXPECT_TRUE(log.Contains("CRgbImage wrong magic number 35152")) << "0x8950";
    EXPECT_EQ(image.GetWidth(), -1);
    EXPECT_EQ(image.GetData(), nullptr);

    CRgbImage missing(m_dir.File("none.rgb").c_str());
    EXPECT_FALSE(missing.read());
    EXPECT_TRUE(log.Contains("CRgbImage fopen fail"));
}

TEST_F(RgbFileTest, VerbatimPlanesRowsAndSixteenBitValues)
{
    // 2 x 2 x 3: the red plane, then green, then blue; rows from y = 0.
    Bytes b = Header(0, 1, 2, 2, 3);
    // Values count up in file order, which makes each one tell its place: channel c, pixel i holds
    // 1 + c * 4 + i. Green at (0, 1) has c = 1 and i = 2, hence 7.
    for (uint8_t v = 1; v <= 12; ++v)
        b.push_back(v);
    CRgbImage image;
    ASSERT_TRUE(Read(b, image));
    EXPECT_EQ(image.GetWidth(), 2);
    EXPECT_EQ(image.GetHeight(), 2);
    EXPECT_EQ(image.GetBytesPerPixel(), 3);
    EXPECT_EQ(image.GetGLFormat(), CImage::kGLRgb);
    const int order[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Channel(image, order[i][0], order[i][1], c), 1 + c * 4 + i) << c << " " << i;

    // Two bytes per value: the most significant byte is the intensity.
    Bytes wide = Header(0, 2, 1, 1, 1);
    wide.insert(wide.end(), {0x12, 0x34});
    CRgbImage grey;
    ASSERT_TRUE(Read(wide, grey));
    EXPECT_EQ(grey.GetBytesPerPixel(), 1);
    EXPECT_EQ(grey.GetGLFormat(), CImage::kGLLuminance);
    EXPECT_EQ(grey.GetData()[0], 0x12);

    // The alpha option adds a byte the file does not fill.
    CRgbImage withAlpha;
    // Set before read(), since the option changes the number of bytes per pixel of the buffer that
    // read() fills.
    withAlpha.SetAlphaChannel(true);
    ASSERT_TRUE(Read(b, withAlpha));
    EXPECT_EQ(withAlpha.GetBytesPerPixel(), 4);
    EXPECT_EQ(Channel(withAlpha, 1, 1, 2), 12);
}

TEST_F(RgbFileTest, ShortVerbatimFileKeepsWhatItHeld)
{
    Bytes b = Header(0, 1, 2, 2, 3);
    b.insert(b.end(), {9, 8, 7, 6, 5});  // red plane and one green value
    CRgbImage image;
    // The result is false because seven of the twelve values are absent, yet the buffer stays
    // available with the five that were there.
    EXPECT_FALSE(Read(b, image));
    EXPECT_EQ(Channel(image, 1, 1, 0), 6);
    EXPECT_EQ(Channel(image, 0, 0, 1), 5);
    EXPECT_EQ(Channel(image, 1, 0, 1), 0) << "not reached: black, not old memory";
    EXPECT_EQ(Channel(image, 1, 1, 2), 0);
}

TEST_F(RgbFileTest, RowExpansion)
{
    const Bytes row = {0x83, 0x01, 0x02, 0x03, 0x02, 0x07, 0x00};
    uint8_t out[8] = {};
    // 0x83 has the high bit set and copies the next 3 bytes, 0x02 repeats the following 7 twice,
    // and 0x00 ends the row. The result is the number of values, 3 + 2 = 5.
    EXPECT_EQ(CRgbImage::ExpandRow(row.data(), row.size(), 1, out, sizeof out), 5);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{1, 2, 3, 7, 7}));

    // 16-bit words: control words and values, values reduced to their high byte.
    const Bytes wide = {0x00, 0x82, 0x11, 0x99, 0x22, 0x88, 0x00, 0x03, 0x44, 0x77, 0x00, 0x00};
    // 0x0082 copies two words, of which 0x11 and 0x22 remain; 0x0003 repeats 0x4477 three times as
    // 0x44; the zero word ends the row.
    EXPECT_EQ(CRgbImage::ExpandRow(wide.data(), wide.size(), 2, out, sizeof out), 5);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{0x11, 0x22, 0x44, 0x44, 0x44}));

    // A literal or a run that the row's bytes do not hold.
    for (const Bytes& bad : {Bytes{0x85, 1, 2}, Bytes{0x04}}) {
        // 0x85 announces five literals but two follow, and 0x04 announces a run with no value byte
        // behind it.
        EXPECT_EQ(CRgbImage::ExpandRow(bad.data(), bad.size(), 1, out, sizeof out), -1);
    }
    // Values beyond the output are counted, not written.
    const Bytes run = {0x7f, 0x05, 0x00};
    uint8_t small[2] = {};
    // The run asks for 127 values and two fit. Returning the full count lets an overlong row be
    // told from one that fits exactly.
    EXPECT_EQ(CRgbImage::ExpandRow(run.data(), run.size(), 1, small, sizeof small), 127);

    uint32_t words[2];
    const uint8_t be[8] = {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0};
    // Copying the bytes fixes their order in memory, so the expected numbers after ConvertLongs
    // are the same on little-endian and big-endian hosts.
    std::memcpy(words, be, sizeof be);
    CRgbImage::ConvertLongs(words, 2);
    EXPECT_EQ(words[0], 0x01020304u);
    EXPECT_EQ(words[1], 0xA0B0C0D0u);
}

TEST_F(RgbFileTest, EncodedFileRowsByChannel)
{
    // 5 x 2 x 3; the table is indexed y + z * ysize.
    std::vector<Bytes> rows;
    // z is the outer loop because the tables run through all rows of one channel before the next.
    // The row for z = 2, y = 1 is number 1 + 2 * 2 = 5 and expands to 21, 102, 201, 201, 201.
    for (uint8_t z = 0; z < 3; ++z)
        for (uint8_t y = 0; y < 2; ++y)
            rows.push_back(Bytes{0x82, uint8_t(10 * z + y), uint8_t(100 + z), 0x03, uint8_t(200 + y), 0x00});
    CRgbImage image;
    ASSERT_TRUE(Read(Encoded(5, 2, 3, rows), image));
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 2; ++y) {
            EXPECT_EQ(Channel(image, 0, y, z), 10 * z + y);
            EXPECT_EQ(Channel(image, 1, y, z), 100 + z);
            for (int x = 2; x < 5; ++x)
                EXPECT_EQ(Channel(image, x, y, z), 200 + y);
        }
}

TEST_F(RgbFileTest, MalformedFilesAreRefused)
{
    const Bytes good = {0x82, 1, 2, 0};
    auto offsetAt = [](Bytes b, unsigned long offset) {
        Put32(b, 512, offset);
        return b;
    };
    // With a single row the length table begins at 516, right behind the one offset at 512.
    auto lengthAt = [](Bytes b, unsigned long length) {
        Put32(b, 516, length);
        return b;
    };
    const Bytes encoded = Encoded(2, 1, 1, {good});
    // The unchanged file has to load first; otherwise the refusals below could come from a mistake
    // in the base file rather than from the altered part.
    ASSERT_TRUE([&] {
        CRgbImage ok;
        return Read(encoded, ok);
    }());
    struct Case {
        const char* what;
        Bytes file;
    };
    Bytes verbatim = Header(0, 1, 1, 1, 1);
    verbatim.push_back(5);
    // The encoded base file is 512 + 8 + 4 = 524 bytes long. A length of 5 from offset 520 ends at
    // 525, one byte too far, and a cut at 515 falls inside the tables.
    const Case cases[] = {
        {"zero width", Header(0, 1, 0, 1, 1)},
        {"zero height", Header(0, 1, 1, 0, 1)},
        {"no channels", Header(0, 1, 1, 1, 0)},
        {"five channels", Header(0, 1, 1, 1, 5)},
        {"a buffer of 16 GiB", Header(0, 1, 65535, 65535, 4)},
        {"header cut short", Bytes(verbatim.begin(), verbatim.begin() + 100)},
        {"row tables beyond the end", Bytes(encoded.begin(), encoded.begin() + 515)},
        {"row offset beyond the end", offsetAt(encoded, 4000)},
        {"row length beyond the end", lengthAt(encoded, 5)},
        {"row offset wraps", offsetAt(encoded, 0xFFFFFFF0ul)},
        {"row shorter than the width", Encoded(3, 1, 1, {good})},
        {"empty row", Encoded(2, 1, 1, {Bytes{}})},
        {"literal past the row", Encoded(2, 1, 1, {Bytes{0x85, 1, 2, 0}})},
    };
    for (const Case& c : cases) {
        // A fresh image for each case keeps data from an earlier read out of the next one.
        CRgbImage image;
        EXPECT_FALSE(Read(c.file, image)) << c.what;
    }
}

// Pixels as Pillow sees the picture (top row first) against the image, whose
// row 0 is the file's first row, the bottom of the picture.
void ExpectPixelsOf(const std::string& name, int channels)
{
    const std::string dir = KORVALIN_SGI_SAMPLES_DIR;
    std::ifstream raw(dir + "/" + name + ".raw", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes expected((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    CRgbImage image((dir + "/" + name + ".rgb").c_str());
    ASSERT_TRUE(image.read()) << name;
    ASSERT_EQ(image.GetBytesPerPixel(), channels);
    const int w = image.GetWidth(), h = image.GetHeight();
    // Also catches a raw file that could not be opened, which yields an empty vector; the loop
    // below would otherwise index past its end.
    ASSERT_EQ(expected.size(), size_t(w) * size_t(h) * size_t(channels)) << name;
    // Mismatches are summed, so a wrong picture gives one failure instead of one per value.
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                wrong += Channel(image, x, h - 1 - y, c) != expected[(size_t(y) * size_t(w) + size_t(x)) * size_t(channels) + size_t(c)];
    EXPECT_EQ(wrong, 0) << name;
}

TEST(RgbPillowSamples, ReadBackPixelForPixel)
{
    ExpectPixelsOf("verbatim_rgb", 3);
    ExpectPixelsOf("verbatim_grey", 1);
    ExpectPixelsOf("verbatim_16", 3);
    ExpectPixelsOf("rle_rgb", 3);
}

TEST(TextureFont, CellsWidthAndInvertedCopy)
{
    CTextureFont font;
    EXPECT_EQ(font.GetText(), "Hello!");
    font.SetSize(2, 1);
    EXPECT_EQ(font.GetTextWidth(), 12);
    font.SetText("10.00");
    std::vector<int> cells;
    // Glyph cells start at the space, code 32: '1' is 49 and gives 17, '.' is 46 and gives 14.
    for (char b : font.ListBytes())
        cells.push_back(b - 32);
    EXPECT_EQ(cells, (std::vector<int>{17, 16, 14, 16, 16}));
    // Bytes without a glyph list of their own draw the space's blank cell.
    font.SetText(std::string("\x1f\x80\xff~", 4));
    EXPECT_EQ(font.ListBytes(), std::string("   ~"));

    auto* image = new CRgbImage;
    image->SetSize(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            image->SetPixel(x, y, uint8_t(x * 60), uint8_t(y * 100), 7);
    // Pixel (3, 1) holds 180, 100, 7. The three values differ, so swapped channels in the inverted
    // copy would show as well as a missing inversion.
    font.SetImage(image);
    EXPECT_EQ(font.GetImage(), image);
    CImage* inv = font.GetInvertedImage();
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ(inv->GetWidth(), 4);
    EXPECT_EQ(inv->GetHeight(), 2);
    uint8_t r = 0, g = 0, b = 0;
    inv->GetPixel(3, 1, &r, &g, &b);
    EXPECT_EQ(r, 255 - 180);
    EXPECT_EQ(g, 255 - 100);
    EXPECT_EQ(b, 255 - 7);
    EXPECT_FALSE(font.TexturesCreated());
    font.BuildLists();  // no textures yet: nothing is built
    EXPECT_FALSE(font.ListsBuilt());
}

} // namespace
