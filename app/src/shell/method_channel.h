#pragma once
// The in-process channel layer between the runner and the UI: named channels, each with one
// handler that answers a method name and a value of the standard types. Replies are asynchronous:
// a call is delivered from the event loop, never inside `invoke`, and its reply (success with a
// value, an error, or not implemented) reaches the caller's callback on the same thread.
//
// The runner owns the one registry and hands it to the UI application; both sides are built from
// this header alone, so the layer carries no meta-object of its own.
//
// A channel has two ends. `setHandler`/`invoke` serve calls from the UI to the runner;
// `setUiHandler`/`invokeUi` serve calls from the runner to the UI (same delivery rules).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace kavrel::app {

struct KavrelMethodResult {
  enum class Kind { success, error, notImplemented };
  Kind kind = Kind::notImplemented;
  QVariant value;         // the success value
  QString errorCode;      // for an error
  QString errorMessage;   // for an error, may be empty
  QVariant errorDetails;  // for an error, may be null

  static KavrelMethodResult success(QVariant v = {}) { return {Kind::success, std::move(v), {}, {}, {}}; }
  static KavrelMethodResult error(QString code, QString message = {}, QVariant details = {}) {
    return {Kind::error, {}, std::move(code), std::move(message), std::move(details)};
  }
  static KavrelMethodResult notImplemented() { return {}; }
  bool isSuccess() const { return kind == Kind::success; }
};

using KavrelMethodReply = std::function<void(KavrelMethodResult)>;
// A handler answers every call exactly once through `reply`, now or later.
using KavrelMethodHandler = std::function<void(const QString& method, const QVariant& arguments, KavrelMethodReply reply)>;

class KavrelChannels {
 public:
  KavrelChannels() : anchor_(std::make_unique<QObject>()) {}
  KavrelChannels(const KavrelChannels&) = delete;
  KavrelChannels& operator=(const KavrelChannels&) = delete;

  // Installs (or with an empty handler removes) the handler of `channel`.
  void setHandler(const QString& channel, KavrelMethodHandler handler) {
    if (handler)
      handlers_[channel] = std::make_shared<KavrelMethodHandler>(std::move(handler));
    else
      handlers_.erase(channel);
  }
  bool hasHandler(const QString& channel) const { return handlers_.count(channel) != 0; }

  // Calls `method` on `channel`. `onReply` runs once from the event loop: with the handler's
  // answer, or not implemented when the channel has no handler. A handler that drops its reply
  // unanswered counts as not implemented, so no caller waits for ever.
  void invoke(const QString& channel, const QString& method, const QVariant& arguments, KavrelMethodReply onReply) {
    deliver(handlers_, channel, method, arguments, std::move(onReply));
  }

  // The UI's end of `channel`: the handler of the calls the runner makes on it.
  void setUiHandler(const QString& channel, KavrelMethodHandler handler) {
    if (handler)
      uiHandlers_[channel] = std::make_shared<KavrelMethodHandler>(std::move(handler));
    else
      uiHandlers_.erase(channel);
  }
  bool hasUiHandler(const QString& channel) const { return uiHandlers_.count(channel) != 0; }

  // Calls `method` on the UI's end of `channel`; an empty `onReply` sends without waiting for an
  // answer.
  void invokeUi(const QString& channel, const QString& method, const QVariant& arguments, KavrelMethodReply onReply = {}) {
    deliver(uiHandlers_, channel, method, arguments, std::move(onReply));
  }

 private:
  using HandlerMap = std::map<QString, std::shared_ptr<KavrelMethodHandler>>;

  void deliver(const HandlerMap& handlers, const QString& channel, const QString& method, const QVariant& arguments,
               KavrelMethodReply onReply) {
    auto handler = handlers.count(channel) != 0 ? handlers.at(channel) : nullptr;
    QPointer<QObject> anchor = anchor_.get();
    QTimer::singleShot(0, anchor_.get(), [handler, method, arguments, onReply = std::move(onReply), anchor]() mutable {
      auto once = std::make_shared<ReplyOnce>(std::move(onReply), anchor);
      if (!handler) {
        once->send(KavrelMethodResult::notImplemented());
        return;
      }
      (*handler)(method, arguments, [once](KavrelMethodResult result) { once->send(std::move(result)); });
    });
  }

  // Delivers one answer; later ones are dropped. An answer never given becomes "not implemented"
  // when the last copy of the reply goes.
  class ReplyOnce {
   public:
    ReplyOnce(KavrelMethodReply reply, QPointer<QObject> anchor) : reply_(std::move(reply)), anchor_(std::move(anchor)) {}
    ~ReplyOnce() {
      if (reply_ && anchor_) reply_(KavrelMethodResult::notImplemented());
    }
    void send(KavrelMethodResult result) {
      if (!reply_) return;
      KavrelMethodReply reply = std::exchange(reply_, nullptr);
      reply(std::move(result));
    }

   private:
    KavrelMethodReply reply_;
    QPointer<QObject> anchor_;
  };

  std::unique_ptr<QObject> anchor_;
  HandlerMap handlers_;
  HandlerMap uiHandlers_;
};

// The method channel names.
inline const char* const kKavrelSmokeChannel = "kavrel-desk/smoke";
inline const char* const kKavrelBleMidiChannel = "kavrel-desk/ble_midi";

}  // namespace kavrel::app
