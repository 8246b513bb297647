// The program entry: one process per library, then the application with its main window.
#include "Platform/ThreadPool.hpp"
#include "UI/App/KestruneApp.hpp"

#include <QApplication>

#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    // LibRaw runs its demosaicing through OpenMP, whose idle threads spin after each parallel
    // region and then compete with our own pool. The policy is read when the runtime loads, so
    // it has to be in the environment before the process starts: set it and start again.
    if (!std::getenv("OMP_WAIT_POLICY")) {
        ::setenv("OMP_WAIT_POLICY", "passive", 1);
        ::execv("/proc/self/exe", argv);
        // If that fails we simply run with the default policy.
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrune");
    QApplication::setOrganizationName("Kestrune");
    int result = 0;
    {
        kestrune::KestruneApp kestrune(kestrune::KestruneApp::filesOfArguments(QApplication::arguments().mid(1)));
        result = kestrune.run();
    }
    // Background work finishes before static objects go away.
    kestrune::ThreadPool::shared().shutdown();
    return result;
}
