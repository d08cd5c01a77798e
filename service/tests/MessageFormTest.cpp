// The message form in the test's own process: the PipeMessage of every report, the error rows
// with their three columns, and the pipe's life (opened at the first message, dropped after a
// failed write, opened again for the next one; nothing queued).
#include "service/MessageUnit.h"
#include "service/tests/ServiceTestSupport.h"

using namespace service_test;

namespace {

// A thread object that never runs: the sender of the reports.
class Sender : public TThreadEx {
  public:
    Sender() : TThreadEx(nullptr, "Terminal-Polling", 0) {}
};

class MessageForm : public loader_test::LoaderRoot {
  protected:
    void SetUp() override {
        LoaderRoot::SetUp();
        sender = TThreadEx::Create<Sender>();
    }
    void TearDown() override {
        sender.reset();  // out of the thread list before the framework ends
        LoaderRoot::TearDown();
    }
    std::vector<std::vector<std::string>> ErrorRows() {
        std::string log;
        platform::ReadWholeFile(data + "/PROTOCOL-TaldoDownloadService.CSV", log);
        std::vector<std::vector<std::string>> rows;
        for (auto& row : LogRows(log))
            if (row.size() >= 6 && row[1] == "*") rows.push_back(row);
        return rows;
    }

    TMessageForm form{nullptr};
    std::shared_ptr<Sender> sender;
};

TEST_F(MessageForm, EveryReportIsOneMessage) {
    PipeServer pipe;
    const std::string longText(5000, 'x');  // the writer sends the whole text
    form.Message(sender.get(), "Parameter ...");
    form.MessageDetail(sender.get(), "Detail");
    form.MessageBreak(sender.get());
    form.ExceptionMessage(nullptr, "Fehler");
    form.ExceptionMessageMaxErrors(sender.get(), "*** Abbruch durch zu viele Fehler ***");
    form.NoErrors(sender.get());
    form.Refresh();
    form.Message(nullptr, longText);
    form.Message(sender.get(), "");
    const std::vector<std::string> expected = {"M#Parameter ...",
                                               "D#Detail",
                                               "B#",
                                               "E#Fehler",
                                               "X#*** Abbruch durch zu viele Fehler ***",
                                               "A#live",
                                               "R#efresh",
                                               "M#" + longText,
                                               "M#"};
    ASSERT_TRUE(pipe.WaitFor([&](auto& m) { return m.size() >= expected.size(); })) << pipe.Dump();
    EXPECT_EQ(pipe.Messages(), expected);
}

TEST_F(MessageForm, ErrorsOfAThreadAreLogRowsWithThreeColumns) {
    struct Case {
        std::string text, process, message, extended;
    } cases[] = {
        {"02:00:00:12:AB:CD - Kommunikationsport öffnen\nTimeout",
         "Terminal-Polling - 02:00:00:12:AB:CD - Kommunikationsport öffnen", "Timeout", ""},
        {"Zeile 1\nZeile 2\nZeile 3\nZeile 4", "Terminal-Polling - Zeile 1", "Zeile 2",
         "Zeile 3, Zeile 4"},
    };
    for (const Case& c : cases) form.ExceptionMessage(sender.get(), c.text);
    form.ExceptionMessageMaxErrors(sender.get(), "*** Abbruch durch zu viele Fehler ***");
    form.ExceptionMessage(nullptr, "ohne Thread\nkeine Zeile");  // no row without a thread
    const auto rows = ErrorRows();
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rows[i][3], cases[i].process);
        EXPECT_EQ(rows[i][4], cases[i].message);
        EXPECT_EQ(rows[i][5], cases[i].extended);
    }
    // Without a line feed the first line is the whole text (the blank after it included).
    EXPECT_EQ(rows[2][3], "Terminal-Polling - *** Abbruch durch zu viele Fehler *** ");
}

TEST_F(MessageForm, ThePipeIsOpenedAtTheFirstMessageAndAgainAfterAFailedWrite) {
    form.Message(sender.get(), "verloren 1");  // nobody serves the pipe: lost
    {
        PipeServer pipe;
        form.Message(sender.get(), "an 1");
        ASSERT_TRUE(pipe.WaitForMessage("M#an 1")) << pipe.Dump();
    }
    form.Message(sender.get(), "verloren 2");  // the write fails: dropped with the pipe
    form.Message(sender.get(), "verloren 3");  // no server: lost
    PipeServer again;
    form.Message(sender.get(), "an 2");
    ASSERT_TRUE(again.WaitForMessage("M#an 2")) << again.Dump();
    EXPECT_EQ(again.Messages(), std::vector<std::string>{"M#an 2"});
}

}  // namespace
