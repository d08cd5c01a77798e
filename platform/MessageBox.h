// Message boxes as an interface: the management program shows a real box, a program without a
// window writes a log line, tests script the answers.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/Text.h"

enum : unsigned {
    MB_OK = 0x00,
    MB_OKCANCEL = 0x01,
    MB_YESNOCANCEL = 0x03,
    MB_YESNO = 0x04,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

namespace platform {

using MessageBoxHandler = std::function<int(void* owner, const AnsiString& caption,
                                            const AnsiString& text, unsigned style)>;

// Shows a box through the installed handler and returns its answer.
int ShowMessageBox(void* owner, const AnsiString& caption, const AnsiString& text, unsigned style);
// Installs a handler; an empty one restores the default (a line on stderr, answer: the first
// button).
void SetMessageBoxHandler(MessageBoxHandler handler);
// The answer of a box nobody can see: its first (default) button.
int DefaultAnswer(unsigned style);

// For tests: records every box and answers from a queue (the default answer when it is empty).
class ScriptedMessageBoxes {
  public:
    struct Box {
        AnsiString caption;
        AnsiString text;
        unsigned style;
    };
    ScriptedMessageBoxes();
    ~ScriptedMessageBoxes();
    void Answer(int answer);
    std::vector<Box> Boxes() const;

  private:
    mutable std::mutex mutex_;
    std::deque<int> answers_;
    std::vector<Box> boxes_;
};

}  // namespace platform
