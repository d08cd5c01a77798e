// The main window as a display shows it (under Xvfb, platform xcb) after the operator chose
// English in "&Language": the terminal list with rows and the settings page, their texts
// retranslated. The PNGs land in the build's artifacts/screenshots.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <filesystem>
#include <string>

#include "manager/DataSetGrid.h"
#include "manager/FormTexts.h"
#include "manager/testing/MainFormFixture.h"
#include "manager/testing/WidgetTests.h"
#include "platform/LanguagePack.h"
#include "platform/Locations.h"

using widget_testing::MainFormFixture;

TEST_F(MainFormFixture, MainWindowInEnglishAfterASwitch) {
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");
    std::filesystem::create_directories(platform::LanguageModuleFolder());
    std::filesystem::copy_file(platform::JoinPath(platform::ProgramFolder(), "Taldo.EN.lng"),
                               platform::LanguageModuleFolder() + "/Taldo.EN.lng");
    platform::LanguagePack().Load(platform::LanguageModuleFolder());
    AddTerminal("00:50:C2:5C:30:00", 2, "Lager Nord");
    AddTerminal("00:1B:99:12:AB:CD", 6, "Büro");
    TMainForm& f = Make();
    ASSERT_EQ(f.LanguageMenu->actions().size(), 2);
    ASSERT_EQ(f.LanguageMenu->actions()[1]->text(), "English");
    f.LanguageMenu->actions()[1]->trigger();
    ASSERT_TRUE(widget_testing::WaitUntil([&] { return f.DateiMenu->title() == "&File"; }));
    EXPECT_TRUE(f.LanguageMenu->actions()[1]->isChecked());

    const std::string path = widget_testing::Screenshot(f, "MainWindowEnglish");
    ASSERT_FALSE(path.empty());
    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull()) << path;
    EXPECT_GE(widget_testing::Colours(image), 8) << path << " looks blank";
    f.PageControl->setCurrentIndex(kGlobalSettingsPage);
    EXPECT_FALSE(widget_testing::Screenshot(f, "MainWindowEnglishSettings").empty());

    // The connection page in English: labels and the connection kind in English, each label
    // as wide as its text needs.
    f.TerminalListeGrid->selectRow(0);  // "Büro", on a USB line
    f.PageControl->setCurrentWidget(f.Parameter3Sheet);
    EXPECT_FALSE(widget_testing::Screenshot(f, "MainWindowEnglishConnection").empty());
    EXPECT_EQ(f.VerbindungsArtComboBox->currentText(), "USB direct");
    EXPECT_EQ(f.TerminalListeGrid->model()->headerData(2, Qt::Horizontal).toString(),
              "Connection type");
    int labels = 0;
    for (const QLabel* label : f.Parameter3Sheet->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        ++labels;
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    }
    EXPECT_GE(labels, 2);
    form.reset();
    platform::LanguagePack().SwitchToLocale(platform::kNativeLocale);
}
