#ifndef KORVALIN_TESTS_MEASUREMENT_SPREAD_TEST_UTIL_H
#define KORVALIN_TESTS_MEASUREMENT_SPREAD_TEST_UTIL_H

// Spread files written into a temporary folder, and element walks over a
// snippet of XML.

#include <gtest/gtest.h>

#include <string>

#include <tinyxml2.h>

#include "measurement/spread.h"
#include "storage/storage_test_util.h"

namespace korvalin::test {

// A temporary folder (removed with its files) that spread files are written into.
class SpreadDir : public TempDir {
public:
    // Writes text as the file name and returns its full path.
    std::string Write(const std::string& name, const std::string& text) const
    {
        WriteTextFile(File(name), text);
        return File(name);
    }
};

inline std::string SpreadXml(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<Spread>" + body + "</Spread>\n";
}

// Fills item from the first element of xml, as the loader hands it over.
inline void LoadElement(XMLLoadable& item, const std::string& xml)
{
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    item.LoadFromXMLElement(*doc.FirstChildElement());
}

inline void ExpectGrid(const GridPoint& p, double x, double y, double z, bool remote = false)
{
    EXPECT_DOUBLE_EQ(p.x, x);
    EXPECT_DOUBLE_EQ(p.y, y);
    EXPECT_DOUBLE_EQ(p.z, z);
    EXPECT_EQ(p.remote, remote);
}

} // namespace korvalin::test

#endif
