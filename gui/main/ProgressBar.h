#pragma once

#include <QProgressBar>

// A progress bar that draws its text beside the bar in the window's text
// colour: drawn on the bar, as the platform style does it, the text would
// straddle the bar's two colours and be half unreadable.
class TProgressBar : public QProgressBar {
  Q_OBJECT
 public:
  explicit TProgressBar(QWidget* Parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Where the bar and the text are drawn, in the widget's coordinates.
  QRect BarRect() const;
  QRect TextRect() const;

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  int TextWidth() const;
};
