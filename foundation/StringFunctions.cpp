#include "foundation/StringFunctions.h"

#include <algorithm>

#include "platform/ThreadOwned.h"

namespace {

// The split of FirstToken/NextToken: a copy of the text (up to its first NUL, as strtok sees it)
// and the position after the last token. A copy stays valid whatever happens to the caller's
// string between the calls.
struct TokenSplit {
    AnsiString text;
    size_t pos = AnsiString::npos;
};
TokenSplit& Split() {
    return platform::ThreadOwned<TokenSplit, TokenSplit>();
}

// The next token from the split's pos; npos where the token's delimiter stood when one followed it.
AnsiString TakeToken(const AnsiString& delimiters, size_t& delimiterAt) {
    TokenSplit& split = Split();
    delimiterAt = AnsiString::npos;
    if (split.pos == AnsiString::npos) return {};
    size_t start = split.text.find_first_not_of(delimiters, split.pos);
    if (start == AnsiString::npos) {
        split.pos = AnsiString::npos;
        return {};
    }
    size_t end = split.text.find_first_of(delimiters, start);
    delimiterAt = end;
    split.pos = end == AnsiString::npos ? AnsiString::npos : end + 1;
    return split.text.substr(start, end == AnsiString::npos ? AnsiString::npos : end - start);
}

}  // namespace

AnsiString FilePathOf(const AnsiString& s) {
    size_t p = s.rfind('\\');
    return p == AnsiString::npos ? AnsiString() : s.substr(0, p);
}

AnsiString FileNameOf(const AnsiString& s) {
    size_t p = s.rfind('\\');
    return p == AnsiString::npos || p + 1 == s.size() ? s : s.substr(p + 1);
}

AnsiString& AppendText(AnsiString& s, const char* t) {
    if (t != nullptr) s += t;
    return s;
}

AnsiString LeftOf(const AnsiString& s, int n) {
    return n <= 0 ? AnsiString() : s.substr(0, static_cast<size_t>(n));
}

AnsiString RightOf(const AnsiString& s, int n) {
    if (n <= 0) return {};
    size_t count = std::min(static_cast<size_t>(n), s.size());
    return s.substr(s.size() - count);
}

AnsiString MidFrom(const AnsiString& s, int pos) {
    size_t start = pos < 1 ? 0 : static_cast<size_t>(pos) - 1;
    return start >= s.size() ? AnsiString() : s.substr(start);
}

AnsiString BeforeFirst(const AnsiString& s, char c) {
    return s.substr(0, s.find(c));
}

AnsiString AfterFirst(const AnsiString& s, char c) {
    size_t p = s.find(c);
    return p == AnsiString::npos ? AnsiString() : s.substr(p + 1);
}

AnsiString BeforeLast(const AnsiString& s, char c) {
    return s.substr(0, s.rfind(c));
}

AnsiString AfterLast(const AnsiString& s, char c) {
    size_t p = s.rfind(c);
    return p == AnsiString::npos ? AnsiString() : s.substr(p + 1);
}

AnsiString FirstToken(AnsiString& s, const AnsiString& delimiters) {
    TokenSplit& split = Split();
    split.text = s.c_str();
    split.pos = 0;
    size_t delimiterAt;
    AnsiString token = TakeToken(delimiters, delimiterAt);
    if (delimiterAt != AnsiString::npos) s[delimiterAt] = '\0';
    return token;
}

AnsiString NextToken(AnsiString& /*s*/, const AnsiString& delimiters) {
    size_t delimiterAt;
    return TakeToken(delimiters, delimiterAt);
}

bool EqualsText(const AnsiString& s, const char* text) {
    return s == (text != nullptr ? text : "");
}

AnsiString QuotedText(const AnsiString& s) {
    return "\"" + s + "\"";
}

AnsiString FileExtOf(const AnsiString& path) {
    size_t p = path.rfind('\\');
    AnsiString name = p == AnsiString::npos ? AnsiString() : path.substr(p + 1);
    return AfterLast(name.empty() ? path : name, '.');
}

AnsiString WithoutFileExt(const AnsiString& path) {
    return AfterLast(FileNameOf(path), '.').empty() ? path : BeforeLast(path, '.');
}

AnsiString CutAtNul(const AnsiString& s) {
    return s.substr(0, s.find('\0'));
}

AnsiString ReplaceChar(const AnsiString& s, char from, char to) {
    AnsiString r = s;
    std::replace(r.begin(), r.end(), from, to);
    return r;
}
