/*
 * Turns decoded hardware documents into typed structs and controller records into events and
 * display texts. HardwareSnapshot::fromJson drives the reading: it walks the device list, and each
 * device in turn reads its own input and output objects through a reader bound to that object's
 * map. The first field that breaks a rule throws HardwareFormatError through all these levels, so
 * a caller gets a complete snapshot or none. Event conversion and the labels keep no state and do
 * not use the readers.
 */
#include "hardware/hardware_models.h"

namespace kavrel::app {

namespace {

// The strict field readers of the devices document. Missing and null differ only where a rule
// says so; a value of another type always fails.
struct HwDocReader {
  // Held by reference, so a reader must not outlive the map it was made for; each fromJson keeps
  // it as a local.
  const QVariantMap& map;
  const char* what;

  // Being noreturn lets requiredInt end its default case without a value. A typical message is:
  // hardware device: "slot" is not an integer.
  [[noreturn]] void fail(const QString& key, const char* expected) const {
    throw HardwareFormatError(std::string(what) + ": \"" + key.toStdString() + "\" is not " + expected);
  }
  // An absent key and a key holding an invalid QVariant count alike.
  bool isNull(const QString& key) const { return !map.contains(key) || !map.value(key).isValid(); }

  bool requiredBool(const QString& key) const {
    // A missing key yields an invalid QVariant, so absence fails through the type test; the other
    // required readers work the same way.
    const QVariant v = map.value(key);
    if (v.typeId() != QMetaType::Bool) fail(key, "a bool");
    return v.toBool();
  }
  qint64 requiredInt(const QString& key) const {
    const QVariant v = map.value(key);
    // The stored type decides and nothing is converted: the double 3.0 and the text "3" both fail,
    // and so does ULongLong.
    switch (v.typeId()) {
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::LongLong:
        return v.toLongLong();
      default:
        fail(key, "an integer");
    }
  }
  QString requiredText(const QString& key) const {
    const QVariant v = map.value(key);
    if (v.typeId() != QMetaType::QString) fail(key, "a text");
    return v.toString();
  }
  std::optional<QString> optionalText(const QString& key) const {
    // Only absence is excused. A number under the key still throws, and an empty text comes back
    // as a set optional.
    if (isNull(key)) return std::nullopt;
    return requiredText(key);
  }
  QVariantMap requiredObject(const QString& key) const {
    const QVariant v = map.value(key);
    if (v.typeId() != QMetaType::QVariantMap) fail(key, "an object");
    return v.toMap();
  }
  QVariantList requiredList(const QString& key) const {
    const QVariant v = map.value(key);
    if (v.typeId() != QMetaType::QVariantList) fail(key, "a list");
    return v.toList();
  }
};

QVariantMap hwListElementObject(const QVariant& element, const char* what) {
  if (element.typeId() != QMetaType::QVariantMap) throw HardwareFormatError(std::string(what) + ": element is not an object");
  return element.toMap();
}

}  // namespace

// An unknown state throws instead of falling back to the struct's default of absent, so a new
// state must be added both to the enum and to this chain.
HardwareInput HardwareInput::fromJson(const QVariantMap& map) {
  const HwDocReader r{map, "hardware input"};
  const QString state = r.requiredText(QStringLiteral("state"));
  HardwareInput input;
  if (state == QLatin1String("open"))
    input.state = HardwareInputState::open;
  else if (state == QLatin1String("not_dispatched"))
    input.state = HardwareInputState::notDispatched;
  else if (state == QLatin1String("closed"))
    input.state = HardwareInputState::closed;
  else if (state == QLatin1String("error"))
    input.state = HardwareInputState::error;
  else if (state == QLatin1String("absent"))
    input.state = HardwareInputState::absent;
  else
    throw HardwareFormatError("Unknown hardware input state");
  input.reason = r.optionalText(QStringLiteral("reason"));
  input.error = r.optionalText(QStringLiteral("error"));
  return input;
}

HardwareOutput HardwareOutput::fromJson(const QVariantMap& map) {
  const HwDocReader r{map, "hardware output"};
  const QString state = r.requiredText(QStringLiteral("state"));
  HardwareOutput output;
  if (state == QLatin1String("open"))
    output.state = HardwareOutputState::open;
  else if (state == QLatin1String("absent"))
    output.state = HardwareOutputState::absent;
  else if (state == QLatin1String("unsupported"))
    output.state = HardwareOutputState::unsupported;
  else if (state == QLatin1String("closed"))
    output.state = HardwareOutputState::closed;
  else if (state == QLatin1String("error"))
    output.state = HardwareOutputState::error;
  else
    throw HardwareFormatError("Unknown hardware output state");
  output.reason = r.optionalText(QStringLiteral("reason"));
  output.error = r.optionalText(QStringLiteral("error"));
  // A missing count means 0, but a present one must be an integer: the text "2" throws.
  output.suppressed = r.isNull(QStringLiteral("suppressed")) ? 0 : r.requiredInt(QStringLiteral("suppressed"));
  return output;
}

HardwareDevice HardwareDevice::fromJson(const QVariantMap& map) {
  const HwDocReader r{map, "hardware device"};
  HardwareDevice d;
  d.slot = r.requiredInt(QStringLiteral("slot"));
  d.id = r.requiredText(QStringLiteral("id"));
  d.vendor = r.optionalText(QStringLiteral("vendor"));
  d.model = r.optionalText(QStringLiteral("model"));
  d.transport = r.requiredText(QStringLiteral("transport"));
  d.presetId = r.optionalText(QStringLiteral("presetId"));
  d.candidatePreset = r.optionalText(QStringLiteral("candidate_preset"));
  // Without a tier the field stays unset, which is distinct from generic.
  if (const std::optional<QString> tier = r.optionalText(QStringLiteral("tier"))) {
    if (*tier == QLatin1String("certified"))
      d.tier = HardwareTier::certified;
    else if (*tier == QLatin1String("community"))
      d.tier = HardwareTier::community;
    else if (*tier == QLatin1String("unverified"))
      d.tier = HardwareTier::unverified;
    else if (*tier == QLatin1String("generic"))
      d.tier = HardwareTier::generic;
    else
      throw HardwareFormatError("Unknown hardware tier");
  }
  d.layoutSource = r.optionalText(QStringLiteral("layout_source"));
  // Both objects are mandatory, even for a device lacking one direction; that is expressed by the
  // state absent inside the object.
  d.input = HardwareInput::fromJson(r.requiredObject(QStringLiteral("input")));
  d.output = HardwareOutput::fromJson(r.requiredObject(QStringLiteral("output")));
  return d;
}

HardwareSnapshot HardwareSnapshot::fromJson(const QVariantMap& map) {
  const HwDocReader r{map, "hardware snapshot"};
  HardwareSnapshot s;
  s.running = r.requiredBool(QStringLiteral("running"));
  s.error = r.optionalText(QStringLiteral("error"));
  // One faulty device throws out of the loop and the partly filled snapshot is lost with it.
  for (const QVariant& element : r.requiredList(QStringLiteral("devices")))
    s.devices.append(HardwareDevice::fromJson(hwListElementObject(element, "hardware devices")));
  // Transports may be missing, which leaves the list empty. Their elements stay plain maps,
  // checked only for being objects.
  if (!r.isNull(QStringLiteral("transports")))
    for (const QVariant& element : r.requiredList(QStringLiteral("transports")))
      s.transports.append(hwListElementObject(element, "hardware transports"));
  return s;
}

HardwareControlEvent HardwareControlEvent::fromRecord(const HardwareRecord& record) {
  HardwareControlEvent e;
  e.device = record.device;
  // The range test comes before the cast; a deck such as -1 leaves the field unset.
  if (record.deck >= 0 && record.deck <= 3) e.deck = static_cast<KavrelDeckId>(record.deck);
  e.code = record.code;
  e.control = record.index;
  e.value = record.value;
  // Either sign of a press is enough: the flag with value 0 gives true, as does 0.5 without the
  // flag, while 0 without the flag gives false.
  e.pressed = (record.flags & HardwareRecord::kFlagPressed) != 0 || record.value > 0;
  e.shift = (record.flags & HardwareRecord::kFlagShift) != 0;
  return e;
}

QString HardwareLabels::control(int kind) {
  switch (kind) {
    case 19: return QStringLiteral("Load selected track");
    case 202: return QStringLiteral("Browse");
    case 203: return QStringLiteral("Pad mode");
    case 204: return QStringLiteral("Deck layer");
    case 205: return QStringLiteral("Mix now");
    case 206: return QStringLiteral("Tap tempo");
    case 207: return QStringLiteral("AI Live");
    case 208: return QStringLiteral("AI Live mix");
    case 209: return QStringLiteral("Stage visuals");
    case 210: return QStringLiteral("Loop");
    case 211: return QStringLiteral("Cue mix");
    case 212: return QStringLiteral("Master volume");
    case 213: return QStringLiteral("FX");
    case 214: return QStringLiteral("Performance action");
    case 216: return QStringLiteral("Showman shield");
    // A kind without its own text still gets a label: 215 gives "Control 215".
    default: return QStringLiteral("Control %1").arg(kind);
  }
}

// The label opens the sentence, so 202 reads "Browse on the controller is not connected in this
// build yet."; new labels must fit that position.
QString HardwareLabels::unconnected(int kind) {
  return control(kind) + QStringLiteral(" on the controller is not connected in this build yet.");
}

QString HardwareLabels::bridgeStopped(int status) {
  return QStringLiteral("The controller bridge stopped with status %1.").arg(status);
}

QString HardwareLabels::showmanChangeFailed(int status) {
  return QStringLiteral("Showman Lock could not be changed (%1).").arg(status);
}

}  // namespace kavrel::app
