// One language at a time: every window and page of the program walked in German, after a switch
// to English and after the switch back; no visible text of the other language. A text counts as
// the other language's when it equals a text of the string tables whose translation differs
// (German: the native table; English: the English module). The walk reads window titles,
// hints, labels, buttons, group boxes, tabs, menus and their items, combo items, headers and cells
// of the grids, and a question box of Qt's. The operator's errors in English say what is wrong in
// English: a duplicate device id, a port out of range, a date that is none; so do the system's
// own texts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/MessageBoxes.h"
#include "foundation/TIniFileEx.h"
#include "manager/DataSetGrid.h"
#include "manager/FehlerProtocolForm.h"
#include "manager/FormTexts.h"
#include "manager/GridColumnEnableDialog.h"
#include "manager/LoginUnit.h"
#include "manager/MSExcelExportDialog.h"
#include "manager/MelquorAboutDialog.h"
#include "manager/QtControls.h"
#include "manager/ServiceInstallUnit.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"
#include "manager/tests/ProtocolLogs.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/LanguagePack.h"
#include "platform/Locations.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"
#include "platform/WinSocket.h"

using widget_testing::MainFormFixture;
using widget_testing::WaitUntil;

namespace {

constexpr unsigned kEnglish = 0x0009;

// A text as compared: no accelerator marks, one kind of line break, no blanks around.
std::string Normal(const QString& text) {
    QString t = text;
    t.remove('&').replace("\r\n", "\n");
    return manager::FromQString(t.trimmed());
}

// The texts of one language whose translation differs, without those that the other language
// uses as well.
struct KnownTexts {
    std::set<std::string> german, english;
};

KnownTexts Known(const platform::StringMap& english) {
    std::set<std::string> allGerman, allEnglish;
    std::vector<std::pair<std::string, std::string>> differing;
    for (const auto& [id, de] : platform::NativeStrings()) {
        auto it = english.find(id);
        if (it == english.end()) continue;
        std::vector<std::pair<QString, QString>> pairs{
            {manager::ToQString(de), manager::ToQString(it->second)}};
        if (id == 74053 || id == 74054)  // "Ja;Nein": the cells show one of the two
            for (int i = 0; i < 2; ++i)
                pairs.emplace_back(pairs[0].first.section(';', i, i),
                                   pairs[0].second.section(';', i, i));
        for (const auto& [g, e] : pairs) {
            const std::string gn = Normal(g), en = Normal(e);
            allGerman.insert(gn);
            allEnglish.insert(en);
            if (gn != en && gn.size() > 1 && en.size() > 1) differing.emplace_back(gn, en);
        }
    }
    // A text that the other language uses too ("&Language" in German) belongs to neither.
    KnownTexts k;
    for (const auto& [g, e] : differing) {
        if (!allEnglish.count(g)) k.german.insert(g);
        if (!allGerman.count(e)) k.english.insert(e);
    }
    return k;
}

// Every text a window shows, each with where it stands.
class Walk {
  public:
    void Window(QWidget* window) {
        Add(window, "title", window->windowTitle());
        std::vector<QWidget*> widgets{window};
        for (QWidget* w : window->findChildren<QWidget*>()) widgets.push_back(w);
        for (QWidget* w : widgets) {
            Add(w, "hint", w->toolTip());
            if (auto* l = qobject_cast<QLabel*>(w)) Add(w, "label", l->text());
            if (auto* b = qobject_cast<QAbstractButton*>(w)) Add(w, "button", b->text());
            if (auto* g = qobject_cast<QGroupBox*>(w)) Add(w, "group", g->title());
            if (auto* t = qobject_cast<QTabWidget*>(w))
                for (int i = 0; i < t->count(); ++i) Add(w, "tab", t->tabText(i));
            if (auto* c = qobject_cast<QComboBox*>(w))
                for (int i = 0; i < c->count(); ++i) Add(w, "item", c->itemText(i));
            if (auto* m = qobject_cast<QMenu*>(w)) Menu(m);
            if (auto* bar = qobject_cast<QMenuBar*>(w))
                for (QAction* a : bar->actions()) Action(w, a);
            for (QAction* a : w->actions()) Action(w, a);
            if (auto* v = qobject_cast<QAbstractItemView*>(w)) View(v);
        }
    }
    // The texts of one language found among what was walked.
    std::vector<std::string> Of(const std::set<std::string>& language) const {
        std::vector<std::string> found;
        for (const auto& [where, text] : texts_)
            if (language.count(text)) found.push_back(where + ": \"" + text + "\"");
        return found;
    }
    size_t Count() const { return texts_.size(); }
    bool Shows(const std::string& text) const {
        for (const auto& t : texts_)
            if (t.second == text) return true;
        return false;
    }

  private:
    void Add(QObject* at, const char* kind, const QString& text) {
        const std::string where = manager::FromQString(at->objectName()) + " " + kind;
        std::string t = Normal(text);
        if (t.empty()) return;
        texts_.emplace_back(where, t);
        // A caption "application title - text" and texts of several lines, part by part.
        if (const size_t dash = t.find(" - "); dash != std::string::npos)
            texts_.emplace_back(where, t.substr(dash + 3));
        for (const QString& line : manager::ToQString(t).split('\n'))
            if (Normal(line) != t) texts_.emplace_back(where, Normal(line));
    }
    void Action(QObject* at, QAction* a) {
        Add(at, "item", a->text());
        if (a->toolTip() != a->text().remove('&')) Add(at, "hint", a->toolTip());
        if (a->menu()) Menu(a->menu());
    }
    void Menu(QMenu* m) {
        Add(m, "menu", m->title());
        for (QAction* a : m->actions()) Action(m, a);
    }
    void View(QAbstractItemView* v) {
        const QAbstractItemModel* model = v->model();
        if (!model) return;
        for (int c = 0; c < model->columnCount(); ++c) {
            Add(v, "header", model->headerData(c, Qt::Horizontal).toString());
            for (int r = 0; r < model->rowCount() && r < 20; ++r)
                Add(v, "cell", model->data(model->index(r, c)).toString());
        }
    }

    std::vector<std::pair<std::string, std::string>> texts_;
};

class OneLanguage : public MainFormFixture {
  protected:
    void SetUp() override {
        MainFormFixture::SetUp();
        const std::string module = platform::JoinPath(platform::ProgramFolder(), "Taldo.EN.lng");
        std::filesystem::create_directories(platform::LanguageModuleFolder());
        std::filesystem::copy_file(module, platform::LanguageModuleFolder() + "/Taldo.EN.lng");
        platform::LanguagePack().Load(platform::LanguageModuleFolder());
        known = Known(platform::ParseLanguageModule(testing_support::ReadTextFile(module)).Strings);
        manager::FollowLanguageWithQtTexts();
    }
    void TearDown() override {
        windows.clear();
        grid.reset();
        platform::LanguagePack().SwitchToLocale(platform::kNativeLocale);
        MainFormFixture::TearDown();
    }

    // A terminal of every connection kind, with the yes and no of the flags.
    void AddTerminals() {
        int n = 0;
        for (int kind : {0, 2, 6, 8, 9})
            AddTerminal(Format("00:50:C2:5C:30:%02d", n++), kind, "Halle",
                        [](platform::MemTable& t) {
                            t.FieldByName("TransmitConfig").SetAsBoolean(true);
                            t.FieldByName("DayLightSaving").SetAsBoolean(false);
                        });
    }

    // The main window, made once: it follows every switch.
    void MakeMainWindow() {
        TMainForm& f = Make();
        f.show();
        testing_support::WriteTextFile(
            data + "/PROTOCOL-Svc.CSV",
            testing_support::kProtocolHeader +
                testing_support::ProtocolRow(0, "*", "01/02/2024 10:00:05", "Start"));
    }
    // The dialogs, made in the current language: they are modal, so the language cannot change
    // while one is open.
    void MakeDialogs() {
        windows.clear();
        grid.reset();
        windows.push_back(std::make_unique<TFehlerProtocolForm>(nullptr, data, "Svc"));
        windows.push_back(std::make_unique<TLoginForm>(nullptr));
        windows.push_back(std::make_unique<TMelquorAboutForm>(nullptr));
        windows.push_back(std::make_unique<TServiceInstallForm>(nullptr));
        windows.push_back(std::make_unique<TMSExcelExportMEMForm>(nullptr, false,
                                                                  &form->Tabellen->TaldoTerminals));
        grid = std::make_unique<manager::TQtDBGrid>(*form->TerminalListeGrid);
        windows.push_back(std::make_unique<TGridColumnEnableForm>(nullptr, grid.get()));
        auto box = std::make_unique<QMessageBox>();
        box->setObjectName("QuestionBox");
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        windows.push_back(std::move(box));
    }

    // The texts of the main window on every page and of every other window.
    Walk WalkAll() {
        Walk walk;
        for (int page = 0; page < form->PageControl->count(); ++page) {
            form->PageControl->setCurrentIndex(page);
            walk.Window(form.get());
        }
        for (const auto& w : windows) walk.Window(w.get());
        return walk;
    }

    void Switch(unsigned locale, const char* file) {
        platform::LanguagePack().SwitchToLocale(locale);
        ASSERT_TRUE(WaitUntil([&] { return form->DateiMenu->title() == file; }));
    }

    KnownTexts known;
    std::unique_ptr<manager::TQtDBGrid> grid;
    std::vector<std::unique_ptr<QWidget>> windows;
};

}  // namespace

TEST_F(OneLanguage, EveryWindowShowsOneLanguageAfterEverySwitch) {
    AddTerminals();
    MakeMainWindow();
    const struct {
        unsigned locale;
        const char* file;
        const char* what;
        const std::set<std::string>& other;
        std::vector<std::string> shown;  // texts this language shows
    } steps[] = {
        {platform::kNativeLocale,
         "&Datei",
         "German",
         known.english,
         {"Geräte-ID", "Verbindungsart", "COM-Port direkt", "nicht abfragen", "TCP/IP eingehend",
          "Ja", "Nein", "Letzter kompletter Datenabruf", "Mit Sommerzeit", "Botschaft"}},
        {kEnglish,
         "&File",
         "English",
         known.german,
         {"Device ID", "Connection type", "COM port direct", "do not poll", "TCP/IP incoming",
          "Yes", "No", "Last complete download", "With daylight saving time", "Message"}},
        {platform::kNativeLocale, "&Datei", "German again", known.english, {"Geräte-ID", "Ja"}},
    };
    for (const auto& step : steps) {
        Switch(step.locale, step.file);
        MakeDialogs();
        const Walk walk = WalkAll();
        EXPECT_GT(walk.Count(), 300u) << step.what;
        EXPECT_EQ(walk.Of(step.other), std::vector<std::string>{}) << step.what;
        for (const std::string& text : step.shown)
            EXPECT_TRUE(walk.Shows(text)) << step.what << ": " << text;
    }
    EXPECT_TRUE(Boxes().empty());
}

// The operator's wrong entries on the parameter pages, each saved with "&Speichern" in English.
TEST_F(OneLanguage, WrongEntriesAreReportedInEnglish) {
    AddTerminal("00:50:C2:5C:30:01", 2, "A");
    AddTerminal("00:50:C2:5C:30:02", 2, "B");
    TMainForm& f = Make();
    Switch(kEnglish, "&File");
    const struct {
        const char* what;
        QLineEdit* TMainForm::*edit;
        const char* typed;
        std::string message;
    } cases[] = {
        {"a device id that another terminal has", &TMainForm::MACAddressEdit, "00:50:C2:5C:30:01",
         "A terminal with the device id 00:50:C2:5C:30:01 exists already."},
        {"a port out of range", &TMainForm::TCPDatenPortEdit, "99999999999",
         "99999999999 is not a valid value for the field 'TCP data port'. The allowed range is 1 "
         "to 65535"},
        {"port 0", &TMainForm::GprsHostPortEdit, "0",
         "0 is not a valid value for the field 'Server - port number'. The allowed range is 1 to "
         "65535"},
        {"a date that is none", &TMainForm::ArchivAktivierenDateFromEdit, "32.13.20xx",
         "'32.13.20xx' is not a valid value for the field 'Activate archive from'"},
    };
    for (const auto& c : cases) {
        const size_t before = Boxes().size();
        if (c.edit == &TMainForm::MACAddressEdit) {
            f.EinfuegenButton->click();  // a new terminal: its device id may be typed
        } else {
            f.AendernButton->click();
        }
        QLineEdit* edit = f.*c.edit;
        edit->setText(c.typed);
        emit edit->textEdited(edit->text());
        f.UebernehmenButton->click();
        ASSERT_EQ(Boxes().size(), before + 1) << c.what;
        EXPECT_EQ(Boxes().back(), "Taldo Downloader - " + LoadStr(50114) + "|" + c.message)
            << c.what;
        f.VerwerfenButton->click();
    }
}

// The system's own texts follow the language: error texts, the error of a system call, a
// socket's error, the box of an error code.
TEST_F(OneLanguage, SystemTextsFollowTheLanguage) {
    auto raised = [](unsigned long code) {
        SetLastError(code);
        try {
            RaiseLastWin32Error();
        } catch (const EWin32Error& e) {
            return std::string(e.Message);
        }
        return std::string("(nothing raised)");
    };
    const struct {
        const char* what;
        std::function<std::string()> text;
        std::string german, english;
    } cases[] = {
        {"a service already running", [] { return std::string(SystemMessage(1056)); },
         "Eine Instanz des Dienstes wird bereits ausgeführt. ",
         "An instance of the service is already running. "},
        {"a file not found", [&] { return raised(2); },
         "Win32-Fehler. Code: 2.\nDie angegebene Datei wurde nicht gefunden. ",
         "System error. Code: 2.\nThe system cannot find the file specified. "},
        {"a code without a text", [&] { return raised(123456); },
         "Win32-Fehler. Code: 123456.\nFehler 123456 : Keine Fehlermeldung vorhanden",
         "System error. Code: 123456.\nError 123456 : No error message available"},
        {"a connection refused",
         [] {
             errno = ECONNREFUSED;
             return std::string(SocketErrorFromErrno("connect").Message);
         },
         "Windows-Socket-Fehler: Die Verbindung wurde vom Zielcomputer verweigert (10061), in "
         "API 'connect'",
         "Socket error: No connection could be made because the target machine actively refused "
         "it (10061), in API 'connect'"},
        {"the box of an error code",
         [this] {
             ErrorMessageBox(nullptr, "T", 5);
             return Boxes().back();
         },
         "T|Fehlercode: 5\nZugriff verweigert ", "T|Error code: 5\nAccess is denied. "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text(), c.german) << c.what;
        platform::LanguagePack().SwitchToLocale(kEnglish);
        EXPECT_EQ(c.text(), c.english) << c.what;
        platform::LanguagePack().SwitchToLocale(platform::kNativeLocale);
    }
}
