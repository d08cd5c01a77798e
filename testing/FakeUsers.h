// A user database for tests: a few accounts and groups, and the effective user id that decides
// who counts as administrator. Tests install it with SetUserDatabase and remove it at their end.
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

}  // namespace testing_support
