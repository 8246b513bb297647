// The application: the open-files router, start-up with the catalog problem screen giving way,
// quitting through the save-edits hook and its alert (Ctrl+Q, closing the window, signals,
// deactivation), and one process per library with real `kestrune` processes.
#include "UI/App/KestruneApp.hpp"

#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "Library/Catalog.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "UI/App/OpenRouter.hpp"
#include "UI/App/SingleInstance.hpp"
#include "UI/CatalogProblemView.hpp"
#include "UI/MainWindow.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <fstream>

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

using Files = OpenRouter::Files;

// Both handlers append to the same vector, so the two calls counted at the end show that the
// second handler replaced the first. Had both stayed installed, "/d.jpg" would have brought the
// count to three.
TEST(OpenRouterTests, FilesWaitUntilAHandlerTakesThemAllOnceInOrder)
{
    OpenRouter router;
    std::vector<Files> calls;
    router.open({"/a.jpg", "/b.cube"});
    // An empty list leaves the waiting files as they are: two files, then none, then one make
    // three pending in the order of arrival.
    router.open({});
    router.open({"/c.jpg"});
    EXPECT_EQ(router.pending, (Files{"/a.jpg", "/b.cube", "/c.jpg"}));
    router.installHandler([&](const Files& files) { calls.push_back(files); });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Files{"/a.jpg", "/b.cube", "/c.jpg"}));
    EXPECT_TRUE(router.pending.empty());
    router.installHandler([&](const Files& files) { calls.push_back(files); });
    EXPECT_EQ(calls.size(), 1u); // nothing pending: no call
    router.open({"/d.jpg"});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (Files{"/d.jpg"}));
}

TEST(KestruneAppArguments, FilesBecomeAbsolutePaths)
{
    const QString here = QDir::currentPath();
    // Five arguments give three files: a relative name is joined to the current folder, the option
    // and the empty string are dropped, and the file URL loses its scheme and has %20 decoded to a
    // space.
    EXPECT_EQ(KestruneApp::filesOfArguments({"a.jpg", "--verbose", "/x/b.cube", "file:///x/c%20d.png", ""}),
              (QStringList{here + "/a.jpg", "/x/b.cube", "/x/c d.png"}));
}

// Each test gets its own temporary folder and its own router. The app is a local of the test body,
// so it is destroyed before the router, the counter and the folder it uses.
class KestruneAppTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Only the path is set here; the folder is not created, which lets a test put something
        // else in its place before the app starts.
        root = fs::path(folder.path().toStdString()) / "Library";
    }

    // Claims the library before starting and expects the claim to return no value, since nothing
    // else may hold the folder at that point. An earlier app on the same root must be gone before
    // this is called again.
    std::unique_ptr<KestruneApp> startApp(const QStringList& files = {})
    {
        auto app = std::make_unique<KestruneApp>(files, root, &router);
        // Quitting only counts here, so the test process survives it and can check how often it
        // happened.
        app->quitHandler = [this] { ++quits; };
        EXPECT_EQ(app->claimLibrary(), std::nullopt);
        app->start();
        return app;
    }

    // A photo open in the editor with a change the catalog cannot store while it is locked.
    void openEditedPhoto(KestruneApp& app)
    {
        // Needs an app whose catalog has opened, because the container is null otherwise.
        CatalogContext* context = app.catalog()->container();
        auto* photo = context->insert(new Photo(Uuid::random(), "a.jpg", "public.jpeg", false, 1,
                                                QDateTime::currentDateTimeUtc(), "a.jpg"));
        photo->setRelativePath(QStringLiteral("a.jpg"));
        // The photo is stored before the edit begins, so the exposure change is what remains to be
        // saved once the catalog is locked. Call this before lockCatalog(), or this save would
        // meet the lock too.
        context->save();
        app.model()->openEditor(photo, context);
        app.model()->session()->apply("Exposure", [](EditRecipe& r) { r.exposure = 1; });
        // What the main view installs: save the open edit, then the catalog.
        router.saveEdits = [&app] {
            // The lambda captures the app by reference, so the hook must not run after that app is
            // destroyed. A failed session save returns false at once; a context without changes
            // counts as saved and is not written.
            ++hookCalls;
            AppModel* model = app.model();
            if (model->session() && !model->session()->saveNow())
                return false;
            CatalogContext* c = app.catalog()->container();
            return !c->hasChanges() || model->save(*c);
        };
    }

    void lockCatalog()
    {
        sqlite3_open((root / "Catalog.store").c_str(), &db);
        // A second connection takes SQLite's write lock at once instead of at its first write.
        // Until the rollback, the app can still read the catalog but its writes fail as busy.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }

    void unlockCatalog()
    {
        // A null handle means no lock is held, so this may be called for tests that never locked
        // the catalog, and twice for those that did.
        if (!db)
            return;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        db = nullptr;
    }

    // Runs after the test body has ended, also when an ASSERT cut it short, so the lock never
    // outlasts its test.
    void TearDown() override { unlockCatalog(); }

    // Static because the hook captures the app and not the fixture. The count therefore carries
    // over from test to test, and a test that reads it must set it to zero first.
    static inline int hookCalls = 0;
    QTemporaryDir folder;
    fs::path root;
    OpenRouter router;
    int quits = 0;
    sqlite3* db = nullptr;
};

TEST_F(KestruneAppTests, TheProblemScreenGivesWayAndPendingFilesFollowOnce)
{
    // The library folder is a file: the catalog cannot open.
    fs::create_directories(root.parent_path());
    // A regular file at the library path keeps the catalog from opening, which leaves the
    // container null and brings up the problem screen.
    std::ofstream(root) << "not a folder";
    auto app = startApp({"/p/one.jpg", "/p/two.cube"});
    ASSERT_FALSE(app->catalog()->container());
    EXPECT_TRUE(qobject_cast<CatalogProblemView*>(app->mainWindow()->centralWidget()));
    EXPECT_EQ(app->mainWindow()->windowTitle(), "Kestrune");
    // With no main view there is no handler yet, so the files given at launch stay in the router.
    EXPECT_EQ(router.pending, (Files{"/p/one.jpg", "/p/two.cube"}));

    // Quitting from the problem screen is immediate.
    EXPECT_TRUE(app->requestQuit(true));
    EXPECT_EQ(quits, 1);

    // With the obstacle gone, opening the same catalog object again is enough to swap the window's
    // content; the app is not restarted.
    fs::remove(root);
    app->catalog()->open();
    ASSERT_TRUE(app->catalog()->container());
    QWidget* content = app->mainWindow()->centralWidget();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->objectName(), "mainView");
    std::vector<Files> calls;
    // The files outlast the change of screens: a handler installed now gets both in a single call.
    router.installHandler([&](const Files& files) { calls.push_back(files); });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Files{"/p/one.jpg", "/p/two.cube"}));
}

TEST_F(KestruneAppTests, QuittingWithoutHookOrWithASuccessfulSaveNeedsNoAlert)
{
    auto app = startApp();
    QList<QMessageBox*> alerts;
    QObject::connect(app.get(), &KestruneApp::quitAlertShown, [&](QMessageBox* box) { alerts << box; });
    EXPECT_TRUE(app->requestQuit(true));
    EXPECT_EQ(quits, 1);
    // The first app must be destroyed before the next is made. In a plain assignment startApp()
    // would run first, while the old app still held the library, and its claim would fail.
    app.reset();
    app = startApp();
    router.saveEdits = [] { return true; };
    QAction* quit = app->mainWindow()->findChild<QAction*>("quit");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->shortcut(), QKeySequence("Ctrl+Q"));
    quit->trigger();
    // The counter belongs to the fixture, so it goes on from the first app's quit: one and one
    // make two.
    EXPECT_EQ(quits, 2);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(KestruneAppTests, AFailedSaveAsksCancelKeepsTheEditorAndQuitAnywayQuits)
{
    auto app = startApp();
    openEditedPhoto(*app);
    // A QPointer turns null when the box is deleted, so the checks after Cancel cannot touch a
    // dead alert.
    QPointer<QMessageBox> shown;
    QObject::connect(app.get(), &KestruneApp::quitAlertShown, [&](QMessageBox* box) { shown = box; });
    // Locked only now, because opening the photo saves the catalog itself.
    lockCatalog();
    app->mainWindow()->show();
    // Closing the window asks to quit; the window stays while the alert is up.
    EXPECT_FALSE(app->mainWindow()->close());
    ASSERT_TRUE(shown);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(shown->icon(), QMessageBox::Critical);
    EXPECT_EQ(shown->text(), "Your last changes are not saved");
    EXPECT_EQ(shown->informativeText(), "Free up some disk space and try again, or quit and lose them.");
    EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
    ASSERT_EQ(shown->buttons().size(), 2);
    auto* cancel = shown->findChild<QPushButton*>("cancel");
    auto* quitAnyway = shown->findChild<QPushButton*>("quitAnyway");
    ASSERT_TRUE(cancel && quitAnyway);
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(quitAnyway->text(), "Quit Anyway");
    // Enter and Escape both lead to Cancel, so losing the edit takes a deliberate choice of the
    // other button.
    EXPECT_EQ(shown->defaultButton(), cancel);
    EXPECT_EQ(shown->escapeButton(), cancel);
    EXPECT_EQ(shown->buttonRole(quitAnyway), QMessageBox::DestructiveRole);

    cancel->click();
    EXPECT_EQ(quits, 0);
    // Cancel must leave the session open, since it holds the only copy of the unsaved change.
    EXPECT_TRUE(app->model()->session());
    EXPECT_TRUE(app->model()->editingID());
    EXPECT_FALSE(app->quitAlert());
    EXPECT_TRUE(app->mainWindow()->isVisible());

    app->requestQuit(true); // Ctrl+Q the same way
    ASSERT_TRUE(shown);
    // The catalog is still locked, so this quit goes through although the save failed again.
    shown->findChild<QPushButton*>("quitAnyway")->click();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(app->isQuitting());
}

TEST_F(KestruneAppTests, SignalsAndDeactivationRunTheHookWithoutAlert)
{
    auto app = startApp();
    openEditedPhoto(*app);
    int alerts = 0;
    QObject::connect(app.get(), &KestruneApp::quitAlertShown, [&](QMessageBox*) { ++alerts; });
    lockCatalog();

    // Tests that ran earlier in this process may have raised the static count.
    hookCalls = 0;
    app->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(hookCalls, 1);
    app->applicationStateChanged(Qt::ApplicationHidden); // still not active: nothing new
    EXPECT_EQ(hookCalls, 1);
    // Becoming active does not run the hook: the total of two at the end is one call for the
    // deactivation and one for the signal.
    app->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(alerts, 0);
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(app->model()->alert()); // the failed save's own alert stands
    EXPECT_EQ(app->model()->alert()->title, "This edit could not be saved");

    // Shown first, so that finding it hidden after the quit proves something.
    app->settingsWindow()->show();
    // Must come before the raise, because the default action of SIGTERM would end the test
    // process.
    app->installSignalHandlers();
    ::raise(SIGTERM);
    // The quit arrives through the event loop, not inside raise(), hence the wait. It comes
    // without a question even though the save fails.
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 2000));
    EXPECT_EQ(hookCalls, 2);
    EXPECT_EQ(alerts, 0);
    EXPECT_TRUE(app->settingsWindow()->isHidden());
}

// MARK: Two processes on one library

class TwoProcessTests : public KestruneAppTests {
protected:
    void SetUp() override
    {
        KestruneAppTests::SetUp();
        binary = QCoreApplication::applicationDirPath() + "/kestrune";
        // The skip leaves SetUp at once, and the test body does not run.
        if (!QFileInfo(binary).isExecutable())
            GTEST_SKIP() << "kestrune is not built next to the tests";
        fs::create_directories(root);
        // A settings folder of this test's own, naming the library.
        const fs::path config = fs::path(folder.path().toStdString()) / "config";
        fs::create_directories(config / "Kestrune");
        std::ofstream(config / "Kestrune" / "Kestrune.conf") << "[General]\nlibraryPath=" << root.string() << "\n";
        environment = QProcessEnvironment::systemEnvironment();
        environment.remove("XCTestConfigurationFilePath");
        // Sends the child's settings lookup to this test's folder, so the user's own settings stay
        // out of the test.
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(config.string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // Lets idle OpenMP threads sleep instead of spinning, which matters with several processes
        // running side by side.
        environment.insert("OMP_WAIT_POLICY", "passive");
    }

    void start(QProcess& process, const QStringList& arguments)
    {
        process.setProcessEnvironment(environment);
        // Relative arguments resolve against this folder, so "b.jpg" must arrive as the temporary
        // folder's b.jpg.
        process.setWorkingDirectory(folder.path());
        process.start(binary, arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    QString binary;
    QProcessEnvironment environment;
};

TEST_F(TwoProcessTests, ASecondLaunchForwardsItsFilesAndExits)
{
    auto app = startApp();
    ASSERT_TRUE(app->instance());
    app->mainWindow()->hide();
    // The main view has installed its handler; this one records what reaches the router.
    std::vector<Files> opened;
    router.handler = [&](const Files& files) { opened.push_back(files); };
    QProcess second;
    start(second, {"b.jpg", "/x/a.cube", "c.png"});
    // qWaitFor keeps this process's event loop running so that the app here can answer;
    // QProcess::waitForFinished would block it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    const fs::path here = folder.path().toStdString();
    // The child may exit before its request has been handled here, so the files get a wait of
    // their own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 2000));
    EXPECT_EQ(opened, (std::vector<Files>{{here / "b.jpg", "/x/a.cube", here / "c.png"}}));
    EXPECT_TRUE(app->mainWindow()->isVisible()); // the request brings the window forward
    router.handler = [&](const Files& files) { opened.push_back(files); };

    // No files: the window comes forward and nothing is handed over.
    QProcess third;
    start(third, {});
    EXPECT_TRUE(QTest::qWaitFor([&] { return third.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(third.exitCode(), 0);
    // Still the one call from the second launch: a launch without files does not reach the
    // handler.
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(router.pending.empty());
}

TEST_F(TwoProcessTests, AKilledHoldersLockIsTakenOver)
{
    QProcess holder;
    start(holder, {});
    const QString name = SingleInstance::serverName(root);
    // It answers once it has taken the library and opened its catalog.
    EXPECT_TRUE(QTest::qWaitFor([&] { return SingleInstance::forward(name, {}, 200); }, 10000));
    EXPECT_TRUE(fs::exists(root / SingleInstance::lockFileName));
    SingleInstance blocked(root);
    EXPECT_EQ(blocked.claim({}, 3000), SingleInstance::Claim::forwarded);

    // A kill gives the holder no chance to clean up, so its lock file stays behind. The next claim
    // must succeed in spite of that file.
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(5000));
    EXPECT_TRUE(fs::exists(root / SingleInstance::lockFileName));
    SingleInstance taker(root);
    EXPECT_EQ(taker.claim({}, 3000), SingleInstance::Claim::holder);
    QStringList got;
    QObject::connect(&taker, &SingleInstance::received, [&](const QStringList& files) { got = files; });
    QProcess later;
    // The taker is a bare SingleInstance without an app, so the files show up in its signal and
    // not in the router.
    start(later, {"/y/z.jpg"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return later.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_EQ(got, QStringList{"/y/z.jpg"});
}

TEST_F(TwoProcessTests, AMuteHolderGivesTheErrorAndTheCatalogStaysClosed)
{
    QLockFile lock(QString::fromStdString((root / SingleInstance::lockFileName).string()));
    // The lock belongs to this living process, so it cannot pass for one left by a dead holder.
    ASSERT_TRUE(lock.tryLock(0)); // held, but nobody listens
    QProcess second;
    start(second, {"/x/a.jpg"});
    QByteArray errors;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Each read returns only what has arrived since the last, so the pieces are joined
            // before the search.
            errors += second.readAllStandardError();
            return errors.contains("Kestrune is already running");
        },
        10000));
    EXPECT_TRUE(errors.contains("Another Kestrune process has this library open but does not answer. Quit it, "
                                "then try again."));
    EXPECT_FALSE(fs::exists(root / "Catalog.store"));
    EXPECT_EQ(second.state(), QProcess::Running); // the error waits for the user
    // Sends SIGTERM. A normal exit with code 1 shows that the process ended by itself and was not
    // cut down by the signal.
    second.terminate();
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_FALSE(fs::exists(root / "Catalog.store"));
}

} // namespace
