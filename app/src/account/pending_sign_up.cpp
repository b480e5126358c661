#include "account/pending_sign_up.h"

#include <utility>

namespace kavrel::app {

PendingSignUp::PendingSignUp() {
  expiry_.setSingleShot(true);
  QObject::connect(&expiry_, &QTimer::timeout, [this] { drop(); });
}

void PendingSignUp::hold(const QString& email, const QString& password, const QString& stageName, int lifetimeMs) {
  typed_ = Typed{email, password, stageName};
  expiry_.start(lifetimeMs);
}

void PendingSignUp::extend(const QString& email, int lifetimeMs) {
  if (typed_ && typed_->email == email) expiry_.start(lifetimeMs);
}

std::optional<PendingSignUp::Typed> PendingSignUp::take(const QString& email) {
  std::optional<Typed> taken;
  if (typed_ && typed_->email == email) taken = std::move(typed_);
  drop();
  return taken;
}

void PendingSignUp::drop() {
  typed_.reset();
  expiry_.stop();
}

}  // namespace kavrel::app
