#include <gtest/gtest.h>

#include "foundation/ExceptionEx.h"
#include "foundation/MessageBoxes.h"
#include "foundation/TThreadEx.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "platform/WinError.h"

namespace {

struct Shown {
    void* owner;
    AnsiString caption, text;
    unsigned style;
};

// Records every box with its owner and answers with a fixed button.
class Boxes {
  public:
    explicit Boxes(int answer = IDOK) {
        platform::SetMessageBoxHandler([this, answer](void* owner, const AnsiString& caption,
                                                      const AnsiString& text, unsigned style) {
            shown.push_back({owner, caption, text, style});
            return answer;
        });
    }
    ~Boxes() { platform::SetMessageBoxHandler(nullptr); }
    std::vector<Shown> shown;
};

}  // namespace

TEST(SystemMessage, OneLineOrFallback) {
    AnsiString raw;
    ASSERT_TRUE(SystemErrorText(5, raw));
    ASSERT_EQ(raw.substr(raw.size() - 2), "\r\n");
    AnsiString text = SystemMessage(5);
    EXPECT_EQ(text, raw.substr(0, raw.size() - 2) + " ");
    EXPECT_EQ(text.find_first_of("\r\n"), AnsiString::npos);
    EXPECT_EQ(SystemMessage(123456), "Fehler 123456 : Keine Fehlermeldung vorhanden");
    SetLastError(2);
    EXPECT_EQ(WindowsErrorMessage(), SystemMessage(2));
    EXPECT_EQ(LastErrorMessage(), SystemMessage(2));
}

TEST(MessageBoxes, StylesTextsAndAnswers) {
    int owner = 0;
    {
        Boxes boxes;
        EXPECT_EQ(ErrorMessageBox(&owner, "C", "E"), IDOK);
        ErrorMessageBox(nullptr, "C", 2L);
        EXPECT_EQ(InfoMessageBox(nullptr, "C", "I"), IDOK);
        ExceptionMessageBox(nullptr, "C", Exception("X"));
        ExceptionMessageBox(nullptr, "C", ExceptionEx("M"));
        ExceptionMessageBox(nullptr, "C", ExceptionEx("M", "D"));
        ASSERT_EQ(boxes.shown.size(), 6u);
        EXPECT_EQ(boxes.shown[0].owner, &owner);
        EXPECT_EQ(boxes.shown[0].caption, "C");
        EXPECT_EQ(boxes.shown[1].text, "Fehlercode: 2\n" + SystemMessage(2));
        EXPECT_EQ(boxes.shown[3].text, "X");
        EXPECT_EQ(boxes.shown[4].text, "M\n");
        EXPECT_EQ(boxes.shown[5].text, "M\nD");
        for (int i : {0, 1, 3, 4, 5}) EXPECT_EQ(boxes.shown[i].style, 0x10u);
        EXPECT_EQ(boxes.shown[2].style, 0x40u);
    }
    struct Case {
        int answer, query, queryCancel;
    } cases[] = {{IDYES, 1, IDYES}, {IDNO, 0, IDNO}, {IDCANCEL, 0, IDCANCEL}};
    for (const auto& c : cases) {
        Boxes boxes(c.answer);
        EXPECT_EQ(QueryMessageBox(nullptr, "C", "Q"), c.query);
        EXPECT_EQ(QueryCancelMessageBox(nullptr, "C", "Q"), c.queryCancel);
        EXPECT_EQ(boxes.shown[0].style, 0x24u);
        EXPECT_EQ(boxes.shown[1].style, 0x23u);
    }
}

TEST(MessageBoxes, FormIsTheOwner) {
    struct Form : TFormEx {
        int window = 0;
        void* Handle() override { return &window; }
    } form;
    Boxes boxes;
    InfoMessageBox(&form, "C", "I");
    QueryMessageBox(&form, "C", "Q");
    ExceptionMessageBox(&form, "C", ExceptionEx("M", "D"));
    ErrorMessageBox(&form, "C", 5L);
    ASSERT_EQ(boxes.shown.size(), 4u);
    for (const auto& box : boxes.shown) EXPECT_EQ(box.owner, &form.window);
    EXPECT_EQ(boxes.shown[2].text, "M\nD");
}

TEST(Application, TitleDefaultsToTheProgramName) {
    EXPECT_EQ(platform::ApplicationTitle(), "foundation_MessageBoxesTest");
    platform::SetApplicationTitle("Zentrale");
    EXPECT_EQ(platform::ApplicationTitle(), "Zentrale");
}
