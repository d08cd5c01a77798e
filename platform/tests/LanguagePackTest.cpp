#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/Exceptions.h"
#include "platform/LanguagePack.h"
#include "platform/SharedFile.h"
#include "testing/TestRoot.h"

namespace {

using platform::TLanguagePack;

TEST(LanguagePack, FileExtensionsOfLocales) {
    struct Case {
        unsigned locale;
        const char* ext;
    } cases[] = {{0x0009, "EN"}, {0x0809, "ENG"}, {0x0407, "DEU"}, {0x0007, "DE"},
                 {0x000C, "FR"}, {0x040C, "FRA"}, {0x0013, "NL"},  {0x0C0A, "ESN"}};
    for (const Case& c : cases) EXPECT_EQ(platform::GetFileExt(c.locale), c.ext) << c.locale;
    EXPECT_THROW(platform::GetFileExt(0x7777), Exception);
    EXPECT_THROW(platform::GetFileExt(0x0077), Exception);
}

class LanguagePackFolder : public ::testing::Test {
  protected:
    void Module(const std::string& name, const std::string& text) {
        testing_support::WriteTextFile(platform::LanguageModuleFolder() + "/" + name, text);
    }
    void TearDown() override { platform::SetCurrentStrings(nullptr); }

    testing_support::TestRoot root;
};

TEST_F(LanguagePackFolder, ListsModulesAndSwitches) {
    Module("Taldo.EN.lng", "# English\n#locale=0x0009\n5010=Ready (en)\n");
    Module("Taldo.FR.lng", "#locale=12\n5010=Prêt.\n");
    Module("Broken.lng", "#locale=0x0809\n5010\n");
    Module("Unknown.lng", "#locale=0x7777\n5010=x\n");
    Module("Twice.lng", "#locale=0x0009\n5010=y\n");
    Module("NoLocale.lng", "5010=z\n");
    Module("Other.txt", "#locale=0x0410\n");

    TLanguagePack pack;
    pack.Load(platform::LanguageModuleFolder());
    auto languages = pack.Languages();
    ASSERT_EQ(languages.size(), 3u);
    EXPECT_EQ(languages[0].Locale, 0x0407u);
    EXPECT_EQ(languages[0].FileExt, "DEU");
    EXPECT_EQ(languages[1].FileExt, "EN");
    EXPECT_EQ(languages[1].FileName, "Taldo.EN.lng");
    EXPECT_EQ(languages[2].Locale, 0x000Cu);
    EXPECT_EQ(languages[2].EnglishName, "French");
    EXPECT_EQ(pack.LoadErrors().size(), 4u);

    EXPECT_EQ(pack.RSValueByID(0x0009, 5010), "Ready (en)");
    EXPECT_EQ(pack.RSValueByID(0x000C, 5010), "Prêt.");
    EXPECT_EQ(pack.RSValueByID(0x0009, 5011), "Error !");  // the native text where it lacks one
    EXPECT_EQ(pack.RSValueByID(0x0407, 5010), "Ready.");
    EXPECT_THROW(pack.RSValueByID(0x0809, 5010), Exception);

    int changes = 0;
    pack.SetOnLanguageChanged([&] { ++changes; });
    pack.SwitchToLocale(0x0009);
    EXPECT_EQ(LoadStr(5010), "Ready (en)");
    EXPECT_EQ(LoadStr(5011), "Error !");
    EXPECT_THROW(pack.SwitchToLocale(0x0809), Exception);
    EXPECT_THROW(pack.SwitchToFileExt("XX"), Exception);
    EXPECT_EQ(pack.CurrentLocale(), 0x0009u);
    pack.SwitchToFileExt("fr");
    EXPECT_EQ(LoadStr(5010), "Prêt.");
    pack.SwitchToFileExt("DEU");
    EXPECT_EQ(LoadStr(5010), "Ready.");
    EXPECT_EQ(changes, 3);

    // A reload without the current module falls back to the native language.
    pack.SwitchToLocale(0x000C);
    std::remove((platform::LanguageModuleFolder() + "/Taldo.FR.lng").c_str());
    pack.Load(platform::LanguageModuleFolder());
    EXPECT_EQ(pack.CurrentLocale(), 0x0407u);
    EXPECT_EQ(LoadStr(5010), "Ready.");
}

TEST_F(LanguagePackFolder, SwitchesWhileOtherThreadsRead) {
    Module("Taldo.EN.lng", "#locale=0x0009\n5010=Ready (en)\n");
    TLanguagePack pack;
    pack.Load(platform::LanguageModuleFolder());
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::thread reader([&] {
        while (!stop) {
            AnsiString text = LoadStr(5010);
            if (text != "Ready." && text != "Ready (en)") ++odd;
        }
    });
    for (int i = 0; i < 2000; ++i) pack.SwitchToLocale(i % 2 ? 0x0407 : 0x0009);
    stop = true;
    reader.join();
    EXPECT_EQ(odd, 0);
}

TEST_F(LanguagePackFolder, InstallsAModuleThatIsMissingOrOlderAndNeverReplacesANewerOne) {
    namespace fs = std::filesystem;
    const std::string source = root / "programs";
    const std::string shipped = source + "/Taldo.EN.lng";
    const std::string installed = platform::LanguageModuleFolder() + "/Taldo.EN.lng";
    const auto writeAged = [](const std::string& path, const std::string& text, int hoursAgo) {
        testing_support::WriteTextFile(path, text);
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
    };
    writeAged(shipped, "#locale=0x0009\n5010=a\n", 10);
    testing_support::WriteTextFile(source + "/readme.txt", "x");
    EXPECT_EQ(platform::InstallLanguageModules(source), 1);  // missing
    EXPECT_EQ(platform::InstallLanguageModules(source), 0);
    EXPECT_EQ(fs::last_write_time(installed), fs::last_write_time(shipped));

    // A later program's copy replaces the installed one, also when it was built before the last
    // install ran.
    writeAged(shipped, "#locale=0x0009\n5010=b\n", 5);
    EXPECT_EQ(platform::InstallLanguageModules(source), 1);
    EXPECT_EQ(testing_support::ReadTextFile(installed), "#locale=0x0009\n5010=b\n");

    // The operator's newer module stays, and so does it against an older program's copy.
    writeAged(installed, "#locale=0x0009\n5010=operator\n", 1);
    EXPECT_EQ(platform::InstallLanguageModules(source), 0);
    writeAged(shipped, "#locale=0x0009\n5010=old\n", 20);
    EXPECT_EQ(platform::InstallLanguageModules(source), 0);
    EXPECT_EQ(testing_support::ReadTextFile(installed), "#locale=0x0009\n5010=operator\n");
}

// The shipped English module: a text for every native number (also numbers added later),
// none for a number the native table lacks, display texts of at most 16 characters.
TEST(ShippedEnglishModule, TranslatesTheWholeNativeTable) {
    const char* env = std::getenv("TALDO_SOURCE_DIR");
    std::string file = __FILE__;
    std::string source = env ? std::string(env) : file.substr(0, file.rfind("/platform/tests/"));
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFile(source + "/resources/lang/Taldo.EN.lng", text)) << source;
    platform::LanguageModule module = platform::ParseLanguageModule(text);
    EXPECT_EQ(module.Locale, 0x0009u);
    for (const auto& [id, native] : platform::NativeStrings())
        EXPECT_TRUE(module.Strings.count(id)) << "no English text for " << id << "=" << native;
    for (const auto& [id, english] : module.Strings) {
        EXPECT_TRUE(platform::NativeStrings().count(id))
            << "English text without native number " << id;
        if (id >= 5010 && id <= 5059) {
            EXPECT_LE(Utf8ToCp1252(english).size(), 16u) << id;
            EXPECT_EQ(Cp1252ToUtf8(Utf8ToCp1252(english)), english) << id;
        }
    }
    EXPECT_EQ(module.Strings[5060], "50");
}

}  // namespace
