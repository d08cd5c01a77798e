// The file and folder dialogs' seam: filters as Qt writes them, the scripted answers and the
// requests they record.
#include <gtest/gtest.h>

#include "manager/FileDialogs.h"

TEST(FileDialogs, FiltersAndScriptedAnswers) {
    struct Case {
        const char* filter;
        const char* want;
    } cases[] = {
        {"Protokoll|*.CSV", "Protokoll (*.CSV)"},
        {"Protokoll|*.CSV|Alle|*.*;*", "Protokoll (*.CSV);;Alle (*.* *)"},
        {"", ""},
        {"ohne Muster", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(manager::QtNameFilters(c.filter), c.want) << c.filter;

    manager::ScriptedFileDialogs dialogs;
    dialogs.Answer("/tmp/a.CSV");
    EXPECT_EQ(manager::OpenFileDialog(nullptr, "Titel", "P|*.CSV", "/start"), "/tmp/a.CSV");
    EXPECT_EQ(manager::FolderDialog(nullptr, "Ordner", "/dort"), "");  // no answer left
    ASSERT_EQ(dialogs.Requests().size(), 2u);
    EXPECT_EQ(dialogs.Requests()[0].kind, manager::TFileDialogRequest::Kind::OpenFile);
    EXPECT_EQ(dialogs.Requests()[0].Filter, "P|*.CSV");
    EXPECT_EQ(dialogs.Requests()[0].InitialDir, "/start");
    EXPECT_EQ(dialogs.Requests()[1].kind, manager::TFileDialogRequest::Kind::Folder);
    EXPECT_EQ(dialogs.Requests()[1].Title, "Ordner");
}
