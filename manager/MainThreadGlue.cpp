/*
 * Connects the platform's dispatcher, the alive timer and message boxes to the Qt event loop, and
 * turns exceptions that escape into error boxes. The glue owns an eventfd inside a shared Waker.
 * The wake hook handed to the platform writes to it from any thread, and a socket notifier on the
 * main thread drains it and runs ProcessMessages. Both lambdas hold the Waker by shared pointer,
 * so a late hook call still finds it. The destructor unhooks first and only then closes the
 * descriptor under the Waker's mutex.
 */
#include "manager/MainThreadGlue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdint>
#include <mutex>

#include "foundation/TThreadEx.h"
#include "manager/FormTexts.h"
#include "platform/Application.h"
#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Posix.h"

namespace manager {

// The wake-up of the event loop: a post writes to an eventfd that the loop watches. A hook
// copied by a worker just before the glue ended finds the descriptor closed and does nothing.
struct TMainThreadGlue::Waker {
    // Wake, Drain and the destructor's close all take this lock, so no read or write can run on
    // the descriptor number while it is being closed.
    std::mutex mutex;
    // -1 means closed; Wake and Drain check it under the mutex before touching the descriptor.
    int fd = -1;

    void Wake() {
        std::lock_guard lock(mutex);
        if (fd < 0) return;
        const uint64_t one = 1;
        // A full counter (EAGAIN) still leaves the loop woken.
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
    // Reads the eventfd counter back to zero so the notifier stops firing; with EFD_NONBLOCK an
    // already empty counter returns at once instead of blocking the loop.
    void Drain() {
        std::lock_guard lock(mutex);
        uint64_t count = 0;
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
        }
    }
};

TMainThreadGlue::TMainThreadGlue() : waker_(std::make_shared<Waker>()) {
    platform::SetMainThread();
    // Non-blocking, so Wake never stalls a worker and Drain never stalls the main thread.
    waker_->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (waker_->fd < 0) RaiseErrno();
    notifier_ = new QSocketNotifier(waker_->fd, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, [waker = waker_] {
        // Draining before processing, not after, keeps a post made while ProcessMessages runs: its
        // write lands after this read and fires the notifier again.
        waker->Drain();
        try {
            platform::ProcessMessages();
        } catch (const std::exception& e) {
            waker->Wake();  // what is still queued runs on the next turn
            ShowException(e);
        }
    });
    platform::SetWakeHook([waker = waker_] { waker->Wake(); });
    waker_->Wake();  // closures posted before the loop ran

    aliveTimer_ = new QTimer;
    aliveTimer_->setInterval(100);
    QObject::connect(aliveTimer_, &QTimer::timeout, [] {
        for (TFormEx* form : TFormEx::RootForms()) form->OnTimer();
    });
    aliveTimer_->start();

    platform::SetMessageBoxHandler(QtMessageBox);
}

TMainThreadGlue::~TMainThreadGlue() {
    // The hooks go first so that no new post or box reaches the timer and notifier deleted below.
    platform::SetMessageBoxHandler(nullptr);
    platform::SetWakeHook(nullptr);
    delete aliveTimer_;
    delete notifier_;
    // Under the lock, a worker's Wake either finishes before the close or sees fd -1 afterwards.
    std::lock_guard lock(waker_->mutex);
    ::close(waker_->fd);
    waker_->fd = -1;
}

int QtMessageBox(void* owner, const AnsiString& caption, const AnsiString& text, unsigned style) {
    // Off the main thread the box is built there through Synchronize; answer lives on this
    // caller's stack and is filled before Synchronize returns.
    if (!platform::IsMainThread()) {
        int answer = 0;
        platform::Synchronize([&] { answer = QtMessageBox(owner, caption, text, style); });
        return answer;
    }
    // An open modal dialog parents the box so it stacks above it; with neither a modal nor an
    // active window the parent is null and the box is top-level.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent) parent = QApplication::activeWindow();
    QMessageBox box(parent);
    box.setWindowTitle(ToQString(caption));
    // Plain text, so message text that looks like markup is shown as written.
    box.setTextFormat(Qt::PlainText);
    box.setText(ToQString(text));
    // The 0xF0 bits pick the icon and the 0x0F bits below pick the buttons; an unlisted icon value
    // leaves the box without an icon.
    switch (style & 0xF0) {
        case MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONWARNING:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
    }
    QMessageBox::StandardButton first = QMessageBox::Ok;
    int closed = IDOK;  // the answer of a box closed without a button
    switch (style & 0x0F) {
        case MB_OKCANCEL:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            closed = IDCANCEL;
            break;
        case MB_YESNOCANCEL:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            first = QMessageBox::Yes;
            closed = IDCANCEL;
            break;
        case MB_YESNO:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            first = QMessageBox::Yes;
            closed = IDNO;
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
    }
    box.setDefaultButton(first);
    box.exec();
    // A close that maps to no listed standard button takes the default branch: MB_YESNO closed
    // that way answers IDNO, a plain MB_OK answers IDOK.
    switch (box.standardButton(box.clickedButton())) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        default:
            return closed;
    }
}

void ShowException(const std::exception& e) {
    // Our Exception's Message is preferred; any other std::exception shows what().
    const auto* ours = dynamic_cast<const Exception*>(&e);
    platform::ShowMessageBox(nullptr, platform::ApplicationTitle(),
                             ours ? ours->Message : AnsiString(e.what()), MB_OK | MB_ICONERROR);
}

// EAbort is caught first and dropped, so an abort ends a handler silently; anything not derived
// from std::exception still propagates out.
void Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

}  // namespace manager
