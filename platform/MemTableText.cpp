#include <algorithm>
#include <numeric>

#include "platform/Format.h"
#include "platform/MemTable.h"
#include "platform/SharedFile.h"
#include "platform/WinError.h"
#include "platform/internal/MemTableValues.h"

namespace platform {

using namespace platform::internal;

namespace {

constexpr long long kMSecsPerDayInt = 86400000LL;

int Digits(std::string_view s, size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// yyyy-mm-dd hh:nn:ss.zzz, counted linearly from the milliseconds, so every value has one text.
void AppendIsoDate(std::string& out, double v) {
    long long ms = DateTimeToMSecs(v);
    long long day =
        ms >= 0 ? ms / kMSecsPerDayInt : -((-ms + kMSecsPerDayInt - 1) / kMSecsPerDayInt);
    long long tod = ms - day * kMSecsPerDayInt;
    int y, m, d;
    DecodeDate(static_cast<double>(day), y, m, d);
    const long long parts[] = {y,         m, d, tod / 3600000, tod / 60000 % 60, tod / 1000 % 60,
                               tod % 1000};
    const int widths[] = {4, 2, 2, 2, 2, 2, 3};
    const char separators[] = "-- ::.";
    for (int p = 0; p < 7; ++p) {
        if (p) out += separators[p - 1];
        char digits[4];
        long long value = parts[p];
        for (int k = widths[p] - 1; k >= 0; --k, value /= 10)
            digits[k] = static_cast<char>('0' + value % 10);
        out.append(digits, static_cast<size_t>(widths[p]));
    }
}

bool ParseIsoDate(std::string_view s, double& v) {
    if (s.size() != 19 && s.size() != 23) return false;
    if (s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
    int y = Digits(s, 0, 4), m = Digits(s, 5, 2), d = Digits(s, 8, 2);
    int h = Digits(s, 11, 2), n = Digits(s, 14, 2), sec = Digits(s, 17, 2), ms = 0;
    if (s.size() == 23) {
        if (s[19] != '.') return false;
        ms = Digits(s, 20, 3);
    }
    TDateTime day;
    if (y < 0 || m < 0 || d < 0 || h < 0 || h > 23 || n < 0 || n > 59 || sec < 0 || sec > 59 ||
        ms < 0 || !TryEncodeDate(y, m, d, day))
        return false;
    long long total = static_cast<long long>(day) * kMSecsPerDayInt + h * 3600000LL + n * 60000LL +
                      sec * 1000LL + ms;
    v = MSecsToDateTime(total);
    return true;
}

bool ValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// Text in double quotes, a quote inside doubled.
void AppendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendCsvValue(std::string& out, const Value& v, FieldType type) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, long long>) {
                out += std::to_string(x);
            } else if constexpr (std::is_same_v<T, double>) {
                if (type == FieldType::DateTime)
                    AppendIsoDate(out, x);
                else
                    out += DoubleText(x);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += x ? "True" : "False";
            } else {
                AppendQuoted(out, x);
            }
        },
        v);
}

// Reads CSV fields line by line and keeps the line number for messages.
class CsvReader {
  public:
    CsvReader(const std::string& text, const AnsiString& source) : s_(text), source_(source) {
        if (s_.size() >= 3 && s_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    }

    bool AtEnd() const { return pos_ >= s_.size(); }
    // Only line breaks are left (blank lines at the end of a file edited by hand).
    bool OnlyLineBreaksLeft() const {
        return s_.find_first_not_of("\r\n", pos_) == std::string::npos;
    }
    int Line() const { return line_; }

    [[noreturn]] void Error(const AnsiString& reason, int line = 0) const {
        Fail(Format("Tabellendatei '%s', Zeile %d: %s", source_, line ? line : line_, reason));
    }

    struct Cell {
        std::string_view text;
        std::string unquoted;  // the text of a quoted field with its doubled quotes made single
        bool quoted = false;
        std::string_view View() const { return quoted ? std::string_view(unquoted) : text; }
    };

    // Reads the fields of one line (which must end with a line break).
    void ReadRow(std::vector<Cell>& cells) {
        cells.clear();
        rowLine_ = line_;
        for (;;) {
            Cell& c = cells.emplace_back();
            if (pos_ < s_.size() && s_[pos_] == '"') {
                c.quoted = true;
                int start = line_;
                ++pos_;
                for (;;) {
                    size_t q = s_.find('"', pos_);
                    if (q == std::string::npos)
                        Error("Text ohne schließendes Anführungszeichen (Datei unvollständig)",
                              start);
                    line_ += static_cast<int>(std::count(s_.begin() + static_cast<long>(pos_),
                                                         s_.begin() + static_cast<long>(q), '\n'));
                    c.unquoted.append(s_, pos_, q - pos_);
                    pos_ = q + 1;
                    if (pos_ < s_.size() && s_[pos_] == '"') {
                        c.unquoted += '"';
                        ++pos_;
                    } else {
                        break;
                    }
                }
            } else {
                size_t e = pos_;
                while (e < s_.size() && s_[e] != ',' && s_[e] != '\r' && s_[e] != '\n') {
                    if (s_[e] == '"')
                        Error("Anführungszeichen in einem Feld ohne Anführungszeichen");
                    ++e;
                }
                c.text = std::string_view(s_).substr(pos_, e - pos_);
                pos_ = e;
            }
            if (pos_ >= s_.size()) Error("Zeile ohne Zeilenende (Datei unvollständig)");
            char t = s_[pos_];
            if (t == ',') {
                ++pos_;
                continue;
            }
            if (t == '\r') {
                if (pos_ + 1 >= s_.size()) Error("Zeile ohne Zeilenende (Datei unvollständig)");
                if (s_[pos_ + 1] != '\n') Error("Zeilenende ohne Zeilenvorschub");
                ++pos_;
            }
            if (s_[pos_] != '\n')
                Error("unerwartetes Zeichen nach einem Text in Anführungszeichen");
            ++pos_;
            ++line_;
            return;
        }
    }

    int RowLine() const { return rowLine_; }

  private:
    const std::string& s_;
    AnsiString source_;
    size_t pos_ = 0;
    int line_ = 1;
    int rowLine_ = 1;
};

}  // namespace

std::string MemTable::SaveToText() const {
    CheckActive();
    std::string out;
    out.reserve(64 + records_.size() * columns_.size() * 8);
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (i) out += ',';
        AppendQuoted(out, columns_[i]->FieldName());
    }
    out += "\r\n";
    for (const Record& r : records_) {
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i) out += ',';
            AppendCsvValue(out, r[i], columns_[i]->type_);
        }
        out += "\r\n";
    }
    return out;
}

void MemTable::SaveToFile(const AnsiString& path) const {
    std::string text = SaveToText();
    try {
        WriteFileAtomically(path, text);
    } catch (const EWin32Error& e) {
        throw EWin32Error(
            e.ErrorCode,
            Format("Tabellendatei '%s' kann nicht geschrieben werden: %s", path, e.Message));
    }
}

void MemTable::LoadFromFile(const AnsiString& path) {
    CheckActive();
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) {
        unsigned long code = GetLastError();
        AnsiString text;
        if (!SystemErrorText(code, text)) text = Format("Fehler %d", static_cast<long long>(code));
        text = Trim(StringReplaceAll(StringReplaceAll(text, "\r", ""), "\n", " "));
        throw EWin32Error(code,
                          Format("Tabellendatei '%s' kann nicht gelesen werden: %s", path, text));
    }
    LoadFromText(bytes, path);
}

void MemTable::LoadFromText(const std::string& text, const AnsiString& sourceName) {
    CheckActive();
    Cancel();
    loading_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{loading_};

    CsvReader in(text, sourceName);
    if (in.AtEnd()) in.Error("Kopfzeile fehlt (Datei leer)");
    std::vector<CsvReader::Cell> cells;
    in.ReadRow(cells);
    // The header names every stored field once, in any order.
    std::vector<int> columnOf(cells.size(), -1);
    std::vector<bool> seen(columns_.size(), false);
    for (size_t i = 0; i < cells.size(); ++i) {
        AnsiString name(cells[i].View());
        Field* f = FindField(name);
        if (!f || f->column_ < 0)
            in.Error(Format("unbekanntes Feld '%s' in der Kopfzeile", name), 1);
        if (seen[static_cast<size_t>(f->column_)])
            in.Error(Format("Feld '%s' doppelt in der Kopfzeile", name), 1);
        seen[static_cast<size_t>(f->column_)] = true;
        columnOf[i] = f->column_;
    }
    for (size_t c = 0; c < columns_.size(); ++c)
        if (!seen[c])
            in.Error(Format("Feld '%s' fehlt in der Kopfzeile", columns_[c]->FieldName()), 1);

    std::vector<Record> records;
    std::vector<int> lines;
    while (!in.AtEnd()) {
        if (columnOf.size() > 1 && in.OnlyLineBreaksLeft()) break;
        in.ReadRow(cells);
        if (cells.size() != columnOf.size())
            in.Error(Format("%d Felder statt %d", static_cast<long long>(cells.size()),
                            static_cast<long long>(columnOf.size())),
                     in.RowLine());
        Record r(columns_.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            const CsvReader::Cell& cell = cells[i];
            const Field& f = *columns_[static_cast<size_t>(columnOf[i])];
            std::string_view t = cell.View();
            Value& v = r[static_cast<size_t>(f.column_)];
            if (!cell.quoted && t.empty()) continue;  // Null
            bool ok = true;
            switch (f.type_) {
                case FieldType::String:
                    ok = ValidUtf8(t);
                    if (ok) v = CutChars(AnsiString(t), f.size_);
                    break;
                case FieldType::Smallint:
                case FieldType::Integer: {
                    long long n;
                    long long lo = f.type_ == FieldType::Smallint ? -32768 : INT32_MIN;
                    long long hi = f.type_ == FieldType::Smallint ? 32767 : INT32_MAX;
                    ok = ParseLong(t, n) && n >= lo && n <= hi;
                    if (ok) v = n;
                    break;
                }
                case FieldType::Boolean:
                    if (t == "True")
                        v = true;
                    else if (t == "False")
                        v = false;
                    else
                        ok = false;
                    break;
                case FieldType::Float: {
                    double d;
                    ok = ParseDouble(t, d);
                    if (ok) v = d;
                    break;
                }
                case FieldType::DateTime: {
                    double d;
                    ok = ParseIsoDate(t, d);
                    if (ok) v = d;
                    break;
                }
            }
            if (!ok) {
                AnsiString shown =
                    ValidUtf8(t) ? CutChars(AnsiString(t), 40) : AnsiString("(kein UTF-8-Text)");
                in.Error(Format("ungültiger Wert '%s' für das Feld '%s'", shown, f.FieldName()),
                         in.RowLine());
            }
        }
        records.push_back(std::move(r));
        lines.push_back(in.RowLine());
    }

    // Order by the current index; a unique index must hold.
    if (currentIndex_ >= 0) {
        const IndexDef& ix = indexes_[static_cast<size_t>(currentIndex_)];
        std::vector<size_t> order(records.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return Compare(records[a], records[b], ix) < 0;
        });
        std::vector<Record> sorted;
        std::vector<int> sortedLines;
        sorted.reserve(records.size());
        for (size_t i = 0; i < order.size(); ++i) {
            sortedLines.push_back(lines[order[i]]);
            if (ix.unique && i > 0 && Compare(sorted.back(), records[order[i]], ix) == 0)
                in.Error(
                    Format("Schlüsselverletzung im Index '%s' (wie Zeile %d)", ix.name,
                           static_cast<long long>(std::min(lines[order[i - 1]], lines[order[i]]))),
                    std::max(lines[order[i - 1]], lines[order[i]]));
            sorted.push_back(std::move(records[order[i]]));
        }
        records = std::move(sorted);
        lines = std::move(sortedLines);
    }
    for (size_t i = 0; i < indexes_.size(); ++i) {
        if (static_cast<int>(i) == currentIndex_ || !indexes_[i].unique) continue;
        std::vector<size_t> order(records.size());
        std::iota(order.begin(), order.end(), size_t{0});
        const IndexDef& ix = indexes_[i];
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return Compare(records[a], records[b], ix) < 0; });
        for (size_t k = 1; k < order.size(); ++k)
            if (Compare(records[order[k - 1]], records[order[k]], ix) == 0)
                in.Error(
                    Format("Schlüsselverletzung im Index '%s' (wie Zeile %d)", ix.name,
                           static_cast<long long>(std::min(lines[order[k - 1]], lines[order[k]]))),
                    std::max(lines[order[k - 1]], lines[order[k]]));
    }
    records_ = std::move(records);
    cur_ = records_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = records_.empty();
    loading_ = false;
    Notify(TableChangeKind::Loaded);
}

}  // namespace platform
