// A workbook read back through tests/XlsxDump.py (python3's zipfile and XML), and a stand-in for
// the desktop that records what it was asked to open.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Accounts.h"

namespace testing_support {

struct XlsxCell {
    std::string type;  // s, n, b, blank
    bool bold = false;
    std::string format;
    std::string value;
};

struct Xlsx {
    std::map<std::string, std::string> props;  // title, subject, creator
    std::map<int, double> widths;              // by column, from 1
    std::map<std::string, XlsxCell> cells;     // by A1 name
};

inline Xlsx ReadXlsx(const std::string& path) {
    const char* source = std::getenv("TALDO_SOURCE_DIR");
    const std::string command = std::string("/usr/bin/python3 ") + (source ? source : ".") +
                                "/manager/tests/XlsxDump.py '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen");
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    if (::pclose(pipe) != 0) throw std::runtime_error("XlsxDump.py: " + out);
    Xlsx x;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "prop") {
            const size_t eq = line.find('=');
            x.props[line.substr(5, eq - 5)] = line.substr(eq + 1);
        } else if (kind == "col") {
            std::string range;
            double width = 0;
            in >> range >> width;
            const int first = std::stoi(range), last = std::stoi(range.substr(range.find('-') + 1));
            for (int c = first; c <= last; ++c) x.widths[c] = width;
        } else if (kind == "cell") {
            std::string ref;
            XlsxCell c;
            int bold = 0;
            in >> ref >> c.type >> bold;
            c.bold = bold != 0;
            std::string rest;
            std::getline(in, rest);
            rest.erase(0, 1);
            const size_t bar = rest.find('|');
            c.format = rest.substr(0, bar);
            c.value = rest.substr(bar + 1);
            x.cells[ref] = c;
        }
    }
    return x;
}

// The desktop: records each start; fails when told to.
class FakeDesktop : public TToolRunner {
  public:
    FakeDesktop() { SetToolRunner(this); }
    ~FakeDesktop() override { SetToolRunner(nullptr); }
    int Run(const std::vector<AnsiString>&, const AnsiString&) override { return 1; }
    void Start(const std::vector<AnsiString>& argv) override {
        if (fails) throw Exception("xdg-open fehlt");
        started.push_back(argv);
    }
    std::vector<std::vector<AnsiString>> started;
    bool fails = false;
};

}  // namespace testing_support
