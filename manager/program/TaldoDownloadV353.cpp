// The management program TaldoDownloadV353.
#include <QApplication>
#include <vector>

#include "manager/MainProgram.h"
#include "manager/MainThreadGlue.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    manager::TMainThreadGlue glue;
    // What Qt took from the command line (its own options) is gone from argv by now.
    const std::vector<AnsiString> arguments(argv + 1, argv + argc);
    return RunManagementProgram(arguments);
}
