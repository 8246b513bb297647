/*
 * Carries one process from claiming the library to quitting. run() installs the signal handlers
 * and claims the library; an exit code from the claim ends the program, otherwise start() builds
 * the model, catalog, windows and commands and the event loop takes over. showContent() picks the
 * window's content at start and again whenever the catalog's container changes. Ctrl+Q, closing
 * the window and signals meet in requestQuit(), while a logout goes through commitData(); both use
 * the router's save hook and the same alert. quit() sets quitting_, which lets the window close at
 * last.
 */
#include "UI/App/KestruneApp.hpp"

#include "AppModel/AppModel.hpp"
#include "Library/AppInfo.hpp"
#include "Library/Catalog.hpp"
#include "Library/LibraryPaths.hpp"
#include "UI/App/OpenRouter.hpp"
#include "UI/App/SingleInstance.hpp"
#include "UI/CatalogProblemView.hpp"
#include "UI/Main/AppCommands.hpp"
#include "UI/Main/MainView.hpp"
#include "UI/MainWindow.hpp"
#include "UI/OpenPanels/FileDialogPanels.hpp"
#include "UI/Settings/SettingsView.hpp"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kestrune {

namespace {

// The self-pipe: the signal handler writes one byte, the event loop reads it.
int signalPipe[2] = {-1, -1};
// What the two signals did before, filled in by installSignalHandlers() and put back by the
// destructor.
struct sigaction previousTerm {};
struct sigaction previousInt {};

// Runs in the middle of whatever the process was doing, so it restricts itself to write(), which
// is allowed in a signal handler. errno is put back because the interrupted code may be about to
// read it. A failed write on a full pipe does no harm: the bytes already waiting will wake the
// event loop.
extern "C" void onQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

KestruneApp::KestruneApp(const QStringList& files, std::optional<std::filesystem::path> libraryRoot, OpenRouter* router,
                         QObject* parent)
    : QObject(parent), files_(files), libraryRoot_(std::move(libraryRoot)),
      router_(router ? router : &OpenRouter::shared())
{
    quitHandler = [] { QCoreApplication::quit(); };
}

KestruneApp::~KestruneApp()
{
    // The order matters: the old handlers come back first, so that no signal writes to a closed
    // descriptor, and the notifier goes before the descriptor it watches. The -1 lets a later
    // instance install its own pipe.
    if (signalsInstalled_) {
        ::sigaction(SIGTERM, &previousTerm, nullptr);
        ::sigaction(SIGINT, &previousInt, nullptr);
        delete signalNotifier_;
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
    // The window is destroyed after this body has run, so it must stop sending its events here
    // beforehand.
    if (mainWindow_)
        mainWindow_->removeEventFilter(this);
}

// The program's own name must not be in the list, or it would be taken for a file.
QStringList KestruneApp::filesOfArguments(const QStringList& arguments)
{
    QStringList files;
    for (const QString& argument : arguments) {
        if (argument.isEmpty())
            continue;
        if (argument.startsWith(QLatin1Char('-'))) {
            std::fprintf(stderr, "kestrune: ignoring unknown option %s\n", qPrintable(argument));
            continue;
        }
        const QUrl url(argument);
        const QString path = url.isLocalFile() ? url.toLocalFile() : argument;
        files << QFileInfo(path).absoluteFilePath();
    }
    return files;
}

int KestruneApp::run()
{
    // Comes before the claim, so a signal can also end the process while the error about a silent
    // holder is on screen.
    installSignalHandlers();
    if (const std::optional<int> code = claimLibrary()) {
        if (*code == 0)
            return 0;
        // The error stays up until it is dismissed (or a signal ends the process).
        QApplication::exec();
        return *code;
    }
    start();
    return QApplication::exec();
}

std::optional<int> KestruneApp::claimLibrary()
{
    instance_ = std::make_unique<SingleInstance>(libraryRoot_ ? *libraryRoot_ : LibraryPaths::root());
    switch (instance_->claim(files_)) {
    case SingleInstance::Claim::holder:
        // Connected before start() has made the window, which is why raiseMainWindow() checks for
        // one. Exceptions stop in the slot, as they must not travel through Qt's event loop; the
        // other slots here do the same.
        connect(instance_.get(), &SingleInstance::received, this, [this](const QStringList& files) {
            try {
                received(files);
            } catch (...) {
            }
        });
        return std::nullopt;
    case SingleInstance::Claim::unlocked:
        // Without a lock the process goes on; the catalog's problem screen says what is wrong.
        std::fprintf(stderr, "kestrune: the library is not locked: %s\n", qPrintable(instance_->problem()));
        return std::nullopt;
    case SingleInstance::Claim::forwarded: return 0;
    // The alert opens without blocking; the event loop in run() keeps it up and the 1 is returned
    // afterwards.
    case SingleInstance::Claim::mute: showMuteAlert(); return 1;
    }
    return std::nullopt;
}

void KestruneApp::start()
{
    // The model first: it makes the library folders, which the catalog then opens in.
    model_ = std::make_unique<AppModel>();
    catalog_ = libraryRoot_ ? std::make_unique<Catalog>(*libraryRoot_) : std::make_unique<Catalog>();
    catalog_->open();

    settingsWindow_ = std::make_unique<QWidget>();
    settingsWindow_->setObjectName(QStringLiteral("settings"));
    settingsWindow_->setWindowTitle(tr("Settings"));

    mainWindow_ = std::make_unique<MainWindow>();
    mainWindow_->setWindowTitle(AppInfo::displayName());
    mainWindow_->installEventFilter(this);
    // The panels, like the commands below, are children of the main window and are deleted with
    // it; the members are plain pointers that own nothing.
    panels_ = new FileDialogPanels(mainWindow_.get(), mainWindow_.get());
    model_->setOpenPanels(panels_);
    commands_ = new AppCommands(*model_, mainWindow_->menuBar(), mainWindow_->undoGroup(), mainWindow_.get());
    connect(commands_, &AppCommands::settingsRequested, this, [this] {
        settingsWindow_->show();
        settingsWindow_->raise();
        settingsWindow_->activateWindow();
    });
    auto* quitAction = new QAction(tr("Quit %1").arg(AppInfo::displayName()), mainWindow_.get());
    quitAction->setObjectName(QStringLiteral("quit"));
    // Not every platform theme names a quit key: Ctrl+Q always.
    quitAction->setShortcut(QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_Q)));
    // Application-wide, so the key also works while the Settings window is the active one.
    quitAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(quitAction, &QAction::triggered, this, [this] {
        try {
            requestQuit(true);
        } catch (...) {
        }
    });
    mainWindow_->addAction(quitAction);
    commands_->fileMenu()->addAction(quitAction);

    connect(catalog_.get(), &Catalog::containerChanged, this, [this] {
        try {
            showContent();
        } catch (...) {
        }
    });
    // The catalog was opened before the signal was connected, so the first content has to be shown
    // by hand.
    showContent();

    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The event loop must end through quit() and not as a side effect of a window closing.
        app->setQuitOnLastWindowClosed(false);
        // The session manager needs its answer before the signal returns, so the slot is connected
        // directly and cannot be queued.
        connect(
            app, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager& manager) {
                try {
                    commitData(manager);
                } catch (...) {
                }
            },
            Qt::DirectConnection);
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            try {
                applicationStateChanged(state);
            } catch (...) {
            }
        });
    }

    std::vector<std::filesystem::path> files;
    for (const QString& file : files_)
        files.emplace_back(file.toStdString());
    router_->open(files);
    mainWindow_->show();
}

void KestruneApp::showContent()
{
    // The old content goes later: the problem screen may be the one whose button got us here.
    if (QWidget* old = mainWindow_->takeCentralWidget())
        old->deleteLater();
    SettingsView::fill(settingsWindow_.get(), catalog_->container() != nullptr);
    if (!catalog_->container()) {
        // The commands must not go on working with the context of a container that is gone.
        commands_->setWindowContext(nullptr);
        auto* problem = new CatalogProblemView(catalog_.get());
        connect(problem, &CatalogProblemView::quitRequested, this, [this] { requestQuit(true); });
        mainWindow_->setCentralWidget(problem);
        return;
    }
    // The main view installs the router's handler and hook as it comes on screen.
    auto* view = new MainView(*model_, catalog_->container(), mainWindow_->undoGroup(), *router_);
    connect(commands_, &AppCommands::sidebarToggleRequested, view, &MainView::toggleSidebar);
    connect(view, &MainView::sidebarShownChanged, commands_, &AppCommands::setSidebarShown);
    commands_->setWindowContext(catalog_->container());
    mainWindow_->setCentralWidget(view);
}

void KestruneApp::received(const QStringList& files)
{
    std::vector<std::filesystem::path> paths;
    for (const QString& file : files)
        paths.emplace_back(file.toStdString());
    router_->open(paths);
    // Also runs for an empty list, so starting the program again without files still brings the
    // window forward.
    raiseMainWindow();
}

void KestruneApp::raiseMainWindow()
{
    if (!mainWindow_)
        return;
    // Clears the minimized flag alone, so a maximized or full-screen window comes back as it was.
    mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
}

void KestruneApp::installSignalHandlers()
{
    // The pipe is shared by the whole process, so a second instance leaves the first one's
    // handlers in place.
    if (signalsInstalled_ || signalPipe[0] >= 0)
        return;
    // Without the pipe no handler is installed and the signals keep their former effect.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
    signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        // Takes up to 16 waiting bytes at once, so several signals in a row become one request.
        // Any left over wake the notifier again, and requestQuit() returns at once when quitting
        // is under way.
        char bytes[16];
        [[maybe_unused]] const ssize_t count = ::read(signalPipe[0], bytes, sizeof bytes);
        try {
            // Nobody can be asked: the hook runs, and the process ends whatever it answers.
            requestQuit(false);
        } catch (...) {
        }
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal resume where possible instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm);
    ::sigaction(SIGINT, &action, &previousInt);
    signalsInstalled_ = true;
}

// An exception counts as a failed save. An empty hook would throw and end up there too, so callers
// check first that one is set.
bool KestruneApp::runSaveEdits()
{
    try {
        return router_->saveEdits();
    } catch (...) {
        return false;
    }
}

bool KestruneApp::requestQuit(bool canAsk)
{
    if (quitting_)
        return true;
    // At most one alert is up. A repeated request from the user brings it forward and leaves the
    // decision to it.
    if (quitAlert_) {
        if (!canAsk) {
            // A signal while the user is being asked: nobody waits for the answer any more.
            quitAlert_->deleteLater();
            quitAlert_ = nullptr;
            quit();
            return true;
        }
        quitAlert_->raise();
        return false;
    }
    // Read from left to right: no hook means nothing to save, a successful save may quit, and a
    // failed one still quits when nobody can be asked. What remains is a failed save with a user
    // to ask.
    if (!router_->saveEdits || runSaveEdits() || !canAsk) {
        quit();
        return true;
    }
    showQuitAlert();
    return false;
}

void KestruneApp::commitData(QSessionManager& manager)
{
    if (!router_->saveEdits || runSaveEdits())
        return;
    if (!manager.allowsInteraction()) {
        // Nobody can be asked: the session ends and the unsaved changes with it.
        return;
    }
    // Gives up the right to interact and calls off the logout; the application's own alert then
    // asks in its own time.
    manager.release();
    manager.cancel();
    showQuitAlert();
}

void KestruneApp::applicationStateChanged(Qt::ApplicationState state)
{
    // True only for the step out of the active state: active to inactive saves, inactive to hidden
    // does not save again.
    const bool left = lastState_ == Qt::ApplicationActive && state != Qt::ApplicationActive;
    lastState_ = state;
    if (left && router_->saveEdits && !quitting_)
        runSaveEdits();
}

void KestruneApp::showQuitAlert()
{
    if (quitAlert_)
        return;
    auto* alert = new QMessageBox(mainWindow_.get());
    // The alert deletes itself once closed, so the members that refer to alerts are QPointers.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName(QStringLiteral("quitAlert"));
    alert->setIcon(QMessageBox::Critical);
    alert->setWindowTitle(AppInfo::displayName());
    alert->setText(tr("Your last changes are not saved"));
    alert->setInformativeText(tr("Free up some disk space and try again, or quit and lose them."));
    QPushButton* cancel = alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    QPushButton* quitAnyway = alert->addButton(tr("Quit Anyway"), QMessageBox::DestructiveRole);
    quitAnyway->setObjectName(QStringLiteral("quitAnyway"));
    cancel->setObjectName(QStringLiteral("cancel"));
    alert->setDefaultButton(cancel);
    // Escape or closing the box counts as Cancel, so losing the changes takes a click on the other
    // button.
    alert->setEscapeButton(cancel);
    alert->setWindowModality(Qt::WindowModal);
    QPointer<QPushButton> quitButton(quitAnyway);
    connect(alert, &QMessageBox::finished, this, [this, alert, quitButton] {
        const bool quitNow = quitButton && alert->clickedButton() == quitButton.data();
        if (quitAlert_ == alert)
            quitAlert_ = nullptr;
        if (quitNow) {
            try {
                quit();
            } catch (...) {
            }
        }
    });
    // Set before the alert opens, so a quit request that arrives from then on finds it and does
    // not build a second one.
    quitAlert_ = alert;
    alert->open();
    emit quitAlertShown(alert);
}

void KestruneApp::showMuteAlert()
{
    const QString title = tr("Kestrune is already running");
    const QString text = tr("Another Kestrune process has this library open but does not answer. Quit it, then "
                            "try again.");
    std::fprintf(stderr, "kestrune: %s. %s\n", qPrintable(title), qPrintable(text));
    // Has no parent, because no main window exists yet when the claim fails.
    auto* alert = new QMessageBox(QMessageBox::Warning, AppInfo::displayName(), title, QMessageBox::Ok);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName(QStringLiteral("muteAlert"));
    alert->setInformativeText(text);
    // However the alert is dismissed, the event loop ends and run() returns its code.
    connect(alert, &QMessageBox::finished, this, [this] {
        try {
            quit();
        } catch (...) {
        }
    });
    muteAlert_ = alert;
    alert->open();
}

void KestruneApp::quit()
{
    // Must come first: Qt 6 asks the windows to close when quitting, and eventFilter() would
    // refuse that while the flag is unset.
    quitting_ = true;
    // Null when the claim failed, since start() has not run then.
    if (settingsWindow_)
        settingsWindow_->close();
    if (quitHandler)
        quitHandler();
}

bool KestruneApp::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mainWindow_.get() && event->type() == QEvent::Close && !quitting_) {
        // Closing the main window asks to quit; the window stays while the answer is pending.
        event->ignore();
        try {
            requestQuit(true);
        } catch (...) {
        }
        // Swallows the event, so the window stays open. Once quitting_ is set, the close passes
        // through to the window.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kestrune
