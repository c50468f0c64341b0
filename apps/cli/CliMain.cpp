#include "cli/CliMain.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "cli/CliOptions.h"
#include "cli/CliSetup.h"
#include "cli/SignalStop.h"
#include "cli/TerminalWindow.h"
#include "platform/FileName.h"
#include "platform/FileSystem.h"
#include "settings/Settings.h"

namespace {

// Standard output was closed when the program started (/dev/null stands
// in for it); writing to it is then an error.
bool OutputClosed = false;
// The first error writing standard output. A reader that has gone (EPIPE)
// is none: its SIGPIPE stops the run.
int OutputError = 0;

// Whole lines in one call each, so that lines of several programs writing
// to one pipe do not mix. 0, or the error that ended the write.
int WriteAll(int Fd, const QByteArray& Bytes) {
  for (qsizetype done = 0; done < Bytes.size();) {
    const ssize_t n = ::write(Fd, Bytes.constData() + done, size_t(Bytes.size() - done));
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor that whoever started this program left non-blocking.
      pollfd out = {Fd, POLLOUT, 0};
      if (::poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return n < 0 ? errno : EIO;
  }
  return 0;
}

void WriteOut(const QByteArray& Bytes) {
  // Nothing after an error: the lines that followed would leave a gap.
  if (OutputError) return;
  if (OutputClosed) {
    OutputError = EBADF;
    return;
  }
  const int error = WriteAll(STDOUT_FILENO, Bytes);
  if (error != 0 && error != EPIPE) OutputError = error;
}

void WriteError(const QString& Text) { WriteAll(STDERR_FILENO, EncodeFileName(Text)); }

// A closed descriptor 0, 1 or 2 gets /dev/null before anything else is
// opened: the event loop's own descriptor would take 1, and the lines would
// go into it.
void OpenClosedStandardFiles() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
    if (fd == STDOUT_FILENO) OutputClosed = true;
  }
}

// Status, and at least 1 when standard output could not be written, as
// GNU tools do.
int WithOutputError(int Status) {
  if (!OutputError) return Status;
  WriteError(CliProgramName + QStringLiteral(": Standardausgabe: ") + SystemErrorText(OutputError) +
             u'\n');
  return std::max(Status, 1);
}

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
  OpenClosedStandardFiles();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Tonkelter"));
  QCoreApplication::setOrganizationName(QStringLiteral("Orvendel"));

  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments.append(DecodeFileName(QByteArray(argv[i])));
  TCliOptions options;
  const TCliParse parse = ParseCliArguments(arguments, options);
  switch (parse.Action) {
    case TCliAction::Help: WriteOut(CliHelpText().toUtf8()); return WithOutputError(0);
    case TCliAction::Version: WriteOut(CliVersionText().toUtf8()); return WithOutputError(0);
    case TCliAction::Error:
      WriteError(CliProgramName + QStringLiteral(": ") + parse.Error + u'\n' + CliUsageHint() +
                 u'\n');
      return 2;
    case TCliAction::Run: break;
  }

  TSettings saved;
  if (options.UseSettings) {
    TResult<TSettings> read = ReadWindowSettings();
    if (!read) {
      WriteError(CliProgramName + QStringLiteral(": ") + read.Error() + u'\n');
      return 2;
    }
    saved = std::move(*read);
  }
  const TResult<TCliSetup> prepared =
      PrepareCliSetup(options, options.UseSettings ? &saved : nullptr);
  if (!prepared) {
    WriteError(CliProgramName + QStringLiteral(": ") + prepared.Error() + u'\n');
    return 2;
  }
  const TCliSetup& setup = *prepared;

  // A reader that has gone (a closed pipe) stops the run as well.
  TSignalStop stopSignals({SIGINT, SIGTERM, SIGHUP, SIGPIPE});
  TTerminalWindow window(
      setup, WriteOut, [](const QByteArray& bytes) { WriteAll(STDERR_FILENO, bytes); },
      ::isatty(STDERR_FILENO) == 1,
      [&stopSignals] {
        const int signal = stopSignals.Take();
        return signal ? signal : OutputGone() ? SIGPIPE : 0;
      },
      TerminalColumns);
  TConversionRun run(window, window, window);
  window.Attach(&run);
  run.Execute();
  // A signal, or a reader that went while the last line was written, after
  // the run's last look.
  window.ProcessPendingEvents();
  return WithOutputError(window.ExitStatus());
}
