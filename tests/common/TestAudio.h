#pragma once

#include <QString>

// Seconds of a two-tone signal written by libsndfile in Format (an SF_FORMAT
// value: WAV, AIFF, FLAC, Ogg Vorbis, AU ...). False when it cannot be written.
bool WriteAudio(const QString& Path, int Format, double Seconds, int Rate = 44100, int Channels = 2);
