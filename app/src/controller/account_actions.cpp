// The account members of the controller: sign-in by code or password, sign-up, password reset,
// session refresh and sign-out against the account backend, and the stored session. A sign-up's
// password and stage name are set only with the session a code opens for its address.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QStringList>
#include <QTimer>

#include "account/account_http.h"
#include "account/account_session_storage.h"
#include "controller/kavrel_controller.h"
#include "state/stores/json_text.h"

namespace kavrel::app {

namespace {

const QString kHttpStatusKey = QStringLiteral("_httpStatus");
const QString kStageNameSetting = QStringLiteral("app.stageName");
const QString kFirstRunSetting = QStringLiteral("app.firstRun.completed");
const QString kAccessToken = QStringLiteral("access_token");
const QString kRefreshToken = QStringLiteral("refresh_token");

// A reply without the status key reads as 0 and so fails, like any status outside 200 to 299; a
// redirect such as 302 is a failure here too.
bool succeeded(const QVariantMap& reply) {
  const int status = reply.value(kHttpStatusKey).toInt();
  return status >= 200 && status <= 299;
}

// A 2xx status alone does not mean a session: a sign-up can succeed while the address still waits
// for confirmation, and its reply then carries no token.
bool hasAccessToken(const QVariantMap& reply) { return succeeded(reply) && reply.contains(kAccessToken); }

// Turns a JSON value of any shape into text that can be shown: objects and lists become compact
// JSON, an invalid variant becomes the word null, and the rest use Qt's own conversion.
QString asText(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
      return QString::fromUtf8(encodeJsonCompact(value));
    case QMetaType::UnknownType:
      return QStringLiteral("null");
    default:
      return value.toString();
  }
}

// The first key present wins, in the order the caller lists them, whatever its value. With the
// keys error_description, msg, error and a reply holding msg and error, the msg text is returned.
// A present but empty value is returned as empty text, not replaced by the fallback.
QString errorText(const QVariantMap& reply, std::initializer_list<const char*> keys, const QString& fallback) {
  for (const char* key : keys) {
    const QString k = QString::fromLatin1(key);
    if (reply.contains(k)) return asText(reply.value(k));
  }
  return fallback;
}

// Keeps a missing key apart from an empty value, which lets a session refresh hold on to its old
// token when the reply brings no new one.
std::optional<QString> optionalText(const QVariantMap& reply, const QString& key) {
  if (!reply.contains(key)) return std::nullopt;
  return asText(reply.value(key));
}

// The path must bring its own leading slash. The base is trimmed and loses all its trailing
// slashes, so a base ending in "host//" joined with "/auth/v1/user" ends in "host/auth/v1/user".
QString joinUrl(const QString& base, const char* path) {
  QString b = base.trimmed();
  while (b.endsWith(QLatin1Char('/'))) b.chop(1);
  return b + QString::fromLatin1(path);
}

// A light check that catches unfinished input: any text with an @ passes, and the server decides
// about the rest. Callers trim and lower-case the address first.
bool validAddress(const QString& email) { return !email.isEmpty() && email.contains(QLatin1Char('@')); }

// Whether a session reply says its account has no password (`user.has_password` false). A
// backend that does not tell says nothing.
bool saysNoPassword(const QVariantMap& reply) {
  const QVariant user = reply.value(QStringLiteral("user"));
  if (user.typeId() != QMetaType::QVariantMap) return false;
  const QVariant has = user.toMap().value(QStringLiteral("has_password"));
  // The type is tested before the value because a missing or null field would also convert to
  // false, and the account would wrongly be reported as having no password.
  return has.typeId() == QMetaType::Bool && !has.toBool();
}

// Waits for a future that finishes on this thread, running the event loop meanwhile; rethrows
// its failure.
template <class T>
void awaitFuture(QFuture<T> future) {
  // A finished future skips the event loop. Otherwise other events, including a sign-out or
  // another sign-in, can run before this returns, so callers must check the session generation
  // again afterwards.
  if (!future.isFinished()) {
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    // Connected before the future is set, so that a future finishing right away cannot end before
    // anything listens for it.
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished()) loop.exec();
  }
  // Does not block at this point, since the future has finished; it is called because it rethrows
  // an exception stored in the future.
  future.waitForFinished();
}

// Runs `then` with the finished future, on the owner's thread, unless the owner is gone.
template <class T, class F>
void whenFinished(QObject* owner, const QFuture<T>& future, F then) {
  // The watcher is a child of the owner and the owner is also the connection's context, so
  // destroying the owner drops both the watcher and the pending call.
  auto* watcher = new QFutureWatcher<T>(owner);
  QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, then]() mutable {
    // Deletion is deferred because this runs inside the watcher's own signal, and the next line
    // still reads the future from it.
    watcher->deleteLater();
    then(watcher->future());
  });
  watcher->setFuture(future);
}

// Clears the busy flag and notifies when an operation ends by a throw.
template <class F>
auto guarded(bool& busy, const std::function<void()>& notify, F body) {
  try {
    return body();
  } catch (...) {
    // A throw skips endAccountRequest, so without this the flag would stay set after the failed
    // operation. The exception still reaches the caller.
    busy = false;
    notify();
    throw;
  }
}

}  // namespace

void KavrelController::setAccountNotice(const StatusNotice& notice) { setStatus(notice); }

// For input turned down before a request starts: the busy flag is not touched, and the false
// result lets a caller refuse and return in one statement.
bool KavrelController::refuseAccount(const QString& text) {
  setAccountNotice(StatusNotice{text, StatusKind::refusal});
  notifyListeners();
  return false;
}

// Must be paired with endAccountRequest on each normal way out; guarded covers the ways out by
// exception. The listeners are told once, after both the flag and the notice are set.
void KavrelController::beginAccountRequest(const QString& progress) {
  accountAuthBusy_ = true;
  setAccountNotice(StatusNotice{progress, StatusKind::progress});
  notifyListeners();
}

// Hands the result through so that it can close a return statement. The flag is cleared even after
// disposal, but listeners are then left alone.
bool KavrelController::endAccountRequest(bool result) {
  accountAuthBusy_ = false;
  if (!disposed_) notifyListeners();
  return result;
}

// Common end of a request that should open a session. The generation is checked first, so a reply
// that arrives after a sign-out or another sign-in neither opens a session nor replaces the newer
// notice.
bool KavrelController::finishSessionReply(const QVariantMap& reply, const QString& email, std::int64_t generation,
                                          const QString& fallbackError, const std::optional<QString>& preferredStageName) {
  if (accountMoved(generation)) return endAccountRequest(false);
  if (hasAccessToken(reply))
    return endAccountRequest(completeSupabaseSignIn(asText(reply.value(kAccessToken)), email, optionalText(reply, kRefreshToken),
                                                    preferredStageName, false, generation));
  setAccountNotice(
      StatusNotice{QStringLiteral("Sign-in failed: ") + errorText(reply, {"error_description", "msg", "error"}, fallbackError),
                   StatusKind::failure});
  return endAccountRequest(false);
}

// The key header goes with calls to the account backend. The code-sending call goes to the web
// service's own base address and is made without it.
QVariantMap KavrelController::postAccount(const QString& url, const QVariantMap& body, bool withKey) {
  QMap<QString, QString> headers;
  if (withKey) headers.insert(QStringLiteral("apikey"), accountConfig_.backendAnonKey);
  return postAccountJson(url, body, headers, {accountConfig_.connectTimeoutMs, accountConfig_.responseTimeoutMs});
}

bool KavrelController::requestAccountEmailCode(const QString& emailText) {
  const QString email = emailText.trimmed().toLower();
  if (!validAddress(email)) return refuseAccount(QStringLiteral("Enter a valid email address first."));
  // Taken before the request goes out. Signing in and signing out both raise the counter, so
  // comparing it after the wait shows whether this reply still belongs to the current session
  // state.
  const std::int64_t generation = accountSessionGeneration_;
  beginAccountRequest(QStringLiteral("Sending 6-digit code to ") + email + QStringLiteral("..."));
  return guarded(accountAuthBusy_, [this] { if (!disposed_) notifyListeners(); }, [&] {
    const QVariantMap reply = postAccount(joinUrl(accountConfig_.webServiceBaseUrl, "/api/auth/otp/send"),
                                          {{QStringLiteral("email"), email}, {QStringLiteral("intent"), QStringLiteral("signin")}},
                                          false);
    // A stale reply still has to clear the busy flag, but it must not mark a code as sent or write
    // a notice.
    if (accountMoved(generation)) return endAccountRequest(false);
    const QVariant ok = reply.value(QStringLiteral("ok"));
    // Both a 2xx status and a JSON boolean true are needed. A 200 reply with "ok": "true" as a
    // string counts as not sent.
    const bool sent = succeeded(reply) && ok.typeId() == QMetaType::Bool && ok.toBool();
    if (sent) {
      accountCodeSent_ = true;
      setAccountNotice(StatusNotice{
          QStringLiteral("Sent 6-digit sign-in code to ") + email + QStringLiteral(". Check your inbox."), StatusKind::result});
    } else {
      setAccountNotice(
          StatusNotice{errorText(reply, {"error"}, QStringLiteral("Could not send email code right now.")), StatusKind::failure});
    }
    return endAccountRequest(sent);
  });
}

// Exchanges the mailed code for a session, then applies what a sign-up of the same address left
// waiting, then completes the sign-in. That order matters, because completing the sign-in raises
// the generation that the earlier steps check against.
bool KavrelController::verifyAccountEmailCode(const QString& codeText, const QString& emailText) {
  const QString email = emailText.trimmed().toLower();
  const QString code = codeText.trimmed();
  // Checks only a minimum length: "12345" is refused here, while longer or non-digit codes go to
  // the server for judgement.
  if (email.isEmpty() || code.size() < 6)
    return refuseAccount(QStringLiteral("Enter both your email and the 6-digit verification code."));
  const std::int64_t generation = accountSessionGeneration_;
  beginAccountRequest(QStringLiteral("Verifying the 6-digit code for ") + email + QStringLiteral("..."));
  return guarded(accountAuthBusy_, [this] { if (!disposed_) notifyListeners(); }, [&] {
    const QString url = joinUrl(accountConfig_.backendBaseUrl, "/auth/v1/verify");
    // The same code is tried under two verification types, since the server files a code under the
    // type it was issued for and the user cannot tell which that is.
    auto attempt = [&](const char* type) {
      return postAccount(url, {{QStringLiteral("type"), QString::fromLatin1(type)}, {QStringLiteral("email"), email},
                               {QStringLiteral("token"), code}},
                         true);
    };
    QVariantMap reply = attempt("magiclink");
    // The second try replaces the first reply, so a failure notice quotes the second answer. It is
    // skipped when the session changed meanwhile, as its result would be thrown away.
    if (!hasAccessToken(reply) && !accountMoved(generation)) reply = attempt("email");
    const QString fallback = QStringLiteral("Invalid or expired code");
    // Takes the stale and the failed case together. The held sign-up values have not been taken
    // yet, so a mistyped code does not lose them and the user can try again.
    if (accountMoved(generation) || !hasAccessToken(reply)) return finishSessionReply(reply, email, generation, fallback);
    // The code confirmed the address and opened a session, nothing more: what this app's sign-up
    // of the address typed is set with that session, and nothing a sign-up typed is set otherwise.
    const std::optional<PendingSignUp::Typed> typed = accountSignUp_.take(email);
    // Stays empty when all the typed values took, or when none were waiting; otherwise it holds
    // the end of the sentence shown below.
    QString unset;
    if (typed) {
      // Runs before completeSupabaseSignIn so that the captured generation is still current, and
      // so that a stage name written to the profile can already be there when the sign-in reads
      // it.
      unset = setSignedUpValues(asText(reply.value(kAccessToken)), *typed, generation);
      // An empty result can also mean that the session changed midway, so the generation has to be
      // asked again before signing in.
      if (accountMoved(generation)) return endAccountRequest(false);
    }
    // The typed stage name is passed along as the preferred one, so the local setting receives it
    // even if writing it to the account profile failed.
    const bool saved =
        completeSupabaseSignIn(asText(reply.value(kAccessToken)), email, optionalText(reply, kRefreshToken),
                               typed && !typed->stageName.isEmpty() ? std::optional<QString>(typed->stageName) : std::nullopt,
                               false, generation);
    // Replaces the plain signed-in notice just set by completeSupabaseSignIn. When saving failed,
    // the storage failure notice is left standing instead.
    if (saved && !unset.isEmpty()) {
      // Signed in, with a part of the sign-up that did not take.
      setAccountNotice(
          StatusNotice{QStringLiteral("Signed in as ") + email + QStringLiteral(", but ") + unset, StatusKind::failure});
    } else if (saved && !typed && saysNoPassword(reply)) {
      // Nothing typed here waited to be set, and the account has none: the DJ learns it now, not
      // at the next sign-in with a password.
      setAccountNotice(StatusNotice{QStringLiteral("Signed in as ") + email +
                                        QStringLiteral(" with the e-mail code. This account has no password, so only "
                                                       "e-mail codes sign in to it."),
                                    StatusKind::result});
    }
    return endAccountRequest(saved);
  });
}

// Sends the password and the stage name as two independent requests with the new session's token.
// Returns empty text when both took or when the session changed, otherwise a sentence ending that
// follows "Signed in as ..., but ".
QString KavrelController::setSignedUpValues(const QString& accessToken, const PendingSignUp::Typed& typed,
                                            std::int64_t generation) {
  // The backend key names the application and the bearer token names the user; both calls below
  // carry both.
  const QMap<QString, QString> session{{QStringLiteral("apikey"), accountConfig_.backendAnonKey},
                                       {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + accessToken}};
  const AccountHttpTimeouts timeouts{accountConfig_.connectTimeoutMs, accountConfig_.responseTimeoutMs};
  const auto failure = [](const QVariantMap& reply, std::initializer_list<const char*> keys) {
    // If the reply has none of the given message keys, the text names the HTTP status, so the user
    // still sees some reason.
    return errorText(reply, keys, QStringLiteral("the account server answered %1").arg(reply.value(kHttpStatusKey).toInt()));
  };
  QStringList unset;
  const QVariantMap password = sendAccountJson("PUT", joinUrl(accountConfig_.backendBaseUrl, "/auth/v1/user"),
                                               {{QStringLiteral("password"), typed.password}}, session, timeouts);
  // Stops between the two requests, so the stage name is not written with a session that has
  // meanwhile been signed out or replaced.
  if (accountMoved(generation)) return {};
  const bool passwordSet = succeeded(password);
  if (!passwordSet)
    unset << QStringLiteral("the password typed at sign-up could not be set (%1)")
                 .arg(failure(password, {"msg", "error_description", "error"}));
  // Tried even when the password was refused: one failing part should not cost the user the other.
  // An empty stage name sends no request.
  if (!typed.stageName.isEmpty()) {
    QMap<QString, QString> headers = session;
    // In PostgREST, Content-Profile selects the schema that is written to. The profile read in
    // completeSupabaseSignIn names the same schema through Accept-Profile, so the two must change
    // together.
    headers.insert(QStringLiteral("Content-Profile"), QStringLiteral("kavreldj"));
    // Makes the insert an upsert: an existing profile row is updated instead of failing as a
    // duplicate.
    headers.insert(QStringLiteral("Prefer"), QStringLiteral("resolution=merge-duplicates"));
    const QVariantMap profile = sendAccountJson("POST", joinUrl(accountConfig_.backendBaseUrl, "/rest/v1/profiles"),
                                                {{QStringLiteral("stage_name"), typed.stageName}}, headers, timeouts);
    if (accountMoved(generation)) return {};
    if (!succeeded(profile))
      unset << QStringLiteral("the stage name could not be saved to the account (%1)")
                   .arg(failure(profile, {"message", "msg", "error"}));
  }
  if (unset.isEmpty()) return {};
  // With both parts refused this gives "the password ... and the stage name ... . Sign in with an
  // e-mail code." The advice is added only when the password was not set, because a password
  // sign-in could not be relied on then.
  return unset.join(QStringLiteral(" and ")) +
         (passwordSet ? QStringLiteral(".") : QStringLiteral(". Sign in with an e-mail code."));
}

bool KavrelController::signUpWithAccountPassword(const QString& emailText, const QString& password,
                                                 const QString& stageNameText) {
  const QString stage = neighbours_.settings->normalizeStageName(stageNameText);
  const QString email = emailText.trimmed().toLower();
  if (!validAddress(email)) return refuseAccount(QStringLiteral("Enter a valid email address to create your KavrelDJ account."));
  // Counts UTF-16 units of the password exactly as typed. It is not trimmed, so spaces count:
  // seven characters are refused and eight are accepted.
  if (password.size() < 8) return refuseAccount(QStringLiteral("Choose a password with at least 8 characters."));
  // What a sign-up of another address typed is set with no session any more.
  accountSignUp_.dropUnlessFor(email);
  const std::int64_t generation = accountSessionGeneration_;
  beginAccountRequest(QStringLiteral("Creating your KavrelDJ account (") + email + QStringLiteral(")..."));
  return guarded(accountAuthBusy_, [this] { if (!disposed_) notifyListeners(); }, [&] {
    QVariantMap body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    // The name travels as user metadata with the sign-up. With no name the field is left out
    // altogether rather than sent empty.
    if (!stage.isEmpty()) body.insert(QStringLiteral("data"), QVariantMap{{QStringLiteral("stage_name"), stage}});
    const QVariantMap reply = postAccount(joinUrl(accountConfig_.backendBaseUrl, "/auth/v1/signup"), body, true);
    if (accountMoved(generation)) return endAccountRequest(false);
    if (!succeeded(reply)) {
      setAccountNotice(
          StatusNotice{QStringLiteral("Account setup failed: ") +
                           errorText(reply, {"msg", "error_description", "error"}, QStringLiteral("Could not create account")),
                       StatusKind::failure});
      return endAccountRequest(false);
    }
    // Stored locally as soon as the account exists, even if no session has been opened yet.
    if (!stage.isEmpty()) neighbours_.settings->set(kStageNameSetting, stage);
    // A missing token and a blank one mean the same here: the account was created but no session
    // came with it.
    const QString token = reply.contains(kAccessToken) ? asText(reply.value(kAccessToken)).trimmed() : QString();
    if (token.isEmpty()) {
      // The backend wants the address confirmed first. The password and stage name take effect
      // only with the session a code of the address opens, whenever in this run it is typed:
      // until then they stay here, in memory.
      accountSignUp_.hold(email, password, stage);
      // Puts the controller in the same state as a requested sign-in code, so the user can go on
      // to verifyAccountEmailCode.
      accountCodeSent_ = true;
      setAccountNotice(StatusNotice{QStringLiteral("Account created for ") + email +
                                        QStringLiteral("! Check your email for the verification code or link, then sign in."),
                                    StatusKind::result});
      // True means that the account was created, not that the user is signed in.
      return endAccountRequest(true);
    }
    // A token came with the reply, so the password is already in force and nothing needs holding.
    // Completing the sign-in also drops values held from an earlier attempt for this address.
    return endAccountRequest(completeSupabaseSignIn(token, email, optionalText(reply, kRefreshToken),
                                                    stage.isEmpty() ? std::nullopt : std::optional<QString>(stage), false,
                                                    generation));
  });
}

bool KavrelController::signInWithAccountPassword(const QString& emailText, const QString& password) {
  const QString email = emailText.trimmed().toLower();
  // The password is checked as typed, without trimming, so one made of spaces is still sent.
  // Nothing else about the address is checked here.
  if (email.isEmpty() || password.isEmpty()) return refuseAccount(QStringLiteral("Enter both your email and password."));
  const std::int64_t generation = accountSessionGeneration_;
  beginAccountRequest(QStringLiteral("Signing in to ") + email + QStringLiteral("..."));
  return guarded(accountAuthBusy_, [this] { if (!disposed_) notifyListeners(); }, [&] {
    const QVariantMap reply =
        postAccount(joinUrl(accountConfig_.backendBaseUrl, "/auth/v1/token?grant_type=password"),
                    {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}, true);
    return finishSessionReply(reply, email, generation, QStringLiteral("Invalid email or password"));
  });
}

// Ends in a notice and a result only; the session, the stored tokens and the held sign-up values
// are left as they were.
bool KavrelController::requestPasswordReset(const QString& emailText) {
  const QString email = emailText.trimmed().toLower();
  if (!validAddress(email)) return refuseAccount(QStringLiteral("Enter your account email first to send a password reset link."));
  beginAccountRequest(QStringLiteral("Sending password reset email to ") + email + QStringLiteral("..."));
  return guarded(accountAuthBusy_, [this] { if (!disposed_) notifyListeners(); }, [&] {
    const QVariantMap reply =
        postAccount(joinUrl(accountConfig_.backendBaseUrl, "/auth/v1/recover"), {{QStringLiteral("email"), email}}, true);
    const bool ok = succeeded(reply);
    setAccountNotice(
        ok ? StatusNotice{QStringLiteral("Password reset link sent to ") + email + QStringLiteral(". Check your inbox."),
                          StatusKind::result}
           : StatusNotice{errorText(reply, {"msg", "error"}, QStringLiteral("Could not send reset email right now.")),
                          StatusKind::failure});
    return endAccountRequest(ok);
  });
}

// Trades the refresh token for a new session. The silent form is used at start-up: it refuses
// without a notice and leaves the stored result of a failure to later, visible attempts.
bool KavrelController::refreshAccountSession(bool silent) {
  const QString token = accountRefreshToken_.value_or(QString()).trimmed();
  const QString email = accountEmail_.value_or(QString()).trimmed();
  if (token.isEmpty() || email.isEmpty()) {
    if (silent) return false;
    // Two different situations: with no address the user has to sign in, while a known address
    // without a token asks only for a new proof of the same account.
    return refuseAccount(email.isEmpty() ? QStringLiteral("Sign in to your KavrelDJ account to sync this device.")
                                         : QStringLiteral("Session needs re-verification for ") + email +
                                               QStringLiteral(". Enter a 6-digit email code or your password below."));
  }
  const std::int64_t generation = accountSessionGeneration_;
  if (!silent) beginAccountRequest(QStringLiteral("Refreshing the session for ") + email + QStringLiteral("..."));
  bool unused = false;
  // A silent run hands guarded a throwaway flag, so that an exception in it cannot clear the busy
  // flag of a visible request running at the same time.
  return guarded(silent ? unused : accountAuthBusy_, [this] { if (!disposed_) notifyListeners(); }, [&] {
    const QVariantMap reply = postAccount(joinUrl(accountConfig_.backendBaseUrl, "/auth/v1/token?grant_type=refresh_token"),
                                          {{QStringLiteral("refresh_token"), token}}, true);
    // A silent refresh shows nothing and leaves the busy flag alone.
    auto finish = [&](bool result) { return silent ? result : endAccountRequest(result); };
    if (accountMoved(generation)) return finish(false);
    if (hasAccessToken(reply)) {
      const std::optional<QString> next = optionalText(reply, kRefreshToken);
      // completeSupabaseSignIn stores the refresh token it is given as it is, so passing none
      // would erase the current one. The old token is therefore passed on when the server sent no
      // replacement.
      return finish(completeSupabaseSignIn(asText(reply.value(kAccessToken)), email, next ? next : std::optional<QString>(token),
                                           std::nullopt, silent, generation));
    }
    const int status = reply.value(kHttpStatusKey).toInt();
    // These statuses mean that the server refused the token, so trying it again is pointless. With
    // a status such as 503, or 0 for no status, the token is kept and a later refresh can succeed.
    if (status == 400 || status == 401 || status == 403) accountRefreshToken_.reset();
    if (silent) return false;
    // The fallback is empty on purpose: it lets the test below choose between the general text and
    // the one quoting the server.
    const QString message = errorText(reply, {"error_description", "msg", "error"}, QString()).trimmed();
    setAccountNotice(StatusNotice{
        message.isEmpty()
            ? QStringLiteral("Session expired for ") + email + QStringLiteral(" — verify with a 6-digit code or password below.")
            : QStringLiteral("Session expired (") + message +
                  QStringLiteral(") — verify with a 6-digit code or password below to sync ") + email + QStringLiteral("."),
        StatusKind::failure});
    return finish(false);
  });
}

// The single way into a signed-in state, shared by code, password, sign-up and refresh. It reads
// the profile, applies the stage name, replaces the session fields and saves them. A failed save
// returns false although the fields stay set in memory.
bool KavrelController::completeSupabaseSignIn(const QString& accessToken, const QString& email,
                                              const std::optional<QString>& refreshToken,
                                              const std::optional<QString>& preferredStageName, bool silent,
                                              std::int64_t generation) {
  // A new session: nothing a sign-up typed is set with it any more.
  accountSignUp_.drop();
  // The stage name of the account's profile, best effort: any failure is ignored.
  {
    // The profile timeout serves for both connecting and answering, so this optional read has its
    // own limit apart from the other account calls.
    const AccountHttpResponse response = sendAccountRequest(
        "GET", joinUrl(accountConfig_.backendBaseUrl, "/rest/v1/profiles?select=stage_name&limit=1"), {},
        {{QStringLiteral("apikey"), accountConfig_.backendAnonKey},
         {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + accessToken},
         {QStringLiteral("Accept-Profile"), QStringLiteral("kavreldj")}},
        {accountConfig_.profileTimeoutMs, accountConfig_.profileTimeoutMs});
    // Checked before any session field or setting is changed, so a sign-out during the profile
    // read is not undone by this sign-in.
    if (accountMoved(generation)) return false;
    QString error;
    // Status 0 stands for no response, so there is no body to decode.
    const std::optional<QVariant> value = response.status == 0 ? std::nullopt : decodeAccountBody(response.body, error);
    // The expected body is a list of rows, such as [{"stage_name": "Nova"}]. An empty list, or an
    // error sent as an object, fails these tests and leaves the setting unchanged.
    if (value && value->typeId() == QMetaType::QVariantList && !value->toList().isEmpty() &&
        value->toList().first().typeId() == QMetaType::QVariantMap) {
      const QVariantMap row = value->toList().first().toMap();
      const QString name = neighbours_.settings->normalizeStageName(
          row.contains(QStringLiteral("stage_name")) ? asText(row.value(QStringLiteral("stage_name"))) : QString());
      if (!name.isEmpty()) neighbours_.settings->set(kStageNameSetting, name);
    }
  }
  // Applied after the profile's name, so a name typed at sign-up wins over the one the server
  // returned.
  if (preferredStageName) {
    const QString name = neighbours_.settings->normalizeStageName(*preferredStageName);
    if (!name.isEmpty()) neighbours_.settings->set(kStageNameSetting, name);
  }
  const QString address = email.trimmed().toLower();
  // Must be worked out before accountEmail_ is overwritten below. Signing out clears the address,
  // so signing in again with the same one counts as a different account.
  const bool sameAccount = accountEmail_ && accountEmail_->trimmed().toLower() == address;
  // From here on, replies to requests begun under the earlier generation are stale.
  ++accountSessionGeneration_;
  accountEmail_ = address;
  accountRefreshToken_ = refreshToken;
  accountCodeSent_ = false;
  // A change of account sets the first-run flag back to not completed; a silent refresh leaves it
  // alone.
  if (!sameAccount && !silent) neighbours_.settings->set(kFirstRunSetting, false);
  // The generation is captured anew because this function has just raised it; the old value would
  // make the check after the save report a change at once.
  const std::int64_t signedIn = accountSessionGeneration_;
  const bool saved = saveAccountSession();
  // A sign-out while the save waited: the sign-out's result stands.
  if (accountMoved(signedIn)) return false;
  // Without a successful save the notice stays the failure that saveAccountSession has set.
  if (saved && !silent) setAccountNotice(StatusNotice{QStringLiteral("Signed in as ") + *accountEmail_, StatusKind::result});
  notifyListeners();
  return saved;
}

void KavrelController::signOutAccount() {
  // Raised before anything else, so that account requests still waiting cannot sign the user back
  // in when their replies arrive.
  ++accountSessionGeneration_;
  accountSignUp_.drop();
  accountEmail_.reset();
  accountRefreshToken_.reset();
  accountCodeSent_ = false;
  state_.onboardingOpen = false;
  state_.onboardingWizardOpen = false;
  neighbours_.settings->set(kFirstRunSetting, false);
  // The save below can run the event loop, and a new sign-in may complete in it. The comparison
  // further down then keeps that sign-in's notice in place.
  const std::int64_t generation = accountSessionGeneration_;
  bool saved = false;
  try {
    // With the address already reset, saving means clearing the stored session.
    saved = saveAccountSession();
  } catch (...) {
    saved = false;
  }
  // The controller may have been disposed during the wait, in which case no notice or listener
  // call should follow.
  if (disposed_) return;
  if (accountSessionGeneration_ == generation)
    setAccountNotice(
        saved ? StatusNotice{QStringLiteral("Signed out. Sign in to your KavrelDJ account to continue."), StatusKind::result}
              : StatusNotice{QStringLiteral("Sign-out could not clear secure storage. Please try again."), StatusKind::failure});
  notifyListeners();
}

// Writes the current fields to storage, or clears it when there is no address, and waits for the
// outcome. Without a storage path or after disposal it returns false with no notice. Callers that
// need to know whether the session changed during the wait must compare generations.
bool KavrelController::saveAccountSession() {
  if (!accountSessionPath_ || disposed_) return false;
  try {
    AccountSessionStorage storage(accountTokens_, *accountSessionPath_, [this] { return settings_->firstRunRecovery(); });
    if (accountEmail_ && !accountEmail_->isEmpty())
      awaitFuture(storage.save(*accountEmail_, accountRefreshToken_));
    else
      awaitFuture(storage.clear());
    return true;
  } catch (...) {
    if (!disposed_)
      setAccountNotice(
          StatusNotice{QStringLiteral("Account session could not be saved to secure storage."), StatusKind::failure});
    return false;
  }
}

void KavrelController::loadAccountSession(QFuture<void> ready) {
  // A generation of 0 means that no sign-in or sign-out has happened in this run; after one,
  // stored data would overwrite newer state.
  if (accountSessionGeneration_ != 0 || !accountSessionPath_) return;
  const QString path = *accountSessionPath_;
  auto recovery = [this] { return settings_->firstRunRecovery(); };
  // Asked again at each later step, since the user can sign in or out while a read is pending.
  auto stopped = [this] { return disposed_ || accountSessionGeneration_ != 0; };
  auto fail = [this, stopped] {
    if (stopped()) return;
    setAccountNotice(
        StatusNotice{QStringLiteral("Account session could not be restored from secure storage."), StatusKind::failure});
    notifyListeners();
  };
  bool failed = false;
  try {
    AccountSessionStorage storage(accountTokens_, path, recovery);
    // The address is read right away, without waiting for `ready`, so it is known early; the
    // refresh token is read only after `ready` has finished.
    const QString email = storage.loadMetadata().value(QStringLiteral("email")).toString().trimmed();
    if (!email.isEmpty()) accountEmail_ = email.toLower();
  } catch (...) {
    // Remembered rather than reported here, so that the notice comes once, after `ready`.
    failed = true;
  }
  whenFinished(this, ready, [this, path, recovery, stopped, fail, failed](const QFuture<void>&) {
    if (failed) return fail();
    if (stopped()) return;
    QFuture<std::optional<QString>> read;
    try {
      // Starting the read can throw as well as the read itself, hence a separate handler here and
      // another around the result.
      read = AccountSessionStorage(accountTokens_, path, recovery).readRefresh();
    } catch (...) {
      return fail();
    }
    whenFinished(this, read, [this, stopped, fail](const QFuture<std::optional<QString>>& f) {
      if (stopped()) return;
      std::optional<QString> token;
      try {
        token = f.result();
      } catch (...) {
        return fail();
      }
      // The token may be absent while the address is known. A visible refresh then asks for
      // verification of that address.
      accountRefreshToken_ = token;
      if (!smokeMode_ && token && !token->isEmpty())
        QTimer::singleShot(0, this, [this] {
          if (!disposed_) (void)refreshAccountSession(true);
        });
    });
  });
}

}  // namespace kavrel::app
