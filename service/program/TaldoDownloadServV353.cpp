// The download service program TaldoDownloadServV353.
#include <vector>

#include "foundation/Accounts.h"
#include "platform/ServiceHost.h"
#include "service/TaldoDownloadUnit.h"

int main(int argc, char** argv) {
    const std::vector<AnsiString> arguments(argv + 1, argv + argc);
    platform::ServiceProgramOptions options;
    options.RunTool = [](const std::vector<AnsiString>& tool) {
        return ToolRunner().Run(tool, "");
    };
    return TaldoDownloadServiceMain(arguments, options);
}
