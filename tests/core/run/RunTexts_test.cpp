#include "run/RunTexts.h"

#include <gtest/gtest.h>

namespace {

TEST(RunTexts, EveryStateReadsAsTheListShowsIt) {
  const struct {
    TFileState State;
    int Percent;
    const char* Reason;
    const char* Word;
    const char* Text;
  } cases[] = {
      {TFileState::Waiting, 0, "", "wartend", "wartend"},
      {TFileState::Running, 42, "", "läuft", "läuft 42 %"},
      {TFileState::Converted, 97, "", "konvertiert", "konvertiert"},
      {TFileState::Skipped, 0, "keine Audiodatei", "übersprungen",
       "übersprungen: keine Audiodatei"},
      {TFileState::Skipped, 0, "", "übersprungen", "übersprungen"},
      {TFileState::Failed, 30, "Lame endete mit dem Fehlercode 2", "fehlgeschlagen",
       "fehlgeschlagen: Lame endete mit dem Fehlercode 2"},
      {TFileState::Failed, 0, "Lame konnte nicht gestartet werden (Fehler $00000002)",
       "fehlgeschlagen", "fehlgeschlagen: Lame konnte nicht gestartet werden (Fehler $00000002)"},
      // A stop's reason and a mirror's "aktuell" are not repeated.
      {TFileState::Stopped, 12, "durch Stopp beendet", "angehalten", "angehalten"},
      {TFileState::NotStarted, 0, "", "nicht begonnen", "nicht begonnen"},
      {TFileState::UpToDate, 0, "aktuell", "aktuell", "aktuell"},
      {TFileState::Planned, 0, "neu", "wird konvertiert", "wird konvertiert: neu"},
      {TFileState::Removed, 0, "die Quelle /m/a.wav fehlt", "entfernt",
       "entfernt: die Quelle /m/a.wav fehlt"},
  };
  for (const auto& c : cases) {
    TRunFile file;
    file.State = c.State;
    file.Percent = c.Percent;
    file.Reason = QString::fromUtf8(c.Reason);
    EXPECT_EQ(StateWord(c.State), QString::fromUtf8(c.Word)) << c.Word;
    EXPECT_EQ(StateText(file), QString::fromUtf8(c.Text)) << c.Text;
  }
  EXPECT_EQ(StateWord(TFileState::Removed, true), QStringLiteral("zu entfernen"));
  EXPECT_EQ(StateWord(TFileState::Skipped, true), QStringLiteral("übersprungen"));
}

TEST(RunTexts, TheCommandLinesWordsAndReasons) {
  const struct {
    TFileState State;
    const char* Word;
    const char* DryRunWord;
  } words[] = {{TFileState::Converted, "converted", "converted"},
               {TFileState::Skipped, "skipped", "skipped"},
               {TFileState::Failed, "failed", "failed"},
               {TFileState::Stopped, "stopped", "stopped"},
               {TFileState::NotStarted, "stopped", "stopped"},
               {TFileState::Waiting, "", ""},
               {TFileState::Running, "", ""},
               {TFileState::UpToDate, "current", "current"},
               {TFileState::Planned, "convert", "convert"},
               {TFileState::Removed, "removed", "remove"}};
  for (const auto& w : words) {
    EXPECT_EQ(EndWord(w.State), QLatin1String(w.Word));
    EXPECT_EQ(EndWord(w.State, true), QLatin1String(w.DryRunWord));
  }
  TRunFile notBegun;
  notBegun.State = TFileState::NotStarted;
  EXPECT_EQ(EndReason(notBegun), QStringLiteral("wegen Stopp nicht begonnen"));
  EXPECT_EQ(NotBegunReason(), QStringLiteral("wegen Stopp nicht begonnen"));
  notBegun.Reason = QStringLiteral("anders");
  EXPECT_EQ(EndReason(notBegun), QStringLiteral("anders"));
  TRunFile failed;
  failed.State = TFileState::Failed;
  EXPECT_EQ(EndReason(failed), QString());
}

TEST(RunTexts, TheSummaryText) {
  using S = TRunSummary;
  const struct {
    S Summary;
    bool SourceMissing;
    const char* Text;
  } cases[] = {
      {{3, 3, 0, 0, 0, 0}, false, " 3 Datei(en) konvertiert"},
      {{0, 0, 0, 0, 0, 0}, false, " 0 Datei(en) konvertiert"},
      {{6, 3, 0, 1, 0, 2},
       false,
       " 3 von 6 Datei(en) konvertiert, 1 fehlgeschlagen, 2 nicht begonnen"},
      {{5, 0, 1, 2, 1, 1},
       false,
       " 0 von 5 Datei(en) konvertiert, 1 übersprungen, 2 fehlgeschlagen, 1 angehalten, 1 nicht begonnen"},
      {{0, 0, 0, 0, 0, 0}, true, " 0 Datei(en) konvertiert, Quell-Verzeichnis fehlt"},
      // A mirror's: up to date and removed counted on their own.
      {{10, 0, 0, 0, 0, 0, 10, 0}, false, " 0 von 10 Datei(en) konvertiert, 10 aktuell"},
      {{10, 2, 1, 0, 0, 0, 7, 3},
       false,
       " 2 von 10 Datei(en) konvertiert, 7 aktuell, 1 übersprungen, 3 entfernt"},
      {{2, 2, 0, 0, 0, 0, 0, 1}, false, " 2 Datei(en) konvertiert, 1 entfernt"},
      {{4, 0, 1, 0, 0, 0, 1, 2, 2, true},
       false,
       " Probelauf: 2 von 4 Datei(en) zu konvertieren, 1 aktuell, 1 übersprungen, 2 zu entfernen"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, true}, false, " Probelauf: 0 von 0 Datei(en) zu konvertieren"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SummaryText(c.Summary, c.SourceMissing), QString::fromUtf8(c.Text));
}

TEST(RunTexts, TheShortfallNamesOnlyWhatHappened) {
  const struct {
    int Failed, Skipped, Stopped, NotStarted;
    const char* Text;
  } cases[] = {
      {0, 0, 0, 0, ""},
      {1, 0, 0, 0, "1 fehlgeschlagen"},
      {0, 2, 1, 0, "2 übersprungen, 1 angehalten"},
      {1, 0, 1, 2, "1 fehlgeschlagen, 1 angehalten, 2 nicht begonnen"},
      {3, 1, 2, 4, "3 fehlgeschlagen, 1 übersprungen, 2 angehalten, 4 nicht begonnen"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShortfallText(c.Failed, c.Skipped, c.Stopped, c.NotStarted),
              QString::fromUtf8(c.Text));
}

TEST(RunTexts, TheProgressBarsCountAndTimeLeft) {
  const struct {
    int Done, Listed;
    double Left;
    const char* Text;
  } cases[] = {
      {0, 0, -1, "0 / 0"},
      {1, 3, -1, "1 / 3"},
      {2, 12, 83, "2 / 12 · noch 1:23"},
      {2, 12, 0, "2 / 12 · noch 0:00"},
      {1, 3, 59.6, "1 / 3 · noch 1:00"},
      {5, 7, 3723, "5 / 7 · noch 1:02:03"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RunProgressText(c.Done, c.Listed, c.Left), QString::fromUtf8(c.Text));
}

TEST(RunTexts, TheTerminalsProgressLine) {
  const struct {
    int Done, Listed;
    double Share, Left;
    const char* Name;
    const char* Text;
  } cases[] = {
      {3, 30, 0.125, 95, "Lied.wav", "3 von 30, 12 %, noch 1:35: Lied.wav"},
      {0, 2, 0, -1, "", "0 von 2"},
      {1, 2, 0.5, 3725, "x", "1 von 2, 50 %, noch 1:02:05: x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProgressLineText(c.Done, c.Listed, c.Share, c.Left, QString::fromUtf8(c.Name)),
              QString::fromUtf8(c.Text));
}

}  // namespace
