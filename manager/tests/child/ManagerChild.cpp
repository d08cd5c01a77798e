// The management program as the tests start it: the program's own start (RunManagementProgram)
// with every message box written to standard output, one line "BOX<tab>caption<tab>text",
// answered with its default button.
// Arguments, before the program's own: "--as <file>" counts that program file for the tables
// (its version names their files); "--hide" hides the main window once it is up. "READY" is
// written when the window is up (and hidden), "FRONT" whenever it is shown again after that.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <vector>

#include "manager/MainProgram.h"
#include "manager/MainThreadGlue.h"
#include "manager/MainUnit.h"
#include "manager/testing/SanitizerSuppressions.h"
#include "platform/MessageBox.h"
#include "tables/TaldoLoaderTabellenUnit.h"

namespace {

void Line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

class ShownAgain : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) Line("FRONT");
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    manager::TMainThreadGlue glue;
    platform::SetMessageBoxHandler(
        [](void*, const AnsiString& caption, const AnsiString& text, unsigned style) {
            Line("BOX\t" + caption + "\t" + text);
            return platform::DefaultAnswer(style);
        });

    bool hide = false;
    std::vector<AnsiString> arguments;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hide") == 0)
            hide = true;
        else if (std::strcmp(argv[i], "--as") == 0 && i + 1 < argc)
            SetProgramPathForTesting(argv[++i]);
        else
            arguments.emplace_back(argv[i]);
    }

    ShownAgain shownAgain;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* form = dynamic_cast<TMainForm*>(w);
            if (!form || !form->isVisible()) continue;
            watch.stop();
            if (hide) form->hide();
            form->installEventFilter(&shownAgain);
            Line("READY");
            return;
        }
    });
    watch.start();
    return RunManagementProgram(arguments);
}
