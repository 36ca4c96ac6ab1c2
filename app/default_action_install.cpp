/*
 * Installs silently and returns that result, or runs the window under the application object and
 * then takes the exit code from the form.
 */
#include "app/Unit1.h"
#include "app/default_action.h"
#include "app/install_sequence.h"
#include "platform/win32/ui/application.h"

namespace app {

ExitCode RunDefaultAction(const Options& options, RunLog& log) {
    if (options.silent) return InstallSilently(options.downgrade, log);
    ui::Application application;
    TForm1 form(log);
    form.Create();
    application.Run(form);
    return form.Outcome();
}

Run DefaultRun() { return Run::Install; }

}  // namespace app
