/*
 * Holds one sign-up at most, matched by exact comparison, so callers must pass the address in the
 * same normalised form.
 */
#include "account/pending_sign_up.h"

#include <utility>

namespace kavrel::app {

void PendingSignUp::hold(const QString& email, const QString& password, const QString& stageName) {
  typed_ = Typed{email, password, stageName};
}

std::optional<PendingSignUp::Typed> PendingSignUp::take(const QString& email) {
  std::optional<Typed> taken;
  if (typed_ && typed_->email == email) taken = std::move(typed_);
  // Moving from an optional leaves it engaged, so a match needs this reset too.
  drop();
  return taken;
}

void PendingSignUp::dropUnlessFor(const QString& email) {
  if (typed_ && typed_->email != email) drop();
}

void PendingSignUp::drop() { typed_.reset(); }

}  // namespace kavrel::app
