#include "platform/MessageBox.h"

#include <cstdio>

namespace platform {
namespace {

std::mutex gHandlerMutex;
MessageBoxHandler gHandler;

int StderrBox(void*, const AnsiString& caption, const AnsiString& text, unsigned style) {
    AnsiString line = caption + ": " + text;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "%s\n", line.c_str());
    return DefaultAnswer(style);
}

}  // namespace

int DefaultAnswer(unsigned style) {
    switch (style & 0x0F) {
        case MB_YESNO:
        case MB_YESNOCANCEL:
            return IDYES;
        default:
            return IDOK;
    }
}

int ShowMessageBox(void* owner, const AnsiString& caption, const AnsiString& text, unsigned style) {
    MessageBoxHandler handler;
    {
        std::lock_guard lock(gHandlerMutex);
        handler = gHandler;
    }
    return handler ? handler(owner, caption, text, style) : StderrBox(owner, caption, text, style);
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard lock(gHandlerMutex);
    gHandler = std::move(handler);
}

ScriptedMessageBoxes::ScriptedMessageBoxes() {
    SetMessageBoxHandler(
        [this](void*, const AnsiString& caption, const AnsiString& text, unsigned style) {
            std::lock_guard lock(mutex_);
            boxes_.push_back({caption, text, style});
            if (answers_.empty()) return DefaultAnswer(style);
            int a = answers_.front();
            answers_.pop_front();
            return a;
        });
}

ScriptedMessageBoxes::~ScriptedMessageBoxes() {
    SetMessageBoxHandler(nullptr);
}

void ScriptedMessageBoxes::Answer(int answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

std::vector<ScriptedMessageBoxes::Box> ScriptedMessageBoxes::Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

}  // namespace platform
