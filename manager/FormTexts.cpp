/*
 * Converts between UTF-8 text and QString, fetches numbered strings, and fans the language pack's
 * single change event out to a list of listeners. TFormTexts adds one listener per window, bound
 * to that window, which replays the window's bindings. FollowLanguageWithQtTexts adds one unbound
 * listener that swaps Qt's own translator.
 */
#include "manager/FormTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTabWidget>
#include <QTranslator>
#include <QWidget>
#include <utility>

#include "platform/Application.h"
#include "platform/Dispatcher.h"
#include "platform/LanguagePack.h"
#include "platform/StringTable.h"

namespace manager {
namespace {

struct Listener {
    QPointer<QObject> context;
    bool bound;  // false: no context, listens for the whole run
    std::function<void()> fn;
};

// Main thread only.
std::vector<Listener>& Listeners() {
    // The list is allocated with new and never deleted, so it stays usable during static
    // destruction.
    static auto* listeners = new std::vector<Listener>;
    return *listeners;
}

void RunListeners() {
    // The loop runs over a copy, so a listener that adds a listener does not invalidate it;
    // listeners added during a run first run at the next change.
    std::vector<Listener> now = Listeners();
    for (const Listener& l : now)
        if (!l.bound || l.context) l.fn();
    // Bound listeners whose context has been destroyed are dropped after each run.
    std::erase_if(Listeners(), [](const Listener& l) { return l.bound && !l.context; });
}

void LanguageChanged() {
    if (platform::IsMainThread())
        RunListeners();
    else
        platform::Post(RunListeners);
}

}  // namespace

QString ToQString(const AnsiString& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

AnsiString FromQString(const QString& text) {
    return text.toUtf8().toStdString();
}

QString Str(int id) {
    return ToQString(StringReplaceAll(LoadStr(id), "\r\n", "\n"));
}

void OnLanguageChanged(QObject* context, std::function<void()> fn) {
    // The static initializer runs once, so only the first call sets the pack's handler.
    static const bool installed = [] {
        platform::LanguagePack().SetOnLanguageChanged(LanguageChanged);
        return true;
    }();
    (void)installed;
    Listeners().push_back({context, context != nullptr, std::move(fn)});
}

bool LoadQtTranslation(QTranslator& translator, unsigned locale) {
    const AnsiString code = platform::IsoLanguageCode(locale);
    // An empty code or English loads nothing, so Qt keeps its built-in English texts.
    if (code.empty() || code == "en") return false;
    return translator.load("qtbase_" + ToQString(code),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

void FollowLanguageWithQtTexts() {
    static QPointer<QTranslator> installed;
    static bool following = false;
    auto reload = [] {
        // The previous translator is removed before it is deleted; the QPointer becomes null once
        // that object is destroyed.
        if (installed) {
            QCoreApplication::removeTranslator(installed);
            delete installed;
        }
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (LoadQtTranslation(*translator, platform::LanguagePack().CurrentLocale())) {
            QCoreApplication::installTranslator(translator);
            installed = translator;
        } else {
            // If loading fails, the new translator is discarded and installed stays null, because
            // deleting the old translator cleared it.
            delete translator;
        }
    };
    // The flag turns every later call into a no-op, so the reload listener is registered only
    // once.
    if (following) return;
    following = true;
    reload();
    OnLanguageChanged(nullptr, reload);
}

TFormTexts::TFormTexts(QWidget* window) : QObject(window) {
    OnLanguageChanged(this, [this] { Retranslate(); });
}

void TFormTexts::Bind(int id, std::function<void(const QString&)> apply) {
    // The text is applied at once and the binding kept for Retranslate.
    apply(Str(id));
    bindings_.push_back({id, std::move(apply)});
}

void TFormTexts::Property(QObject* target, const char* property, int id) {
    Bind(id,
         [target = QPointer<QObject>(target), name = QByteArray(property)](const QString& text) {
             if (target) target->setProperty(name.constData(), text);
         });
}

void TFormTexts::TitledWindowTitle(QWidget* window, int id) {
    Bind(id, [window = QPointer<QWidget>(window)](const QString& text) {
        if (window) window->setWindowTitle(ToQString(platform::ApplicationTitle()) + " - " + text);
    });
}

void TFormTexts::Tab(QTabWidget* tabs, int index, int id) {
    Bind(id, [tabs = QPointer<QTabWidget>(tabs), index](const QString& text) {
        if (tabs) tabs->setTabText(index, text);
    });
}

void TFormTexts::Retranslate() {
    // Each binding reads its string again by id, so it picks up the current language.
    for (const Binding& b : bindings_) b.apply(Str(b.id));
}

}  // namespace manager
