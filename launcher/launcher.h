#pragma once
// The steps of the launcher's entry function. GUI thread only.

#include <QString>
#include <QStringList>

class LauncherWindow;
class UpdaterWrapper;

// Creates the wait window (which starts the installer) and shows it as a
// frameless, fixed-size dialog on top of other windows. The caller owns it.
LauncherWindow *showWaitWindow(UpdaterWrapper &wrapper);

// Starts the program detached with the arguments, each passed on as it
// stands, in the current directory; then sleeps one second. A relative
// program path, a bare name included, is taken from the current directory.
// Whether the program could be started is not looked at.
void startApplication(const QString &program, const QStringList &arguments);
