#pragma once
// The account and DJ-profile overlay of the workspace: the signed-in account with its actions
// (refresh, re-verify, setup wizard, sign out), the sign-in fields when needed, the stage name
// and the booth audio routing; "Save DJ Profile" completes onboarding. It covers the window with
// a 65 % black scrim and redraws on every controller notification.

#include <QWidget>

namespace kavrel::app {
class KavrelController;
}

class QLabel;
class QLineEdit;

namespace kavrel::widgets {

class AccountButton;

class OnboardingProfileDialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCardMaxWidth = 590;
  static constexpr int kCardMaxHeight = 780;

  explicit OnboardingProfileDialog(app::KavrelController& controller, QWidget* parent = nullptr);

  bool usePassword() const { return usePassword_; }
  bool reverifyOpen() const { return reverifyOpen_; }
  QWidget* card() const { return card_; }
  // The sign-in action of the account card.
  void handleEmailSignInAction();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  void refresh();
  void placeCard();
  void toggleReverify();

  app::KavrelController& controller_;
  bool usePassword_ = false;
  bool reverifyOpen_ = false;
  QWidget* card_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* accountCard_ = nullptr;
  QLabel* accountLine_ = nullptr;
  AccountButton* modeToggle_ = nullptr;
  QLabel* notice_ = nullptr;
  QWidget* accountActions_ = nullptr;
  AccountButton* refreshBtn_ = nullptr;
  AccountButton* reverifyBtn_ = nullptr;
  AccountButton* wizardBtn_ = nullptr;
  AccountButton* signOutBtn_ = nullptr;
  QLineEdit* emailField_ = nullptr;
  QLineEdit* passwordField_ = nullptr;
  QLineEdit* codeField_ = nullptr;
  AccountButton* submitBtn_ = nullptr;
  AccountButton* resendBtn_ = nullptr;
  QLineEdit* stageField_ = nullptr;
  QLabel* noticeEcho_ = nullptr;
  AccountButton* chips_[3] = {nullptr, nullptr, nullptr};
  AccountButton* saveBtn_ = nullptr;
};

}  // namespace kavrel::widgets
