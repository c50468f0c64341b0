/*
 * Pins down how TResult behaves: it holds a value or the reason there is none, and TResult<void>
 * holds only success or a reason. Two small functions, one calling the other, show how a reason is
 * passed up. The remaining tests cover texts as values, changing and moving the value, and the
 * conversions that must not compile.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include <memory>
#include <type_traits>

#include "base/Result.h"

namespace {

TResult<int> Half(int Number) {
  // Compares with 0, not 1, since -3 % 2 is -1 in C++.
  if (Number % 2 != 0) return TError{QStringLiteral("%1 ist ungerade").arg(Number)};
  return Number / 2;
}

TResult<void> Even(int Number) {
  // The two results differ in type, so the reason is taken out and wrapped in a new TError.
  if (const TResult<int> half = Half(Number); !half) return TError{half.Error()};
  return {};
}

TEST(Result, AValueOrTheReasonThereIsNone) {
  const struct {
    int Number;
    bool Ok;
    int Value;
    const char* Error;
  } cases[] = {
      {4, true, 2, ""},
      {0, true, 0, ""},
      {7, false, 0, "7 ist ungerade"},
      {-3, false, 0, "-3 ist ungerade"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Number);
    const TResult<int> half = Half(c.Number);
    EXPECT_EQ(half.Ok(), c.Ok);
    EXPECT_EQ(bool(half), c.Ok);
    // Error() may be called on a success too and is empty then; Value() is read only after a
    // success.
    EXPECT_EQ(half.Error(), QString::fromUtf8(c.Error));
    if (c.Ok) {
      EXPECT_EQ(half.Value(), c.Value);
      EXPECT_EQ(*half, c.Value);
    }
    // The reason passes on unchanged.
    const TResult<void> even = Even(c.Number);
    EXPECT_EQ(even.Ok(), c.Ok);
    EXPECT_EQ(even.Error(), QString::fromUtf8(c.Error));
  }
}

TEST(Result, ATextValueIsNoError) {
  // Even an empty text is a value: only TError makes a failure.
  const TResult<QString> empty = QString();
  EXPECT_TRUE(empty.Ok());
  EXPECT_TRUE(empty->isEmpty());
  const TResult<QString> text = QStringLiteral("Titel");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, QStringLiteral("Titel"));
  EXPECT_EQ(text.Error(), QString());
  const TResult<QString> failed = TError{QStringLiteral("Titel")};
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.Error(), QStringLiteral("Titel"));
}

TEST(Result, DoneUnlessToldWhyNot) {
  const TResult<void> done;
  EXPECT_TRUE(done.Ok());
  EXPECT_TRUE(done.Error().isEmpty());
  const TResult<void> failed = TError{QStringLiteral("die Datei ist schreibgeschützt")};
  EXPECT_FALSE(failed.Ok());
  EXPECT_FALSE(bool(failed));
  EXPECT_EQ(failed.Error(), QStringLiteral("die Datei ist schreibgeschützt"));
}

TEST(Result, TheValueCanBeChangedAndMovedOut) {
  TResult<QStringList> lines = QStringList{QStringLiteral("a")};
  lines->append(QStringLiteral("b"));
  (*lines).append(QStringLiteral("c"));
  lines.Value().append(QStringLiteral("d"));
  EXPECT_EQ(lines->join(QString()), QStringLiteral("abcd"));

  TResult<std::unique_ptr<int>> owned = std::make_unique<int>(5);
  ASSERT_TRUE(owned);
  // The move is needed: a unique_ptr cannot be copied out. After it, owned no longer holds the
  // pointer.
  const std::unique_ptr<int> taken = std::move(owned).Value();
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 5);
}

// Neither a value nor a reason can be taken for a verdict by accident.
static_assert(!std::is_convertible_v<TResult<int>, bool>);
// Tests such as if and ASSERT_TRUE still work, because they convert explicitly.
static_assert(!std::is_convertible_v<TResult<void>, bool>);
// A bare text must be wrapped in TError to become a reason.
static_assert(!std::is_constructible_v<TResult<int>, QString>);

}  // namespace
