#pragma once
// The chip keys of the sampler body and the quick record strip, and the names and labels of the
// sampler, recording and broadcast choices they show.

#include <QColor>
#include <QString>

#include <functional>

#include "controller/controller_state.h"
#include "widgets/deck/deck_keys.h"
#include "theme/console_palette.h"

namespace kavrel::widgets {

// "8 Pads", "64 Pads"; "WAV", "MP3", "FLAC"; "Icecast", "SHOUTcast", "RTMP".
QString samplerBankModeLabel(app::KavrelSamplerBankMode mode);
QString samplerBankModeName(app::KavrelSamplerBankMode mode);
QString recordingFormatLabel(app::KavrelRecordingFormat format);
QString recordingFormatName(app::KavrelRecordingFormat format);
QString streamProtocolLabel(app::KavrelStreamProtocol protocol);
QString streamProtocolName(app::KavrelStreamProtocol protocol);
inline constexpr app::KavrelSamplerBankMode kSamplerBankModes[] = {app::KavrelSamplerBankMode::pads8,
                                                                  app::KavrelSamplerBankMode::pads64};
inline constexpr app::KavrelRecordingFormat kRecordingFormats[] = {
    app::KavrelRecordingFormat::wav, app::KavrelRecordingFormat::mp3, app::KavrelRecordingFormat::flac};
inline constexpr app::KavrelStreamProtocol kStreamProtocols[] = {
    app::KavrelStreamProtocol::icecast, app::KavrelStreamProtocol::shoutcast, app::KavrelStreamProtocol::rtmp};

enum class DockChipLook { plain, highlighted, alert };

// A pill-shaped chip: plain (transparent, edge border, muted label), highlighted in `colour`
// (fill at 18 %, border at 70 %, label in the colour) or alert (red fill at 14 %, red frame).
DeckKeyFace dockChipFace(const QString& label, DockChipLook look, QColor colour, const theme::ConsolePalette& palette,
                         bool pressed, double fontSize = 9.5);

// A painted key named `name` whose face is drawn by `face` and whose tap runs `tap`.
DeckKey* makeDockKey(QWidget* parent, const QString& name, DeckKey::FaceFn face, std::function<void()> tap);

}  // namespace kavrel::widgets
