#pragma once
// The password and stage name typed at sign-up, held in memory while the code mailed for the
// sign-up can be typed. A code only confirms the address and opens a session; the app then sets
// them with that session. Never written anywhere: dropped once taken, at sign-out, at quit, and
// when the code has expired.

#include <QString>
#include <QTimer>

#include <optional>

namespace kavrel::app {

class PendingSignUp {
 public:
  struct Typed {
    QString email;
    QString password;
    QString stageName;
  };

  PendingSignUp();
  PendingSignUp(const PendingSignUp&) = delete;
  PendingSignUp& operator=(const PendingSignUp&) = delete;

  // Holds what a sign-up of `email` (trimmed, lower case) typed for `lifetimeMs`.
  void hold(const QString& email, const QString& password, const QString& stageName, int lifetimeMs);
  // A new code was mailed to `email`: what its sign-up typed lives as long as that code.
  void extend(const QString& email, int lifetimeMs);
  // What a sign-up of `email` typed, dropped here; none when another address signed up or none did.
  std::optional<Typed> take(const QString& email);
  void drop();
  bool holds() const { return typed_.has_value(); }

 private:
  std::optional<Typed> typed_;
  QTimer expiry_;
};

}  // namespace kavrel::app
