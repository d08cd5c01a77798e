#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "loader/LanguageFiles.h"
#include "platform/Exceptions.h"
#include "platform/LanguagePack.h"
#include "platform/SharedFile.h"
#include "testing/TestRoot.h"

namespace {

class LanguageFiles : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(folder); }
    void TearDown() override { platform::LanguagePack().Load(root / "none"); }

    // Installs the modules and makes the process's language pack read them.
    void Modules(std::initializer_list<std::pair<const char*, std::string>> modules) {
        for (const auto& [name, text] : modules)
            testing_support::WriteTextFile(platform::LanguageModuleFolder() + "/" + name, text);
        platform::LanguagePack().Load(platform::LanguageModuleFolder());
    }

    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string Read(const std::string& name) {
        std::string bytes;
        EXPECT_TRUE(platform::ReadWholeFile(folder + "/" + name, bytes)) << name;
        return bytes;
    }

    testing_support::TestRoot root;
    std::string folder = root / "update";
};

TEST_F(LanguageFiles, NativeLanguageAloneGivesNoFile) {
    Modules({});
    WriteLanguageFiles(folder);
    EXPECT_TRUE(Files().empty());
}

TEST_F(LanguageFiles, OneFilePerOtherLanguage) {
    Modules({{"Taldo.EN.lng",
              "#locale=0x0009\n5010=Ready to download now\n5011=Fehler ä\n5012=a\\nb\n"},
             {"Taldo.ENG.lng", "#locale=0x0809\n5010=Ready (UK)\n"}});
    // An older, longer file of the same name goes completely.
    testing_support::WriteTextFile(folder + "/Language.EN", std::string(5000, 'x'));
    WriteLanguageFiles(folder);
    EXPECT_EQ((std::vector<std::string>{"Language.EN", "Language.ENG"}), Files());

    std::string en = Read("Language.EN");
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < en.size();) {
        size_t end = en.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(en.substr(pos, end - pos));
        pos = end + 2;
    }
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines[0], "Ready to downloa");  // 20 characters cut to 16
    EXPECT_EQ(lines[1], "Fehler \xE4");       // Windows-1252
    EXPECT_EQ(lines[2], "a b");               // a line break stays inside its line
    EXPECT_EQ(lines[3], "Insert card ...");   // untranslated: the native text
    EXPECT_EQ(lines[32], "  GSM active !");
    EXPECT_EQ(lines[49], "Please restart..");
    for (const std::string& line : lines) EXPECT_LE(line.size(), 16u);
    EXPECT_EQ(Read("Language.ENG").substr(0, 12), "Ready (UK)\r\n");
}

// The terminal expects the program's own count of display texts: a module that is current and
// gives another count (or one that would never end) changes no file's length.
TEST_F(LanguageFiles, TheCountOfLinesIsTheProgramsOwn) {
    for (const char* count : {"52", "2", "0", "2000000000", "x"}) {
        Modules(
            {{"Taldo.EN.lng", std::string("#locale=0x0009\n5010=Ready\n5060=") + count + "\n"}});
        platform::LanguagePack().SwitchToLocale(0x0009);
        WriteLanguageFiles(folder);
        platform::LanguagePack().SwitchToLocale(platform::kNativeLocale);
        const std::string en = Read("Language.EN");
        EXPECT_EQ(std::count(en.begin(), en.end(), '\n'), 50) << count;
        EXPECT_EQ(en.substr(0, 7), "Ready\r\n") << count;
    }
}

TEST_F(LanguageFiles, RefusesMissingFolder) {
    auto message = [](const AnsiString& f) {
        try {
            WriteLanguageFiles(f);
        } catch (const Exception& e) {
            return e.Message;
        }
        return AnsiString("no error");
    };
    EXPECT_EQ(message(""), "Verzeichnis für Firmware-Update nicht eingestellt");
    EXPECT_EQ(message(root / "none"),
              "Verzeichnis für Firmware-Update '" + (root / "none") + "' nicht gefunden");
}

}  // namespace
