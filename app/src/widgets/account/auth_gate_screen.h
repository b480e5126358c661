#pragma once
// The sign-in screen: the full window while the account gate is shut (nobody signed in). Three
// tabs (sign in with a password, create an account, sign in with a mailed 6-digit code); every
// action is a controller operation, and the screen redraws on every controller notification.
// Wide layout (at least 860 × 540): a product column beside the card; otherwise the card alone,
// at most 460 wide and 20 narrower than the screen. The card's top stays where the tallest tab
// would be centred: changing tabs or showing a notice grows or shrinks it at the bottom only, so
// the tabs never move under the pointer.

#include <QPointer>
#include <QWidget>

namespace kavrel::app {
class KavrelController;
}

class QLabel;
class QLineEdit;
class QBoxLayout;

namespace kavrel::widgets {

class AccountButton;

class AuthGateScreen : public QWidget {
  Q_OBJECT
 public:
  enum class Tab { signIn, createAccount, emailCode };
  static constexpr int kWideMinWidth = 860;
  static constexpr int kWideMinHeight = 540;

  explicit AuthGateScreen(app::KavrelController& controller, QWidget* parent = nullptr);

  Tab tab() const { return tab_; }
  void selectTab(Tab tab);
  // What the DJ has typed and chosen, for a screen that replaces this one to carry on with: the
  // tab and the address (never the password or the code).
  struct Draft {
    Tab tab = Tab::signIn;
    QString email;
  };
  Draft draft() const;
  void restore(const Draft& draft);
  bool wideLayout() const { return wide_; }
  bool obscurePassword() const { return obscurePassword_; }
  // The primary action of the selected tab.
  void submit();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  void refresh();
  void applyLayout();
  void placeCard();
  // The card's height on its tallest tab at `width`, without the status notice.
  int steadyCardHeight(int width) const;
  QWidget* makeMarkRow(QWidget* parent);
  void emailEntered();

  app::KavrelController& controller_;
  Tab tab_ = Tab::signIn;
  bool obscurePassword_ = true;
  bool wide_ = false;
  bool submitting_ = false;
  int tallestHeading_ = 0;
  QWidget* leftColumn_ = nullptr;
  QWidget* card_ = nullptr;
  QWidget* cardMarkRow_ = nullptr;
  QLabel* heading_ = nullptr;
  AccountButton* tabs_[3] = {nullptr, nullptr, nullptr};
  QWidget* stageBlock_ = nullptr;
  QLabel* emailLabel_ = nullptr;
  QLineEdit* emailField_ = nullptr;
  QLineEdit* stageField_ = nullptr;
  QWidget* passwordBlock_ = nullptr;
  QLabel* passwordLabel_ = nullptr;
  AccountButton* forgot_ = nullptr;
  QLineEdit* passwordField_ = nullptr;
  AccountButton* eye_ = nullptr;
  QWidget* codeBlock_ = nullptr;
  QLineEdit* codeField_ = nullptr;
  QLabel* notice_ = nullptr;
  AccountButton* primary_ = nullptr;
  AccountButton* resend_ = nullptr;
  QBoxLayout* rowLayout_ = nullptr;
};

}  // namespace kavrel::widgets
