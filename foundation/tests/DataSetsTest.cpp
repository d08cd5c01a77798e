#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/DataFolders.h"
#include "foundation/DataSets.h"
#include "platform/FileSystem.h"
#include "platform/Locations.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

using platform::FieldType;
using platform::MemTable;
using platform::Variant;
using testing_support::RaisedCode;
using testing_support::RaisedMessage;
using testing_support::TestRoot;

namespace {

using Rows = std::vector<std::string>;

// Terminals of an older layout: an id, a name and a country code, all stored.
struct OldTerminals {
    MemTable t{"Old"};
    OldTerminals() {
        t.AddField("Id", FieldType::Integer);
        t.AddField("Name", FieldType::String, 20);
        t.AddField("Land", FieldType::String, 2);
        t.AddField("LandName", FieldType::String, 20);  // stored here, looked up in the new one
        t.Open();
    }
    void Add(int id, const char* name, const char* land) {
        t.Append();
        t.FieldByName("Id").SetAsInteger(id);
        t.FieldByName("Name").SetAsString(name);
        t.FieldByName("Land").SetAsString(land);
        t.FieldByName("LandName").SetAsString("alt");
        t.Post();
    }
};

// The current layout: a further field, the country's name looked up and a calculated label.
struct Terminals {
    MemTable countries{"Countries"};
    MemTable t{"Terminals"};
    Terminals() {
        countries.AddField("Code", FieldType::String, 2);
        countries.AddField("Name", FieldType::String, 20);
        countries.Open();
        for (auto [code, name] : {std::pair{"DE", "Deutschland"}, std::pair{"AT", "Österreich"}}) {
            countries.Append();
            countries.FieldByName("Code").SetAsString(code);
            countries.FieldByName("Name").SetAsString(name);
            countries.Post();
        }
        t.AddField("Id", FieldType::Integer);
        t.AddField("Name", FieldType::String, 20);
        t.AddField("Land", FieldType::String, 2);
        t.AddField("Aktiv", FieldType::Boolean);
        t.AddLookupField("LandName", FieldType::String, 20, &countries, "Land", "Code", "Name");
        t.AddCalculatedField("Label", FieldType::String, 40);
        t.OnCalcFields = [](MemTable& m) {
            m.FieldByName("Label").SetAsString(m.FieldByName("Name").AsString() + "/" +
                                               m.FieldByName("Land").AsString());
        };
    }
    // Id, name, country name, label and the further field of every record, in order.
    Rows All() {
        Rows rows;
        for (t.First(); !t.Eof(); t.Next())
            rows.push_back(t.FieldByName("Id").AsString() + " " + t.FieldByName("Name").AsString() +
                           " " + t.FieldByName("LandName").AsString() + " " +
                           t.FieldByName("Label").AsString() + " " +
                           (t.FieldByName("Aktiv").IsNull() ? "-" : "a"));
        return rows;
    }
    void Add(int id, const char* name) {
        t.Open();
        t.Append();
        t.FieldByName("Id").SetAsInteger(id);
        t.FieldByName("Name").SetAsString(name);
        t.FieldByName("Aktiv").SetAsBoolean(true);
        t.Post();
    }
};

}  // namespace

TEST(DataSets, CopyAppendsInSourceOrderAndLeavesLookupsToTheirTables) {
    OldTerminals old;
    old.Add(3, "Halle", "DE");
    old.Add(1, "Wien", "AT");
    old.Add(2, "Ulm", "DE");
    old.t.Close();  // a closed source is opened (and so empty): nothing copied
    Terminals terminals;
    CopyDataSet(&terminals.t, &old.t, 0);
    EXPECT_TRUE(terminals.t.IsEmpty());

    OldTerminals source;
    source.Add(3, "Halle", "DE");
    source.Add(1, "Wien", "AT");
    source.Add(2, "Ulm", "DE");
    CopyDataSet(&terminals.t, &source.t, 0);
    EXPECT_EQ(terminals.All(), (Rows{"3 Halle Deutschland Halle/DE -",
                                     "1 Wien Österreich Wien/AT -", "2 Ulm Deutschland Ulm/DE -"}));
}

TEST(DataSets, OverwriteGoesInOrderAndAppendsWhatDestHasNoRecordFor) {
    OldTerminals source;
    source.Add(3, "Halle", "DE");
    source.Add(1, "Wien", "AT");
    source.Add(2, "Ulm", "DE");
    Terminals two;
    two.Add(7, "alt1");
    two.Add(8, "alt2");
    CopyDataSet(&two.t, &source.t, 1);
    // Every source record arrives, the overwritten ones keeping their further field.
    EXPECT_EQ(two.All(), (Rows{"3 Halle Deutschland Halle/DE a", "1 Wien Österreich Wien/AT a",
                               "2 Ulm Deutschland Ulm/DE -"}));

    Terminals one;
    one.Add(7, "alt1");
    CopyDataSet(&one.t, &source.t, 1);
    EXPECT_EQ(one.All(), (Rows{"3 Halle Deutschland Halle/DE a", "1 Wien Österreich Wien/AT -",
                               "2 Ulm Deutschland Ulm/DE -"}));

    Terminals four;
    for (int i = 0; i < 4; ++i) four.Add(10 + i, "alt");
    CopyDataSet(&four.t, &source.t, 1);
    EXPECT_EQ(four.All(), (Rows{"3 Halle Deutschland Halle/DE a", "1 Wien Österreich Wien/AT a",
                                "2 Ulm Deutschland Ulm/DE a", "13 alt  alt/ a"}));
}

TEST(DataSets, AFailingRecordIsDroppedAndTheCopiedOnesStay) {
    OldTerminals source;
    source.Add(1, "Wien", "AT");
    source.Add(2, "Ulm", "DE");
    source.t.Append();
    source.t.FieldByName("Id").SetAsInteger(3);  // no name
    source.t.Post();
    Terminals dest;
    dest.t.FieldByName("Name").Required = true;
    EXPECT_EQ(RaisedMessage([&] { CopyDataSet(&dest.t, &source.t, 0); }),
              "Feld 'Name' muss einen Wert haben");
    EXPECT_EQ(dest.t.State(), platform::DataSetState::Browse);
    EXPECT_EQ(dest.All(), (Rows{"1 Wien Österreich Wien/AT -", "2 Ulm Deutschland Ulm/DE -"}));
}

TEST(DataSets, CopyTableKeepsOrEmptiesDestAndLeavesAReadOnlyOneAlone) {
    TTable source, dest;
    for (TTable* t : {&source, &dest}) {
        t->AddField("Id", FieldType::Integer);
        t->Open();
    }
    auto fill = [](TTable& t, std::vector<int> ids) {
        t.EmptyTable();
        for (int id : ids) {
            t.Append();
            t.FieldByName("Id").SetAsInteger(id);
            t.Post();
        }
    };
    auto ids = [](TTable& t) {
        std::vector<int> out;
        for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Id").AsInteger());
        return out;
    };
    fill(source, {1, 2});
    fill(dest, {7, 8, 9});
    dest.Edit();
    dest.FieldByName("Id").SetAsInteger(99);  // not posted: dropped
    CopyTable(&dest, &source, 0);
    EXPECT_EQ(ids(dest), (std::vector<int>{1, 2, 9}));

    fill(dest, {7, 8, 9});
    CopyTable(&dest, &source, 1);
    EXPECT_EQ(ids(dest), (std::vector<int>{1, 2}));

    fill(dest, {7});
    dest.ReadOnly = true;
    CopyTable(&dest, &source, 1);
    EXPECT_EQ(ids(dest), (std::vector<int>{7}));
}

TEST(DataSets, VersionNumbersAndTexts) {
    EXPECT_EQ(VersionNum(3, 5), 305);
    EXPECT_EQ(VersionFormat(305ul), "3.05");
    EXPECT_EQ(VersionFormat(1000ul), "10.00");
    EXPECT_EQ(VersionFormat(3, 5), "3.05");
    EXPECT_EQ(VersionFormat(0ul), "0.00");
}

TEST(DataSets, CheckDataBaseVersionReadsAnyDataSetAndKeepsItsOpenState) {
    // A version table that reads its record when it is opened.
    MemTable version("Version");
    version.AddField("Major", FieldType::Integer);
    version.AddField("Minor", FieldType::Integer);
    int major = 3, minor = 4;
    version.AfterOpen = [&](MemTable& t) {
        t.Append();
        t.FieldByName("Major").SetAsInteger(major);
        t.FieldByName("Minor").SetAsInteger(minor);
        t.Post();
    };
    EXPECT_EQ(RaisedMessage([&] { CheckDataBaseVersion(&version, 305); }),
              "Nicht passende Datenbank-Version - gefunden 3.04, benötigt 3.05");
    EXPECT_FALSE(version.Active());

    minor = 5;
    CheckDataBaseVersion(&version, 305);
    EXPECT_FALSE(version.Active());
    version.Open();
    CheckDataBaseVersion(&version, 305);
    EXPECT_TRUE(version.Active());
    EXPECT_EQ(RaisedMessage([&] { CheckDataBaseVersion(&version, 1000); }),
              "Nicht passende Datenbank-Version - gefunden 3.05, benötigt 10.00");
    EXPECT_TRUE(version.Active());
}

TEST(DataSets, ADatabaseNeverConnects) {
    TDatabase database;
    database.DatabaseName = "Taldo";
    EXPECT_EQ(RaisedCode([&] { DataBaseConnect(&database, 305, "TaldoAlias", 0); }), 50u);
    EXPECT_EQ(RaisedCode([&] { GetTable(&database, "Terminals"); }), 50u);
    EXPECT_EQ(RaisedMessage([&] { VersionNum(&database); }), "Datenbank nicht geöffnet");
    EXPECT_EQ(RaisedMessage([&] { VersionFormat(&database); }), "Datenbank nicht geöffnet");
}

TEST(DataSets, ThePrivateFolderOfASessionIsNamedAfterTheProgram) {
    TestRoot root;
    TSession session;
    TDatabase database;
    database.SessionName = "Sitzung2";
    const std::string tmp = platform::TempFolder();
    if (ApplicationFileName() == "Demo.exe") {  // the copy started below
        EXPECT_EQ(PrivateDirectory(&session), tmp + "/Demo-Default");
        EXPECT_EQ(PrivateDirectory(&database), tmp + "/Demo-Sitzung2");
        return;
    }
    const std::string self = platform::ProgramPath();
    EXPECT_EQ(PrivateDirectory(&session), tmp + "/" + platform::NameOfPath(self) + "-Default");

    // The same test in a copy of this program named Demo.exe.
    const std::string demo = root / "Demo.exe";
    std::filesystem::copy_file(self, demo);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(demo.c_str(), demo.c_str(),
                "--gtest_filter=DataSets.ThePrivateFolderOfASessionIsNamedAfterTheProgram",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
