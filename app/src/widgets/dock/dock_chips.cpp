/*
 * Turns sampler, recording and streaming settings into display labels and plain lower-case names,
 * and supplies the shared look and construction of the dock's keys. A chip face is computed from
 * its arguments alone, so a caller that wants a pressed or changed look has to ask for a new one.
 */
#include "widgets/dock/dock_chips.h"

#include "widgets/deck/deck_colours.h"

namespace kavrel::widgets {

using app::KavrelRecordingFormat;
using app::KavrelSamplerBankMode;
using app::KavrelStreamProtocol;

QString samplerBankModeLabel(KavrelSamplerBankMode mode) {
  // A mode other than pads64 reads as 8 pads.
  return mode == KavrelSamplerBankMode::pads64 ? QStringLiteral("64 Pads") : QStringLiteral("8 Pads");
}

QString samplerBankModeName(KavrelSamplerBankMode mode) {
  return mode == KavrelSamplerBankMode::pads64 ? QStringLiteral("pads64") : QStringLiteral("pads8");
}

// Derived from the name, so "flac" becomes "FLAC" and a new format needs its case only in
// recordingFormatName.
QString recordingFormatLabel(KavrelRecordingFormat format) { return recordingFormatName(format).toUpper(); }

QString recordingFormatName(KavrelRecordingFormat format) {
  switch (format) {
    case KavrelRecordingFormat::wav: return QStringLiteral("wav");
    case KavrelRecordingFormat::mp3: return QStringLiteral("mp3");
    case KavrelRecordingFormat::flac: return QStringLiteral("flac");
  }
  // Reached only by a value outside the enumerators, which yields a null string.
  return {};
}

// Written out separately from the names because "SHOUTcast" cannot be had by changing the case of
// "shoutcast".
QString streamProtocolLabel(KavrelStreamProtocol protocol) {
  switch (protocol) {
    case KavrelStreamProtocol::icecast: return QStringLiteral("Icecast");
    case KavrelStreamProtocol::shoutcast: return QStringLiteral("SHOUTcast");
    case KavrelStreamProtocol::rtmp: return QStringLiteral("RTMP");
  }
  return {};
}

QString streamProtocolName(KavrelStreamProtocol protocol) {
  switch (protocol) {
    case KavrelStreamProtocol::icecast: return QStringLiteral("icecast");
    case KavrelStreamProtocol::shoutcast: return QStringLiteral("shoutcast");
    case KavrelStreamProtocol::rtmp: return QStringLiteral("rtmp");
  }
  return {};
}

// The look decides how far the colour counts: plain uses it only as a 12 % tint while pressed,
// highlighted for fill, border and text, and alert ignores it in favour of the record red.
DeckKeyFace dockChipFace(const QString& label, DockChipLook look, QColor colour, const theme::ConsolePalette& palette,
                         bool pressed, double fontSize) {
  DeckKeyFace f;
  f.text = label;
  f.radius = 10;
  f.insetH = 9;
  f.insetV = 3;
  f.borderWidth = 1;
  switch (look) {
    case DockChipLook::plain:
      f.font = deckSansFont(fontSize, 600);
      f.fill = pressed ? withOpacity(colour, 0.12) : Qt::transparent;
      f.border = palette.edge;
      f.textColour = palette.muted;
      break;
    case DockChipLook::highlighted:
      f.font = deckSansFont(fontSize, 700);
      f.fill = withOpacity(colour, pressed ? 0.28 : 0.18);
      f.border = withOpacity(colour, 0.7);
      f.textColour = colour;
      break;
    case DockChipLook::alert:
      f.font = deckSansFont(fontSize, 700);
      f.fill = withOpacity(QColor::fromRgba(theme::kConsoleRecordRed), pressed ? 0.24 : 0.14);
      f.border = QColor::fromRgba(theme::kConsoleRecordRed);
      // Replaces the 1 px border set above for all looks.
      f.borderWidth = 1.4;
      f.textColour = QColor::fromRgba(theme::kConsoleRecordRed);
      break;
  }
  return f;
}

// The key is created as a child of the given parent. Face and tap are in place before the semantic
// label is refreshed; a caller wanting its own label sets it on the returned key, as the board
// strip does.
DeckKey* makeDockKey(QWidget* parent, const QString& name, DeckKey::FaceFn face, std::function<void()> tap) {
  auto* key = new DeckKey(parent);
  key->setObjectName(name);
  key->setFace(std::move(face));
  key->setTap(std::move(tap));
  key->refreshSemanticLabel();
  return key;
}

}  // namespace kavrel::widgets
