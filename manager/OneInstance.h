// The single-instance component of the main window (over platform/SingleInstance.h).
//
// Enabling it takes the instance lock of its name. Another instance holds it: a box with Caption
// and Text, the running instance is asked to come to the front, and OnAnotherInstance fires (the
// main window raises EUserAbort there). Otherwise it listens from then on, on the Qt event loop,
// and runs OnBringToFront whenever a later instance asks; it holds the lock while it lives.
//
// Errors: Enable raises what SingleInstance::Acquire raises.
// Main thread only.
#pragma once

#include <QObject>
#include <functional>

#include "platform/SingleInstance.h"
#include "platform/Text.h"

class QSocketNotifier;

namespace manager {

class TOneInstance : public QObject {
  public:
    explicit TOneInstance(const AnsiString& name, QObject* parent = nullptr);
    ~TOneInstance() override;

    AnsiString Caption;
    AnsiString Text;
    std::function<void()> OnAnotherInstance;
    std::function<void()> OnBringToFront;

    void Enable();
    bool Enabled() const { return instance_.Acquired(); }

  private:
    platform::SingleInstance instance_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace manager
