/*
 * Turns the states, counts and times of a run into short texts. StateWord holds the German
 * vocabulary from which StateText, SummaryText and ShortfallText build, so a word changed there
 * changes in all three. EndWord keeps a separate English set for the command line. Nothing is
 * stored between calls: each text comes from the arguments alone.
 */
#include "run/RunTexts.h"

#include <QStringList>

#include <utility>

#include "support/StringUtils.h"

QString StateWord(TFileState State, bool DryRun) {
  // Without a default branch, compilers can warn when a new state is not handled here; the return
  // below serves values outside the enumeration.
  switch (State) {
    case TFileState::Waiting: return QStringLiteral("wartend");
    case TFileState::Running: return QStringLiteral("läuft");
    case TFileState::Converted: return QStringLiteral("konvertiert");
    case TFileState::Skipped: return QStringLiteral("übersprungen");
    case TFileState::Failed: return QStringLiteral("fehlgeschlagen");
    case TFileState::Stopped: return QStringLiteral("angehalten");
    case TFileState::NotStarted: return QStringLiteral("nicht begonnen");
    case TFileState::UpToDate: return QStringLiteral("aktuell");
    case TFileState::Planned: return QStringLiteral("wird konvertiert");
    case TFileState::Removed:
      return DryRun ? QStringLiteral("zu entfernen") : QStringLiteral("entfernt");
  }
  return QString();
}

QString StateText(const TRunFile& File) {
  const QString word = StateWord(File.State);
  switch (File.State) {
    // Only "%1" is a placeholder, the last percent sign is plain text: 42 gives "läuft 42 %".
    case TFileState::Running: return word + QStringLiteral(" %1 %").arg(File.Percent);
    case TFileState::Skipped:
    case TFileState::Failed:
    case TFileState::Planned:
    case TFileState::Removed:
      return File.Reason.isEmpty() ? word : word + QStringLiteral(": ") + File.Reason;
    // A Reason set in one of these states is not shown in the row.
    case TFileState::Waiting:
    case TFileState::Converted:
    case TFileState::Stopped:
    case TFileState::NotStarted:
    case TFileState::UpToDate: break;
  }
  return word;
}

QString EndWord(TFileState State, bool DryRun) {
  switch (State) {
    case TFileState::Converted: return QStringLiteral("converted");
    case TFileState::UpToDate: return QStringLiteral("current");
    case TFileState::Planned: return QStringLiteral("convert");
    case TFileState::Removed: return DryRun ? QStringLiteral("remove") : QStringLiteral("removed");
    case TFileState::Skipped: return QStringLiteral("skipped");
    case TFileState::Failed: return QStringLiteral("failed");
    // Both count as stopped on the command line, whether or not the encoder had begun.
    case TFileState::Stopped:
    case TFileState::NotStarted: return QStringLiteral("stopped");
    // An empty word tells the caller that the file has not ended yet.
    case TFileState::Waiting:
    case TFileState::Running: break;
  }
  return QString();
}

QString NotBegunReason() { return QStringLiteral("wegen Stopp nicht begonnen"); }

QString EndReason(const TRunFile& File) {
  // A reason the file already carries takes precedence over the standard one.
  if (File.State == TFileState::NotStarted && File.Reason.isEmpty()) return NotBegunReason();
  return File.Reason;
}

QString SummaryText(const TRunSummary& Summary, bool SourceMissing) {
  const QString files = QStringLiteral(" Datei(en) konvertiert");
  // The trial run is tested first because Complete() looks only at Converted and Listed, and also
  // holds for an empty list. An ordinary run with 5 listed, 3 converted, 1 skipped and 1 failed
  // gives " 3 von 5 Datei(en) konvertiert, 1 übersprungen, 1 fehlgeschlagen".
  QString text =
      Summary.DryRun ? QStringLiteral(" Probelauf: %1 von %2 Datei(en) zu konvertieren")
                           .arg(Summary.Planned)
                           .arg(Summary.Listed)
      : Summary.Complete()
          ? u' ' + QString::number(Summary.Listed) + files
          : QStringLiteral(" %1 von %2").arg(Summary.Converted).arg(Summary.Listed) + files;
  // The order here is the order in the text. Removed files are not among the listed ones, so the
  // parts can add up to more than Listed.
  const std::pair<int, TFileState> parts[] = {
      {Summary.UpToDate, TFileState::UpToDate},     {Summary.Skipped, TFileState::Skipped},
      {Summary.Failed, TFileState::Failed},         {Summary.Stopped, TFileState::Stopped},
      {Summary.NotStarted, TFileState::NotStarted}, {Summary.Removed, TFileState::Removed}};
  for (const auto& [count, state] : parts)
    if (count > 0) text += QStringLiteral(", %1 ").arg(count) + StateWord(state, Summary.DryRun);
  if (SourceMissing) text += QStringLiteral(", Quell-Verzeichnis fehlt");
  return text;
}

QString ShortfallText(int Failed, int Skipped, int Stopped, int NotStarted) {
  QStringList parts;
  // Failures come first here, while SummaryText puts skips before them. Counts of 1, 0, 2 and 0
  // give "1 fehlgeschlagen, 2 angehalten"; when all are 0 the text is empty.
  const std::pair<int, TFileState> ends[] = {{Failed, TFileState::Failed},
                                             {Skipped, TFileState::Skipped},
                                             {Stopped, TFileState::Stopped},
                                             {NotStarted, TFileState::NotStarted}};
  for (const auto& [count, state] : ends)
    if (count > 0) parts.append(QStringLiteral("%1 ").arg(count) + StateWord(state));
  return parts.join(QStringLiteral(", "));
}

QString RunProgressText(int Done, int Listed, double SecondsLeft) {
  const QString text = QStringLiteral("%1 / %2").arg(Done).arg(Listed);
  // A negative time means unknown; 0 is a known time and is still shown.
  if (SecondsLeft < 0) return text;
  return text + QStringLiteral(" · noch ") + ClockText(SecondsLeft);
}

QString ProgressLineText(int Done, int Listed, double Share, double SecondsLeft,
                         const QString& Name) {
  QString text = QStringLiteral("%1 von %2").arg(Done).arg(Listed);
  // The share is cut, not rounded: 0.999 shows 99 %, so 100 % appears only once the share reaches
  // 1. A share of exactly 0 is left out.
  if (Share > 0) text += QStringLiteral(", %1 %").arg(int(Share * 100));
  if (SecondsLeft >= 0) text += QStringLiteral(", noch ") + ClockText(SecondsLeft);
  // The name is appended rather than passed through arg(), so a "%1" in a file name stays as it
  // is.
  if (!Name.isEmpty()) text += QStringLiteral(": ") + Name;
  return text;
}
