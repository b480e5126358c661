/*
 * Turns a requested value into a stored one and a call of the setting's write function. A request
 * is checked, stored and queued in the lane of its id, and each lane runs one write at a time. An
 * apply pass walks the definitions in dependency order and sends the stored values through the
 * same lanes, waiting for each before queuing the next. Completions come back through the event
 * loop on the service's thread, so lanes and passes share their state without locks. After
 * disposal no new write starts.
 */
#include "settings/settings_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "settings/tabs/appearance_account_settings.h"
#include "state/engine_session.h"
#include "state/stores/json_text.h"

namespace kavrel::app {

// One run over all settings. Waiting passes form a chain through `next`, with applyTail_ at its
// end; `index` is the position of the next definition to look at, so a pass can resume after each
// asynchronous write.
struct SettingsService::ApplyPass {
  std::shared_ptr<QPromise<void>> promise = std::make_shared<QPromise<void>>();
  SettingDefList order;
  qsizetype index = 0;
  std::shared_ptr<ApplyPass> next;
  bool started = false;
};

namespace {

// Runs `then` on the UI thread once the write has finished, with its result (a failure, or a
// future that ends without a result, gives the apply failure).
void whenWritten(QObject* context, SettingWriteFuture future, std::function<void(SettingWriteResult)> then) {
  auto* watcher = new QFutureWatcher<SettingWriteResult>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, then = std::move(then)] {
    // Starts as a failure and is replaced only by a real result; result() rethrows an exception
    // stored in the future, which the catch turns into this same failure.
    SettingWriteResult result = SettingWriteResult::rejected(SettingsService::kApplyFailed);
    try {
      const SettingWriteFuture f = watcher->future();
      if (!f.isCanceled() && f.resultCount() > 0) result = f.result();
    } catch (...) {
    }
    watcher->deleteLater();
    then(result);
  });
  // Set after connecting so that the finished signal cannot be missed. Even for a completed future
  // the signal comes through the event loop, so `then` does not run inside this call.
  watcher->setFuture(std::move(future));
}

}  // namespace

std::unique_ptr<SettingsService> SettingsService::forApp(SettingsServiceOptions options, QObject* parent) {
  QString temporary;
  if (options.temporaryFolder) {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kavrel-settings-XXXXXX"));
    if (!dir.isValid()) throw FileSystemError(QStringLiteral("Cannot create a temporary settings folder"), QDir::tempPath());
    // Otherwise the folder would be deleted when `dir` leaves this block; dispose() removes it
    // instead.
    dir.setAutoRemove(false);
    temporary = dir.path();
  }
  // The temporary folder wins over baseFolder, which wins over dataFolder. A baseFolder that is
  // present but empty does not fall back to dataFolder and raises the error below.
  const QString base = !temporary.isEmpty() ? temporary : options.baseFolder.value_or(options.dataFolder);
  if (base.isEmpty()) throw ArgumentError("The settings need a data folder.");

  auto registry = std::make_unique<SettingRegistry>();
  auto context = std::make_unique<SettingsContext>(options.engineSession, options.controllers);
  SettingDefList definitions;
  for (const auto& build : options.tabBuilders) definitions += build(*context);
  registry->registerAll(definitions);
  // The store keeps a plain pointer to the registry. Moving the unique_ptr later does not move the
  // object, and store_ is declared after registry_, so it is destroyed first.
  auto store = std::make_unique<SettingsStore>(LocalSettingsFiles{base + QStringLiteral("/settings")}, registry.get(),
                                               options.nowUtc);
  auto service = std::make_unique<SettingsService>(std::move(registry), std::move(store), std::move(context), parent);
  // Comes after the tab builders have run, so they cannot look up the service while building, but
  // before applyAll, whose write functions may.
  service->context_->registerController<SettingsService>(service.get());
  service->temporaryFolder_ = temporary;
  // Must precede applyAll so that the first pass applies the migrated values.
  service->migrateFirstRun(base);
  service->applyAll();
  return service;
}

SettingsService::SettingsService(std::unique_ptr<SettingRegistry> registry, std::unique_ptr<SettingsStore> store,
                                 std::unique_ptr<SettingsContext> context, QObject* parent)
    : QObject(parent), registry_(std::move(registry)), context_(std::move(context)), store_(std::move(store)) {
  elapsed_.start();
  connections_.push_back(connect(registry_.get(), &SettingRegistry::changed, this, &SettingsService::changed));
  connections_.push_back(connect(store_.get(), &SettingsStore::changed, this, &SettingsService::changed));
  connections_.push_back(connect(context_.get(), &SettingsContext::changed, this, &SettingsService::changed));
  if (EngineSessionController* session = context_->engineSession())
    connections_.push_back(connect(session, &EngineSessionController::changed, this, &SettingsService::engineChanged));
  // Under a plain QCoreApplication the cast gives null and there is no suspend handling.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connections_.push_back(connect(gui, &QGuiApplication::applicationStateChanged, this,
                                   &SettingsService::didChangeAppLifecycleState));
  if (QCoreApplication* app = QCoreApplication::instance())
    connections_.push_back(connect(app, &QCoreApplication::aboutToQuit, this, [this] {
      if (!disposed_) store_->flush();
    }));
  emit changed();
  // Records the present state so that engineChanged reacts only to a later start.
  engineRunning_ = context_->engineStatus().is<EngineRunning>();
}

SettingsService::~SettingsService() { dispose(); }

QVariant SettingsService::value(const QString& id) const {
  if (!registry_->byId(id)) throw ArgumentError("Unknown setting: " + id.toStdString());
  return store_->value(id).value_or(QVariant());
}

// A setting that needs no capability is available even with the engine stopped; otherwise one
// missing capability is enough to refuse it. Unmet dependencies are not considered here, as
// dependsOn only affects the order.
Availability SettingsService::availabilityOf(const SettingDef& definition) const {
  if (definition.requiredCapabilities.empty()) return Availability::available();
  const EngineStatus status = context_->engineStatus();
  if (!status.is<EngineRunning>()) return {UnavailableReason::engineOffline, status.userMessage()};
  const std::set<EngineCap> caps = context_->capabilities();
  for (const EngineCap cap : definition.requiredCapabilities)
    if (caps.count(cap) == 0) return Availability::forReason(UnavailableReason::notInThisBuild);
  return Availability::available();
}

SettingWriteFuture SettingsService::set(const QString& id, const QVariant& value) {
  if (disposed_) return settingWriteDone(SettingWriteResult::rejected(kClosed));
  const SettingDef::Ptr def = registry_->byId(id);
  if (!def) return settingWriteDone(SettingWriteResult::rejected(kNotRegistered));
  const Availability availability = availabilityOf(*def);
  if (!availability.isAvailable()) return settingWriteDone(SettingWriteResult::rejected(availability.message.value_or(QString())));
  const std::optional<QVariant> normalised = def->validate(value);
  if (!normalised) return settingWriteDone(SettingWriteResult::rejected(kInvalidValue));
  // Stored before the write is queued, so an apply pass that reaches this setting meanwhile reads
  // the new value.
  store_->set(id, *normalised);
  return enqueue(id, *normalised);
}

SettingWriteFuture SettingsService::enqueue(const QString& id, const QVariant& value) {
  auto completer = std::make_shared<QPromise<SettingWriteResult>>();
  completer->start();
  SettingWriteFuture future = completer->future();
  lanes_[id].queue.push_back({value, {completer}});
  drain(id);
  return future;
}

// Starts the oldest request unless one is in flight. It is called after each enqueue and each
// finished write, which keeps the lane moving without a loop.
void SettingsService::drain(const QString& id) {
  if (disposed_) return;
  WriteLane& lane = lanes_[id];
  if (lane.busy || lane.queue.empty()) return;
  lane.busy = true;
  lane.writeStartedAt = elapsed_.elapsed();
  WriteRequest request = std::move(lane.queue.front());
  lane.queue.pop_front();
  write(id, std::move(request));
}

void SettingsService::write(const QString& id, WriteRequest request) {
  SettingWriteFuture future;
  try {
    const SettingDef::Ptr def = registry_->byId(id);
    if (!def) throw StateError("setting vanished");
    // Checked again because the engine may have stopped while the request waited in its lane.
    const Availability availability = availabilityOf(*def);
    future = availability.isAvailable()
                 ? def->writeValidated(*context_, request.value)
                 : settingWriteDone(SettingWriteResult::rejected(availability.message.value_or(QString())));
  } catch (...) {
    future = settingWriteDone(SettingWriteResult::rejected(kApplyFailed));
  }
  whenWritten(this, std::move(future), [this, id, request = std::move(request)](const SettingWriteResult& result) {
    finishWrite(id, request, result);
  });
}

void SettingsService::finishWrite(const QString& id, const WriteRequest& request, const SettingWriteResult& result) {
  // Finishing a promise can run a caller's continuation at once. The lane is still busy then, so a
  // set() made there for the same id only queues, and the drain below picks it up.
  for (const auto& completer : request.completers) {
    completer->addResult(result);
    completer->finish();
  }
  lanes_[id].busy = false;
  drain(id);
}

QFuture<void> SettingsService::applyAll() {
  auto pass = std::make_shared<ApplyPass>();
  pass->promise->start();
  QFuture<void> future = pass->promise->future();
  if (applyTail_ != nullptr) {
    applyTail_->next = pass;
    applyTail_ = pass;
  } else {
    // Set before the start because a pass with nothing to apply ends inside startPass, and endPass
    // clears the tail only if it is this pass.
    applyTail_ = pass;
    startPass(pass);
  }
  return future;
}

void SettingsService::startPass(const std::shared_ptr<ApplyPass>& pass) {
  pass->started = true;
  if (disposed_) {
    endPass(pass, nullptr);
    return;
  }
  try {
    pass->order = registry_->applicationOrder();
  } catch (...) {
    endPass(pass, std::current_exception());
    return;
  }
  stepPass(pass);
}

// Queues one setting, returns, and is called again when that write is done. The result is ignored,
// so a rejected setting does not stop the ones after it.
void SettingsService::stepPass(const std::shared_ptr<ApplyPass>& pass) {
  try {
    while (pass->index < pass->order.size()) {
      if (disposed_) break;
      // The index moves on before the wait, so the resumed call continues with the following
      // definition.
      const SettingDef::Ptr def = pass->order[pass->index++];
      if (!def->applyAtStart || !availabilityOf(*def).isAvailable()) continue;
      const QVariant current = store_->value(def->id).value_or(def->defaultValue);
      whenWritten(this, enqueue(def->id, current), [this, pass](const SettingWriteResult&) { stepPass(pass); });
      return;
    }
  } catch (...) {
    endPass(pass, std::current_exception());
    return;
  }
  endPass(pass, nullptr);
}

void SettingsService::endPass(const std::shared_ptr<ApplyPass>& pass, std::exception_ptr failure) {
  // The tail is still set here, so an applyAll() from a listener is chained as `next` and started
  // at the end of this method.
  if (!disposed_) emit changed();
  if (failure) pass->promise->setException(failure);
  pass->promise->finish();
  if (applyTail_ == pass) applyTail_.reset();
  if (pass->next) startPass(pass->next);
}

void SettingsService::engineChanged() {
  if (disposed_) return;
  const bool running = context_->engineStatus().is<EngineRunning>();
  // Only the change from not running to running re-applies the settings; further signals while it
  // runs just pass on the change.
  if (running && !engineRunning_) applyAll();
  engineRunning_ = running;
  emit changed();
}

void SettingsService::didChangeAppLifecycleState(Qt::ApplicationState state) {
  if (disposed_) return;
  if (state == Qt::ApplicationSuspended) store_->flush();
}

// Copies the two first-run values from the account files, but only where the store has none. The
// preferences file is read first, so its values win and the session file fills what is left.
void SettingsService::migrateFirstRun(const QString& baseFolder) {
  const auto bothStored = [this] {
    return store_->hasStoredValue(kFirstRunCompletedId) && store_->hasStoredValue(kStageNameId);
  };
  try {
    for (const QString& name : {QStringLiteral("account_preferences.json"), QStringLiteral("account_session.json")}) {
      if (bothStored()) break;
      QString file = baseFolder + QLatin1Char('/') + name;
      // Only the preferences file falls back to its backup, and only when the file itself is
      // missing.
      if (name == QLatin1String("account_preferences.json") && !pathExists(file) &&
          pathExists(file + QStringLiteral(".bak")))
        file += QStringLiteral(".bak");
      // Missing, oversized or non-object documents are skipped; only a FileSystemError ends the
      // migration.
      if (!pathExists(file) || fileLength(file) > SettingsStore::kMaxFileBytes) continue;
      const std::optional<QVariant> document = decodeJsonDocument(readWholeFile(file));
      if (!document || document->typeId() != QMetaType::QVariantMap) continue;
      const QVariantMap map = document->toMap();
      const QVariant onboarding = map.value(QStringLiteral("onboardingCompleted"));
      if (!store_->hasStoredValue(kFirstRunCompletedId) && onboarding.typeId() == QMetaType::Bool)
        store_->set(kFirstRunCompletedId, onboarding.toBool());
      const QVariant stageName = map.value(QStringLiteral("stageName"));
      if (!store_->hasStoredValue(kStageNameId) && stageName.typeId() == QMetaType::QString) {
        const QString normalised = normalizeStageName(stageName.toString());
        if (!normalised.isEmpty()) store_->set(kStageNameId, normalised);
      }
    }
  } catch (const FileSystemError&) {
    firstRunReadFailed_ = true;
    store_->deferDefaults();
    return;
  }
  // A failed flush is remembered so that firstRunRecovery can try it again.
  firstRunWritePending_ = !store_->flush();
}

QVariantMap SettingsService::firstRunRecovery() {
  if (firstRunReadFailed_) throw FileSystemError(kFirstRunUnreadable, QString());
  if (firstRunWritePending_) {
    // Each call retries the write; while it fails, the caller gets the values held in memory.
    if (!store_->flush()) {
      return {{QStringLiteral("stageName"), value(kStageNameId)},
              {QStringLiteral("onboardingCompleted"), value(kFirstRunCompletedId)}};
    }
    firstRunWritePending_ = false;
  }
  return {};
}

void SettingsService::dispose() {
  if (disposed_) return;
  // Set before the promises are finished: a continuation that calls set() is then refused early
  // and cannot add a lane while lanes_ is being iterated.
  disposed_ = true;
  for (const auto& connection : connections_) disconnect(connection);
  connections_.clear();
  for (auto& [id, lane] : lanes_) {
    // Only waiting requests are rejected here. One already in flight has left the queue and is
    // completed by finishWrite.
    for (const auto& request : lane.queue) {
      for (const auto& completer : request.completers) {
        completer->addResult(SettingWriteResult::rejected(kClosed));
        completer->finish();
      }
    }
    lane.queue.clear();
  }
  store_->dispose();
  // Last, because the store's folder lies inside this one.
  if (!temporaryFolder_.isEmpty()) QDir(temporaryFolder_).removeRecursively();
}

}  // namespace kavrel::app
