#include "CliMain.h"

#include <QCoreApplication>

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "CliOptions.h"
#include "CliSetup.h"
#include "FileName.h"
#include "Settings.h"
#include "SignalStop.h"
#include "TerminalWindow.h"

namespace {

// Whole lines in one call each, so that lines of several programs writing
// to one pipe do not mix.
void WriteAll(int Fd, const QByteArray& Bytes) {
  for (qsizetype done = 0; done < Bytes.size();) {
    const ssize_t n = ::write(Fd, Bytes.constData() + done, size_t(Bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed pipe: SIGPIPE stops the run
    done += n;
  }
}

void WriteError(const QString& Text) { WriteAll(STDERR_FILENO, EncodeFileName(Text)); }

// A pipe whose reader has gone reports an error on its write end at once,
// before anything is written into it.
bool OutputGone() {
  pollfd out = {STDOUT_FILENO, 0, 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR);
}

int TerminalColumns() {
  winsize size = {};
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

}  // namespace

int TonkelterCliMain(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Tonkelter"));
  QCoreApplication::setOrganizationName(QStringLiteral("Orvendel"));

  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments.append(DecodeFileName(QByteArray(argv[i])));
  TCliOptions options;
  const TCliParse parse = ParseCliArguments(arguments, options);
  switch (parse.Action) {
    case TCliAction::Help: WriteAll(STDOUT_FILENO, CliHelpText().toUtf8()); return 0;
    case TCliAction::Version: WriteAll(STDOUT_FILENO, CliVersionText().toUtf8()); return 0;
    case TCliAction::Error:
      WriteError(CliProgramName + QStringLiteral(": ") + parse.Error + u'\n' + CliUsageHint() + u'\n');
      return 2;
    case TCliAction::Run: break;
  }

  QString error;
  TSettings saved;
  if (options.UseSettings && !ReadWindowSettings(saved, error)) {
    WriteError(CliProgramName + QStringLiteral(": ") + error + u'\n');
    return 2;
  }
  TCliSetup setup;
  if (!PrepareCliSetup(options, options.UseSettings ? &saved : nullptr, setup, error)) {
    WriteError(CliProgramName + QStringLiteral(": ") + error + u'\n');
    return 2;
  }

  // A reader that has gone (a closed pipe) stops the run as well.
  TSignalStop stopSignals({SIGINT, SIGTERM, SIGHUP, SIGPIPE});
  TTerminalWindow window(
      setup, [](const QByteArray& bytes) { WriteAll(STDOUT_FILENO, bytes); },
      [](const QByteArray& bytes) { WriteAll(STDERR_FILENO, bytes); }, ::isatty(STDERR_FILENO) == 1,
      [&stopSignals] {
        const int signal = stopSignals.Take();
        return signal ? signal : OutputGone() ? SIGPIPE : 0;
      },
      TerminalColumns);
  TConversionRun run(window);
  window.Attach(&run);
  run.Execute();
  return window.ExitStatus();
}
