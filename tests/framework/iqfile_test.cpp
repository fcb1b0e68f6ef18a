/*
 * Checks that IQfileSet installs a tuning file chosen by mode number under one fixed name in /tmp,
 * and that a refused or failed call leaves the earlier file there. The fixture seeds five built-in
 * variants whose content names their own prefix, so reading the target back tells which source was
 * copied. Files written under the card folder take over as the source. The IQElement tests do
 * without the fixture and drive the XML attribute helpers directly.
 */
#include "framework/card/iqfile.h"

#include "settings_fixture.h"

#include <tinyxml2.h>

#include <string>

namespace {
constexpr const char* kTarget = "/tmp/jxf22_LA6111PA.xml";

std::string tuning(const char* which) { return std::string("<tuning variant=\"") + which + "\"/>\n"; }

class IQFile : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        const char* variants[] = {"SD1_", "NUM_", "PRO_", "NV_", ""};
        for (const char* v : variants)
            root.write((std::string("/vexmora/etc/IQ/") + v + "jxf22_LA6111PA.xml").c_str(),
                       tuning((std::string("builtin ") + v).c_str()));
    }
};
}  // namespace

TEST_F(IQFile, EachModeInstallsItsBuiltInVariantUnderTheBaseName) {
    struct Case {
        int mode;
        const char* variant;
    };
    const Case cases[] = {{0, "SD1_"}, {1, "NUM_"}, {2, "PRO_"}, {3, "NV_"}, {4, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(IQfileSet(c.mode), 0) << c.mode;
        EXPECT_EQ(root.read(kTarget), tuning((std::string("builtin ") + c.variant).c_str())) << c.mode;
    }
    // The copy must not leave its temporary neighbour behind once the target is in place.
    EXPECT_FALSE(root.exists("/tmp/jxf22_LA6111PA.xml.tmp"));
}

TEST_F(IQFile, AModeOutsideTheTableCopiesNothing) {
    // Installs a known file first, so the loop can tell "nothing copied" from "something else
    // copied".
    ASSERT_EQ(IQfileSet(1), 0);
    for (int mode : {-1, 5, 1000}) {
        EXPECT_EQ(IQfileSet(mode), -1) << mode;
        EXPECT_EQ(root.read(kTarget), tuning("builtin NUM_")) << mode;
    }
}

TEST_F(IQFile, AMissingOrBrokenSourceLeavesThePreviousFile) {
    ASSERT_EQ(IQfileSet(3), 0);
    // From this write on the card folder exists, and the built-in variants no longer stand in for
    // a name it lacks: mode 0 fails although a built-in SD1_ file is there.
    root.write("/mnt/sdcard/IQ/PRO_jxf22_LA6111PA.xml", "<tuning><unclosed></tuning>");
    root.write("/mnt/sdcard/IQ/jxf22_LA6111PA.xml", std::string(2 * 1024 * 1024, '<'));
    EXPECT_EQ(IQfileSet(0), kIQCopyFailed) << "the card folder has no SD1_ variant";
    EXPECT_EQ(IQfileSet(2), kIQCopyFailed) << "not well-formed";
    EXPECT_EQ(IQfileSet(4), kIQCopyFailed) << "far too large";
    EXPECT_EQ(root.read(kTarget), tuning("builtin NV_"));
}

TEST_F(IQFile, StartUpPrefersTheCardFolderElseTheFrontBrightness) {
    // With no card folder the brightness serves as the mode, so 3 selects NV_.
    getNandConfig()->camFBright = 3;
    EXPECT_EQ(IQfileCall(), 0);
    EXPECT_EQ(root.read(kTarget), tuning("builtin NV_"));

    // The brightness is still 3, yet the unprefixed card file is installed.
    root.write("/mnt/sdcard/IQ/jxf22_LA6111PA.xml", tuning("card"));
    EXPECT_EQ(IQfileCall(), 0);
    EXPECT_EQ(root.read(kTarget), tuning("card"));
}

TEST(IQElement, ReadsAndWritesTheVariableAttribute) {
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse("<root><gain variable=\"12\"/><gain variable=\"99\"/><name variable=\"x\"/></root>"),
              tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement* root = doc.RootElement();
    int v = -1;
    EXPECT_EQ(getElementValue(root, nullptr, "gain", &v), 1);
    EXPECT_EQ(v, 12) << "the first child of that name";
    // Back to -1, so the two failing reads below also prove that the output is left untouched.
    v = -1;
    EXPECT_EQ(getElementValue(root, nullptr, "name", &v), 0) << "not an integer";
    EXPECT_EQ(getElementValue(root, nullptr, "none", &v), 0);
    EXPECT_EQ(v, -1);

    const int seven = 7;
    EXPECT_EQ(setElementValue(root, nullptr, "gain", &seven), 1);
    EXPECT_EQ(getElementValue(root, nullptr, "gain", &v), 1);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(setElementValue(root, nullptr, "none", &seven), 0);
    EXPECT_EQ(root->FirstChildElement("none"), nullptr) << "no element is created";
}

TEST(IQElement, AFileThatDoesNotParseGivesAnErrorNotACrash) {
    TestRoot root;
    root.write("/mnt/sdcard/IQ/broken.xml", "<root><gain variable=\"1\">");
    tinyxml2::XMLDocument doc;
    EXPECT_NE(doc.LoadFile(root.path("/mnt/sdcard/IQ/broken.xml").c_str()), tinyxml2::XML_SUCCESS);
    int v = 5;
    const int one = 1;
    // A failed load must not make the helpers fail: they return 0 for whatever root it leaves.
    EXPECT_EQ(getElementValue(doc.RootElement(), nullptr, "gain", &v), 0);
    EXPECT_EQ(setElementValue(doc.RootElement(), nullptr, "gain", &one), 0);
    EXPECT_EQ(getElementValue(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(v, 5);
}
