// The program's start and end in this process (RunManagementProgram) with scripted boxes: the
// start language; the log's start and end rows around a run and around a start that fails; a
// second instance; a language that translates the title keeps what is stored under the
// program's name.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "foundation/DataFolders.h"
#include "foundation/TRegistryEx.h"
#include "manager/MainProgram.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Application.h"
#include "platform/Autostart.h"
#include "platform/Clock.h"
#include "platform/LanguagePack.h"
#include "platform/StringTable.h"

using platform::TLanguage;
using widget_testing::MainFormFixture;

namespace {

constexpr unsigned kNative = platform::kNativeLocale;

TLanguage Language(unsigned locale) {
    return {locale, platform::GetFileExt(locale), "", "", locale == kNative ? "" : "x.lng"};
}

// Moves a test clock on whenever a thread sleeps on it (the table's retries).
class ClockPump {
  public:
    ClockPump()
        : thread_([this] {
              while (!stop_) {
                  if (clock_.Sleepers() > 0)
                      clock_.Advance(100);
                  else
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~ClockPump() {
        stop_ = true;
        thread_.join();
    }

  private:
    platform::TestClock clock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class MainProgram : public MainFormFixture {
  protected:
    // A user of the German language: the program starts in its built-in language.
    void SetUp() override {
        if (const char* all = std::getenv("LC_ALL")) savedLanguage = all;
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        MainFormFixture::SetUp();
    }
    void TearDown() override {
        MainFormFixture::TearDown();
        if (savedLanguage.empty())
            unsetenv("LC_ALL");
        else
            setenv("LC_ALL", savedLanguage.c_str(), 1);
    }

    // Runs the program's start and end in this process; action runs on its main window once
    // that is shown, then the window is closed. The program makes its own RegistryEx and
    // IniFileEx: the fixture's go first.
    int Run(const std::function<void(TMainForm&)>& action = nullptr) {
        delete RegistryEx;
        RegistryEx = nullptr;
        delete IniFileEx;
        IniFileEx = nullptr;
        shown = false;
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* f = dynamic_cast<TMainForm*>(w);
                if (!f || f == form.get() || !f->isVisible()) continue;
                watch.stop();
                shown = true;
                if (action) action(*f);
                f->close();
                return;
            }
        });
        watch.start();
        return RunManagementProgram({});
    }
    // The processes of the rows of the user's own log, in order.
    std::vector<std::string> LogRows() const {
        std::string text =
            testing_support::ReadTextFile(UserDataFolder("Norvale") + "/PROTOCOL.CSV");
        std::vector<std::string> rows;
        for (const char* process : {"Programmstart", "Programmende"}) {
            for (size_t at = text.find(process); at != std::string::npos;
                 at = text.find(process, at + 1))
                rows.emplace_back(std::to_string(at) + " " + process);
        }
        std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
            return std::stoul(a) < std::stoul(b);
        });
        for (std::string& row : rows) row = row.substr(row.find(' ') + 1);
        return rows;
    }

    bool shown = false;
    std::string savedLanguage;
};

}  // namespace

TEST(StartLanguage, TheLastChoiceTheInstallerTheUsersLanguageThenEnglish) {
    const std::vector<TLanguage> none{Language(kNative)};
    const std::vector<TLanguage> en{Language(kNative), Language(0x0009)};
    const std::vector<TLanguage> enUs{Language(kNative), Language(0x0409)};
    const std::vector<TLanguage> enFr{Language(kNative), Language(0x0009), Language(0x000C)};
    struct Case {
        const char* what;
        unsigned current;
        bool chosen;
        unsigned installer;
        const std::vector<TLanguage>& installed;
        const char* abbrev;
        unsigned start;
    };
    const Case cases[] = {
        {"nothing chosen, no locale: the user's language", kNative, false, 0, enFr, "FRA", 0x000C},
        {"nothing chosen, no locale: English", kNative, false, 0, en, "FRA", 0x0009},
        {"nothing chosen, no locale: the built-in language by two letters", kNative, false, 0, en,
         "DEU", kNative},
        {"nothing chosen, the installer's locale", kNative, false, 0x0009, enFr, "FRA", 0x0009},
        {"the installer's locale itself", kNative, false, 0x0409, enUs, "FRA", 0x0409},
        {"the installer's primary language alone installed", kNative, false, 0x0409, en, "FRA",
         0x0009},
        {"the installer's language missing: the user's", kNative, false, 0x0410, enFr, "FRA",
         0x000C},
        {"a choice of another language is kept", 0x000C, true, 0x0009, enFr, "ENU", 0x000C},
        {"the built-in language chosen is kept before the installer's", kNative, true, 0x0009, enFr,
         "FRA", 0},
        {"the built-in language chosen is kept before the user's", kNative, true, 0, en, "ENU", 0},
        {"no module: the built-in language", kNative, false, 0, none, "ENU", 0},
        {"no module and an installer's locale", kNative, false, 0x0009, none, "FRA", 0},
        {"no user's language", kNative, false, 0, en, "", 0x0009},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StartLanguage(c.current, c.chosen, c.installer, c.installed, c.abbrev), c.start)
            << c.what;
}

TEST_F(MainProgram, ARunWritesItsStartAndEndRows) {
    AddTerminal("00:50:C2:5C:30:01");
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_EQ(LogRows(), (std::vector<std::string>{"Programmstart", "Programmende"}));
    EXPECT_EQ(RegistryEx, nullptr);
    EXPECT_EQ(IniFileEx, nullptr);
}

// Tables that cannot be opened end the start: the exception box, then the end row.
TEST_F(MainProgram, ATableFileThatDoesNotParseEndsTheStartWithTheExceptionBox) {
    testing_support::WriteTextFile(TableFile(), "\"MACAddress\",\"Unknown\r\n\"00:50\",\r\n");
    {
        ClockPump pump;
        EXPECT_EQ(Run(), 0);
    }
    EXPECT_FALSE(shown);
    const auto all = boxes->Boxes();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].caption, "Taldo Downloader");
    EXPECT_NE(all[0].text.find("TaldoTerminalsV353.TAB"), std::string::npos) << all[0].text;
    EXPECT_EQ(all[0].style & 0xF0, unsigned{MB_ICONERROR});
    EXPECT_EQ(LogRows(), (std::vector<std::string>{"Programmstart", "Programmende"}));
}

// While a window runs, a second start shows one box, brings the first to the front and ends
// without a window or an error (the upgrade has run in it all the same).
TEST_F(MainProgram, ASecondInstanceShowsItsBoxAndBringsTheFirstToTheFront) {
    TMainForm& first = Make();
    first.hide();
    std::filesystem::remove(data + "/CurrentVersion.INI");  // the second start records it again
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(shown);
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           "Taldo Downloader - Programm starten|Taldo Downloader - Das Programm "
                           "läuft bereits !"});
    EXPECT_TRUE(widget_testing::WaitUntil([&] { return first.isVisible(); }));
    EXPECT_EQ(LogRows(), (std::vector<std::string>{"Programmstart", "Programmende"}));
    EXPECT_TRUE(std::filesystem::exists(data + "/CurrentVersion.INI"));
}

// The title follows the language; the registry key and the autostart entry keep the built-in
// name, so the next start in the other language finds the layout and the autostart.
TEST_F(MainProgram, ALanguageThatTranslatesTheTitleKeepsLayoutAndAutostart) {
    testing_support::WriteTextFile(platform::LanguageModuleFolder() + "/Taldo.FR.lng",
                                   "#locale=0x000C\n50024=Taldo Chargeur\n60999=Démarrer\n");
    RegistryEx->AutoStart(1, 0, "");
    EXPECT_EQ(Run([](TMainForm& f) {
                  platform::LanguagePack().SwitchToLocale(0x000C);
                  EXPECT_EQ(platform::ApplicationTitle(), "Taldo Chargeur");
                  EXPECT_EQ(platform::ApplicationName(), "Taldo Downloader");
                  EXPECT_TRUE(RegistryEx->AutoStart(0, ""));
                  f.PageControl->setCurrentIndex(kGlobalSettingsPage);
              }),
              0);
    EXPECT_TRUE(shown);
    Run([](TMainForm& f) {
        EXPECT_EQ(platform::LanguagePack().CurrentLocale(), 0x000Cu);
        EXPECT_EQ(platform::ApplicationTitle(), "Taldo Chargeur");
        EXPECT_EQ(f.PageControl->currentIndex(), kGlobalSettingsPage);
        EXPECT_TRUE(RegistryEx->AutoStart(0, ""));
    });
    EXPECT_TRUE(shown);
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(platform::AutostartFolder()))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 1u);
    const std::string stored = root / "home/.config/taldo-registry/Software/Dovrane System GmbH";
    EXPECT_TRUE(std::filesystem::exists(stored + "/Taldo Downloader/Allgemein"));
    EXPECT_FALSE(std::filesystem::exists(stored + "/Taldo Chargeur"));
}

// A user whose LANG names no installed language starts in English; the built-in German chosen
// in "&Language" is the language of the next start.
TEST_F(MainProgram, TheBuiltInLanguageChosenInTheMenuIsTheNextStartsLanguage) {
    setenv("LC_ALL", "C.UTF-8", 1);  // the program installs its English module itself
    Run([](TMainForm& f) {
        EXPECT_EQ(platform::LanguagePack().CurrentLocale(), 0x0009u);
        for (QAction* item : f.LanguageMenu->actions())
            if (item->data().toUInt() == kNative) item->trigger();
        EXPECT_EQ(platform::LanguagePack().CurrentLocale(), kNative);
    });
    EXPECT_TRUE(shown);
    Run([](TMainForm& f) {
        EXPECT_EQ(platform::LanguagePack().CurrentLocale(), kNative);
        EXPECT_EQ(f.DateiMenu->title(), "&Datei");
    });
    EXPECT_TRUE(shown);
}
