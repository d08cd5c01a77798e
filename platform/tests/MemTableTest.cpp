#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/MemTable.h"
#include "testing/TestRoot.h"

using namespace platform;

namespace {

// A table with one field of each type, keyed by Id.
struct Fixture {
    MemTable t{"Test"};
    Fixture() {
        t.AddField("Id", FieldType::String, 17, true);
        t.AddField("Text", FieldType::String, 30);
        t.AddField("Small", FieldType::Smallint);
        t.AddField("Int", FieldType::Integer);
        t.AddField("Flag", FieldType::Boolean);
        t.AddField("Real", FieldType::Float);
        t.AddField("When", FieldType::DateTime);
        t.AddIndex("IdIdx", "Id", true);
        t.Open();
    }
    void Add(const AnsiString& id, const Variant& text = Variant()) {
        t.Insert();
        t.FieldByName("Id").SetAsString(id);
        t.FieldByName("Text").SetValue(text);
        t.Post();
    }
    std::vector<AnsiString> Ids() {
        std::vector<AnsiString> ids;
        for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("Id").AsString());
        return ids;
    }
};

const char* const kHeader = "\"Id\",\"Text\",\"Small\",\"Int\",\"Flag\",\"Real\",\"When\"\r\n";

}  // namespace

TEST(MemTable, EveryValueRoundTripsExactly) {
    Fixture a;
    struct Row {
        AnsiString id;
        Variant text, small, integer, flag, real, when;
    };
    const double tiny = std::numeric_limits<double>::denorm_min();
    std::vector<Row> rows = {
        {"a-null", Variant(), Variant(), Variant(), Variant(), Variant(), Variant()},
        {"b-empty", "", -32768, INT32_MIN, false, 0.1, 0.0},
        {"c-odd", "Komma, \"Zitat\"\r\nneue Zeile äöü€😀", 32767, INT32_MAX, true, 1.0 / 3.0,
         EncodeDateTime(2011, 7, 1, 12, 34, 56, 789)},
        {"d-edge", " ", 0, -1, true, -1e300, EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)},
        {"e-small", "x", 1, 1, false, tiny, EncodeDate(1, 1, 1)},
        {"f-neg", "\"", -1, 0, false, -0.0, -1.25},
    };
    for (const Row& r : rows) {
        a.t.Insert();
        a.t.FieldByName("Id").SetAsString(r.id);
        a.t.FieldByName("Text").SetValue(r.text);
        a.t.FieldByName("Small").SetValue(r.small);
        a.t.FieldByName("Int").SetValue(r.integer);
        a.t.FieldByName("Flag").SetValue(r.flag);
        a.t.FieldByName("Real").SetValue(r.real);
        a.t.FieldByName("When").SetValue(r.when);
        a.t.Post();
    }
    std::string text = a.t.SaveToText();
    Fixture b;
    b.t.LoadFromText(text, "memory");
    ASSERT_EQ(b.t.RecordCount(), static_cast<int>(rows.size()));
    for (a.t.First(), b.t.First(); !a.t.Eof(); a.t.Next(), b.t.Next()) {
        for (int i = 0; i < a.t.FieldCount(); ++i) {
            Variant va = a.t.Fields(i).Value(), vb = b.t.Fields(i).Value();
            EXPECT_EQ(va.IsNull(), vb.IsNull()) << a.t.Fields(i).FieldName();
            if (auto d = std::get_if<double>(&va.Get())) {
                ASSERT_TRUE(std::holds_alternative<double>(vb.Get()));
                double e = std::get<double>(vb.Get());
                EXPECT_EQ(std::memcmp(d, &e, sizeof e), 0)
                    << a.t.Fields(i).FieldName() << " " << *d;
            } else {
                EXPECT_EQ(va, vb) << a.t.Fields(i).FieldName();
            }
        }
    }
    EXPECT_EQ(b.t.SaveToText(), text);
    // Null and the empty text stay apart; dates are written in one fixed form.
    b.t.Locate("Id", "a-null");
    EXPECT_TRUE(b.t.FieldByName("Text").IsNull());
    b.t.Locate("Id", "b-empty");
    EXPECT_FALSE(b.t.FieldByName("Text").IsNull());
    EXPECT_NE(text.find("\"a-null\",,,,,,\r\n"), std::string::npos);
    EXPECT_NE(text.find("\"b-empty\",\"\",-32768,"), std::string::npos);
    EXPECT_NE(text.find("2011-07-01 12:34:56.789"), std::string::npos);
    EXPECT_NE(text.find("0001-01-01 00:00:00.000"), std::string::npos);
    // Dates are kept to the millisecond, so what is read is what was set.
    b.t.Edit();
    b.t.FieldByName("When").SetAsDateTime(45000.123456789);
    EXPECT_EQ(b.t.FieldByName("When").AsDateTime(),
              MSecsToDateTime(DateTimeToMSecs(45000.123456789)));
    b.t.Cancel();
}

TEST(MemTable, UnparsableFilesFailWithFileAndLineAndChangeNothing) {
    struct Case {
        const char* what;
        std::string text;
        int line;
    } cases[] = {
        {"empty file", "", 1},
        {"header cut short", "\"Id\",\"Text\",\"Sm", 1},
        {"header lacks a field", "\"Id\",\"Text\",\"Small\",\"Int\",\"Flag\",\"Real\"\r\n", 1},
        {"unknown field", "\"Id\",\"Text\",\"Small\",\"Int\",\"Flag\",\"Real\",\"When\",\"X\"\r\n",
         1},
        {"row without line end", std::string(kHeader) + "\"x\",,,,,,", 2},
        {"quote never closed", std::string(kHeader) + "\"x\",\"abc\r\n\r\n", 2},
        {"too few fields", std::string(kHeader) + "\"x\",,,,,,\r\n\"y\",,,\r\n", 3},
        {"too many fields", std::string(kHeader) + "\"x\",,,,,,,\r\n", 2},
        {"bad number", std::string(kHeader) + "\"x\",,12a,,,,\r\n", 2},
        {"smallint out of range", std::string(kHeader) + "\"x\",,40000,,,,\r\n", 2},
        {"bad boolean", std::string(kHeader) + "\"x\",,,,Ja,,\r\n", 2},
        {"bad float", std::string(kHeader) + "\"x\",,,,,1,5,\r\n", 2},
        {"bad date", std::string(kHeader) + "\"x\",,,,,,2011-02-30 00:00:00.000\r\n", 2},
        {"date in another form", std::string(kHeader) + "\"x\",,,,,,01.07.2011\r\n", 2},
        {"text after closing quote", std::string(kHeader) + "\"x\"y,,,,,,\r\n", 2},
        {"quote inside a plain field", std::string(kHeader) + "x\"y,,,,,,\r\n", 2},
        {"not UTF-8", std::string(kHeader) + "\"x\",\"\xFC\",,,,,\r\n", 2},
        {"duplicate key", std::string(kHeader) + "\"x\",,,,,,\r\n\"a\",,,,,,\r\n\"x\",,,,,,\r\n",
         4},
        {"line number after a text with line breaks",
         std::string(kHeader) + "\"x\",\"a\nb\nc\",,,,,\r\n\"y\",,zz,,,,\r\n", 5},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.Add("keep");
        try {
            f.t.LoadFromText(c.text, "/data/T.TAB");
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EMemTableError& e) {
            EXPECT_NE(e.Message.find("'/data/T.TAB'"), std::string::npos)
                << c.what << ": " << e.Message;
            EXPECT_NE(e.Message.find("Zeile " + std::to_string(c.line) + ":"), std::string::npos)
                << c.what << ": " << e.Message;
        }
        EXPECT_EQ(f.Ids(), std::vector<AnsiString>{"keep"}) << c.what;
    }
    // What does parse: plain line feeds, fields in another order, unquoted text, blank lines at
    // the end.
    Fixture f;
    f.t.LoadFromText(
        "\"When\",\"Id\",Text,\"Small\",\"Int\",\"Flag\",\"Real\"\n,\"b\",plain,1,2,True,2."
        "5\n\r\n\n",
        "x");
    EXPECT_EQ(f.t.FieldByName("Text").AsString(), "plain");
    EXPECT_EQ(f.t.FieldByName("Real").AsFloat(), 2.5);
}

// A cell with doubled quotes keeps its own copy of the text; the row's cells move when a row is
// longer than any before it, and no cell may point into storage that moved.
TEST(MemTable, DoubledQuotesInAnyCellSurviveARowThatGrows) {
    struct Case {
        const char* what;
        std::string text;
        const char* error;  // nullptr: loads
        const char* id;
        const char* textField;
    } cases[] = {
        {"header, first of two cells", "\"MAC\"\"\",x\r\n", "unbekanntes Feld 'MAC\"'", nullptr,
         nullptr},
        {"header, first cell, then all fields",
         "\"I\"\"d\",\"Text\",\"Small\",\"Int\",\"Flag\",\"Real\",\"When\"\r\n",
         "unbekanntes Feld 'I\"d'", nullptr, nullptr},
        {"header, middle cell",
         "\"Id\",\"Te\"\"xt\",\"Small\",\"Int\",\"Flag\",\"Real\",\"When\"\r\n",
         "unbekanntes Feld 'Te\"xt'", nullptr, nullptr},
        {"header, last cell",
         "\"Id\",\"Text\",\"Small\",\"Int\",\"Flag\",\"Real\",\"Wh\"\"en\"\r\n",
         "unbekanntes Feld 'Wh\"en'", nullptr, nullptr},
        {"record, first cell", std::string(kHeader) + "\"a\"\"b\",\"t\",,,,,\r\n", nullptr, "a\"b",
         "t"},
        {"record, middle cell",
         std::string(kHeader) + "\"a\",\"\"\"quoted\"\", longer than short strings\",,,,,\r\n",
         nullptr, "a", "\"quoted\", longer than short st"},
        {"record, last cell", std::string(kHeader) + "\"a\",\"t\",,,,,\"2\"\"\"\r\n",
         "ungültiger Wert '2\"' für das Feld 'When'", nullptr, nullptr},
        {"record longer than the header",
         std::string(kHeader) + "\"a\"\"\",\"b\"\"\",,,,,,\"c\"\"\",\"d\"\"\"\r\n",
         "9 Felder statt 7", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        Fixture f;
        try {
            f.t.LoadFromText(c.text, "T.TAB");
            EXPECT_EQ(c.error, nullptr) << c.what << ": loaded";
            if (c.id) {
                EXPECT_EQ(f.t.FieldByName("Id").AsString(), c.id) << c.what;
                EXPECT_EQ(f.t.FieldByName("Text").AsString(), c.textField) << c.what;
            }
        } catch (const EMemTableError& e) {
            ASSERT_NE(c.error, nullptr) << c.what << ": " << e.Message;
            EXPECT_NE(e.Message.find(c.error), std::string::npos) << c.what << ": " << e.Message;
        }
    }
}

TEST(MemTable, FilesOnDiskAndTheirErrors) {
    testing_support::TestRoot root;
    Fixture f;
    f.Add("b", "zwei");
    f.Add("a", "eins");
    AnsiString path = root / "T.TAB";
    f.t.SaveToFile(path);
    EXPECT_EQ(testing_support::ReadTextFile(path),
              std::string(kHeader) + "\"a\",\"eins\",,,,,\r\n\"b\",\"zwei\",,,,,\r\n");
    Fixture g;
    g.t.LoadFromFile(path);
    EXPECT_EQ(g.Ids(), (std::vector<AnsiString>{"a", "b"}));
    try {
        g.t.LoadFromFile(root / "missing.TAB");
        ADD_FAILURE();
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.ErrorCode, 2u);
        EXPECT_NE(e.Message.find("missing.TAB"), std::string::npos);
    }
    EXPECT_THROW(g.t.SaveToFile(root / "no/such/folder/T.TAB"), EWin32Error);
    g.t.Close();
    EXPECT_THROW(g.t.LoadFromFile(path), EMemTableError);  // inactive
}

TEST(MemTable, UniqueIndexKeepsOrderAndRefusesDuplicates) {
    Fixture f;
    for (const char* id : {"m", "c", "x", "a"}) f.Add(id);
    EXPECT_EQ(f.Ids(), (std::vector<AnsiString>{"a", "c", "m", "x"}));
    f.t.Insert();
    f.t.FieldByName("Id").SetAsString("c");
    EXPECT_THROW(f.t.Post(), EMemTableError);
    EXPECT_EQ(f.t.State(), DataSetState::Insert);
    f.t.Cancel();
    // Changing the key moves the record; the cursor stays on it.
    ASSERT_TRUE(f.t.Locate("Id", "c"));
    f.t.Edit();
    f.t.FieldByName("Id").SetAsString("z");
    f.t.Post();
    EXPECT_EQ(f.t.FieldByName("Id").AsString(), "z");
    EXPECT_EQ(f.t.RecNo(), 4);
    EXPECT_EQ(f.Ids(), (std::vector<AnsiString>{"a", "m", "x", "z"}));
    // Locate is exact and case-sensitive; a miss leaves the cursor.
    f.t.Locate("Id", "m");
    EXPECT_FALSE(f.t.Locate("Id", "M"));
    EXPECT_FALSE(f.t.Locate("Id", "x "));
    EXPECT_EQ(f.t.FieldByName("Id").AsString(), "m");
    f.t.Delete();
    EXPECT_EQ(f.Ids(), (std::vector<AnsiString>{"a", "x", "z"}));
}

TEST(MemTable, CursorOnEmptyAndFilledTable) {
    Fixture f;
    f.t.First();
    EXPECT_TRUE(f.t.Eof() && f.t.Bof());
    EXPECT_TRUE(f.t.FieldByName("Id").IsNull());
    EXPECT_THROW(f.t.Edit(), EMemTableError);
    f.Add("a");
    f.Add("b");
    f.t.Last();
    EXPECT_TRUE(f.t.Eof());
    EXPECT_FALSE(f.t.Bof());
    f.t.Prior();
    EXPECT_EQ(f.t.FieldByName("Id").AsString(), "a");
    f.t.Prior();
    EXPECT_TRUE(f.t.Bof());
    EXPECT_EQ(f.t.FieldByName("Id").AsString(), "a");
    EXPECT_EQ(f.t.RecordCount(), 2);
}

TEST(MemTable, EditStatesEventsAndRequiredFields) {
    Fixture f;
    int changes = 0;
    f.t.FieldByName("Int").OnChange = [&](Field&) { ++changes; };
    f.t.FieldByName("Small").OnValidate = [](Field& fld) {
        if (fld.AsInteger() < 0) throw Exception("negativ");
    };
    f.t.FieldByName("Small").DefaultExpression = "66";
    f.t.AfterInsert = [](MemTable& t) { t.FieldByName("Int").SetAsInteger(7); };
    f.t.Insert();
    EXPECT_EQ(changes, 1);  // the assignment in AfterInsert
    EXPECT_EQ(f.t.FieldByName("Small").AsInteger(), 66);
    EXPECT_EQ(f.t.FieldByName("Int").AsInteger(), 7);
    EXPECT_THROW(f.t.FieldByName("Small").SetAsInteger(-1), Exception);
    EXPECT_EQ(f.t.FieldByName("Small").AsInteger(), 66);  // refused value not kept
    EXPECT_THROW(f.t.FieldByName("Small").SetAsInteger(70000), EConvertError);
    EXPECT_THROW(f.t.FieldByName("Int").SetAsString("abc"), EConvertError);
    try {
        f.t.Post();  // Id is required
        ADD_FAILURE();
    } catch (const EMemTableError& e) {
        EXPECT_EQ(e.Message, "Feld 'Id' muss einen Wert haben");
    }
    f.t.FieldByName("Id").SetAsString("a");
    f.t.FieldByName("Text").SetAsString("0123456789012345678901234567890123");  // 34 > 30
    f.t.Post();
    EXPECT_EQ(f.t.FieldByName("Text").AsString(), "012345678901234567890123456789");
    EXPECT_THROW(f.t.FieldByName("Int").SetAsInteger(1), EMemTableError);  // browse state
    f.t.Edit();
    f.t.FieldByName("Int").SetAsInteger(99);
    f.t.FieldByName("Text").SetAsString("");
    f.t.Cancel();
    EXPECT_EQ(f.t.FieldByName("Int").AsInteger(), 7);
    EXPECT_FALSE(f.t.FieldByName("Text").IsNull());
    f.t.Edit();
    f.t.FieldByName("Text").Clear();
    f.t.Next();  // moving posts
    EXPECT_EQ(f.t.State(), DataSetState::Browse);
    EXPECT_TRUE(f.t.FieldByName("Text").IsNull());
    // Texts are cut at a character boundary.
    f.t.Edit();
    f.t.FieldByName("Id").SetAsString("äöüäöüäöüäöüäöüäöüäöü");
    EXPECT_EQ(f.t.FieldByName("Id").AsString(), "äöüäöüäöüäöüäöüäö");
    f.t.Cancel();
}

TEST(MemTable, CalculatedLookupFieldsAndDisplayTexts) {
    MemTable kinds("Kinds");
    kinds.AddField("Kind", FieldType::Integer, 0, true);
    kinds.AddField("Name", FieldType::String, 20);
    kinds.AddIndex("KindIdx", "Kind", true);
    kinds.Open();
    kinds.LoadFromText("\"Kind\",\"Name\"\r\n2,\"TCP/IP\"\r\n6,\"USB\"\r\n", "kinds");

    MemTable t("T");
    t.AddField("Id", FieldType::String, 10, true);
    t.AddField("Kind", FieldType::Smallint);
    t.AddField("Seconds", FieldType::Integer).DisplayFormat = "#,0";
    Field& at = t.AddField("At", FieldType::DateTime);
    at.DisplayFormat = "hh:nn:ss";
    t.AddField("Flag", FieldType::Boolean).DisplayValues = "Ja;Nein";
    t.AddLookupField("KindName", FieldType::String, 20, &kinds, "Kind", "Kind", "Name");
    Field& twice = t.AddCalculatedField("Twice", FieldType::Integer);
    twice.OnGetText = [](Field& f, AnsiString& text, bool) {
        text = f.IsNull() ? "?" : "=" + f.AsString();
    };
    int calcs = 0;
    t.OnCalcFields = [&](MemTable& m) {
        ++calcs;
        if (!m.FieldByName("Seconds").IsNull())
            m.FieldByName("Twice").SetAsInteger(m.FieldByName("Seconds").AsInteger() * 2);
    };
    t.Open();
    t.Insert();
    t.FieldByName("Id").SetAsString("a");
    t.FieldByName("Kind").SetAsInteger(6);
    t.FieldByName("Seconds").SetAsInteger(1234567);
    at.SetAsDateTime(EncodeTime(6, 5, 4, 0));
    t.FieldByName("Flag").SetAsBoolean(true);
    EXPECT_EQ(t.FieldByName("Twice").AsInteger(), 2469134);  // calculated in insert state too
    t.Post();
    EXPECT_EQ(t.FieldByName("KindName").AsString(), "USB");
    EXPECT_EQ(t.FieldByName("Seconds").DisplayText(), "1.234.567");
    EXPECT_EQ(t.FieldByName("Seconds").Text(), "1234567");
    EXPECT_EQ(at.DisplayText(), "06:05:04");
    EXPECT_EQ(t.FieldByName("Flag").DisplayText(), "Ja");
    EXPECT_EQ(twice.DisplayText(), "=2469134");
    EXPECT_THROW(twice.SetAsInteger(1), EMemTableError);  // only in the calculation
    int before = calcs;
    twice.AsInteger();
    EXPECT_GT(calcs, before);  // on every read
    t.Edit();
    t.FieldByName("Kind").SetAsInteger(3);
    t.FieldByName("Seconds").Clear();
    EXPECT_TRUE(t.FieldByName("KindName").IsNull());
    EXPECT_EQ(twice.DisplayText(), "?");
    t.Post();
    // Calculated and lookup fields are not stored.
    std::string text = t.SaveToText();
    EXPECT_EQ(text.substr(0, text.find('\r')), "\"Id\",\"Kind\",\"Seconds\",\"At\",\"Flag\"");
}

namespace {

// Terminals with a stored, a calculated and a looked-up field, ordered by Id.
struct GridFixture {
    MemTable kinds{"Kinds"};
    MemTable t{"T"};
    int calcs = 0, changes = 0, validations = 0;
    GridFixture() {
        kinds.AddField("Kind", FieldType::Integer, 0, true);
        kinds.AddField("Name", FieldType::String, 20);
        kinds.AddIndex("KindIdx", "Kind", true);
        kinds.Open();
        kinds.LoadFromText("\"Kind\",\"Name\"\r\n2,\"TCP/IP\"\r\n6,\"USB\"\r\n", "kinds");
        t.AddField("Id", FieldType::String, 10, true);
        t.AddField("Kind", FieldType::Smallint);
        t.AddField("Seconds", FieldType::Integer).DisplayFormat = "#,0";
        t.AddCalculatedField("Twice", FieldType::Integer);
        t.AddLookupField("KindName", FieldType::String, 20, &kinds, "Kind", "Kind", "Name");
        t.AddIndex("IdIdx", "Id", true);
        for (int i = 0; i < t.FieldCount(); ++i) {
            t.Fields(i).OnChange = [this](Field&) { ++changes; };
            t.Fields(i).OnValidate = [this](Field&) { ++validations; };
        }
        t.OnCalcFields = [this](MemTable& m) {
            ++calcs;
            if (!m.FieldByName("Seconds").IsNull())
                m.FieldByName("Twice").SetAsInteger(m.FieldByName("Seconds").AsInteger() * 2);
        };
        t.Open();
        t.LoadFromText("\"Id\",\"Kind\",\"Seconds\"\r\n\"a\",2,1000\r\n\"b\",6,\r\n\"c\",9,7\r\n",
                       "t");
    }
    int Col(const char* name) { return t.FieldByName(name).Index(); }
};

}  // namespace

TEST(MemTable, RowsAreReadByPositionWithoutTouchingCursorOrEdit) {
    GridFixture g;
    // The cursor edits "b"; the buffer holds values that differ from every stored row.
    g.t.Locate("Id", "b");
    g.t.Edit();
    g.t.FieldByName("Kind").SetAsInteger(2);
    g.t.FieldByName("Seconds").SetAsInteger(50);
    int changes = g.changes, validations = g.validations;

    struct Expected {
        Variant id, seconds, twice, kindName;
        const char* secondsText;
    } rows[] = {
        {"a", 1000, 2000, "TCP/IP", "1.000"},
        {"b", Variant(), Variant(), "USB", ""},  // as posted, not as edited
        {"c", 7, 14, Variant(), "7"},            // no kind 9
    };
    for (int row = 0; row < 3; ++row) {
        const Expected& e = rows[row];
        EXPECT_EQ(g.t.RowValue(row, g.Col("Id")), e.id) << row;
        EXPECT_EQ(g.t.RowValue(row, g.Col("Seconds")), e.seconds) << row;
        EXPECT_EQ(g.t.RowValue(row, g.Col("Twice")), e.twice) << row;
        EXPECT_EQ(g.t.RowValue(row, g.Col("KindName")), e.kindName) << row;
        EXPECT_EQ(g.t.RowDisplayText(row, g.Col("Seconds")), e.secondsText) << row;
    }
    EXPECT_EQ(g.changes, changes);
    EXPECT_EQ(g.validations, validations);

    // Cursor, state and buffer are as they were, and so is the cursor's calculation.
    EXPECT_EQ(g.t.State(), DataSetState::Edit);
    EXPECT_EQ(g.t.RecNo(), 2);
    EXPECT_EQ(g.t.FieldByName("Seconds").AsInteger(), 50);
    EXPECT_EQ(g.t.FieldByName("Twice").AsInteger(), 100);
    EXPECT_EQ(g.t.FieldByName("KindName").AsString(), "TCP/IP");
    g.t.Post();
    EXPECT_EQ(g.t.RowValue(1, g.Col("Twice")), Variant(100));

    // A row read inside the cursor's own calculation leaves that calculation whole.
    bool nested = false;
    g.t.OnCalcFields = [&](MemTable& m) {
        m.FieldByName("Twice").SetAsInteger(nested ? 2 : 1);
        if (nested) return;
        nested = true;
        EXPECT_EQ(m.RowValue(2, g.Col("Twice")), Variant(2));
        nested = false;
    };
    EXPECT_EQ(g.t.FieldByName("Twice").AsInteger(), 1);

    // In insert state the new record is no row yet.
    g.t.Insert();
    g.t.FieldByName("Id").SetAsString("0");
    EXPECT_EQ(g.t.RecordCount(), 3);
    EXPECT_EQ(g.t.RowValue(0, g.Col("Id")), Variant("a"));
    EXPECT_EQ(g.t.FieldByName("Id").AsString(), "0");
    g.t.Cancel();

    EXPECT_THROW(g.t.RowValue(3, 0), EMemTableError);
    EXPECT_THROW(g.t.RowValue(-1, 0), EMemTableError);
    EXPECT_THROW(g.t.RowValue(0, g.t.FieldCount()), EMemTableError);
    g.t.Close();
    EXPECT_THROW(g.t.RowValue(0, 0), EMemTableError);
}

TEST(MemTable, EveryChangeNotifiesOnceAfterwards) {
    GridFixture g;
    std::vector<std::string> log;
    g.t.AddChangeHandler([&](MemTable& m, const TableChange& c) {
        if (c.kind == TableChangeKind::Moved) return;  // the cursor's moves: a test of their own
        static const char* const kinds[] = {"Loaded", "Posted", "Deleted", "Cancelled"};
        std::string entry = kinds[static_cast<int>(c.kind)];
        entry += " " + std::to_string(c.row) + " " + std::to_string(c.fromRow);
        // Afterwards: the table is back in browse state and the row shows the change.
        EXPECT_TRUE(m.State() == DataSetState::Browse || !m.Active()) << entry;
        if (c.kind == TableChangeKind::Posted) entry += " " + m.RowDisplayText(c.row, 0);
        log.push_back(entry);
    });
    auto expect = [&](const std::function<void()>& operation, std::vector<std::string> want) {
        log.clear();
        try {
            operation();
        } catch (const Exception&) {
        }
        return log == want ? ::testing::AssertionSuccess()
                           : ::testing::AssertionFailure() << ::testing::PrintToString(log);
    };
    auto set = [&](const char* field, const Variant& v) { g.t.FieldByName(field).SetValue(v); };

    EXPECT_TRUE(expect([&] { g.t.LoadFromText("\"Id\",\"Kind\",\"Seconds\"\r\n\"a\",,\r\n", "x"); },
                       {"Loaded -1 -1"}));
    EXPECT_TRUE(expect([&] { g.t.LoadFromText("\"Id\"\r\n", "x"); }, {}));  // refused
    EXPECT_TRUE(expect([&] { g.t.Insert(), set("Id", "c"), g.t.Post(); }, {"Posted 1 -1 c"}));
    EXPECT_TRUE(expect([&] { g.t.Insert(), set("Id", "b"), g.t.Post(); }, {"Posted 1 -1 b"}));
    // An edit that moves the record by the index names both rows.
    EXPECT_TRUE(
        expect([&] { g.t.First(), g.t.Edit(), set("Id", "d"), g.t.Post(); }, {"Posted 2 0 d"}));
    EXPECT_TRUE(expect([&] { g.t.Edit(), set("Seconds", 5), g.t.First(); }, {"Posted 2 2 d"}));
    // Failed posts notify nothing; their cancel does.
    EXPECT_TRUE(expect([&] { g.t.Insert(), set("Id", "b"), g.t.Post(); }, {}));
    EXPECT_TRUE(expect([&] { g.t.Cancel(); }, {"Cancelled -1 -1"}));
    EXPECT_TRUE(expect([&] { g.t.Edit(), set("Id", Variant()), g.t.Post(); }, {}));
    EXPECT_TRUE(expect([&] { g.t.Cancel(); }, {"Cancelled 0 -1"}));
    EXPECT_TRUE(expect([&] { g.t.Cancel(); }, {}));  // nothing to cancel
    EXPECT_TRUE(expect([&] { g.t.Last(), g.t.Delete(); }, {"Deleted 2 -1"}));
    EXPECT_TRUE(expect([&] { g.t.Delete(), g.t.Delete(), g.t.Delete(); },
                       {"Deleted 1 -1", "Deleted 0 -1"}));  // the third finds no record
    EXPECT_TRUE(expect([&] { g.t.Insert(), set("Id", "e"), g.t.Post(); }, {"Posted 0 -1 e"}));
    EXPECT_TRUE(expect([&] { g.t.SetIndexName(""); }, {"Loaded -1 -1"}));
    EXPECT_TRUE(expect([&] { g.t.EmptyTable(); }, {"Loaded -1 -1"}));
    EXPECT_TRUE(expect([&] { g.t.Close(), g.t.Close(), g.t.Open(); }, {"Loaded -1 -1"}));
}

// A move of the cursor to another record is heard with the row it stands on now; a move that
// stays where it is, or runs off an end, is not. A move that posts an open edit is heard after
// the post.
TEST(MemTable, TheCursorsMovesNotifyTheirRow) {
    GridFixture g;
    g.t.LoadFromText("\"Id\",\"Kind\",\"Seconds\"\r\n\"a\",,\r\n\"b\",,\r\n\"c\",,\r\n", "x");
    std::vector<std::string> log;
    g.t.AddChangeHandler([&](MemTable& m, const TableChange& c) {
        log.push_back(std::to_string(static_cast<int>(c.kind)) + ":" + std::to_string(c.row));
        if (c.kind == TableChangeKind::Moved) {
            EXPECT_EQ(c.row, m.RecNo() - 1);
        }
    });
    const std::string moved = std::to_string(static_cast<int>(TableChangeKind::Moved)) + ":";
    const std::string posted = std::to_string(static_cast<int>(TableChangeKind::Posted)) + ":";
    struct Case {
        std::function<void()> move;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {[&] { g.t.First(); }, {}},  // already there
        {[&] { g.t.Next(); }, {moved + "1"}},
        {[&] { g.t.Last(); }, {moved + "2"}},
        {[&] { g.t.Next(); }, {}},  // off the end
        {[&] { g.t.Prior(); }, {moved + "1"}},
        {[&] { g.t.SetRecNo(1); }, {moved + "0"}},
        {[&] { g.t.SetRecNo(9); }, {}},
        {[&] { g.t.Locate("Id", "c"); }, {moved + "2"}},
        {[&] { g.t.Locate("Id", "x"); }, {}},
        {[&] { g.t.Edit(), g.t.FieldByName("Seconds").SetAsInteger(1), g.t.First(); },
         {posted + "2", moved + "0"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        log.clear();
        cases[i].move();
        EXPECT_EQ(log, cases[i].heard) << "case " << i;
    }
}

// A table loaded aside hands its records over whole; a table of another layout, or one with an
// open edit, is refused and neither table changes.
TEST(MemTable, RecordsMoveToATableOfTheSameLayout) {
    Fixture to, from;
    to.Add("old");
    for (const char* id : {"x", "y", "z"}) from.Add(id);
    ASSERT_TRUE(from.t.Locate("Id", "y"));
    int heard[2] = {0, 0};
    to.t.AddChangeHandler(
        [&](MemTable&, const TableChange& c) { heard[0] += c.kind == TableChangeKind::Loaded; });
    from.t.AddChangeHandler(
        [&](MemTable&, const TableChange& c) { heard[1] += c.kind == TableChangeKind::Loaded; });
    to.t.MoveRecordsFrom(from.t);
    EXPECT_EQ(to.t.FieldByName("Id").AsString(), "y");
    EXPECT_EQ(to.Ids(), (std::vector<AnsiString>{"x", "y", "z"}));
    EXPECT_TRUE(from.t.IsEmpty());
    EXPECT_EQ(heard[0], 1);
    EXPECT_EQ(heard[1], 1);

    MemTable other("Other");
    other.AddField("Id", FieldType::String, 17, true);
    other.AddIndex("IdIdx", "Id", true);
    other.Open();
    from.Add("q");
    from.t.Edit();
    for (MemTable* source : {&other, &from.t})
        EXPECT_THROW(to.t.MoveRecordsFrom(*source), EMemTableError) << source->Name;
    EXPECT_EQ(from.t.State(), DataSetState::Edit);
    from.t.Cancel();
    EXPECT_EQ(from.Ids(), std::vector<AnsiString>{"q"});
    EXPECT_EQ(to.Ids(), (std::vector<AnsiString>{"x", "y", "z"}));
}

TEST(MemTable, ChangeHandlersCanBeRemovedEvenWhileTheyRun) {
    GridFixture g;
    int first = 0, second = 0, third = 0;
    int secondId = 0, firstId = 0;
    firstId = g.t.AddChangeHandler([&](MemTable& m, const TableChange&) {
        ++first;
        m.RemoveChangeHandler(secondId);
        m.RemoveChangeHandler(firstId);
    });
    secondId = g.t.AddChangeHandler([&](MemTable&, const TableChange&) { ++second; });
    int thirdId = g.t.AddChangeHandler([&](MemTable&, const TableChange&) { ++third; });
    g.t.EmptyTable();
    g.t.EmptyTable();
    g.t.RemoveChangeHandler(thirdId);
    g.t.EmptyTable();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(third, 2);
}

// A save writes the lines of the records that did not change as they were read, whatever their
// form; it builds the lines of changed and new records, and all of them when the file had its
// fields in another order.
TEST(MemTable, ASaveBuildsOnlyTheLinesOfChangedRecords) {
    testing_support::TestRoot root;
    const AnsiString path = root / "T.TAB";
    const std::string kept = "\"a\",plain,+5,,True,1.50,2011-07-01 12:34:56";
    testing_support::WriteTextFile(
        path, std::string(kHeader) + kept + "\n\"b\",,,,,,\n" + "\"c\",\"x\"\"y\",,,,,\r\n");
    Fixture f;
    f.t.LoadFromFile(path);
    ASSERT_TRUE(f.t.Locate("Id", "b"));
    f.t.Edit();
    f.t.FieldByName("Int").SetAsInteger(7);
    f.t.Post();
    f.Add("d", "neu");
    f.t.SaveToFile(path);
    EXPECT_EQ(testing_support::ReadTextFile(path),
              std::string(kHeader) + kept + "\r\n\"b\",,,7,,,\r\n\"c\",\"x\"\"y\",,,,,\r\n" +
                  "\"d\",\"neu\",,,,,\r\n");
    Fixture g;
    g.t.LoadFromFile(path);
    ASSERT_TRUE(g.t.Locate("Id", "a"));
    EXPECT_EQ(g.t.FieldByName("Small").AsInteger(), 5);
    EXPECT_EQ(g.t.FieldByName("Text").AsString(), "plain");

    testing_support::WriteTextFile(
        path,
        "\"Text\",\"Id\",\"Small\",\"Int\",\"Flag\",\"Real\",\"When\"\r\nplain,\"a\",+5,,,,\r\n");
    f.t.LoadFromFile(path);
    f.t.SaveToFile(path);
    EXPECT_EQ(testing_support::ReadTextFile(path),
              std::string(kHeader) + "\"a\",\"plain\",5,,,,\r\n");
}

namespace {

// Every value of every row, by position.
std::vector<std::vector<Variant>> AllValues(MemTable& t) {
    std::vector<std::vector<Variant>> rows;
    for (int r = 0; r < t.RecordCount(); ++r) {
        rows.emplace_back();
        for (int i = 0; i < t.FieldCount(); ++i) rows.back().push_back(t.RowValue(r, i));
    }
    return rows;
}

std::string Joined(const std::string& header, const std::vector<std::string>& lines,
                   const char* lineEnd = "\r\n") {
    std::string text = header;
    for (const std::string& line : lines) text += line + lineEnd;
    return text;
}

}  // namespace

// A load into a table that holds records read before keeps those whose lines come again as they
// were, and gives what a load into an empty table gives: the same records in the same order,
// the same text when saved, also after a further change.
TEST(MemTable, ALoadOverRecordsReadBeforeGivesWhatAFreshLoadGives) {
    const std::string a = "\"a\",\"eins\",1,10,True,0.5,2011-07-01 12:34:56.789",
                      b = "\"b\",\"zwei\nZeilen \"\"zitiert\"\"\",2,20,False,,", c = "\"c\",,3,,,,",
                      d = "\"d\",\"vier\",4,40,,,", e = "\"e\",\"fünf\",5,50,True,-1,";
    const std::string c2 = "\"c\",\"drei\",3,,,,", b2 = "\"b\",\"zwei\",2,20,False,,",
                      n = "\"bb\",\"neu\",,,,,";
    const std::vector<std::string> before = {a, b, c, d, e};
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"the same lines", Joined(kHeader, before)},
        {"one line changed", Joined(kHeader, {a, b, c2, d, e})},
        {"neighbouring lines changed", Joined(kHeader, {a, b2, c2, d, e})},
        {"a line before all", Joined(kHeader, {"\"0\",,,,,,", a, b, c, d, e})},
        {"a line in the middle", Joined(kHeader, {a, b, n, c, d, e})},
        {"a line at the end", Joined(kHeader, {a, b, c, d, e, "\"f\",,,,,,"})},
        {"the first line gone", Joined(kHeader, {b, c, d, e})},
        {"a middle line gone", Joined(kHeader, {a, b, d, e})},
        {"two lines gone, one changed", Joined(kHeader, {b2, d})},
        {"the last line gone", Joined(kHeader, {a, b, c, d})},
        {"every line changed",
         Joined(kHeader, {"\"a\",,,,,,", b2, c2, "\"d\",,,,,,", "\"e\",,,,,,"})},
        {"lines out of order", Joined(kHeader, {e, a, c2, b, d})},
        {"plain line feeds and blank lines at the end", Joined(kHeader, before, "\n") + "\n\r\n"},
        {"fields in another order",
         "\"Text\",\"Id\",\"Small\",\"Int\",\"Flag\",\"Real\",\"When\"\r\n\"eins\",\"a\",1,10,"
         "True,0.5,2011-07-01 12:34:56.789\r\n,\"c\",3,,,,\r\n"},
        {"no records", kHeader},
    };
    for (const Case& k : cases) {
        Fixture f;
        f.t.LoadFromText(Joined(kHeader, before), "T.TAB");
        // A record changed since it was read is read again, though its line is the same.
        ASSERT_TRUE(f.t.Locate("Id", "d"));
        f.t.Edit();
        f.t.FieldByName("Text").SetAsString("hier geändert");
        f.t.Post();
        f.t.LoadFromText(k.text, "T.TAB");
        Fixture fresh;
        fresh.t.LoadFromText(k.text, "T.TAB");
        EXPECT_EQ(AllValues(f.t), AllValues(fresh.t)) << k.what;
        EXPECT_EQ(f.t.SaveToText(), fresh.t.SaveToText()) << k.what;
        if (fresh.t.IsEmpty()) continue;
        for (Fixture* t : {&f, &fresh}) {
            t->t.Last();
            t->t.Edit();
            t->t.FieldByName("Int").SetAsInteger(99);
            t->t.Post();
        }
        EXPECT_EQ(f.t.SaveToText(), fresh.t.SaveToText()) << k.what;
    }

    // Without a unique index the same line may come twice: each is a record of its own.
    MemTable t("Plain");
    t.AddField("Id", FieldType::String, 5);
    t.AddField("N", FieldType::Integer);
    t.Open();
    t.LoadFromText("\"Id\",\"N\"\r\n\"x\",1\r\n\"y\",2\r\n", "P.TAB");
    t.LoadFromText("\"Id\",\"N\"\r\n\"x\",1\r\n\"x\",1\r\n\"y\",2\r\n", "P.TAB");
    ASSERT_EQ(t.RecordCount(), 3);
    t.First();
    t.Edit();
    t.FieldByName("N").SetAsInteger(5);
    t.Post();
    EXPECT_EQ(t.SaveToText(), "\"Id\",\"N\"\r\n\"x\",5\r\n\"x\",1\r\n\"y\",2\r\n");
}

// A text that does not parse fails as it fails in an empty table, with the same line, although
// lines before the fault are those of records the table holds; the table keeps what it had.
TEST(MemTable, ALoadOverRecordsReadBeforeFailsAsAFreshLoadAndChangesNothing) {
    const std::string a = "\"a\",\"eins\",1,,,,", b = "\"b\",\"zwei\nZeilen\",2,,,,",
                      c = "\"c\",,3,,,,";
    const std::string before = Joined(kHeader, {a, b, c});
    struct Case {
        const char* what;
        std::string text;
        int line;
    } cases[] = {
        {"a bad value after kept lines", Joined(kHeader, {a, b, c, "\"x\",,zz,,,,"}), 6},
        {"a key that a kept line has", Joined(kHeader, {a, b, c, "\"c\",,9,,,,"}), 6},
        {"a kept line twice", Joined(kHeader, {a, b, b, c}), 5},
        {"too few fields after kept lines", Joined(kHeader, {a, b, "\"c\",,3"}), 5},
        {"cut short after kept lines", Joined(kHeader, {a, b}) + "\"c\",,3,,,,", 5},
        {"a kept line without its line feed", Joined(kHeader, {a}) + b + "\r", 4},
    };
    for (const Case& k : cases) {
        Fixture f;
        f.t.LoadFromText(before, "T.TAB");
        const auto values = AllValues(f.t);
        std::string message, freshMessage;
        try {
            f.t.LoadFromText(k.text, "T.TAB");
        } catch (const EMemTableError& e) {
            message = e.Message;
        }
        try {
            Fixture fresh;
            fresh.t.LoadFromText(k.text, "T.TAB");
        } catch (const EMemTableError& e) {
            freshMessage = e.Message;
        }
        EXPECT_EQ(message, freshMessage) << k.what;
        EXPECT_NE(message.find("Zeile " + std::to_string(k.line) + ":"), std::string::npos)
            << k.what << ": " << message;
        EXPECT_EQ(AllValues(f.t), values) << k.what;
        EXPECT_EQ(f.t.SaveToText(), before) << k.what;
    }
}

// Random edits of a file that a table read (lines changed, added, dropped, swapped, doubled,
// bytes spoilt, the text cut), without an index, with one and with a unique one: the load over
// the records read before gives what a fresh load gives, or the same error and no change.
TEST(MemTable, ALoadOverRecordsReadBeforeMatchesAFreshLoadAfterRandomEdits) {
    std::mt19937 random(35);
    const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    const char* const header = "\"Id\",\"Text\",\"Small\"\r\n";
    const char* const texts[] = {"", "a", "zwei\nZeilen", "\"\"q\"\"", "x,y"};
    const auto line = [&](size_t id) {
        std::string l = "\"" + std::to_string(id) + "\",";
        if (size_t k = pick(6); k < 5) l += std::string("\"") + texts[k] + "\"";
        return l + "," + (pick(2) ? std::to_string(pick(100)) : std::string());
    };
    for (int round = 0; round < 2000; ++round) {
        const size_t index = pick(3);  // none, one, a unique one
        const auto define = [&](MemTable& t) {
            t.AddField("Id", FieldType::String, 17, true);
            t.AddField("Text", FieldType::String, 30);
            t.AddField("Small", FieldType::Smallint);
            if (index > 0) t.AddIndex("IdIdx", "Id", index == 2);
            t.Open();
        };
        std::vector<std::string> before;
        for (size_t i = 0, n = pick(10); i < n; ++i) before.push_back(line(i * 2));
        std::vector<std::string> after = before;
        for (size_t e = 0, edits = pick(4); e < edits; ++e) {
            const size_t at = pick(after.size() + 1), other = pick(after.size() + 1);
            const auto where = after.begin() + static_cast<long>(at);
            const size_t kind = pick(6);
            if (kind == 0)
                after.insert(where, line(pick(20)));
            else if (at == after.size())
                continue;
            else if (kind == 1)
                after[at] = line(pick(20));
            else if (kind == 2)
                after.erase(where);
            else if (kind == 3 && other < after.size())
                std::swap(after[at], after[other]);
            else if (kind == 4)
                after.insert(where, std::string(after[at]));
            else if (kind == 5)
                after[at][pick(after[at].size())] = ",\"\r\nx"[pick(5)];
        }
        std::string text = Joined(header, after, pick(5) ? "\r\n" : "\n");
        if (pick(10) == 0) text.resize(pick(text.size()));
        MemTable over("T"), fresh("T");
        define(over);
        define(fresh);
        try {
            over.LoadFromText(Joined(header, before), "T.TAB");
        } catch (const EMemTableError&) {
            ADD_FAILURE() << Joined(header, before);
        }
        const auto values = AllValues(over);
        const std::string saved = over.SaveToText();
        std::string message, freshMessage;
        try {
            over.LoadFromText(text, "T.TAB");
        } catch (const EMemTableError& e) {
            message = e.Message;
        }
        try {
            fresh.LoadFromText(text, "T.TAB");
        } catch (const EMemTableError& e) {
            freshMessage = e.Message;
        }
        ASSERT_EQ(message, freshMessage) << text;
        if (!message.empty()) {
            ASSERT_EQ(AllValues(over), values) << text;
            ASSERT_EQ(over.SaveToText(), saved) << text;
        } else {
            ASSERT_EQ(AllValues(over), AllValues(fresh)) << text;
            ASSERT_EQ(over.SaveToText(), fresh.SaveToText()) << text;
        }
    }
}

// A table holds the file it last loaded or saved until a record changes or the file is no
// longer the same: then it reads it again. A load of the file it holds keeps the records.
TEST(MemTable, ALoadReadsAFileOnlyWhenItIsNotTheOneTheTableHolds) {
    testing_support::TestRoot root;
    const AnsiString path = root / "T.TAB";
    Fixture f;
    f.Add("a", "eins");
    f.Add("b", "zwei");
    EXPECT_FALSE(f.t.HoldsFile(path));
    f.t.SaveToFile(path);
    EXPECT_TRUE(f.t.HoldsFile(path));
    EXPECT_FALSE(f.t.HoldsFile(root / "Other.TAB"));
    const auto replace = [&](const std::string& text, bool sameTime) {
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        const std::string beside = path + ".new";
        testing_support::WriteTextFile(beside, text);
        if (sameTime) {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, beside.c_str(), times, 0), 0);
        }
        ASSERT_EQ(::rename(beside.c_str(), path.c_str()), 0);
    };
    const std::string same = testing_support::ReadTextFile(path);
    const std::string other = std::string(kHeader) + "\"a\",\"EINS\",,,,,\r\n";

    // Another file in its place, of the same size and time.
    replace(same, true);
    EXPECT_FALSE(f.t.HoldsFile(path));
    Fixture g;
    g.t.LoadFromFile(path);
    EXPECT_TRUE(g.t.HoldsFile(path));
    int loads = 0;
    g.t.AddChangeHandler(
        [&](MemTable&, const TableChange& c) { loads += c.kind == TableChangeKind::Loaded; });
    g.t.Last();
    g.t.LoadFromFile(path);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(g.t.RecNo(), 1);
    EXPECT_EQ(g.Ids(), (std::vector<AnsiString>{"a", "b"}));
    // A changed record, or an edit that was posted.
    ASSERT_TRUE(g.t.Locate("Id", "a"));
    g.t.Edit();
    EXPECT_TRUE(g.t.HoldsFile(path));
    g.t.Post();
    EXPECT_FALSE(g.t.HoldsFile(path));
    g.t.LoadFromFile(path);
    EXPECT_TRUE(g.t.HoldsFile(path));
    // The file written anew in place: another size or time.
    testing_support::WriteTextFile(path, other);
    EXPECT_FALSE(g.t.HoldsFile(path));
    g.t.LoadFromFile(path);
    EXPECT_EQ(g.t.FieldByName("Text").AsString(), "EINS");
    // A whole copy holds it too; moved records take it along; a part of them does not.
    Fixture h;
    h.t.CopyRecordsFrom(g.t);
    EXPECT_TRUE(h.t.HoldsFile(path));
    Fixture m;
    m.t.MoveRecordsFrom(h.t);
    EXPECT_TRUE(m.t.HoldsFile(path));
    EXPECT_FALSE(h.t.HoldsFile(path));
    g.Add("c");
    h.t.CopyRecordsFrom(g.t, 1, 1);
    EXPECT_FALSE(h.t.HoldsFile(path));
    g.t.Close();
    EXPECT_FALSE(g.t.HoldsFile(path));
}

// Copies of a table's records: all of them, or some rows of another table or of the table
// itself; rows that do not exist and another layout are refused and nothing changes.
TEST(MemTable, RecordsAreCopiedFromATableOfTheSameLayout) {
    Fixture to, from;
    to.Add("old");
    for (const char* id : {"x", "y", "z"}) from.Add(id);
    from.t.Edit();  // records as posted
    from.t.FieldByName("Text").SetAsString("offen");
    to.t.CopyRecordsFrom(from.t, 1, 2);
    EXPECT_EQ(to.Ids(), (std::vector<AnsiString>{"y", "z"}));
    EXPECT_EQ(from.t.State(), DataSetState::Edit);
    from.t.Cancel();
    to.t.CopyRecordsFrom(from.t);
    EXPECT_EQ(to.Ids(), (std::vector<AnsiString>{"x", "y", "z"}));
    EXPECT_EQ(from.Ids(), (std::vector<AnsiString>{"x", "y", "z"}));
    to.t.CopyRecordsFrom(to.t, 2, 1);
    EXPECT_EQ(to.Ids(), std::vector<AnsiString>{"z"});
    MemTable other("Other");
    other.AddField("Id", FieldType::String, 17, true);
    other.AddIndex("IdIdx", "Id", true);
    other.Open();
    EXPECT_THROW(to.t.CopyRecordsFrom(other), EMemTableError);
    for (auto [first, count] : {std::pair{-1, 1}, {2, 2}, {4, -1}})
        EXPECT_THROW(to.t.CopyRecordsFrom(from.t, first, count), EMemTableError) << first;
    EXPECT_EQ(to.Ids(), std::vector<AnsiString>{"z"});
}
