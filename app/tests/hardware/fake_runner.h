// The runner's end of the Bluetooth LE MIDI channel on the in-process method channels: answers
// the UI's calls by a script, keeps what the UI sent, and makes the runner's calls to the UI.
#pragma once

#include <QtTest>

#include <functional>

#include "shell/method_channel.h"

namespace kavrel::app::test {

inline const QString kBleChannel = QString::fromLatin1(kKavrelBleMidiChannel);

struct FakeRunner {
  KavrelChannels channels;
  QList<QPair<QString, QVariantMap>> calls;
  std::function<KavrelMethodResult(const QString&)> answer = [](const QString&) { return KavrelMethodResult::success(true); };

  FakeRunner() {
    channels.setHandler(kBleChannel, [this](const QString& method, const QVariant& args, KavrelMethodReply reply) {
      calls.append({method, args.toMap()});
      reply(answer(method));
    });
  }
  // A call from the runner to the UI; waits until it was delivered.
  void send(const QString& method, const QVariant& args) {
    bool done = false;
    channels.invokeUi(kBleChannel, method, args, [&](KavrelMethodResult) { done = true; });
    QTRY_VERIFY(done);
  }
  QList<QVariantMap> callsOf(const QString& method) const {
    QList<QVariantMap> out;
    for (const auto& c : calls)
      if (c.first == method) out << c.second;
    return out;
  }
  QStringList methods() const {
    QStringList out;
    for (const auto& c : calls) out << c.first;
    return out;
  }
};

}  // namespace kavrel::app::test
