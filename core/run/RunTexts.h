#pragma once

#include <QString>

#include "run/RunBoundary.h"

// The run's own words, the same in the run list, the end report, the
// status bar and on the terminal.

// What became of a file: "wartend", "läuft", "konvertiert",
// "übersprungen", "fehlgeschlagen", "angehalten", "nicht begonnen",
// "aktuell", "wird konvertiert", "entfernt" ("zu entfernen" in a trial run).
QString StateWord(TFileState State, bool DryRun = false);
// A file's state as its row tells it: the word, with the encoder's share
// while it runs, and with the reason of a skip, a failure, a mirror's plan
// or removal.
QString StateText(const TRunFile& File);
// The command line's word of a file that has ended: converted, skipped,
// failed or stopped (not begun because of a stop counts as stopped), a
// mirror's current, removed, and in its trial run convert and remove;
// empty while it has not.
QString EndWord(TFileState State, bool DryRun = false);
// Why a file was not begun: "wegen Stopp nicht begonnen".
QString NotBegunReason();
// The reason as the command line's lines give it; a file not begun gets one too.
QString EndReason(const TRunFile& File);

// The message panel's text at the end of a run: " N Datei(en) konvertiert"
// when every listed file was converted, else how many of how many and what
// became of the rest; a mirror's trial run tells what a pass would do.
QString SummaryText(const TRunSummary& Summary, bool SourceMissing = false);
// The ends that are no conversion, as the run list's title counts them:
// "1 fehlgeschlagen, 2 übersprungen, 1 angehalten, 3 nicht begonnen",
// those that did not happen left out.
QString ShortfallText(int Failed, int Skipped, int Stopped, int NotStarted);

// The progress bar's text: files done of listed, and the time left once it
// is known (SecondsLeft not below 0).
QString RunProgressText(int Done, int Listed, double SecondsLeft);
// The terminal's progress line before it is cut to the terminal: files
// done of listed, the share by length, the time left, the current file.
QString ProgressLineText(int Done, int Listed, double Share, double SecondsLeft,
                         const QString& Name);
