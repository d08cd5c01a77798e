#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/MemTable.h"
#include "platform/Posix.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"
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

// Reads CSV fields line by line from one buffer. Messages name the line, counted only then. A
// field is a view into the buffer; only a quoted text with doubled quotes is copied, into room
// that its cell keeps for the next rows. A cell never points into itself: cells move when the
// row's vector grows.
class CsvReader {
  public:
    CsvReader(std::string_view text, const AnsiString& source) : s_(text), source_(source) {
        if (s_.size() >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    }

    bool AtEnd() const { return pos_ >= s_.size(); }
    // Only line breaks are left (blank lines at the end of a file edited by hand).
    bool OnlyLineBreaksLeft() const {
        return s_.find_first_not_of("\r\n", pos_) == std::string_view::npos;
    }
    // The number of the line that holds the character at.
    int LineAt(size_t at) const {
        return 1 +
               static_cast<int>(std::count(s_.begin(), s_.begin() + static_cast<long>(at), '\n'));
    }

    [[noreturn]] void ErrorInLine(const AnsiString& reason, int line) const {
        Fail(Format(LoadStr(74424), source_, line, reason));
    }
    // In the line of the character at (default: where the reader stands).
    [[noreturn]] void Error(const AnsiString& reason) const { Error(reason, pos_); }
    [[noreturn]] void Error(const AnsiString& reason, size_t at) const {
        ErrorInLine(reason, LineAt(at));
    }

    struct Cell {
        std::string_view raw;   // the text in the buffer, unless it had doubled quotes
        std::string unescaped;  // a quoted text with its doubled quotes made single
        bool quoted = false;
        bool doubled = false;
        std::string_view Text() const { return doubled ? std::string_view(unescaped) : raw; }
    };

    // Reads the fields of one line (which must end with a line break) into the first cells;
    // returns how many there are.
    size_t ReadRow(std::vector<Cell>& cells) {
        rowStart_ = pos_;
        for (size_t n = 0;; ++n) {
            if (n == cells.size()) cells.emplace_back();
            Cell& c = cells[n];
            c.quoted = false;
            c.doubled = false;
            if (pos_ < s_.size() && s_[pos_] == '"')
                ReadQuoted(c);
            else
                ReadPlain(c);
            if (pos_ >= s_.size()) Error(LoadStr(74425));
            char t = s_[pos_];
            if (t == ',') {
                ++pos_;
                continue;
            }
            rowEnd_ = pos_;
            if (t == '\r') {
                if (pos_ + 1 >= s_.size()) Error(LoadStr(74425));
                if (s_[pos_ + 1] != '\n') Error(LoadStr(74426));
                ++pos_;
            }
            if (s_[pos_] != '\n') Error(LoadStr(74427));
            ++pos_;
            return n + 1;
        }
    }

    // Whether the text here is line and a line break; if so, moves past them as ReadRow would
    // after a row of that text. line must be a row's text that ReadRow read whole elsewhere.
    bool SkipLine(std::string_view line) {
        const size_t end = pos_ + line.size();
        if (end >= s_.size()) return false;
        size_t after;
        if (s_[end] == '\n')
            after = end + 1;
        else if (s_[end] == '\r' && end + 1 < s_.size() && s_[end + 1] == '\n')
            after = end + 2;
        else
            return false;
        if (s_.compare(pos_, line.size(), line) != 0) return false;
        rowStart_ = pos_;
        rowEnd_ = end;
        pos_ = after;
        return true;
    }

    // Where the last row's text begins and ends (without its line break) in the buffer.
    size_t RowStart() const { return rowStart_; }
    size_t RowEnd() const { return rowEnd_; }

  private:
    void ReadQuoted(Cell& c) {
        c.quoted = true;
        const size_t start = pos_;
        const size_t first = ++pos_;
        bool doubled = false;
        for (;;) {
            const size_t q = s_.find('"', pos_);
            if (q == std::string_view::npos) Error(LoadStr(74428), start);
            if (q + 1 < s_.size() && s_[q + 1] == '"') {
                if (!doubled)
                    c.unescaped.assign(s_.substr(first, q - first));
                else
                    c.unescaped.append(s_.substr(pos_, q - pos_));
                c.unescaped += '"';
                doubled = true;
                pos_ = q + 2;
                continue;
            }
            if (doubled)
                c.unescaped.append(s_.substr(pos_, q - pos_));
            else
                c.raw = s_.substr(first, q - first);
            c.doubled = doubled;
            pos_ = q + 1;
            return;
        }
    }

    void ReadPlain(Cell& c) {
        size_t e = pos_;
        while (e < s_.size() && s_[e] != ',' && s_[e] != '\r' && s_[e] != '\n') {
            if (s_[e] == '"') Error(LoadStr(74429));
            ++e;
        }
        c.raw = s_.substr(pos_, e - pos_);
        pos_ = e;
    }

    std::string_view s_;
    AnsiString source_;
    size_t pos_ = 0;
    size_t rowStart_ = 0, rowEnd_ = 0;
};

// The length of the first `chars` characters of UTF-8 text (chars <= 0: all of it).
size_t CutLength(std::string_view s, int chars) {
    if (chars <= 0) return s.size();
    size_t i = 0;
    for (int n = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == chars) break;
    return i;
}

// The stored value of a field's text; false when the text is no value of the field.
bool ParseValue(std::string_view t, FieldType type, int size, Value& v) {
    switch (type) {
        case FieldType::String:
            if (!ValidUtf8(t)) return false;
            v.emplace<AnsiString>(t.substr(0, CutLength(t, size)));
            return true;
        case FieldType::Smallint:
        case FieldType::Integer: {
            long long n;
            const long long lo = type == FieldType::Smallint ? -32768 : INT32_MIN;
            const long long hi = type == FieldType::Smallint ? 32767 : INT32_MAX;
            if (!ParseLong(t, n) || n < lo || n > hi) return false;
            v = n;
            return true;
        }
        case FieldType::Boolean:
            if (t == "True")
                v = true;
            else if (t == "False")
                v = false;
            else
                return false;
            return true;
        case FieldType::Float:
        case FieldType::DateTime: {
            double d;
            if (!(type == FieldType::Float ? ParseDouble(t, d) : ParseIsoDate(t, d))) return false;
            v = d;
            return true;
        }
    }
    return false;
}

// What tells one file from another at a path: a file put in its place has another inode.
struct FileState {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
};

FileState StateOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool operator==(const FileState& a, const FileState& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

// Reads the whole file that fd has open (of size bytes when it was opened); false with errno
// set on failure.
bool ReadAll(int fd, off_t size, std::string& bytes) {
    // One byte more, so that the read that finds the end needs no more room.
    bytes.assign(size > 0 ? static_cast<size_t>(size) + 1 : 1, '\0');
    size_t done = 0;
    for (;;) {
        if (done == bytes.size()) bytes.resize(done + 65536);  // grew meanwhile
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return true;
}

[[noreturn]] void RaiseUnreadable(const AnsiString& path) {
    unsigned long code = GetLastError();
    AnsiString text;
    if (!SystemErrorText(code, text)) text = Format(LoadStr(74423), static_cast<long long>(code));
    text = Trim(StringReplaceAll(StringReplaceAll(text, "\r", ""), "\n", " "));
    throw EWin32Error(code, Format(LoadStr(74421), path, text));
}

}  // namespace

// The file is kept open, so that no other file can take over its device and inode numbers
// while the mark lives.
struct MemTable::FileMark {
    AnsiString path;
    FileState state;
    UniqueFd fd;
};

void MemTable::ForgetText() {
    text_.reset();
    file_.reset();
}

bool MemTable::HoldsFile(const AnsiString& path) const {
    if (!Active() || !file_ || fileChanges_ != changes_ || file_->path != path) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && StateOf(st) == file_->state;
}

std::string MemTable::BuildText(std::vector<size_t>* lineStarts) const {
    CheckActive();
    std::string out;
    out.reserve((text_ ? text_->size() : 0) + 64 + records_.size() * 4);
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (i) out += ',';
        AppendQuoted(out, columns_[i]->FieldName());
    }
    out += "\r\n";
    if (lineStarts) lineStarts->reserve(records_.size());
    for (const Record& r : records_) {
        if (lineStarts) lineStarts->push_back(out.size());
        if (r.textAt != Record::kNoText && text_) {
            out.append(*text_, r.textAt, r.textLength);
        } else {
            for (size_t i = 0; i < columns_.size(); ++i) {
                if (i) out += ',';
                AppendCsvValue(out, r[i], columns_[i]->type_);
            }
        }
        out += "\r\n";
    }
    return out;
}

std::string MemTable::SaveToText() const {
    return BuildText(nullptr);
}

void MemTable::SaveToFile(const AnsiString& path) const {
    std::vector<size_t> starts;
    std::string text = BuildText(&starts);
    UniqueFd written;
    try {
        WriteFileAtomically(path, text, written);
    } catch (const EWin32Error& e) {
        throw EWin32Error(e.ErrorCode, Format(LoadStr(74422), path, e.Message));
    }
    // From now on the lines are those of the text written.
    for (size_t i = 0; i < records_.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        records_[i].textAt = starts[i];
        records_[i].textLength = end - starts[i] - 2;
    }
    struct stat st {};
    std::shared_ptr<FileMark> mark;
    if (::fstat(written.Get(), &st) == 0)
        mark = std::make_shared<FileMark>(FileMark{path, StateOf(st), std::move(written)});
    text_ = std::make_shared<const std::string>(std::move(text));
    file_ = std::move(mark);
    fileChanges_ = changes_;
}

void MemTable::LoadFromFile(const AnsiString& path) {
    CheckActive();
    if (HoldsFile(path)) {
        Cancel();
        cur_ = records_.empty() ? -1 : 0;
        bof_ = true;
        eof_ = records_.empty();
        Notify(TableChangeKind::Loaded);
        return;
    }
    if (!ValidPath(path)) RaiseUnreadable(path);
    auto bytes = std::make_shared<std::string>();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !ReadAll(fd.Get(), st.st_size, *bytes)) {
        SetLastErrorFromErrno();
        RaiseUnreadable(path);
    }
    ParseText(std::move(bytes), path,
              std::make_shared<FileMark>(FileMark{path, StateOf(st), std::move(fd)}));
}

void MemTable::LoadFromText(const std::string& text, const AnsiString& sourceName) {
    CheckActive();
    ParseText(std::make_shared<const std::string>(text), sourceName, nullptr);
}

void MemTable::ParseText(std::shared_ptr<const std::string> text, const AnsiString& sourceName,
                         std::shared_ptr<const FileMark> file) {
    Cancel();
    loading_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{loading_};

    CsvReader in(*text, sourceName);
    if (in.AtEnd()) in.Error(LoadStr(74430));
    std::vector<CsvReader::Cell> cells;
    const size_t headerCount = in.ReadRow(cells);
    // The header names every stored field once, in any order.
    std::vector<int> columnOf(headerCount, -1);
    std::vector<bool> seen(columns_.size(), false);
    bool inOrder = headerCount == columns_.size();
    for (size_t i = 0; i < headerCount; ++i) {
        AnsiString name(cells[i].Text());
        Field* f = FindField(name);
        if (!f || f->column_ < 0) in.ErrorInLine(Format(LoadStr(74431), name), 1);
        if (seen[static_cast<size_t>(f->column_)]) in.ErrorInLine(Format(LoadStr(74432), name), 1);
        seen[static_cast<size_t>(f->column_)] = true;
        columnOf[i] = f->column_;
        if (f->column_ != static_cast<int>(i)) inOrder = false;
    }
    for (size_t c = 0; c < columns_.size(); ++c)
        if (!seen[c]) in.ErrorInLine(Format(LoadStr(74433), columns_[c]->FieldName()), 1);

    // A record whose line comes again as the table last read or wrote it is kept instead of
    // being parsed anew: that line gives the same values. The records are tried in their order;
    // after a line that is none of them the search goes on where the current index puts that
    // line's record. None of them changes before the whole text has been read.
    constexpr size_t kNone = static_cast<size_t>(-1);
    const bool keep = inOrder && text_ && !records_.empty();
    const IndexDef* index =
        currentIndex_ >= 0 ? &indexes_[static_cast<size_t>(currentIndex_)] : nullptr;
    std::vector<bool> taken(keep ? records_.size() : 0, false);
    size_t next = 0;  // the record tried first for the next line
    const auto keepLine = [&](size_t k) {
        if (k >= records_.size() || taken[k]) return false;
        const Record& old = records_[k];
        if (old.textAt == Record::kNoText ||
            !in.SkipLine(std::string_view(*text_).substr(old.textAt, old.textLength)))
            return false;
        taken[k] = true;
        next = k + 1;
        return true;
    };

    // Per line of the file: its record (kept, or parsed into a block of fresh records, which
    // never grows beyond its room, so that its records stay where they are), where the line
    // begins in text, and which record it keeps (kNone: a fresh one).
    struct Row {
        Record* record;
        size_t start;
        size_t kept;
    };
    std::vector<Row> rows;
    rows.reserve(records_.size() + 1);  // most often the file has as many
    std::vector<std::vector<Record>> fresh;
    constexpr size_t kBlock = 1024;
    while (!in.AtEnd()) {
        if (columnOf.size() > 1 && in.OnlyLineBreaksLeft()) break;
        if (keep && (keepLine(next) || keepLine(next + 1))) {
            rows.push_back({&records_[next - 1], in.RowStart(), next - 1});
            continue;
        }
        const size_t count = in.ReadRow(cells);
        if (count != columnOf.size())
            in.Error(Format(LoadStr(74434), static_cast<long long>(count),
                            static_cast<long long>(columnOf.size())),
                     in.RowStart());
        if (fresh.empty() || fresh.back().size() == kBlock) fresh.emplace_back().reserve(kBlock);
        Record& r = fresh.back().emplace_back();
        r.values.resize(columns_.size());
        // The line stands for the record as read as long as its fields are in the table's order
        // (a file with the fields in another order is written anew).
        if (inOrder) {
            r.textAt = in.RowStart();
            r.textLength = in.RowEnd() - in.RowStart();
        }
        for (size_t i = 0; i < count; ++i) {
            const CsvReader::Cell& cell = cells[i];
            const Field& f = *columns_[static_cast<size_t>(columnOf[i])];
            const std::string_view t = cell.Text();
            if (!cell.quoted && t.empty()) continue;  // Null
            if (!ParseValue(t, f.type_, f.size_, r[static_cast<size_t>(f.column_)])) {
                AnsiString shown = ValidUtf8(t) ? CutChars(AnsiString(t), 40) : LoadStr(74446);
                in.Error(Format(LoadStr(74435), shown, f.FieldName()), in.RowStart());
            }
        }
        rows.push_back({&r, in.RowStart(), kNone});
        if (keep && index) {
            // Where the index puts r among the records: mostly at next or a little after it, as
            // the file keeps the order.
            const auto less = [&](const Record& a, const Record& b) {
                return Compare(a, b, *index) < 0;
            };
            size_t lo = 0, hi = next;
            if (next == 0 || !less(r, records_[next - 1])) {
                lo = next;
                for (size_t step = 1; hi < records_.size() && less(records_[hi], r); step *= 2) {
                    lo = hi + 1;
                    hi += step;
                }
                hi = std::min(hi, records_.size());
            }
            const auto at = std::lower_bound(records_.begin() + static_cast<long>(lo),
                                             records_.begin() + static_cast<long>(hi), r, less);
            next = static_cast<size_t>(at - records_.begin());
            if (at != records_.end() && !less(r, *at)) ++next;  // its old form
        }
    }

    // Order by the current index; a unique index must hold. Two lines that keep neighbouring
    // records are in order and apart already.
    const auto clash = [&](const IndexDef& ix, const Row& a, const Row& b) {
        const int la = in.LineAt(a.start), lb = in.LineAt(b.start);
        in.ErrorInLine(Format(LoadStr(74436), ix.name, static_cast<long long>(std::min(la, lb))),
                       std::max(la, lb));
    };
    const auto neighbours = [&](const Row& a, const Row& b) {
        return a.kept != kNone && b.kept == a.kept + 1;
    };
    if (index) {
        const IndexDef& ix = *index;
        const auto less = [&](const Row& a, const Row& b) {
            return Compare(*a.record, *b.record, ix) < 0;
        };
        // A file that this table wrote is in order already.
        bool sorted = true;
        for (size_t i = 1; sorted && i < rows.size(); ++i)
            sorted = neighbours(rows[i - 1], rows[i]) || !less(rows[i], rows[i - 1]);
        if (!sorted) std::stable_sort(rows.begin(), rows.end(), less);
        if (ix.unique)
            for (size_t i = 1; i < rows.size(); ++i)
                if (!neighbours(rows[i - 1], rows[i]) &&
                    Compare(*rows[i - 1].record, *rows[i].record, ix) == 0)
                    clash(ix, rows[i - 1], rows[i]);
    }
    for (size_t i = 0; i < indexes_.size(); ++i) {
        if (static_cast<int>(i) == currentIndex_ || !indexes_[i].unique) continue;
        std::vector<size_t> order(rows.size());
        std::iota(order.begin(), order.end(), size_t{0});
        const IndexDef& ix = indexes_[i];
        const auto less = [&](size_t a, size_t b) {
            return Compare(*rows[a].record, *rows[b].record, ix) < 0;
        };
        std::sort(order.begin(), order.end(), less);
        for (size_t k = 1; k < order.size(); ++k)
            if (!less(order[k - 1], order[k])) clash(ix, rows[order[k - 1]], rows[order[k]]);
    }

    // The text has been read whole: from here on nothing fails.
    std::vector<Record> records;
    records.reserve(rows.size());
    for (const Row& row : rows) {
        if (row.kept != kNone) row.record->textAt = row.start;
        records.push_back(std::move(*row.record));
    }
    ++changes_;
    records_ = std::move(records);
    text_ = inOrder ? std::move(text) : nullptr;
    file_ = std::move(file);
    fileChanges_ = changes_;
    cur_ = records_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = records_.empty();
    loading_ = false;
    Notify(TableChangeKind::Loaded);
}

}  // namespace platform
