/*
 * Tests the update check's text handling: isNewer compares dotted version texts, readPadFile takes
 * the program version and primary download address from a PAD XML document, isWebAddress accepts
 * only http and https addresses with a host, and three functions build the fixed dialog texts.
 * Each function is tested on its own with fixed inputs, with no files or network involved.
 * readPadFile returns an info whose `valid` flag says whether the other fields can be used. Its
 * cases cover placement rules, encodings, entities and hostile documents.
 */
#include "update/pad_file.h"

#include <gtest/gtest.h>

#include <string>

namespace sonomorph {
namespace {

// `offered` is the version being offered, `own` is the installed one, and `newer` is the expected
// result of isNewer(offered, own).
struct VersionCase {
    std::string offered, own;
    bool newer;
};

class IsNewerTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(IsNewerTest, ComparesPartByPart) {
    const auto& c = GetParam();
    // Both texts are streamed into the failure message so that a failing row of the parameter
    // table can be found.
    EXPECT_EQ(isNewer(c.offered, c.own), c.newer) << c.offered << " vs " << c.own;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, IsNewerTest,
    ::testing::Values(
        VersionCase{"5.0.10.0", "5.0.9.0", true}, VersionCase{"5.1.0.0", "5.0.99.99", true},
        VersionCase{"5.0.1.0", "5.0.1.0", false}, VersionCase{"5.0.0.9", "5.0.1.0", false},
        VersionCase{"6.0.0.0", "5.99.99.99", true}, VersionCase{"0.1.0.1", "0.1.0.0", true},
        // parts of 100 and more: the older weighing called these equal or newer
        VersionCase{"5.0.150.0", "5.1.0.0", false}, VersionCase{"5.1.0.0", "5.0.100.0", true},
        // shorter texts have zero parts; more than four parts or no dot: not newer
        VersionCase{"5.1", "5.0.9.9", true}, VersionCase{"5.0", "5.0.0.0", false},
        VersionCase{"5", "4.0.0.0", false}, VersionCase{"5.0.0.0", "4", false},
        VersionCase{"5.0.0.0.1", "4.0.0.0", false}, VersionCase{"", "1.0", false},
        VersionCase{"5.a.0.0", "4.0.0.0", false}, VersionCase{"5..0.0", "4.0.0.0", false},
        VersionCase{"5.0.0.", "4.0.0.0", false}, VersionCase{"-5.0", "4.0", false},
        VersionCase{"+5.0", "4.0", false}, VersionCase{" 5.0", "4.0", false},
        VersionCase{"99999999999.0", "1.0", false}, VersionCase{"999999999.0", "1.0", true}));

// The version is wrapped in line breaks and indentation but is expected back trimmed. The
// secondary address and the info address must be ignored.
const std::string kPad = R"(<?xml version="1.0" encoding="UTF-8" ?>
<XML_DIZ_INFO>
  <MASTER_PAD_VERSION_INFO><MASTER_PAD_VERSION>3.11</MASTER_PAD_VERSION></MASTER_PAD_VERSION_INFO>
  <Program_Info>
    <Program_Name>Sonomorph</Program_Name>
    <Program_Version>
      5.0.1.0
    </Program_Version>
  </Program_Info>
  <Web_Info>
    <Application_URLs><Application_Info_URL>https://example.org/info</Application_Info_URL></Application_URLs>
    <Download_URLs>
      <Primary_Download_URL>https://example.org/get/sonomorph-5.0.1.tar.gz</Primary_Download_URL>
      <Secondary_Download_URL>https://mirror.example.org/x</Secondary_Download_URL>
    </Download_URLs>
  </Web_Info>
</XML_DIZ_INFO>
)";

TEST(ReadPadFile, TakesTheVersionAndPrimaryAddressAndIgnoresTheRest) {
    const auto info = readPadFile(kPad);
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.programVersion, "5.0.1.0");
    EXPECT_EQ(info.primaryDownloadUrl, "https://example.org/get/sonomorph-5.0.1.tar.gz");
}

// Program_Info must be a direct child of the document element, whatever that element is named.
// Web_Info/Download_URLs/Primary_Download_URL must be likewise. A missing address still leaves the
// document valid, with an empty URL. CDATA and character references are joined into the text. An
// undeclared entity, malformed XML, an unknown encoding or an empty input makes it invalid.
TEST(ReadPadFile, FindsTheElementsOnlyAtTheirPlaceBelowTheDocumentElement) {
    struct Case {
        std::string name, document;
        bool valid;
        std::string version, url;
    };
    const Case cases[] = {
        {"nested one level too deep",
         "<r><x><Program_Info><Program_Version>1.0</Program_Version></Program_Info></x></r>", false,
         "", ""},
        {"at the top", "<Program_Info><Program_Version>1.0</Program_Version></Program_Info>", false,
         "", ""},
        {"no address", "<r><Program_Info><Program_Version>1.2</Program_Version></Program_Info></r>",
         true, "1.2", ""},
        {"first of two counts",
         "<r><Program_Info><Program_Version>1.2</Program_Version><Program_Version>9.9</"
         "Program_Version>"
         "</Program_Info></r>",
         true, "1.2", ""},
        {"element names are case-sensitive",
         "<r><program_info><program_version>1.2</program_version></program_info></r>", false, "",
         ""},
        {"entities and CDATA",
         "<r><Program_Info><Program_Version><![CDATA[2.]]>0&#46;1</Program_Version>"
         "</Program_Info><Web_Info><Download_URLs><Primary_Download_URL>"
         "http://h/?a=1&amp;b=2</Primary_Download_URL></Download_URLs></Web_Info></r>",
         true, "2.0.1", "http://h/?a=1&b=2"},
        {"malformed", "<r><Program_Info><Program_Version>1.0</Program_Info></r>", false, "", ""},
        {"not XML", "HTTP error page", false, "", ""},
        {"empty", "", false, "", ""},
        {"undeclared entity",
         "<r><Program_Info><Program_Version>&x;</Program_Version></Program_Info></r>", false, "",
         ""},
        {"Windows-1252",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r><Program_Info>"
         "<Program_Version>1.0</Program_Version></Program_Info><Web_Info><Download_URLs>"
         "<Primary_Download_URL>http://h/\x80</Primary_Download_URL></Download_URLs></Web_Info></"
         "r>",
         true, "1.0", "http://h/\xE2\x82\xAC"},
        {"unknown encoding",
         "<?xml version=\"1.0\" encoding=\"koi8-r\"?><r><Program_Info>"
         "<Program_Version>1.0</Program_Version></Program_Info></r>",
         false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = readPadFile(c.document);
        EXPECT_EQ(info.valid, c.valid);
        // For invalid documents only the flag is checked, so these cases set no rule for the other
        // fields.
        if (!c.valid) continue;
        EXPECT_EQ(info.programVersion, c.version);
        EXPECT_EQ(info.primaryDownloadUrl, c.url);
    }
}

TEST(ReadPadFile, ReadsUtf16Documents) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><Program_Info><Program_Version>3.1.4.1"
        "</Program_Version></Program_Info></r>";
    // The UTF-16 text is built by following each ASCII byte with a zero byte after the byte order
    // mark. The reader must detect this encoding and still return the version as an ordinary
    // narrow string.
    std::string utf16 = "\xFF\xFE";  // little-endian byte order mark
    for (char c : text) {
        utf16 += c;
        utf16 += '\0';
    }
    const auto info = readPadFile(utf16);
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.programVersion, "3.1.4.1");
}

TEST(ReadPadFile, SurvivesEntityExpansionAndDeepNesting) {
    // Each entity holds ten of the one before: 10^10 characters if expanded.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
    // Entities b through k each hold ten references to the letter before, so expanding &k; would
    // grow the text tenfold at every level.
    for (char e = 'b'; e <= 'k'; ++e) {
        laughs += std::string("<!ENTITY ") + e + " \"";
        for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(e - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><r><Program_Info><Program_Version>&k;</Program_Version></Program_Info></r>";
    // The reader must give up and report invalid rather than expand or fail to return.
    EXPECT_FALSE(readPadFile(laughs).valid);

    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    for (int i = 0; i < 5000; ++i) deep += "</a>";
    // 5000 nested elements must also be rejected, not just parsed slowly.
    EXPECT_FALSE(readPadFile(deep).valid);
}

// The scheme is matched without regard to case, and user info and a port may come before the host.
// An address is rejected when it has an empty host, another scheme, text before the scheme, a
// space or a control character, or a missing "://".
TEST(IsWebAddress, OnlyHttpAndHttpsWithAHost) {
    for (const char* good :
         {"http://h", "https://example.org/x?y#z", "HTTPS://EXAMPLE.ORG/", "http://u@h:80/"})
        EXPECT_TRUE(isWebAddress(good)) << good;
    for (const char* bad : {"", "http://", "https://", "http:///x", "https://:80/",
                            "file:///etc/passwd", "ftp://h/x", "javascript:alert(1)", "/usr/bin/x",
                            "-http://h", "http://h/ x", "http://h/\n", "mailto:a@b", "https//h"})
        EXPECT_FALSE(isWebAddress(bad)) << bad;
}

TEST(Texts, AreTheFixedMessages) {
    // The texts must match exactly, including their CRLF line breaks and spelling.
    EXPECT_EQ(newVersionQuestion("5.0.1.0", "www.example.org"),
              "There's a new version 5.0.1.0 of this program\r\navaliable at: www.example.org\r\n"
              "Do you wan't to download it now ?");
    EXPECT_EQ(latestVersionMessage("0.1.0.0"),
              "You already have the latest version 0.1.0.0 of this program");
    EXPECT_EQ(versionDownloadFailedMessage("http://h/v.xml"),
              "Couldn't download file version information from:\r\nhttp://h/v.xml !");
}

}  // namespace
}  // namespace sonomorph
