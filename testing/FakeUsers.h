// A user database and a tool runner for tests, in place of the system's (foundation/Accounts.h).
//
// FakeUsers: a few accounts and groups, and the effective user id that decides who counts as
// administrator. FakeTools: records every program run (argv and standard input) and answers with
// exit codes the test scripts; given a FakeUsers, a successful "useradd ... -- <name>" and
// "groupadd ... <name>" add that account or group to it, as the real tools would.
// Tests install them with SetUserDatabase / SetToolRunner and remove them at their end.
#pragma once

#include <map>
#include <vector>

#include "foundation/Accounts.h"

namespace testing_support {

class FakeUsers : public TUserDatabase {
  public:
    bool FindUser(const AnsiString& name, TUserAccount& account) override {
        lookedUp.push_back(name);
        auto it = users.find(name);
        if (it == users.end()) return false;
        account = TUserAccount{name, it->second, 100};
        return true;
    }
    bool FindGroup(const AnsiString& name, unsigned& gid) override {
        auto it = groups.find(name);
        if (it == groups.end()) return false;
        gid = it->second;
        return true;
    }
    unsigned EffectiveUserId() override { return euid; }

    std::map<AnsiString, unsigned> users{{"svc", 1001}, {"root", 0}};
    std::map<AnsiString, unsigned> groups{{"taldo", 990}};
    std::vector<AnsiString> lookedUp;
    unsigned euid = 0;
};

class FakeTools : public TToolRunner {
  public:
    struct Call {
        std::vector<AnsiString> argv;
        AnsiString input;
        // The arguments joined by blanks.
        AnsiString Line() const {
            AnsiString line;
            for (const AnsiString& a : argv) line += (line.empty() ? "" : " ") + a;
            return line;
        }
    };
    // A run whose line contains text exits with code, times times (-1: always).
    struct Failure {
        AnsiString text;
        int code;
        int times;
    };

    explicit FakeTools(FakeUsers* users = nullptr) : users_(users) {}

    int Run(const std::vector<AnsiString>& argv, const AnsiString& input) override {
        calls.push_back({argv, input});
        const AnsiString line = calls.back().Line();
        for (Failure& f : failing)
            if (f.times != 0 && line.find(f.text) != AnsiString::npos) {
                if (f.times > 0) --f.times;
                return f.code;
            }
        if (users_ && !argv.empty()) {
            if (argv[0] == "/usr/sbin/useradd") users_->users[argv.back()] = nextId_++;
            if (argv[0] == "/usr/sbin/groupadd") users_->groups[argv.back()] = nextId_++;
        }
        return 0;
    }

    // The lines of the runs whose program is program (a path), in their order.
    std::vector<AnsiString> Lines(const AnsiString& program) const {
        std::vector<AnsiString> lines;
        for (const Call& c : calls)
            if (!c.argv.empty() && c.argv[0] == program) lines.push_back(c.Line());
        return lines;
    }

    std::vector<Call> calls;
    std::vector<Failure> failing;

  private:
    FakeUsers* users_;
    unsigned nextId_ = 2000;
};

}  // namespace testing_support
