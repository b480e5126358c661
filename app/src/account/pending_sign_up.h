#pragma once
// The password and stage name typed at sign-up, held in memory until a code of the address is
// typed. A code only confirms the address and opens a session; the app then sets them with that
// session. Never written anywhere, and never dropped on a timer: a code typed at any time in the
// same run sets them. Dropped once taken, at sign-out, at a sign-up of another address, with a
// session of another address, and at quit.

#include <QString>

#include <optional>

namespace kavrel::app {

class PendingSignUp {
 public:
  struct Typed {
    QString email;
    QString password;
    QString stageName;
  };

  PendingSignUp() = default;
  PendingSignUp(const PendingSignUp&) = delete;
  PendingSignUp& operator=(const PendingSignUp&) = delete;

  // Holds what a sign-up of `email` (trimmed, lower case) typed, in place of what was held.
  void hold(const QString& email, const QString& password, const QString& stageName);
  // What a sign-up of `email` typed, dropped here; none when another address signed up or none did.
  std::optional<Typed> take(const QString& email);
  // Drops what is held unless it was typed for `email`.
  void dropUnlessFor(const QString& email);
  void drop();

 private:
  std::optional<Typed> typed_;
};

}  // namespace kavrel::app
