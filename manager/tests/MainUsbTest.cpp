// USB plug-in detection on the main window: device events fed through the scripted source (the
// window's socket notifier receives them as it does the libudev monitor's), the device-name
// rules, the offer from the refresh timer with its boxes, the device that waits while an edit is
// open, and a monitor that cannot be made.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <string>
#include <vector>

#include "foundation/MessageBoxes.h"
#include "manager/DataSetGrid.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/UsbDevices.h"
#include "tables/TaldoLoaderTabellenUnit.h"

using widget_testing::MainFormFixture;
using widget_testing::WaitUntil;

namespace {

constexpr const char* kA = "00:50:C2:5C:30:00";  // serial "DV5C3000"
constexpr const char* kB = "00:1B:99:12:AB:CD";  // serial "DV12ABCD"

platform::UsbDeviceEvent Arrival(const AnsiString& serial) {
    return {"add", "0403", "cdf7", serial};
}

std::string Offer(const AnsiString& id) {
    return "Taldo Downloader - Neues Downloadterminal erkannt|" + Format(LoadStr(50105), id);
}

class MainUsb : public MainFormFixture {
  protected:
    TMainForm& Start() {
        TMainForm& f = Make();
        f.RefreshTimer->stop();  // the test ticks
        return f;
    }
    // The event reaches the window through its notifier.
    void Feed(const platform::UsbDeviceEvent& event) {
        devices.Plug(event);
        ASSERT_TRUE(WaitUntil([&] { return devices.Waiting() == 0; }));
    }
    // A terminal plugged in, then the timer's tick; answer: the box's, if one comes.
    void PlugAndTick(const AnsiString& serial, int answer) {
        Feed(Arrival(serial));
        boxes->Answer(answer);
        form->RefreshTimerTimer();
    }
    int CurrentRow() const { return form->TerminalListeGrid->currentIndex().row(); }

    platform::ScriptedUsbDevices devices;
};

}  // namespace

TEST_F(MainUsb, OnlyTheArrivalOfATerminalsConverterNotesItsDeviceId) {
    struct Case {
        platform::UsbDeviceEvent event;
        const char* noted;
    };
    const Case cases[] = {
        {Arrival("DV5C3000"), kA},
        {Arrival("DV12ABCD"), kB},
        {{"add", "0403", "CDF7", "dv5c3000"}, kA},
        {{"add", "0403", "cdf7", "dv12abcd"}, kB},
        {{"add", "0403", "6001", "DV5C3000"}, ""},  // another product
        {{"add", "0404", "cdf7", "DV5C3000"}, ""},  // another vendor
        {{"remove", "0403", "cdf7", "DV5C3000"}, ""},
        {{"bind", "0403", "cdf7", "DV5C3000"}, ""},
        {Arrival("DV12AB"), ""},    // fewer than six characters
        {Arrival("DV12ABZZ"), ""},  // not hex digits
        {Arrival("XX5C3000"), ""},
        {Arrival(""), ""},
    };
    TMainForm& f = Start();
    for (const Case& c : cases) {
        f.NewUsbMacAddress.clear();
        Feed(c.event);
        EXPECT_EQ(f.NewUsbMacAddress, c.noted) << c.event.Action << " " << c.event.Vendor << ":"
                                               << c.event.Product << " " << c.event.Serial;
    }
}

TEST_F(MainUsb, ATerminalInTheTableComesToTheFrontWithoutAQuestion) {
    AddTerminal(kB, 2, "Büro");
    AddTerminal(kA, 6, "Lager");
    TMainForm& f = Start();
    ASSERT_EQ(f.CurrentMacAddress, kB);  // the first row
    f.hide();
    Feed(Arrival("DV5C3000"));
    f.RefreshTimerTimer();
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(CurrentRow(), 1);
    EXPECT_EQ(f.Tabellen->TaldoTerminals.FieldByName("MACAddress").AsString(), kA);
    EXPECT_EQ(f.CurrentMacAddress, kB);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(f.NewUsbMacAddress, "");
    EXPECT_EQ(f.OfferedUsbMacAddress, "");
}

TEST_F(MainUsb, ANewTerminalIsOfferedAndAfterNoOfferedAgainWhenPluggedInAgain) {
    AddTerminal(kB, 2);
    TMainForm& f = Start();
    PlugAndTick("DV5C3000", IDNO);
    EXPECT_EQ(Boxes(), std::vector<std::string>{Offer(kA)});
    EXPECT_EQ(f.Tabellen->TaldoTerminals.RecordCount(), 1);
    EXPECT_FALSE(f.EditModeOn());
    f.RefreshTimerTimer();  // nothing noted
    EXPECT_EQ(Boxes().size(), 1u);

    PlugAndTick("DV5C3000", IDNO);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{Offer(kA), Offer(kA)}));
}

// While a box is open the timer goes on: the same terminal waits for the box, another one gets a
// box of its own.
TEST_F(MainUsb, WhileABoxIsOpenAnotherTerminalGetsItsOwnAndTheSameOneWaits) {
    TMainForm& f = Start();
    std::vector<std::string> shown;
    platform::SetMessageBoxHandler(
        [&](void*, const AnsiString& caption, const AnsiString& text, unsigned) {
            shown.push_back(caption + "|" + text);
            if (shown.size() == 1) {  // the first offer of kA
                Feed(Arrival("DV5C3000"));
                f.RefreshTimerTimer();
                EXPECT_EQ(shown.size(), 1u);
                EXPECT_EQ(f.NewUsbMacAddress, kA);
            } else if (shown.size() == 2) {  // kA again, after the first box
                Feed(Arrival("DV12ABCD"));
                f.RefreshTimerTimer();
                EXPECT_EQ(shown.size(), 3u);
            }
            return IDNO;
        });
    Feed(Arrival("DV5C3000"));
    f.RefreshTimerTimer();
    EXPECT_EQ(shown.size(), 1u);
    f.RefreshTimerTimer();
    EXPECT_EQ(shown, (std::vector<std::string>{Offer(kA), Offer(kA), Offer(kB)}));
    EXPECT_EQ(f.NewUsbMacAddress, "");
    EXPECT_EQ(f.OfferedUsbMacAddress, "");
}

// "Yes": a new terminal with the device id on a USB line, which the operator completes and saves
// as any new one.
TEST_F(MainUsb, YesOpensANewTerminalWithTheDeviceIdOnAUsbLine) {
    AddTerminal(kB, 2);
    TMainForm& f = Start();
    PlugAndTick("DV5C3000", IDYES);
    EXPECT_EQ(Boxes(), std::vector<std::string>{Offer(kA)});
    platform::MemTable& t = f.Tabellen->TaldoTerminals;
    ASSERT_TRUE(f.EditModeOn());
    EXPECT_EQ(t.State(), platform::DataSetState::Insert);
    EXPECT_EQ(t.FieldByName("MACAddress").AsString(), kA);
    EXPECT_EQ(t.FieldByName("VerbindungsArt").AsInteger(), 6);
    EXPECT_EQ(f.MACAddressEdit->text().toStdString(), kA);
    EXPECT_EQ(f.VerbindungsArtComboBox->currentData().toInt(), 6);
    EXPECT_EQ(f.PageControl->currentWidget(), f.Parameter1Sheet);

    f.UebernehmenButton->click();
    EXPECT_FALSE(f.EditModeOn()) << (Boxes().empty() ? "" : Boxes().back());
    TTabellen file(&TablesMutex);
    file.OpenTables(true);
    ASSERT_TRUE(file.TaldoTerminals.Locate("MACAddress", platform::Variant(kA)));
    EXPECT_EQ(file.TaldoTerminals.FieldByName("VerbindungsArt").AsInteger(), 6);
}

// The second box's "Yes" opened the new terminal's edit: the first box's "Yes" does not click
// "&Neu" over it; its terminal waits.
TEST_F(MainUsb, AYesUnderAnOpenEditWaitsForIt) {
    TMainForm& f = Start();
    int shown = 0;
    platform::SetMessageBoxHandler([&](void*, const AnsiString&, const AnsiString&, unsigned) {
        if (++shown == 1) PlugAndTick("DV12ABCD", IDYES);
        return IDYES;
    });
    PlugAndTick("DV5C3000", IDYES);
    EXPECT_EQ(shown, 2);
    ASSERT_TRUE(f.EditModeOn());
    EXPECT_EQ(f.Tabellen->TaldoTerminals.FieldByName("MACAddress").AsString(), kB);
    EXPECT_EQ(f.NewUsbMacAddress, kA);
}

// A locate would post the open edit and "&Neu" go over it: a device plugged in during an edit
// of a terminal or of the settings page waits for "&Speichern" or "Abbrechen".
TEST_F(MainUsb, AnArrivalDuringAnEditWaitsForSaveOrCancel) {
    AddTerminal(kB, 2);
    struct Case {
        int page;
        QPushButton* TMainForm::*end;
    } cases[] = {
        {kTerminalListPage, &TMainForm::UebernehmenButton},
        {kTerminalListPage, &TMainForm::VerwerfenButton},
        {kGlobalSettingsPage, &TMainForm::UebernehmenButton},
        {kGlobalSettingsPage, &TMainForm::VerwerfenButton},
    };
    TMainForm& f = Start();
    size_t shown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        f.PageControl->setCurrentIndex(c.page);
        f.AendernButton->click();
        ASSERT_TRUE(f.EditModeOn());
        const platform::DataSetState state = f.Tabellen->TaldoTerminals.State();
        Feed(Arrival("DV5C3000"));
        f.RefreshTimerTimer();
        EXPECT_EQ(Boxes().size(), shown);
        EXPECT_EQ(f.NewUsbMacAddress, kA);
        EXPECT_EQ(f.Tabellen->TaldoTerminals.State(), state);
        (f.*c.end)->click();
        ASSERT_FALSE(f.EditModeOn()) << (Boxes().empty() ? "" : Boxes().back());
        boxes->Answer(IDNO);
        f.RefreshTimerTimer();
        ASSERT_EQ(Boxes().size(), ++shown);
        EXPECT_EQ(Boxes().back(), Offer(kA));
    }
}

TEST_F(MainUsb, AMonitorThatCannotBeMadeFailsTheStart) {
    devices.FailOpen = 24;
    try {
        Make();
        ADD_FAILURE() << "the window was made";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.ErrorCode, 24u);
    }
    devices.FailOpen = 0;
    EXPECT_NO_THROW(Make());
}
