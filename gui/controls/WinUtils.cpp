#include "controls/WinUtils.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QProxyStyle>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

const QString LineBreak = QStringLiteral("\r\n");

// Left, Top, Width and Height of a control as the placement rules see them:
// a window with its frame, a child in its parent's client coordinates.
QRect OuterRect(const QWidget& W) { return W.isWindow() ? W.frameGeometry() : W.geometry(); }

// Centres its form on the work area of the active monitor each time the form
// is shown, until an explicit placement removes it.
class TCentreOnShow : public QObject {
 public:
  TCentreOnShow(const TScreen& Screen, QWidget& Form) : QObject(&Form), FScreen(&Screen) {
    setObjectName(QStringLiteral("tk_centre_on_show"));
    Form.installEventFilter(this);
  }

  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Show && Watched == parent())
      CentreFormAt(*FScreen, *static_cast<QWidget*>(Watched), ActiveMonitorPoint());
    return false;
  }

 private:
  const TScreen* FScreen;
};

TCentreOnShow* CentringOf(QWidget& Form) {
  return Form.findChild<TCentreOnShow*>(QStringLiteral("tk_centre_on_show"),
                                        Qt::FindDirectChildrenOnly);
}

}  // namespace

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const std::int64_t Product = std::int64_t(a) * b;
  const bool Negative = (Product < 0) != (c < 0);
  const std::uint64_t Num = Product < 0 ? std::uint64_t(-Product) : std::uint64_t(Product);
  const std::uint64_t Den = c < 0 ? std::uint64_t(-std::int64_t(c)) : std::uint64_t(c);
  const std::uint64_t Quotient = (Num + Den / 2) / Den;
  // Like the Windows original: a result that does not fit gives -1.
  if (Quotient > std::uint64_t(std::numeric_limits<int>::max()) + (Negative ? 1u : 0u)) return -1;
  return Negative ? int(-std::int64_t(Quotient)) : int(Quotient);
}

int Scaled(int Value, int PixelDensity) { return MulDiv(Value, PixelDensity, 96); }

void FitIntoWorkArea(const TScreen& screen, int& X, int& Y, int Width, int Height) {
  const QRect R = screen.WorkAreaAt(QPoint(X, Y));
  // In 64 bits, so that a point near the ends of int cannot overflow; the
  // result lies on the work area. QRect's right() and bottom() lie on the
  // area; these lie just outside.
  const std::int64_t Right = std::int64_t(R.x()) + R.width();
  const std::int64_t Bottom = std::int64_t(R.y()) + R.height();
  std::int64_t FitX = X, FitY = Y;
  if (FitX + Width > Right) FitX = Right - Width - 20;
  if (FitX < R.x()) FitX = R.x() + 20;
  if (FitY + Height > Bottom) FitY = Bottom - Height - 30;
  if (FitY < R.y()) FitY = R.y() + 20;
  X = int(FitX);
  Y = int(FitY);
}

void FitFormIntoWorkArea(const TScreen& screen, QWidget& Form) {
  const QRect Outer = OuterRect(Form);
  int X = Outer.x();
  int Y = Outer.y();
  FitIntoWorkArea(screen, X, Y, Outer.width(), Outer.height());
  Form.move(X, Y);
}

void FitUnseenFormIntoWorkArea(const TScreen& screen, QWidget& Form) {
  const QRect Outer = OuterRect(Form);
  if (!screen.WorkAreaAt(Outer.center()).intersects(Outer)) FitFormIntoWorkArea(screen, Form);
}

void PlaceForm(const TScreen& screen, QWidget& Form, TPoint Pos, bool Above) {
  if (Pos.x() < 0 && Pos.y() < 0) {
    if (!CentringOf(Form)) new TCentreOnShow(screen, Form);
    return;
  }
  delete CentringOf(Form);
  const QRect Outer = OuterRect(Form);
  int X = Pos.x() < 0 ? Outer.x() : Pos.x();
  int Y = Pos.y() < 0 ? Outer.y() : Pos.y();
  if (Above) Y -= Outer.height();
  FitIntoWorkArea(screen, X, Y, Outer.width(), Outer.height());
  Form.move(X, Y);
}

bool IsPlacedCentred(const QWidget& Form) {
  return CentringOf(const_cast<QWidget&>(Form)) != nullptr;
}

void CentreFormAt(const TScreen& screen, QWidget& Form, QPoint MonitorPoint) {
  const QRect R = screen.WorkAreaAt(MonitorPoint);
  const QRect Outer = OuterRect(Form);
  Form.move(R.x() + (R.width() - Outer.width()) / 2, R.y() + (R.height() - Outer.height()) / 2);
}

void CentreFormOver(const TScreen& screen, QWidget& Form, const QWidget* Owner) {
  if (!Owner || !Owner->isVisible()) {
    CentreFormAt(screen, Form, ActiveMonitorPoint());
    return;
  }
  const QRect Outer = OuterRect(Form);
  const QPoint Centre = OuterRect(*Owner).center();
  int X = Centre.x() - Outer.width() / 2;
  int Y = Centre.y() - Outer.height() / 2;
  FitIntoWorkArea(screen, X, Y, Outer.width(), Outer.height());
  Form.move(X, Y);
}

QPoint ActiveMonitorPoint() {
  if (const QWidget* Active = QApplication::activeWindow()) return Active->frameGeometry().center();
  if (const QScreen* Primary = QGuiApplication::primaryScreen())
    return Primary->geometry().center();
  return QPoint(0, 0);
}

TPoint PointBesideControl(const QWidget& Control, TPoint Offset) {
  const QRect Outer = OuterRect(Control);
  QPoint P(Outer.x() + Outer.width(), Outer.y());
  if (!Control.isWindow() && Control.parentWidget()) P = Control.parentWidget()->mapToGlobal(P);
  return P + Offset;
}

int MultiLineTextWidth(const QString& Text, const QFontMetrics& Canvas) {
  int Widest = 0;
  for (const QString& Line : Text.split(LineBreak))
    Widest = qMax(Widest, Canvas.horizontalAdvance(Line));
  return Widest;
}

int LineCount(const QString& Text) { return 1 + int(Text.count(LineBreak)); }

QIcon ThemeIcon(const char* Name, QStyle::StandardPixmap Fallback, const QWidget* Owner) {
  const QStyle* style = Owner ? Owner->style() : QApplication::style();
  return QIcon::fromTheme(QString::fromLatin1(Name), style->standardIcon(Fallback));
}

namespace {

const char* const ArrowHidden = "tkComboArrowHidden";
const char* const ArrowTextRoom = "tkComboTextRoom";

// Draws a combo box as its widget asks: with its arrow hidden, the edit
// field taking the whole inside; or with the arrow narrowed so that the
// edit field holds TextRoom pixels. Every other widget is drawn as the base
// style draws it.
class TComboArrowStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  static bool Hidden(const QWidget* Widget) {
    return Widget && Widget->property(ArrowHidden).toBool();
  }
  static int TextRoom(const QWidget* Widget) {
    return Widget ? Widget->property(ArrowTextRoom).toInt() : 0;
  }

  void drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option,
                          QPainter* Painter, const QWidget* Widget) const override {
    if (Control == CC_ComboBox && Hidden(Widget)) {
      if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(Option)) {
        QStyleOptionComboBox copy(*combo);
        copy.subControls &= ~SC_ComboBoxArrow;
        QProxyStyle::drawComplexControl(Control, &copy, Painter, Widget);
        return;
      }
    }
    QProxyStyle::drawComplexControl(Control, Option, Painter, Widget);
  }

  QRect subControlRect(ComplexControl Control, const QStyleOptionComplex* Option, SubControl Sub,
                       const QWidget* Widget) const override {
    const QRect base = QProxyStyle::subControlRect(Control, Option, Sub, Widget);
    if (Control != CC_ComboBox || (Sub != SC_ComboBoxArrow && Sub != SC_ComboBoxEditField))
      return base;
    if (Hidden(Widget)) {
      if (Sub == SC_ComboBoxArrow) return QRect();
      const int frame = pixelMetric(PM_ComboBoxFrameWidth, Option, Widget);
      return Option->rect.adjusted(frame, frame, -frame, -frame);
    }
    const int room = TextRoom(Widget);
    if (room <= 0) return base;
    const QRect field = QProxyStyle::subControlRect(Control, Option, SC_ComboBoxEditField, Widget);
    const QRect arrow = QProxyStyle::subControlRect(Control, Option, SC_ComboBoxArrow, Widget);
    const int missing = room - field.width();
    if (missing <= 0 || arrow.isEmpty()) return base;
    // Taken from the arrow, which keeps two thirds of its width at least.
    const int taken = std::min(missing, arrow.width() / 3);
    if (Sub == SC_ComboBoxEditField) return base.adjusted(0, 0, taken, 0);
    return base.adjusted(taken, 0, 0, 0);
  }

  SubControl hitTestComplexControl(ComplexControl Control, const QStyleOptionComplex* Option,
                                   const QPoint& Pos, const QWidget* Widget) const override {
    const SubControl hit = QProxyStyle::hitTestComplexControl(Control, Option, Pos, Widget);
    if (Control == CC_ComboBox && hit == SC_ComboBoxArrow && Hidden(Widget))
      return SC_ComboBoxEditField;
    return hit;
  }
};

// The combo box's look follows its properties; once they changed it lays
// out its edit field again.
void SetComboArrow(QComboBox& Combo, const char* Property, const QVariant& Value) {
  if (!dynamic_cast<TComboArrowStyle*>(Combo.style())) {
    auto* style = new TComboArrowStyle();
    style->setParent(&Combo);
    Combo.setStyle(style);
  }
  Combo.setProperty(Property, Value);
  QEvent change(QEvent::StyleChange);
  QCoreApplication::sendEvent(&Combo, &change);
  Combo.update();
}

}  // namespace

void ShowComboArrow(QComboBox& Combo, bool Shown) { SetComboArrow(Combo, ArrowHidden, !Shown); }

void NarrowComboArrow(QComboBox& Combo, int TextRoom) {
  SetComboArrow(Combo, ArrowTextRoom, TextRoom);
}
