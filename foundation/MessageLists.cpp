#include "foundation/MessageLists.h"

#include <vector>

#include "platform/Controls.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"

namespace {

const AnsiString kBlanks19(19, ' ');

bool StartsCharacter(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

size_t CharacterCount(const AnsiString& s) {
    size_t n = 0;
    for (char c : s) n += StartsCharacter(c) ? 1 : 0;
    return n;
}

// The bytes of the first n characters of s.
size_t BytesOfCharacters(const AnsiString& s, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!StartsCharacter(s[i])) continue;
        if (chars == n) return i;
        ++chars;
    }
    return s.size();
}

// The paragraphs of a message: text and a blank split at line feeds; empty ones give nothing,
// every one but the first is trimmed, and one that is empty after trimming ends the message.
std::vector<AnsiString> Paragraphs(const AnsiString& text) {
    std::vector<AnsiString> paragraphs;
    const AnsiString all = text + " ";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == AnsiString::npos) end = all.size();
        AnsiString paragraph = all.substr(start, end - start);
        start = end + 1;
        if (paragraph.empty()) continue;
        if (!paragraphs.empty()) {
            paragraph = Trim(paragraph);
            if (paragraph.empty()) break;
        }
        paragraphs.push_back(paragraph);
    }
    return paragraphs;
}

// The lines of a message with their prefixes.
std::vector<AnsiString> MessageLines(const AnsiString& text, bool error, bool timestamp,
                                     unsigned long columnMax) {
    const AnsiString first = timestamp ? FormatDateTime("dd/mm/yy hh:nn:ss", Now()) + "  "
                             : error   ? AnsiString("*** ")
                                       : AnsiString(4, ' ');
    const AnsiString further = timestamp ? (error ? "              ***  " : kBlanks19)
                               : error   ? AnsiString("*** ")
                                         : AnsiString(4, ' ');
    std::vector<AnsiString> lines;
    for (AnsiString rest : Paragraphs(text)) {
        while (!rest.empty()) {
            AnsiString chunk;
            if (CharacterCount(rest) > columnMax) {
                chunk = rest.substr(0, BytesOfCharacters(rest, columnMax));
                size_t blank = chunk.rfind(' ');
                if (blank != AnsiString::npos) chunk.resize(blank);
                rest = Trim(rest.substr(chunk.size()));
            } else {
                chunk = rest;
                rest.clear();
            }
            lines.push_back((lines.empty() ? first : further) + Trim(chunk));
        }
    }
    return lines;
}

void CheckLimits(unsigned long columnMax, unsigned long rowsMax) {
    if (columnMax < 10) throw Exception("Wert für 'ColumnMax' zu klein");
    if (rowsMax < 10) throw Exception("Wert für 'RowsMax' zu klein");
}

AnsiString BreakLine(char c, bool timestamp, unsigned long columnMax) {
    return (timestamp ? kBlanks19 : AnsiString(4, ' ')) + AnsiString(columnMax, c);
}

unsigned long LineCount(const TRichEdit& list) {
    return static_cast<unsigned long>(list.LineCount());
}
unsigned long LineCount(const TListBox& list) {
    return static_cast<unsigned long>(list.Count());
}
void DeleteOldest(TRichEdit& list) {
    list.DeleteLine(0);
}
void DeleteOldest(TListBox& list) {
    list.Delete(0);
}
void Add(TRichEdit& list, const AnsiString& line, bool error) {
    list.AddLine(line, error);
}
void Add(TListBox& list, const AnsiString& line, bool) {
    list.Add(line);
}

// Adds the lines, before each dropping the oldest while the list holds more than rowsMax.
template <class List>
void AddLines(List& list, const std::vector<AnsiString>& lines, bool error, unsigned long rowsMax) {
    for (const AnsiString& line : lines) {
        while (LineCount(list) > rowsMax) DeleteOldest(list);
        Add(list, line, error);
    }
}

}  // namespace

void ListMessage(TRichEdit* list, const AnsiString& text, int error, int timestamp,
                 unsigned long columnMax, unsigned long rowsMax) {
    CheckLimits(columnMax, rowsMax);
    AddLines(*list, MessageLines(text, error != 0, timestamp != 0, columnMax), error != 0, rowsMax);
    list->ShowNewest();
}

void ListMessage(TListBox* list, const AnsiString& text, int error, int timestamp,
                 unsigned long columnMax, unsigned long rowsMax) {
    CheckLimits(columnMax, rowsMax);
    AddLines(*list, MessageLines(text, error != 0, timestamp != 0, columnMax), false, rowsMax);
    list->SetItemIndex(list->Count() - 1);
}

void ListMessageBreak(TRichEdit* list, char c, int timestamp, unsigned long columnMax,
                      unsigned long rowsMax) {
    AddLines(*list, {BreakLine(c, timestamp != 0, columnMax)}, false, rowsMax);
    list->ShowNewest();
}

void ListMessageBreak(TListBox* list, char c, int timestamp, unsigned long columnMax,
                      unsigned long rowsMax) {
    AddLines(*list, {BreakLine(c, timestamp != 0, columnMax)}, false, rowsMax);
    list->SetItemIndex(list->Count() - 1);
}
