// The XML well-formedness checker used by the report tests and fuzz targets:
// it must accept well-formed XML 1.0 and reject the rest, or the report
// tests prove nothing.
#include "support/xml_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using runner::testing::parse_xml;

TEST(XmlCheck, AcceptsWellFormedDocuments) {
    const std::string valid[] = {
        "<a/>",
        "<a></a>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>\n",
        "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n<a/>",
        "\xEF\xBB\xBF<a/>",
        "<a b=\"1\" c='2' d=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x263A;\"/>",
        "<a>text &amp; more <b/> tail</a>",
        "<a><![CDATA[<not> & markup ]] ]>]]></a>",
        "<a><![CDATA[x]]>&#xA;<![CDATA[]]></a>",
        "<!-- lead --><a><!-- inside --><?pi data?></a><!-- tail -->\n",
        "<a>]]</a>",
        "<a>></a>",
        "<a>caf\xC3\xA9 \xF0\x9F\x98\x80 \xC2\x85 \x7F</a>",
        "<x:y-z.1 \xC3\xA9=\"v\"/>",
        "<a>\t\r\n</a>",
        "<a >text</a >",
    };
    for (const std::string& doc : valid) {
        const auto r = parse_xml(doc);
        EXPECT_TRUE(r.ok) << doc << ": " << r.error << " at " << r.offset;
    }
}

TEST(XmlCheck, RejectsIllFormedDocuments) {
    const std::string invalid[] = {
        "",
        "text",
        "<a>",
        "<a></b>",
        "<a/><b/>",
        "<a/>trailing",
        "<a b=1/>",
        "<a b=\"1\" b=\"2\"/>",
        "<a b=\"1\"c=\"2\"/>",
        "<a b=\"<\"/>",
        "<a b=\"x/>",
        "<a>&unknown;</a>",
        "<a>&amp</a>",
        "<a>& </a>",
        "<a>&#0;</a>",
        "<a>&#x1;</a>",       // reference to a forbidden character
        "<a>&#xFFFE;</a>",
        "<a>&#xD800;</a>",
        "<a>&#x110000;</a>",
        "<a>&#x;</a>",
        "<a>&#12a;</a>",
        "<a><</a>",
        "<a>]]></a>",
        "<a><![CDATA[unterminated</a>",
        "<a><![CDATA[x]]>]]></a>",  // the second "]]>" is in character data
        "<a>\x01</a>",               // forbidden raw control character
        std::string("<a>\0</a>", 8),
        "<a>\xEF\xBF\xBF</a>",       // U+FFFF
        "<a>\xFF</a>",               // invalid UTF-8
        "<a>\xC3</a>",
        "<a>\xED\xA0\x80</a>",       // encoded surrogate
        "<a><!-- a -- b --></a>",
        "<a><!-- a ---></a>",
        "<a><?xml version=\"1.0\"?></a>",
        "<a/><?xml version=\"1.0\"?>",
        " <?xml version=\"1.0\"?><a/>",  // the declaration must come first
        "<?xml version=\"2.0\"?><a/>",
        "<?xml encoding=\"UTF-8\"?><a/>",
        "<?xml version=\"1.0\" encoding=\"8bit\"?><a/>",
        "<?xml version=\"1.0\" standalone=\"maybe\"?><a/>",
        "<!DOCTYPE a><a/>",
        "<1a/>",
        "<a><!x></a>",
    };
    for (const std::string& doc : invalid) {
        EXPECT_FALSE(parse_xml(doc).ok) << doc;
    }
}

TEST(XmlCheck, ReturnsTreeWithResolvedText) {
    const auto r = parse_xml(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<r k=\"a&#xA;b&quot;c\ttab\"><c/><c n=\"2\">x<![CDATA[<y>]]>&#xA;<![CDATA[z]]>&lt;</c></r>\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.has_declaration);
    EXPECT_EQ(r.version, "1.0");
    EXPECT_EQ(r.encoding, "UTF-8");
    EXPECT_EQ(r.root.name, "r");
    // The reference keeps the line feed; the literal tab is normalised.
    EXPECT_EQ(*r.root.attribute("k"), "a\nb\"c tab");
    ASSERT_EQ(r.root.children.size(), 2u);
    EXPECT_EQ(*r.root.children[1].attribute("n"), "2");
    EXPECT_EQ(r.root.children[1].text, "x<y>\nz<");
}

TEST(XmlCheck, NormalisesLineEnds) {
    const auto r = parse_xml("<a>1\r\n2\r3</a>");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.root.text, "1\n2\n3");
}

}  // namespace
