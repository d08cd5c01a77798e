// The platform's main-thread services inside the running Qt application.
//
// TMainThreadGlue, one for the run of the program (made on the main thread after the
// QApplication, destroyed before it):
// - the dispatcher (platform/Dispatcher.h) is drained from the Qt event loop: every post wakes
//   the loop (an eventfd watched by a socket notifier), which then runs ProcessMessages; so a
//   worker's Synchronize returns while the loop runs, also inside a modal window's loop;
// - the alive timer: every 100 ms OnTimer of every root TFormEx (TFormEx::RootForms);
// - message boxes (platform::SetMessageBoxHandler) are QtMessageBox.
//
// QtMessageBox: a modal QMessageBox over the active window (the owner handle is not a widget
// here and is not used), caption as its title, text as plain text; buttons and icon by the
// style (MB_OK, MB_OKCANCEL, MB_YESNO, MB_YESNOCANCEL; error, question, warning, information),
// the first button the default one; the answer IDOK, IDCANCEL, IDYES or IDNO (closing the box
// answers as its Esc button does). Called on another thread it shows the box on the main
// thread (Synchronize) while the caller waits.
//
// The application's exception box: ShowException shows an exception's message in an error box
// titled with the application title; Guarded runs an event handler and shows what escapes it
// (EAbort stays quiet), so no exception leaves a Qt event handler; ConnectGuarded connects a
// signal to such a handler (the signal's arguments are not passed).
//
// Main thread only, apart from QtMessageBox.
#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <memory>

#include "platform/Text.h"

class QSocketNotifier;
class QTimer;

namespace manager {

class TMainThreadGlue {
  public:
    TMainThreadGlue();
    ~TMainThreadGlue();
    TMainThreadGlue(const TMainThreadGlue&) = delete;
    TMainThreadGlue& operator=(const TMainThreadGlue&) = delete;

  private:
    struct Waker;
    std::shared_ptr<Waker> waker_;
    QSocketNotifier* notifier_;
    QTimer* aliveTimer_;
};

int QtMessageBox(void* owner, const AnsiString& caption, const AnsiString& text, unsigned style);

void ShowException(const std::exception& e);
void Guarded(const std::function<void()>& handler);

template <class Sender, class Signal>
void ConnectGuarded(Sender* sender, Signal signal, QObject* context,
                    std::function<void()> handler) {
    QObject::connect(sender, signal, context, [handler = std::move(handler)] { Guarded(handler); });
}

}  // namespace manager
