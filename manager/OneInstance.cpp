/*
 * Takes the single-instance lock on Enable. If the lock is taken, it shows a box, asks the running
 * instance to the front and fires OnAnotherInstance. Otherwise it watches the lock's listener
 * descriptor on the event loop.
 */
#include "manager/OneInstance.h"

#include <QSocketNotifier>

#include "foundation/MessageBoxes.h"
#include "manager/MainThreadGlue.h"

namespace manager {

TOneInstance::TOneInstance(const AnsiString& name, QObject* parent)
    : QObject(parent), instance_(name) {}

TOneInstance::~TOneInstance() {
    delete notifier_;
}

void TOneInstance::Enable() {
    if (Enabled()) return;
    if (!instance_.Acquire()) {
        InfoMessageBox(nullptr, Caption, Text);
        instance_.AskRunningToComeToFront();
        if (OnAnotherInstance) OnAnotherInstance();
        return;
    }
    notifier_ = new QSocketNotifier(instance_.ListenerFd(), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] {
        // OnBringToFront runs only when TakeRequests returns true, not at every wakeup of the
        // descriptor.
        if (instance_.TakeRequests() && OnBringToFront) Guarded(OnBringToFront);
    });
}

}  // namespace manager
