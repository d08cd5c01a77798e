// The deinstall utility TaldoDownloadSetupUtility.
#include <vector>

#include "deinstall/DeinstallUnit.h"

int main(int argc, char** argv) {
    return TaldoDownloadSetupUtilityMain(std::vector<AnsiString>(argv + 1, argv + argc));
}
