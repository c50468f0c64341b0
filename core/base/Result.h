#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>

// Why something could not be done: a short German text, as the program
// shows it. Any TResult takes it as its failure:
//   return TError{QStringLiteral("keine Audiodatei")};
struct TError {
  QString Text;
};

// A value or the reason there is none. A call that can fail returns one:
// no out-parameter for the error, no empty text that means success.
//
//   const TResult<TLoudness> loudness = MeasureLoudness(path);
//   if (!loudness) return Note(loudness.Error());
//   Use(loudness->TrackGain());
//
// Nothing throws: the value of a failure is a programming error.
template <typename T>
class [[nodiscard]] TResult {
 public:
  TResult(const T& Value) : FValue(Value) {}
  TResult(T&& Value) : FValue(std::move(Value)) {}
  TResult(TError Error) : FError(std::move(Error.Text)) {}

  bool Ok() const { return FValue.has_value(); }
  explicit operator bool() const { return Ok(); }
  // Empty when Ok.
  const QString& Error() const { return FError; }

  const T& Value() const& {
    Q_ASSERT(Ok());
    return *FValue;
  }
  T& Value() & {
    Q_ASSERT(Ok());
    return *FValue;
  }
  T&& Value() && {
    Q_ASSERT(Ok());
    return std::move(*FValue);
  }
  const T& operator*() const& { return Value(); }
  T& operator*() & { return Value(); }
  T&& operator*() && { return std::move(*this).Value(); }
  const T* operator->() const { return &Value(); }
  T* operator->() { return &Value(); }

 private:
  std::optional<T> FValue;
  QString FError;
};

// Done, or the reason it was not. Default-constructed it is done.
template <>
class [[nodiscard]] TResult<void> {
 public:
  TResult() = default;
  TResult(TError Error) : FError(std::move(Error.Text)), FOk(false) {}

  bool Ok() const { return FOk; }
  explicit operator bool() const { return Ok(); }
  // Empty when Ok.
  const QString& Error() const { return FError; }

 private:
  QString FError;
  bool FOk = true;
};
